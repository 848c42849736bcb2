#include "services/transcripttimeline.h"

#include <algorithm>

namespace mirelune {

TranscriptTimeline::TranscriptTimeline(const QList<TranscriptCue> &cues)
{
    qint64 latest = 0;
    for (qsizetype row = 0; row < cues.size(); ++row) {
        const std::optional<std::chrono::milliseconds> &start = cues.at(row).start;
        if (!start)
            continue;
        latest = m_latestStart.empty() ? start->count() : std::max<qint64>(latest, start->count());
        m_timedRows.push_back(static_cast<int>(row));
        m_latestStart.push_back(latest);
    }
}

int TranscriptTimeline::activeIndex(std::chrono::milliseconds transcriptTime) const
{
    // The scan stops at the first timed cue starting after the time, which is the first place where the latest
    // start so far passes it; the cue before that place is the answer.
    const auto stop = std::upper_bound(m_latestStart.begin(), m_latestStart.end(), transcriptTime.count());
    if (stop == m_latestStart.begin())
        return -1;
    return m_timedRows.at(static_cast<size_t>(stop - m_latestStart.begin() - 1));
}

int TranscriptTimeline::scanActiveIndex(const QList<TranscriptCue> &cues, std::chrono::milliseconds transcriptTime)
{
    int active = -1;
    for (qsizetype row = 0; row < cues.size(); ++row) {
        const std::optional<std::chrono::milliseconds> &start = cues.at(row).start;
        if (!start)
            continue;
        if (*start > transcriptTime)
            break;
        active = static_cast<int>(row);
    }
    return active;
}

} // namespace mirelune
