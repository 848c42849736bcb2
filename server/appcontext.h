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

    // The caller's identity from "Authorization: Bearer" or the "session" query value. A credential that is present
    // but unknown or expired answers 401 here and yields `rejected`.
    struct Caller {
        bool rejected = false;
        std::optional<Identity> identity;
    };
    Caller caller(const httplib::Request &req, httplib::Response &res) const;
    // Like caller(), but a missing credential is refused too.
    std::optional<Identity> requireUser(const httplib::Request &req, httplib::Response &res) const;
};
