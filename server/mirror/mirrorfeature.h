#pragma once

#include "server/http/serverfeature.h"
#include "server/mirror/hlsmirror.h"
#include "server/mirror/relaysessions.h"

class OutboundFetcher;

// The live transports of signed-in listeners: HLS mirrors of stations ("/api/radio/hls/...") and relays of their
// streams ("/api/radio/relay").
class MirrorFeature final : public ServerFeature {
public:
    MirrorFeature(HlsSettings hls, RelaySettings relays, const OutboundFetcher &fetcher)
        : m_mirrors(std::move(hls)), m_relays(relays), m_fetcher(fetcher)
    {}

    std::string name() const override { return "mirror"; }
    void registerRoutes(RouteContext &routes) override
    {
        registerHlsRoutes(routes);
        registerRelayRoutes(routes);
    }
    // Stops every mirror and deletes its files.
    void stop() override { m_mirrors.stop(); }

private:
    void registerHlsRoutes(RouteContext &routes);
    void registerRelayRoutes(RouteContext &routes);

    HlsMirrors m_mirrors;
    RelaySessions m_relays;
    const OutboundFetcher &m_fetcher;
};
