#pragma once

#include "models/transcriptcue.h"

#include <QList>

#include <chrono>
#include <vector>

namespace mirelune {

// Which cue of a transcript is being spoken at a transcript time. Built once per transcript, it answers in
// logarithmic time what a scan from the first cue answers: the last timed cue whose start is not after the time,
// the scan stopping at the first timed cue that starts after it (so cues out of order give the same result too).
class TranscriptTimeline {
public:
    TranscriptTimeline() = default;
    explicit TranscriptTimeline(const QList<TranscriptCue> &cues);

    // Some cue has a start: only then can anything be highlighted.
    bool hasTimedCue() const { return !m_timedRows.empty(); }
    // The row of the active cue, -1 for none.
    int activeIndex(std::chrono::milliseconds transcriptTime) const;

    // The scan itself, which the binary search stands for.
    static int scanActiveIndex(const QList<TranscriptCue> &cues, std::chrono::milliseconds transcriptTime);

private:
    // For each timed cue in order: its row, and the latest start among it and the timed cues before it.
    std::vector<int> m_timedRows;
    std::vector<qint64> m_latestStart;
};

} // namespace mirelune
