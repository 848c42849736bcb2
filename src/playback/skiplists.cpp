#include "playback/skiplists.h"

#include <algorithm>

namespace mirelune {

namespace {

// Keeps `context` as the list, and the item's place in it, when the list holds the item (`isItem`).
template <class T, class IsItem>
bool keepList(const std::optional<QList<T>> &context, IsItem isItem, QList<T> &list, int &index)
{
    if (!context)
        return false;
    const auto found = std::find_if(context->cbegin(), context->cend(), isItem);
    if (found == context->cend())
        return false;
    list = *context;
    index = static_cast<int>(found - context->cbegin());
    return true;
}

// Moves `index` by `step` round a list of `length` entries.
int wrapIndex(int index, int step, qsizetype length)
{
    const int n = static_cast<int>(length);
    return ((index + step) % n + n) % n;
}

template <class T> std::optional<QList<T>> orNone(const QList<T> &list)
{
    if (list.isEmpty())
        return std::nullopt;
    return list;
}

} // namespace

void SkipLists::clear()
{
    m_stations.clear();
    m_stationIndex = -1;
    m_episodes.clear();
    m_episodeIndex = -1;
    m_podcast.reset();
    m_recordings.clear();
    m_recordingIndex = -1;
}

void SkipLists::setStations(const std::optional<QList<RadioStation>> &context, const RadioStation &station)
{
    clear();
    // Opened addresses have no catalogue id; their address tells them apart.
    const auto isItem = [&](const RadioStation &s) {
        return s.stationuuid == station.stationuuid && s.playUrl() == station.playUrl();
    };
    keepList(context, isItem, m_stations, m_stationIndex);
}

void SkipLists::setEpisodes(const std::optional<QList<PodcastEpisode>> &context, const PodcastEpisode &episode,
                            const Podcast &podcast)
{
    clear();
    const auto isItem = [&](const PodcastEpisode &e) { return e.episodeId == episode.episodeId; };
    if (keepList(context, isItem, m_episodes, m_episodeIndex))
        m_podcast = podcast;
}

void SkipLists::setRecordings(const std::optional<QList<Recording>> &context, const Recording &recording)
{
    clear();
    const auto isItem = [&](const Recording &r) { return r.id == recording.id; };
    keepList(context, isItem, m_recordings, m_recordingIndex);
}

bool SkipLists::canSkip() const
{
    return m_stations.size() > 1 || m_episodes.size() > 1 || m_recordings.size() > 1;
}

SkipTarget SkipLists::target(int step) const
{
    if (m_stations.size() >= 2 && m_stationIndex >= 0)
        return StationSkip{m_stations.at(wrapIndex(m_stationIndex, step, m_stations.size())), m_stations};
    if (m_episodes.size() > 1 && m_episodeIndex >= 0 && m_podcast)
        return EpisodeSkip{m_episodes.at(wrapIndex(m_episodeIndex, -step, m_episodes.size())), *m_podcast, m_episodes};
    if (m_recordings.size() > 1 && m_recordingIndex >= 0)
        return RecordingSkip{m_recordings.at(wrapIndex(m_recordingIndex, -step, m_recordings.size())), m_recordings};
    return std::monostate{};
}

std::optional<QList<RadioStation>> SkipLists::stationsOrNone() const
{
    return orNone(m_stations);
}

std::optional<QList<PodcastEpisode>> SkipLists::episodesOrNone() const
{
    return orNone(m_episodes);
}

std::optional<QList<Recording>> SkipLists::recordingsOrNone() const
{
    return orNone(m_recordings);
}

} // namespace mirelune
