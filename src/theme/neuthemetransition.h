#pragma once

#include "theme/neucolors.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QVariantAnimation;

namespace mirelune {

// Moves the application (or one subtree) from one theme to the next over 200 ms: the neutral colours blend,
// the tokens switch half-way. A new target while a change runs starts from the colours shown at that moment.
class NeuThemeTransition final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NeuThemeTransition)
public:
    static constexpr int kDurationMs = 200;
    using Apply = std::function<void(const NeuColors &)>;

    // `apply` builds and installs the theme for a set of colours (every frame calls it).
    NeuThemeTransition(NeuColors initial, Apply apply, QObject *parent = nullptr);

    void setTarget(const NeuColors &target);
    const NeuColors &current() const { return m_current; }
    bool running() const;

private:
    NeuColors m_from;
    NeuColors m_to;
    NeuColors m_current;
    Apply m_apply;
    QVariantAnimation *m_animation;
};

} // namespace mirelune
