#pragma once

#include "models/podcast.h"
#include "models/podcastepisode.h"
#include "models/radiostation.h"
#include "models/recording.h"

#include <QList>

#include <optional>
#include <variant>

namespace mirelune {

// What a skip moves to: the item and the list it stays in.
struct StationSkip {
    RadioStation station;
    QList<RadioStation> list;
};
struct EpisodeSkip {
    PodcastEpisode episode;
    Podcast podcast;
    QList<PodcastEpisode> list;
};
struct RecordingSkip {
    Recording recording;
    QList<Recording> list;
};
using SkipTarget = std::variant<std::monostate, StationSkip, EpisodeSkip, RecordingSkip>;

// The list the current item was started from, and its place there: stations, episodes (with their show) or
// recordings, at most one of them at a time.
class SkipLists {
public:
    // Each keeps `context` when it holds the item, and forgets every other list.
    void setStations(const std::optional<QList<RadioStation>> &context, const RadioStation &station);
    void setEpisodes(const std::optional<QList<PodcastEpisode>> &context, const PodcastEpisode &episode,
                     const Podcast &podcast);
    void setRecordings(const std::optional<QList<Recording>> &context, const Recording &recording);
    void clear();

    bool canSkip() const;
    // `step` +1 is next, -1 previous. Stations move forward through their list; episodes and recordings are
    // listed newest first, so "next" moves to the older entry above. Nothing without a list of two or more.
    SkipTarget target(int step) const;

    const QList<RadioStation> &stations() const { return m_stations; }
    // The current station's place in stations(), -1 without one.
    int stationIndex() const { return m_stationIndex; }
    // The list to start from again, none when it is empty.
    std::optional<QList<RadioStation>> stationsOrNone() const;
    std::optional<QList<PodcastEpisode>> episodesOrNone() const;
    std::optional<QList<Recording>> recordingsOrNone() const;

private:
    QList<RadioStation> m_stations;
    int m_stationIndex = -1;
    QList<PodcastEpisode> m_episodes;
    int m_episodeIndex = -1;
    std::optional<Podcast> m_podcast;
    QList<Recording> m_recordings;
    int m_recordingIndex = -1;
};

} // namespace mirelune
