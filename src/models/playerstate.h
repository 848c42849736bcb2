#pragma once

#include "models/podcast.h"
#include "models/podcastepisode.h"
#include "models/radiostation.h"
#include "models/recording.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace mirelune {

enum class PlayStatus { stopped, loading, playing, paused };

// Replacements for PlayerState::copyWith; unset fields are kept.
struct PlayerStateChanges {
    std::optional<PlayStatus> status = std::nullopt;
    std::optional<double> volume = std::nullopt;
    std::optional<double> speed = std::nullopt;
    std::optional<QString> streamTitle = std::nullopt;
    std::optional<std::chrono::milliseconds> position = std::nullopt;
    std::optional<std::chrono::milliseconds> duration = std::nullopt;
    std::optional<QString> errorNotice = std::nullopt;
    std::optional<bool> liveSeekable = std::nullopt;
    std::optional<bool> sonosDvrActive = std::nullopt;
    std::optional<int> sonosDvrBackSec = std::nullopt;
    std::optional<int> sonosDvrWindowSec = std::nullopt;
    std::optional<QDateTime> sleepTimerEndsAt = std::nullopt;
    std::optional<bool> sleepAtEndOfEpisode = std::nullopt;
    // Win over whatever is given for the same fields.
    bool clearErrorNotice = false;
    bool clearTakeoverNotice = false;
    bool clearSleepTimer = false;
};

// The playback state record, replaced whole on every change. The item fields change only when a start
// operation builds a fresh record; copyWith carries them over.
struct PlayerState {
    std::optional<RadioStation> station;
    // An episode carries the show it belongs to.
    std::optional<PodcastEpisode> episode;
    std::optional<Podcast> podcast;
    std::optional<Recording> recording;
    std::optional<QString> recordingUrl;
    PlayStatus status = PlayStatus::stopped;
    double volume = 0.33;
    double speed = 1.0;
    std::optional<QString> streamTitle;
    std::optional<std::chrono::milliseconds> position;
    std::optional<std::chrono::milliseconds> duration;
    std::optional<QString> takeoverNotice;
    std::optional<QString> errorNotice;
    // The live stream plays from an HLS playlist on this device.
    bool liveSeekable = false;
    bool sonosDvrActive = false;
    int sonosDvrBackSec = 0;
    int sonosDvrWindowSec = 0;
    std::optional<QDateTime> sleepTimerEndsAt;
    bool sleepAtEndOfEpisode = false;

    PlayerState copyWith(const PlayerStateChanges &changes) const;

    bool isLiveRadio() const { return station.has_value(); }
    bool isOnDemand() const { return episode.has_value() || recording.has_value(); }
    // Live radio with a seekable window of more than 19 whole seconds.
    bool liveDvrAvailable() const;
};

} // namespace mirelune
