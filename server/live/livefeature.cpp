/*
 * Sets up the programme store and the stream timing from the settings, and serves the opening
 * bytes of a programme.
 */
#include "server/live/livefeature.h"

LiveFeature::LiveFeature(const LiveSettings &settings, StationNames stationNames)
    : m_programmes(settings.mediaCache), m_stationNames(std::move(stationNames))
{
    m_timing.titleIntervalSeconds = settings.titleIntervalSeconds;
}

std::optional<std::string> LiveFeature::programmeStart(const std::string &name, std::size_t bytes, bool &unknown,
                                                       std::string &error)
{
    // An unknown name returns with `error` untouched; a programme that cannot be had leaves
    // `unknown` false and fills `error`.
    unknown = !ProgrammeStore::knows(name);
    if (unknown)
        return std::nullopt;
    const Programme *programme = m_programmes.get(name, std::chrono::seconds(60), error);
    if (!programme)
        return std::nullopt;
    return programme->data.substr(0, bytes);
}
