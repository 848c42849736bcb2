/*
 * Converts times between a transcript's clock and the audio's by looking up the governing anchor
 * in one sorted vector. Alignment keeps that vector strictly increasing both by paragraph start
 * and by audio start, and the binary searches rely on it: one direction searches by paragraph, the
 * other by audio position. With no anchors, times pass through unchanged.
 */
#include "services/transcriptalignment.h"

#include <algorithm>

namespace mirelune {

bool TranscriptAlignment::isZero() const
{
    return std::all_of(m_anchors.begin(), m_anchors.end(), [](const Anchor &a) { return a.offset == ms(0); });
}

void TranscriptAlignment::align(ms cueStart, ms position)
{
    // Dropping what ties with or crosses the new anchor keeps both orders strict. With 10 s heard
    // at 15 s and 60 s at 90 s, aligning 40 s at 95 s removes the second anchor.
    std::erase_if(m_anchors, [&](const Anchor &a) {
        return a.cueStart == cueStart || (a.cueStart < cueStart && a.audioStart() >= position) ||
               (a.cueStart > cueStart && a.audioStart() <= position);
    });
    const Anchor anchor{cueStart, position - cueStart};
    const auto at = std::upper_bound(m_anchors.begin(), m_anchors.end(), anchor,
                                     [](const Anchor &a, const Anchor &b) { return a.cueStart < b.cueStart; });
    m_anchors.insert(at, anchor);
}

size_t TranscriptAlignment::anchorAt(ms transcriptTime) const
{
    const auto after = std::upper_bound(m_anchors.begin(), m_anchors.end(), transcriptTime,
                                        [](ms t, const Anchor &a) { return t < a.cueStart; });
    return after == m_anchors.begin() ? 0 : static_cast<size_t>(after - m_anchors.begin() - 1);
}

TranscriptAlignment::ms TranscriptAlignment::transcriptTime(ms position) const
{
    if (m_anchors.empty())
        return position;
    const auto after = std::upper_bound(m_anchors.begin(), m_anchors.end(), position,
                                        [](ms p, const Anchor &a) { return p < a.audioStart(); });
    const size_t k = after == m_anchors.begin() ? 0 : static_cast<size_t>(after - m_anchors.begin() - 1);
    // With an offset of 5 s from 0 s and 35 s from 60 s, position 80 s gives 75 s here, past the
    // next paragraph, so it is held at 59.999 s until the audio reaches 95 s.
    ms time = position - m_anchors[k].offset;
    // Inside a break: hold on the paragraph before the next anchor's.
    if (k + 1 < m_anchors.size() && time >= m_anchors[k + 1].cueStart)
        time = m_anchors[k + 1].cueStart - ms(1);
    return time;
}

TranscriptAlignment::ms TranscriptAlignment::audioPosition(ms transcriptTime) const
{
    if (m_anchors.empty())
        return transcriptTime;
    const size_t k = anchorAt(transcriptTime);
    const ms position = transcriptTime + m_anchors[k].offset;
    // Where the audio is shorter than the transcript (the next anchor heard sooner than this offset says), the
    // text in between was never heard: it leads to where the next paragraph is.
    if (k + 1 < m_anchors.size())
        return std::min(position, m_anchors[k + 1].audioStart());
    return position;
}

TranscriptAlignment::ms TranscriptAlignment::offsetAt(ms transcriptTime) const
{
    return m_anchors.empty() ? ms(0) : m_anchors[anchorAt(transcriptTime)].offset;
}

} // namespace mirelune
