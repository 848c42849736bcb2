#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace mirelune {

enum class RecordingStatus { idle, recording };

// Replacements for ActiveRecordingState::copyWith; unset fields are kept.
struct ActiveRecordingChanges {
    std::optional<qint64> bytesWritten = std::nullopt;
    std::optional<QString> currentTrackTitle = std::nullopt;
};

// The live recording in progress, if any, as the record button and the player bar show it.
struct ActiveRecordingState {
    RecordingStatus status = RecordingStatus::idle;
    std::optional<QString> stationuuid = std::nullopt;
    // The title of the segment being written.
    std::optional<QString> currentTrackTitle = std::nullopt;
    // Audio bytes received and written since the start (replayed header pages are not counted).
    qint64 bytesWritten = 0;
    std::optional<QDateTime> startedAt = std::nullopt;
    // A one-shot message for the user (the recording stopped by itself); cleared by whoever shows it.
    std::optional<QString> notice = std::nullopt;

    static ActiveRecordingState idle() { return {}; }
    ActiveRecordingState copyWith(const ActiveRecordingChanges &changes) const;
    bool operator==(const ActiveRecordingState &) const = default;
};

} // namespace mirelune
