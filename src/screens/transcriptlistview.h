#pragma once

#include "core/clock.h"

#include <QListView>
#include <QPersistentModelIndex>

#include <chrono>
#include <memory>

namespace mirelune {

class TranscriptCueModel;

// The transcript's list and its input: a click on a timed row seeks there, a long press or a right click aligns
// the transcript to it; Enter seeks to the keyboard's row, Shift+Enter or the menu key aligns to it and F asks to
// follow playback again. Any scroll the user starts (wheel, scroll bar, moving the keyboard's row) is reported so
// that the page stops following.
class TranscriptListView final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptListView)
public:
    static constexpr std::chrono::milliseconds kLongPress{500};

    TranscriptListView(TranscriptCueModel *model, std::shared_ptr<Clock> clock, QWidget *parent = nullptr);

Q_SIGNALS:
    void seekRequested(int row);
    void alignRequested(int row);
    void followRequested();
    void userScrolled();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    int interactiveRowAt(const QPoint &point) const;
    void cancelPress();

    TranscriptCueModel *m_model;
    std::shared_ptr<Clock> m_clock;
    TimerHandle m_longPress;
    QPersistentModelIndex m_pressed;
    QPoint m_pressedAt;
    // The long press fired: the release that ends it is not a tap.
    bool m_pressUsed = false;
};

} // namespace mirelune
