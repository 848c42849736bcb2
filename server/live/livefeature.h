#pragma once

#include "server/http/serverfeature.h"
#include "server/live/programmestore.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

struct LiveSettings {
    std::string mediaCache;           // where the encoded programmes are kept
    double titleIntervalSeconds = 30; // how often the stations change their song title
};

// What a listener's stream needs to know of the stations' life.
struct LiveTiming {
    // The programmes play from the server's start, so that every listener hears the same moment.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    double titleIntervalSeconds = 30;
    const std::atomic<bool> *stopping = nullptr;
};

// The live test stations ("/stream/<programme>"): synthetic programmes encoded once by ffmpeg, looped and paced
// at real time, with the misbehaviour and the variants of real stream servers on request.
class LiveFeature final : public ServerFeature {
public:
    // The catalogue's name and tags of a sample station, for its "icy-name" and "icy-genre".
    struct StationName {
        std::string name;
        std::string tags;
    };
    using StationNames = std::function<std::optional<StationName>(const std::string &stationuuid)>;

    LiveFeature(const LiveSettings &settings, StationNames stationNames);

    // The first `bytes` of a programme (for the discovery test pages); see FixturesFeature::ProgrammeStart.
    std::optional<std::string> programmeStart(const std::string &name, std::size_t bytes, bool &unknown,
                                              std::string &error);

    std::string name() const override { return "live"; }
    void registerRoutes(RouteContext &routes) override;
    // Ends a running encoder; later requests fail at once.
    void stop() override { m_programmes.stop(); }

private:
    ProgrammeStore m_programmes;
    StationNames m_stationNames;
    LiveTiming m_timing;
};
