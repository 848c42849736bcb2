#pragma once

#include "server/http/serverfeature.h"

#include <memory>
#include <vector>

class Clock;
class Database;
class IdentityFeature;
class OutboundFetcher;
struct ServerOptions;

// Every feature of the server, made from the options and wired to one another, in the order their storage is
// migrated, their routes are registered and they start.
struct ServerFeatures {
    ServerFeatures() = default;
    // The features hold references to one another (and to this list): they stay where they were made.
    ServerFeatures(const ServerFeatures &) = delete;
    ServerFeatures &operator=(const ServerFeatures &) = delete;

    std::vector<std::unique_ptr<ServerFeature>> all;
    // The identity provider also vouches for the callers of every other feature.
    IdentityFeature *identity = nullptr;
};

// Makes them into `features` (empty). Throws when a feature cannot be made (a configuration file that cannot be
// read, a key that cannot be written).
void makeFeatures(ServerFeatures &features, const ServerOptions &options, const Database &db, const Clock &clock,
                  const OutboundFetcher &fetcher);
