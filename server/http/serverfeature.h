#pragma once

#include "server/core/migrations.h"

#include <atomic>
#include <string>
#include <vector>

class AccessGuard;
class BodyLimits;
class Clock;
class HttpServer;
class ServerOrigin;

// What every router of a feature is given when it registers its routes.
struct RouteContext {
    HttpServer &server;
    const AccessGuard &access;
    const ServerOrigin &origin;
    const Clock &clock;
    BodyLimits &bodies;
    // Set once the server begins to stop: long replies (streams, slow icons, uploads) end.
    const std::atomic<bool> &stopping;
};

// One feature of the server (identity, catalogue, podcasts, ...): its storage, its routes and what it runs. The server
// migrates every feature's storage, registers every feature's routes, starts each, and stops them in reverse order.
// Features never see one another; what one needs of another reaches it through a small interface the app wires.
class ServerFeature {
public:
    virtual ~ServerFeature() = default;

    // Also the key of the feature's schema version.
    virtual std::string name() const = 0;
    virtual std::vector<Migration> migrations() const { return {}; }
    virtual void registerRoutes(RouteContext &routes) = 0;
    // After every feature's routes are registered and before the server listens; throws when the feature cannot run.
    virtual void start() {}
    // When the server stops: ends what runs in the background.
    virtual void stop() {}
    // Removes what the feature keeps for `subject` when that account is deleted; runs inside the deletion's
    // transaction, on its thread.
    virtual void eraseAccount(const std::string &subject) { (void)subject; }
};
