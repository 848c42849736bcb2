#pragma once

#include <QMetaType>
#include <QString>

#include <chrono>
#include <optional>

namespace mirelune {

// One timed piece of a transcript: a caption cue as read, or a paragraph once short cues are merged.
struct TranscriptCue {
    // Where the text begins and ends in the episode; a cue without a start cannot be highlighted or tapped.
    std::optional<std::chrono::milliseconds> start;
    std::optional<std::chrono::milliseconds> end;
    // Never empty.
    QString text;
    std::optional<QString> speaker;

    bool operator==(const TranscriptCue &) const = default;
};

} // namespace mirelune

Q_DECLARE_METATYPE(mirelune::TranscriptCue)
