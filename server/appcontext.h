#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "tokenstore.h"

class Database;
class ProgrammeStore;
struct ServerConfig;
struct ServerOptions;

// The credential a request presents, read by the one rule every route shares: an Authorization header must be
// "Bearer <token>"; without that header the "session" query value stands in, for players that cannot set headers.
struct Credential {
    enum class Source { None, Bearer, Session, Malformed };
    Source source = Source::None;
    std::string token;
};
Credential requestCredential(const httplib::Request &req);

// What every route module reaches: settings, storage and the token store.
struct AppContext {
    const ServerOptions &options;
    const ServerConfig &config;
    const Database &db;
    TokenStore &tokens;
    ProgrammeStore &programmes;
    std::string fallbackOrigin;
    std::chrono::steady_clock::time_point started;
    std::atomic<bool> &stopping;

    std::string origin(const httplib::Request &req) const;

    // The caller's identity from requestCredential(). A credential that is present but malformed, unknown or expired
    // answers 401 here and yields `rejected`.
    struct Caller {
        bool rejected = false;
        std::optional<Identity> identity;
    };
    Caller caller(const httplib::Request &req, httplib::Response &res) const;
    // Like caller(), but a missing credential is refused too.
    std::optional<Identity> requireUser(const httplib::Request &req, httplib::Response &res) const;
};
