/*
 * Brings the whole server up and takes it down again: data directory, signal mask, configuration,
 * database, shared services, routes, socket, then a blocking listen until a signal arrives. The
 * services are locals of runServer, handed to the route functions by reference, so declaration
 * order is also lifetime order: the HTTP server comes after what its handlers use and is destroyed
 * before it. A failure before listening prints a message to stderr and gives exit code 1. Shutdown
 * is shared through one atomic flag, which long replies poll, followed by explicit stop calls and
 * a join of the signal thread.
 */
#include "serverapp.h"

#include "accountroutes.h"
#include "appcontext.h"
#include "catalogueroutes.h"
#include "catalogueseed.h"
#include "database.h"
#include "discoveryroutes.h"
#include "hlsmirror.h"
#include "hlsroutes.h"
#include "httpserver.h"
#include "httputil.h"
#include "log.h"
#include "mystationsroutes.h"
#include "oauthroutes.h"
#include "options.h"
#include "outboundfetcher.h"
#include "podcastmedia.h"
#include "podcastroutes.h"
#include "podcaststore.h"
#include "programmestore.h"
#include "recordingroutes.h"
#include "relayroutes.h"
#include "serverconfig.h"
#include "streamroutes.h"
#include "tokenstore.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

// 1 MiB, or 1048576 bytes. It is both the limit in the pre-routing check and a term of the
// library-wide payload ceiling, so changing it moves the two together.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

// PUT "/api/recordings/<id>": the one route whose body may be larger.
bool isRecordingUpload(const httplib::Request &req)
{
    // The prefix is 16 characters, so the search for another slash starts at the id.
    // "/api/recordings/abc" matches, while "/api/recordings/abc/x" does not and keeps the ordinary
    // body limit.
    static const std::string prefix = "/api/recordings/";
    return req.method == "PUT" && req.path.compare(0, prefix.size(), prefix) == 0 &&
           req.path.find('/', prefix.size()) == std::string::npos;
}

// Runs at each start, so its statements must leave existing data alone: the tables and indexes use
// IF NOT EXISTS. Adding a column here does not change a table that already exists in a database
// file.
void createSchema(const Database &db)
{
    // client_config can hold one row only, as the CHECK pins id to 1. INSERT OR IGNORE supplies
    // the default document on the first run and keeps a stored one on later runs.
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS auth_codes (
    code_hash TEXT PRIMARY KEY,
    subject TEXT NOT NULL,
    client_id TEXT NOT NULL,
    redirect_uri TEXT NOT NULL,
    challenge TEXT NOT NULL,
    scope TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    used INTEGER NOT NULL,
    family TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS access_tokens (
    token_hash TEXT PRIMARY KEY,
    subject TEXT NOT NULL,
    client_id TEXT NOT NULL,
    family TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS access_tokens_by_subject ON access_tokens (subject);
CREATE INDEX IF NOT EXISTS access_tokens_by_family ON access_tokens (family);
CREATE TABLE IF NOT EXISTS refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    subject TEXT NOT NULL,
    client_id TEXT NOT NULL,
    family TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS refresh_tokens_by_subject ON refresh_tokens (subject);
CREATE INDEX IF NOT EXISTS refresh_tokens_by_family ON refresh_tokens (family);
CREATE TABLE IF NOT EXISTS users (
    subject TEXT PRIMARY KEY,
    user_id TEXT NOT NULL UNIQUE,
    username TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS feedback (
    id INTEGER PRIMARY KEY,
    subject TEXT,
    message TEXT NOT NULL,
    contact TEXT,
    app_version TEXT NOT NULL,
    platform TEXT NOT NULL,
    device_info TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS client_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    document TEXT NOT NULL
);
INSERT OR IGNORE INTO client_config (id, document)
    VALUES (1, '{"schemaVersion":1,"flags":{},"ttlSeconds":900,"version":{}}');
)SQL");
}

// Without a '?' find returns npos and substr yields the whole target; "/a?t=1" becomes "/a".
std::string pathOnly(const std::string &target)
{
    // Query values may carry a session token: never log them.
    return target.substr(0, target.find('?'));
}

void registerIndexPage(HttpServer &server)
{
    server.Get("/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Mirelune reference server</title>"
                        "</head><body><h1>Mirelune reference server</h1><p>Backend and identity provider for "
                        "development. Try <a href=\"/api/radio/stations/topvote/50\">the top-voted stations</a>, "
                        "<a href=\"/api/radio/countries\">countries</a> or a live test stream: "
                        "<a href=\"/stream/mp3\">MP3</a>, <a href=\"/stream/aac\">AAC</a>, "
                        "<a href=\"/stream/vorbis\">Ogg Vorbis</a>, <a href=\"/stream/opus\">Ogg Opus</a>.</p>"
                        "</body></html>\n",
                        "text/html; charset=utf-8");
    });
}

} // namespace

