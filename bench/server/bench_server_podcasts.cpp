// Starts mirelune-server with a large sample podcast catalogue (300 shows, 50,000 episodes by default) on a free
// loopback port and a fresh data directory, then prints p50/p99 of the catalogue calls (one request at a time),
// the first and second start times, and the wall time of importing an OPML list of 200 feeds served by a small
// HTTP server of its own on 127.0.0.1.
//
//   bench_server_podcasts [--server PATH] [--requests N] [--shows N] [--episodes N] [--feeds N]
#include "benchserver.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

using namespace benchserver;

namespace {

using Clock = std::chrono::steady_clock;

// Builds a feed from its two arguments alone, so every fetch of the same feed gives the same
// bytes. The guids g0, g1 and so on repeat from feed to feed; the enclosure address holds the
// feed's index and so differs between feeds.
std::string feedXml(int index, int items)
{
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\" "
                      "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel><title>Bench feed " +
                      std::to_string(index) + "</title><itunes:author>Bench</itunes:author>";
    for (int i = 0; i < items; ++i)
        xml += "<item><title>Item " + std::to_string(i) + "</title><guid>g" + std::to_string(i) +
               "</guid><enclosure url=\"https://media.example/" + std::to_string(index) + "/" + std::to_string(i) +
               ".mp3\" type=\"audio/mpeg\"/><itunes:duration>42:00</itunes:duration>"
               "<pubDate>Wed, 05 Jan 2011 01:30:00 GMT</pubDate><description>Notes of item " +
               std::to_string(i) + "</description></item>";
    return xml + "</channel></rss>";
}

} // namespace

