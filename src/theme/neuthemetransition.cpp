/*
 * Animates from the colours now shown to a target and passes each changed blend to the apply
 * callback. The constructor applies the initial colours at once, so no setTarget call is needed
 * for a first theme.
 */
#include "theme/neuthemetransition.h"

#include <QVariantAnimation>

namespace mirelune {

NeuThemeTransition::NeuThemeTransition(NeuColors initial, Apply apply, QObject *parent)
    : QObject(parent), m_from(initial), m_to(initial), m_current(std::move(initial)), m_apply(std::move(apply)),
      m_animation(new QVariantAnimation(this))
{
    m_animation->setDuration(kDurationMs);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const NeuColors next = NeuColors::lerp(m_from, m_to, value.toDouble());
        if (next == m_current)
            return;
        m_current = next;
        m_apply(m_current);
    });
    m_apply(m_current);
}

void NeuThemeTransition::setTarget(const NeuColors &target)
{
    // Compares with the target, not the current colours, so repeating a request during a run does
    // not restart it.
    if (target == m_to)
        return;
    m_animation->stop();
    m_from = m_current;
    m_to = target;
    m_animation->start();
}

bool NeuThemeTransition::running() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

} // namespace mirelune