// Blocks for the life of the server. Returns 0 after a normal stop and 1 when a step of the start
// fails or listening ends with an error.
int runServer(const ServerOptions &options)
{
    std::error_code ec;
    // A directory that already exists is not an error here, so a restart with the same data
    // directory passes.
    std::filesystem::create_directories(options.dataDir, ec);
    if (ec) {
        std::fprintf(stderr, "mirelune-server: cannot create %s: %s\n", options.dataDir.c_str(), ec.message().c_str());
        return 1;
    }
    // Replace, rather than add, drops permission bits for group and others that an existing
    // directory may have had, leaving read, write and search to the owner.
    std::filesystem::permissions(options.dataDir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);

    // Signals are taken by one thread with sigwait; every other thread inherits the blocked mask.
    sigset_t signals;
    // The mask has to be set before the first thread starts, because threads copy it from their
    // creator. A thread started earlier could receive SIGTERM with its default action and end the
    // process without the orderly stop below.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Filled with user name and plain password pairs only when passwords were just made; it stays
    // empty when an existing configuration is loaded.
    std::vector<std::pair<std::string, std::string>> created;
    ServerConfig config;
    try {
        config = ServerConfig::loadOrCreate(options.dataDir + "/server.json", created);
        // A configuration created in this run already has fresh passwords, so the reset is skipped
        // then; doing both would hash and save a second set for nothing.
        if (options.newPasswords && created.empty())
            created = config.resetPasswords(options.dataDir + "/server.json");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "mirelune-server: %s\n", e.what());
        return 1;
    }
    // The only time the passwords are shown: the file keeps their hashes.
    for (const auto &[user, password] : created)
        std::printf("dev user %s password %s\n", user.c_str(), password.c_str());
    // Stdout is block buffered when it goes to a pipe or file, so without the flush a script
    // waiting for the passwords would see nothing yet.
    std::fflush(stdout);

    Database db(options.dataDir + "/mirelune.db");
    try {
        // Schema and seeding share one try block, so an exception from them ends the start before
        // a socket is opened. The counts returned by the seeders decide whether a timing line is
        // logged; zero logs nothing.
        createSchema(db);
        const auto seedStart = std::chrono::steady_clock::now();
        const int added = seedCatalogue(db, options.seed);
        if (added > 0) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - seedStart);
            logLine("seeded " + std::to_string(added) + " stations in " + std::to_string(ms.count()) + " ms");
        }
        createPodcastSchema(db);
        const auto podcastStart = std::chrono::steady_clock::now();
        const int shows = seedPodcasts(db, options.seed, options.podcastShows, options.podcastEpisodes);
        if (shows > 0) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - podcastStart);
            logLine("seeded " + std::to_string(shows) + " podcasts in " + std::to_string(ms.count()) + " ms");
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "mirelune-server: %s\n", e.what());
        return 1;
    }

    TokenStore tokens(db, config, options.tokenLifetimeSeconds);
    ProgrammeStore programmes(options.mediaCache);
    // An atomic cannot be copied, so the context refers to this very object: setting it here or in
    // the signal thread is what stream sessions see. The steady clock value beside it is the
    // origin for programme positions and titles.
    std::atomic<bool> stopping{false};
    AppContext app{options, config, db, tokens, programmes, {}, std::chrono::steady_clock::now(), stopping};
    FetchPolicy fetchPolicy;
    fetchPolicy.allowLocal = options.allowLocalFetch;
    fetchPolicy.allowedAddresses = options.allowedFetchAddresses;
    fetchPolicy.caFile = options.fetchCaFile;
    const OutboundFetcher fetcher(fetchPolicy);
    HlsSettings hls;
    hls.rootDir = options.dataDir + "/hls";
    hls.segmentSeconds = options.hlsSegmentSeconds;
    hls.windowSeconds = options.hlsWindowSeconds;
    hls.idleSeconds = options.hlsIdleSeconds;
    hls.maxMirrors = options.maxMirrors;
    hls.maxMirrorsPerUser = options.maxMirrorsPerUser;
    // The mirrors get a bare pointer, so the fetcher must outlive them. It does because it is
    // declared first, and locals are destroyed in reverse order.
    hls.fetcher = &fetcher;
    HlsMirrors mirrors(hls);
    PodcastMedia podcastMedia(options.mediaCache);
    RelaySessions relays(
        RelaySettings{options.maxRelays, options.maxRelaysPerUser, std::chrono::seconds(options.relayIdleSeconds)});

    // A pointer lets construction fail inside the try block while the object lives on to the end
    // of the function. After this block it is never null, which the dereference at route
    // registration relies on.
    std::unique_ptr<RecordingLibrary> recordings;
    try {
        recordings = std::make_unique<RecordingLibrary>(app);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "mirelune-server: %s\n", e.what());
        return 1;
    }

    HttpServer server;
    const int threads = options.threads;
    // The library takes ownership of the returned pool. A live stream occupies one worker for as
    // long as it lasts, since its pacing sleeps run on that worker, so the thread count also
    // bounds the number of simultaneous listeners.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    // Uploads stream to disk and count their own bytes, so the library's limit is only their ceiling; every other
    // request is refused above kMaxBodyBytes before its body is read.
    server.set_payload_max_length(
        std::max<std::size_t>(kMaxBodyBytes, static_cast<std::size_t>(options.uploadMaxBytes) + 2 * kMaxBodyBytes));
    // Unhandled passes the request on to normal routing, Handled sends the reply as it stands. A
    // request without Content-Length goes through here and is held only by the library's ceiling.
    server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (!req.has_header("Content-Length") || isRecordingUpload(req))
            return httplib::Server::HandlerResponse::Unhandled;
        // A number too large for the type saturates at its maximum, so it is refused rather than
        // wrapping to a small length.
        const auto length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
        if (length <= kMaxBodyBytes)
            return httplib::Server::HandlerResponse::Unhandled;
        // The body has not been read. On a connection kept alive its bytes would be taken for the
        // start of the next request, so the connection has to end with this reply.
        res.set_header("Connection", "close");
        sendError(res, 413, "request body too large");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(10);
    server.set_write_timeout(10);
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        logLine(req.method + " " + pathOnly(req.target) + " " + std::to_string(res.status));
    });
    // Called by the library for error statuses, including those set by the route handlers. A body
    // that is already there is a more specific message and is kept; only bare statuses get a
    // generic text.
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty())
            return;
        switch (res.status) {
        case 404:
            sendError(res, 404, "not found");
            break;
        case 413:
            sendError(res, 413, "request body too large");
            break;
        case 400:
            sendError(res, 400, "bad request");
            break;
        default:
            sendError(res, res.status, "request failed");
            break;
        }
    });
    // Rethrowing is the way to learn the type behind an exception_ptr. The exception text goes to
    // the log alone, and the client gets the same 500 message in both cases.
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        try {
            if (ep)
                std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            logLine(std::string("internal error: ") + e.what());
        } catch (...) {
            logLine("internal error");
        }
        sendError(res, 500, "internal server error");
    });

    // Routes are registered before listening starts, so the tables are not changed while worker
    // threads read them. The handlers keep references to the locals passed here.
    registerIndexPage(server);
    registerOAuthRoutes(server, app);
    registerAccountRoutes(server, app);
    registerCatalogueRoutes(server, app);
    registerStreamRoutes(server, app);
    registerHlsRoutes(server, app, mirrors, fetcher);
    registerRelayRoutes(server, app, relays, fetcher);
    registerMyStationsRoutes(server, app);
    registerDiscoveryRoutes(server, app, fetcher);
    registerDiscoveryTestPages(server, app);
    registerPodcastRoutes(server, app, fetcher, podcastMedia);
    registerRecordingRoutes(server, app, *recordings);

    // Port 0 asks the system for a free port, and the call returns the one chosen. Failure of
    // either way of binding ends up as a value of zero or below, tested once underneath.
    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.bindAddress);
    } else if (!server.bind_to_port(options.bindAddress, port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "mirelune-server: cannot listen on %s port %d\n", options.bindAddress.c_str(),
                     options.port);
        return 1;
    }
    const std::string host =
        options.bindAddress.find(':') != std::string::npos ? "[" + options.bindAddress + "]" : options.bindAddress;
    // Set between bind and listen: with port 0 the number is unknown earlier, and once requests
    // are served the string may be read by other threads.
    app.fallbackOrigin = "http://" + host + ":" + std::to_string(port);

    // Captures locals by reference, so it must be joined before this function returns. The flag is
    // set before the stop calls, so streams that poll it end their replies and free their workers.
    std::thread signalThread([&] {
        int received = 0;
        sigwait(&signals, &received);
        logLine(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
        stopping = true;
        programmes.stop();
        mirrors.stop();
        server.stop();
    });

    std::printf("mirelune-server listening on %s\n", app.fallbackOrigin.c_str());
    std::fflush(stdout);
    const bool ok = server.listen_after_bind();
    // Repeats the signal thread's work for the case where listening ended without a signal.
    stopping = true;
    if (signalThread.joinable()) {
        // Wake the signal thread when the server stopped by itself.
        pthread_kill(signalThread.native_handle(), SIGTERM);
        signalThread.join();
    }
    // After a signal both have already been stopped once, so these two calls must tolerate being
    // repeated.
    programmes.stop();
    mirrors.stop();
    db.closeThisThread();
    logLine("stopped");
    return ok ? 0 : 1;
}
