#pragma once

#include "server/http/serverfeature.h"
#include "server/mystations/mystationstore.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>

class OutboundFetcher;

struct MyStationsSettings {
    // Time limit of one whole stream discovery.
    std::chrono::milliseconds discoverTime{10000};
    // Discoveries one user may run at once: each holds a worker for up to the time limit.
    int maxDiscoveriesPerUser = 2;
};

// Each signed-in user's own stations ("/api/my-stations") and the discovery of the streams behind an address they
// name ("/api/radio/discover-stream").
class MyStationsFeature final : public ServerFeature {
public:
    MyStationsFeature(MyStationsSettings settings, const Database &db, const Clock &clock,
                      const OutboundFetcher &fetcher)
        : m_settings(settings), m_store(db, clock), m_fetcher(fetcher)
    {}

    std::string name() const override { return "mystations"; }
    std::vector<Migration> migrations() const override;
    void registerRoutes(RouteContext &routes) override;
    void eraseAccount(const std::string &subject) override { m_store.eraseSubject(subject); }

private:
    void registerStationRoutes(RouteContext &routes);
    void registerDiscoveryRoutes(RouteContext &routes);
    // Takes one of the user's discovery slots; false when all are in use.
    bool beginDiscovery(const std::string &subject);
    void endDiscovery(const std::string &subject);

    MyStationsSettings m_settings;
    MyStationStore m_store;
    const OutboundFetcher &m_fetcher;
    std::mutex m_discoveriesMutex;
    std::map<std::string, int> m_discoveries; // running, by user
};
