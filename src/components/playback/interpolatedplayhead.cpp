/*
 * Estimates the playhead as the last accepted report (the anchor) plus the time since then, scaled
 * by the speed. setInputs() decides whether a new report replaces the anchor, and a timer runs
 * frame() to pass headPosition() to the builder. Anchor time and current time both come from
 * tickerNow(), so they share one clock.
 */
#include "components/playback/interpolatedplayhead.h"

#include <QHBoxLayout>

#include <algorithm>

namespace mirelune {

InterpolatedPlayhead::InterpolatedPlayhead(QWidget *content, Builder builder, QWidget *parent)
    : QWidget(parent), m_builder(std::move(builder))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    m_elapsed.start();
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, &InterpolatedPlayhead::frame);
    frame();
}

void InterpolatedPlayhead::setTickerSource(std::function<qint64()> nowMs)
{
    m_tickerSource = std::move(nowMs);
}

qint64 InterpolatedPlayhead::tickerNow() const
{
    return m_tickerSource ? m_tickerSource() : m_elapsed.elapsed();
}

void InterpolatedPlayhead::setInputs(std::optional<std::chrono::milliseconds> position, bool playing, double speed)
{
    m_position = position;
    m_playing = playing;
    m_speed = speed;
    if (playing && !m_frames.isActive())
        m_frames.start();
    else if (!playing)
        m_frames.stop();

    // A repeated position is not a new report, so it leaves the running estimate alone.
    if (playing && position && position->count() != m_lastReportedMs) {
        m_lastReportedMs = position->count();
        const double p = static_cast<double>(position->count()) / 1000.0;
        const qint64 now = tickerNow();
        bool reanchor = !m_anchor;
        // With an anchor of 10.0 s and 500 ms gone at speed 1, the head is at 10.5: a report of
        // 10.2 is ignored, one of 9.4 moves the anchor.
        if (m_anchor) {
            const double e =
                *m_anchor + static_cast<double>(std::min(now - m_anchorTime, kMaxExtrapolationMs)) / 1000.0 * m_speed;
            // A report that lags the head by less than a second is late, not a seek back.
            reanchor = p >= e || e - p >= 1.0;
        }
        if (reanchor) {
            m_anchor = p;
            m_anchorTime = now;
        }
    }
    // Without an anchor, headPosition() falls back to the reported position, so a paused head does
    // not run on.
    if (!playing)
        m_anchor.reset();
    frame();
}

std::optional<double> InterpolatedPlayhead::headPosition() const
{
    if (m_playing && m_anchor) {
        // When reports stop, the head halts after the cap: at speed 2 it gets at most 3 s past the
        // anchor.
        const qint64 elapsed = std::min(tickerNow() - m_anchorTime, kMaxExtrapolationMs);
        return *m_anchor + static_cast<double>(elapsed) / 1000.0 * m_speed;
    }
    if (m_position)
        return static_cast<double>(m_position->count()) / 1000.0;
    return std::nullopt;
}

void InterpolatedPlayhead::frame()
{
    if (m_builder)
        m_builder(headPosition());
}

} // namespace mirelune