int main(int argc, char **argv)
{
#ifdef MIRELUNE_SERVER_PATH
    std::string server = MIRELUNE_SERVER_PATH;
#else
    std::string server = "mirelune-server";
#endif
    int requests = 200;
    int shows = 300;
    int episodes = 50000;
    int feeds = 200;
    // Numbers are clamped after atoi, which gives 0 for text that is no number: "--shows x"
    // therefore means 3 shows, the lower bound.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--server")
            server = argv[i + 1];
        else if (arg == "--requests")
            requests = std::clamp(std::atoi(argv[i + 1]), 10, 5000);
        else if (arg == "--shows")
            shows = std::clamp(std::atoi(argv[i + 1]), 3, 5000);
        else if (arg == "--episodes")
            episodes = std::clamp(std::atoi(argv[i + 1]), 0, 1000000);
        else if (arg == "--feeds")
            feeds = std::clamp(std::atoi(argv[i + 1]), 1, 500);
    }
    char dirTemplate[] = "/tmp/mirelune-bench-podcasts-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = dirTemplate;
    // Both starts use this same list, so the second one finds the data directory that the first
    // has filled. Local fetching is allowed because the import below makes the server read feeds
    // from 127.0.0.1.
    const std::vector<std::string> serverArgs = {"--data",
                                                 root + "/data",
                                                 "--media-cache",
                                                 root + "/media",
                                                 "--podcast-shows",
                                                 std::to_string(shows),
                                                 "--podcast-episodes",
                                                 std::to_string(episodes),
                                                 "--allow-local-fetch"};
    Running first = startServer(server, serverArgs);
    if (first.port == 0) {
        std::fprintf(stderr, "the server did not start\n%s", first.output.c_str());
        return 1;
    }
    std::printf("first start (seeds stations and %d shows / ~%d episodes): %.0f ms until listening\n", shows, episodes,
                first.startMs);
    std::string password;
    // The marker is 24 characters long and the password runs from there to the end of the line. It
    // is taken from the first start, and an empty one makes the import step at the end be skipped.
    if (const auto at = first.output.find("dev user alice password "); at != std::string::npos)
        password = first.output.substr(at + 24, first.output.find('\n', at) - at - 24);
    stopServer(first);
    // Started again on the filled directory, both to time a start without seeding and to serve all
    // the calls below.
    Running running = startServer(server, serverArgs);
    if (running.port == 0) {
        std::fprintf(stderr, "the server did not start again\n");
        return 1;
    }
    std::printf("second start (nothing to seed): %.0f ms until listening\n", running.startMs);

    httplib::Client client("127.0.0.1", running.port);
    client.set_keep_alive(true);
    // The reply to the import carries the numbers of added and failed feeds, so nothing may arrive
    // for a long while. The library's short default timeout could end the request first.
    client.set_read_timeout(300, 0);
    std::vector<std::string> showIds;
    std::string largest;
    long long largestCount = 0;
    // Reads the list in pages of 200: 300 shows take two requests, at offsets 0 and 200. A failed
    // page ends the loop and keeps the ids read so far.
    for (int offset = 0; offset < shows; offset += 200) {
        auto res = client.Get("/api/podcasts/shows?limit=200&offset=" + std::to_string(offset));
        if (!res || res->status != 200)
            break;
        for (const auto &show : nlohmann::json::parse(res->body)) {
            showIds.push_back(show.value("show_id", ""));
            // Only a greater count replaces the current one, so among equally large shows the
            // first listed wins.
            if (show.value("episode_count", 0LL) > largestCount) {
                largestCount = show.value("episode_count", 0LL);
                largest = show.value("show_id", "");
            }
        }
    }
    std::printf("catalogue: %zu shows, the largest with %lld episodes\n", showIds.size(), largestCount);
    // The episode calls take an index modulo the number of ids, so an empty list must not get past
    // here.
    if (showIds.empty()) {
        stopServer(running);
        return 1;
    }

    // The path is made from the request's number, so that one call can go through different pages,
    // shows and search words instead of asking for the same thing each time.
    struct Call {
        const char *name;
        std::function<std::string(int)> path;
    };
    const std::vector<std::string> words = {"daily", "notes", "history", "kitchen", "zzz", "voices", "lab", "ada"};
    // The lambdas refer to the locals above (words, showIds, largest and the counts) and do not
    // copy them, so those must keep their values while the calls run.
    const std::vector<Call> calls = {
        {"shows page 1", [](int) { return std::string("/api/podcasts/shows?limit=50&offset=0"); }},
        {"shows deep page",
         [&](int i) { return "/api/podcasts/shows?limit=50&offset=" + std::to_string((i * 50) % std::max(shows, 1)); }},
        {"shows search",
         [&](int i) {
             // Goes round the eight words: request 0 searches "daily", request 4 "zzz", and
             // request 8 "daily" again.
             return "/api/podcasts/shows?limit=50&offset=0&q=" + words[static_cast<std::size_t>(i) % words.size()];
         }},
        {"discover",
         [&](int i) {
             return "/api/podcasts/discover?limit=25&q=" + words[static_cast<std::size_t>(i) % words.size()];
         }},
        {"trending by category", [](int) { return std::string("/api/podcasts/trending?limit=10&cat=History"); }},
        {"episodes first page",
         [&](int i) {
             // Steps through the shows by seven. With 300 shows, request 42 takes index 294 and
             // request 43 wraps to 301 % 300 = 1; as 7 and 300 share no factor, 200 requests reach
             // 200 different shows.
             return "/api/podcasts/shows/" + showIds[static_cast<std::size_t>(i * 7) % showIds.size()] +
                    "/episodes?limit=50&offset=0";
         }},
        {"episodes of the largest, any page",
         [&](int i) {
             // Offsets wrap at the number of episodes: with 1,200 of them, request 23 asks for
             // offset 1150 and request 24 for 0. The lower bound of 1 avoids a modulo by zero when
             // no show has episodes.
             return "/api/podcasts/shows/" + largest +
                    "/episodes?limit=50&offset=" + std::to_string((i * 50) % std::max(largestCount, 1LL));
         }},
        {"categories", [](int) { return std::string("/api/podcasts/categories"); }},
    };
    std::printf("%-32s %8s %8s %10s  (%d requests each, loopback, one at a time)\n", "call", "p50 ms", "p99 ms",
                "bytes", requests);
    for (const auto &call : calls) {
        std::vector<double> times;
        std::size_t bytes = 0;
        for (int i = 0; i < requests; ++i) {
            // Made before the clock starts, so building the string is not part of the time.
            const std::string path = call.path(i);
            const auto t0 = Clock::now();
            auto res = client.Get(path);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!res || res->status != 200) {
                std::printf("%-32s failed (%s)\n", call.name, path.c_str());
                // Emptied so that no percentiles are printed for a call that failed part of the
                // way.
                times.clear();
                break;
            }
            bytes = res->body.size();
        }
        if (!times.empty())
            std::printf("%-32s %8.2f %8.2f %10zu\n", call.name, percentile(times, 0.5), percentile(times, 0.99), bytes);
    }

    // OPML import of `feeds` feeds served from loopback (20 to 80 items each).
    httplib::Server feedServer;
    feedServer.Get(R"(/feed/(\d+)\.xml)", [](const httplib::Request &req, httplib::Response &res) {
        const int index = std::atoi(req.matches[1].str().c_str());
        // The size depends on the index and runs from 20 to 80: feed 0 has 20 items, feed 60 has
        // 80, and feed 61 starts over at 20.
        res.set_content(feedXml(index, 20 + index % 61), "application/rss+xml");
    });
    // Bound here, before the thread starts, because the OPML text needs the port the system chose.
    const int feedPort = feedServer.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until the server is stopped, so it gets a thread of its own while
    // this one waits for the import.
    std::thread feedThread([&] { feedServer.listen_after_bind(); });
    std::string opml = "<?xml version=\"1.0\"?><opml version=\"2.0\"><head/><body><outline text=\"bench\">";
    for (int i = 0; i < feeds; ++i)
        opml += "<outline type=\"rss\" text=\"f" + std::to_string(i) +
                "\" xmlUrl=\"http://127.0.0.1:" + std::to_string(feedPort) + "/feed/" + std::to_string(i) + ".xml\"/>";
    opml += "</outline></body></opml>";
    // Signing in happens before the clock starts, so it is not counted in the import time.
    const std::string token = password.empty() ? std::string() : signIn(client, "alice", password);
    if (token.empty()) {
        std::printf("opml import: could not sign in\n");
    } else {
        const auto t0 = Clock::now();
        auto res = client.Post("/api/podcasts/import-opml", {{"Authorization", "Bearer " + token}},
                               nlohmann::json{{"opml", opml}}.dump(), "application/json");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (res && res->status == 200) {
            const auto reply = nlohmann::json::parse(res->body);
            std::printf("opml import of %d loopback feeds: %.0f ms wall (added %d, failed %d)\n", feeds, ms,
                        reply.value("added", -1), reply.value("failed", -1));
        } else {
            // Status 0 stands for no reply at all, such as a timeout or a broken connection.
            std::printf("opml import failed: %d\n", res ? res->status : 0);
        }
    }
    // The stop has to come before the join: the thread returns only once the feed server has
    // stopped. It must be joined before main ends, since destroying a joinable std::thread
    // terminates the program.
    feedServer.stop();
    feedThread.join();
    stopServer(running);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
