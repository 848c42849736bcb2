/*
 * Runs the server from preparing its data folder to its exit status. runServer() blocks the stop
 * signals and calls serve(), which builds storage and features, migrates, registers routes, starts
 * the features, binds the port and listens. A separate thread waits for a signal; it and the
 * listening thread share `stopping`, `listenEnded` and a once flag, so either can begin the
 * shutdown. The locals of serve() are declared in order of dependency, so the server and the
 * features are destroyed before the fetcher, database and clock they use.
 */
#include "server/app/serverapp.h"

#include "server/app/features.h"
#include "server/app/options.h"
#include "server/core/clock.h"
#include "server/core/database.h"
#include "server/core/datafolder.h"
#include "server/core/log.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/origin.h"
#include "server/http/requestbody.h"
#include "server/http/serversetup.h"
#include "server/identity/identityfeature.h"
#include "server/net/outboundfetcher.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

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

std::unique_ptr<Clock> makeClock(const ServerOptions &options)
{
    if (options.clockOffsetFile.empty())
        return std::make_unique<SystemClock>();
    return std::make_unique<OffsetClock>(options.clockOffsetFile);
}

// Keeps the order of the feature list, so migrate() receives the features in the order they were
// made.
std::vector<FeatureMigrations> migrationsOf(const ServerFeatures &features)
{
    std::vector<FeatureMigrations> all;
    for (const auto &feature : features.all)
        all.push_back({feature->name(), feature->migrations()});
    return all;
}

// Returns 0 when listening ended normally and 1 when the port could not be bound or listening
// failed. Exceptions from building the parts go to runServer().
int serve(const ServerOptions &options, const sigset_t &signals)
{
    const auto clock = makeClock(options);
    Database db(options.dataDir + "/mirelune.db");
    FetchPolicy fetchPolicy;
    fetchPolicy.allowLocal = options.allowLocalFetch;
    fetchPolicy.allowedAddresses = options.allowedFetchAddresses;
    fetchPolicy.caFile = options.fetchCaFile;
    const OutboundFetcher fetcher(fetchPolicy);

    ServerFeatures features;
    makeFeatures(features, options, db, *clock, fetcher);
    // Runs before routes are registered and features start, so neither meets storage that has not
    // been migrated.
    migrate(db, migrationsOf(features));

    HttpServer server;
    const AccessGuard access(features.identity->authenticator());
    ServerOrigin origin(options.allowRemote);
    BodyLimits bodies;
    std::atomic<bool> stopping{false};
    RouteContext routes{server, access, origin, *clock, bodies, stopping};
    registerIndexPage(server);
    for (const auto &feature : features.all)
        feature->registerRoutes(routes);
    configureHttpServer(server, options.threads, bodies);

    // Stopped once, in reverse order, whoever stops first (a signal, or the server ending by itself); waiting
    // handlers return before the server waits for its workers.
    std::once_flag stopped;
    const auto stopFeatures = [&] {
        std::call_once(stopped, [&] {
            // Raised before the first stop(), so whoever tests the flag sees the shutdown from its
            // beginning. If both threads arrive together, call_once makes the second wait until
            // the first has stopped all features.
            stopping = true;
            for (auto it = features.all.rbegin(); it != features.all.rend(); ++it)
                (*it)->stop();
        });
    };
    for (const auto &feature : features.all)
        feature->start();

    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.bindAddress);
    } else if (!server.bind_to_port(options.bindAddress, port)) {
        port = -1;
    }
    // bind_to_any_port() returns the chosen port or -1, and a failed bind_to_port() is turned into
    // -1 above, so one test covers both. The message prints options.port because `port` no longer
    // holds the requested number.
    if (port <= 0) {
        std::fprintf(stderr, "mirelune-server: cannot listen on %s port %d\n", options.bindAddress.c_str(),
                     options.port);
        // The features are already running at this point and must be stopped before their objects
        // go.
        stopFeatures();
        return 1;
    }
    const std::string host =
        options.bindAddress.find(':') != std::string::npos ? "[" + options.bindAddress + "]" : options.bindAddress;
    origin.setListening("http://" + host + ":" + std::to_string(port));

    std::atomic<bool> listenEnded{false};
    std::thread signalThread([&] {
        int received = 0;
        sigwait(&signals, &received);
        // The listening thread has already begun the shutdown and sends a SIGTERM merely to end
        // the wait above, so nothing is left to do here.
        if (stopping)
            return;
        logLine(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
        stopFeatures();
        // httplib's stop() does nothing until its accept loop runs, and a caller may ask the server to stop as soon as
        // it has read the listening line: wait the moment until the loop is there.
        while (!server.is_running() && !listenEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server.stop();
    });

    std::printf("mirelune-server listening on %s\n", origin.listening().c_str());
    // Output to a pipe or file is buffered, so without the flush a program waiting for this line
    // might not see it while the server runs.
    std::fflush(stdout);
    const bool ok = server.listen_after_bind();
    // Set even when listening failed, so that the signal thread's wait for a running loop can end.
    listenEnded = true;
    if (!stopping) {
        // The server stopped by itself: the signal thread still waits.
        stopFeatures();
        // Wakes the thread from sigwait(); without it the join below would last until a signal
        // came from outside.
        pthread_kill(signalThread.native_handle(), SIGTERM);
    }
    signalThread.join();
    db.closeThisThread();
    logLine("stopped");
    return ok ? 0 : 1;
}

} // namespace

int runServer(const ServerOptions &options)
{
    if (const std::string error = prepareDataFolder(options.dataDir); !error.empty()) {
        std::fprintf(stderr, "mirelune-server: %s\n", error.c_str());
        return 1;
    }
    // Signals are taken by one thread with sigwait; every other thread inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before serve() creates threads: a signal reaching a thread that does not block it
    // would end the process without stopping the features. SIGPIPE is ignored so that writing to a
    // closed connection fails with an error instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Turns a failure while building the server, such as a feature that cannot be made, into a
    // message and exit status 1.
    try {
        return serve(options, signals);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "mirelune-server: %s\n", e.what());
        return 1;
    }
}
