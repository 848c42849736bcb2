// Starts mirelune-server on a free loopback port with a fresh data directory, then times each catalogue call
// (a bounded number of requests, one at a time) and prints p50 and p99 in milliseconds.
//
//   bench_server_catalogue [--server PATH] [--requests N]
#include <httplib.h>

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
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Takes the value at the rounded rank p * (n - 1) of a sorted copy. With 200 values, p99 gives
// 0.99 * 199 + 0.5 = 197.51, so index 197, the 198th smallest. The list must not be empty, since
// size() - 1 would wrap around.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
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
    // Reads options as name and value pairs. A last name without a value is ignored, and an
    // unknown name is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--server")
            server = argv[i + 1];
        else if (arg == "--requests")
            requests = std::clamp(std::atoi(argv[i + 1]), 10, 5000);
    }

    // A writable array, because mkdtemp puts the name it chose in place of the X characters.
    char dirTemplate[] = "/tmp/mirelune-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dataDir = std::string(dirTemplate) + "/data";
    int out[2];
    if (pipe(out) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's stdout becomes the pipe, from which the port is read below. Its stderr goes to
    // /dev/null so that it cannot mix with the table.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Port 0 lets the system pick a free port, which is why the real one has to be read from the
    // server's output.
    std::vector<std::string> args = {server, "--port", "0", "--seed", "1", "--data", dataDir};
#ifdef MIRELUNE_MEDIA_CACHE
    args.insert(args.end(), {"--media-cache", MIRELUNE_MEDIA_CACHE});
#endif
    // Holds pointers into the strings of args, so args must be complete by now and stay unchanged
    // until the spawn. The closing null pointer marks the end of the list.
    std::vector<char *> argvServer;
    for (auto &a : args)
        argvServer.push_back(a.data());
    argvServer.push_back(nullptr);
    pid_t pid = 0;
    const auto started = Clock::now();
    // posix_spawn does not search PATH: a name without a slash is looked up in the working
    // directory.
    if (posix_spawn(&pid, server.c_str(), &actions, nullptr, argvServer.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", server.c_str());
        return 1;
    }
    // With this copy of the write end closed, read returns 0 once the server exits. Left open, it
    // would make the loop below wait forever for a server that died early.
    close(out[1]);

    // Wait for "mirelune-server listening on http://127.0.0.1:PORT".
    std::string text;
    int port = 0;
    char buffer[512];
    // The line may arrive in pieces, so the text is collected and the port is read only once a
    // newline follows it. Otherwise "54" could be taken for the port when "321" was still to come.
    while (port == 0) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        const auto at = text.find("listening on http://127.0.0.1:");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            port = std::atoi(text.c_str() + at + std::string("listening on http://127.0.0.1:").size());
    }
    if (port == 0) {
        std::fprintf(stderr, "the server did not start\n");
        kill(pid, SIGTERM);
        return 1;
    }
    const double startMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::printf("first start with seeding: %.0f ms until listening\n", startMs);

    // Keep-alive lets the requests share one connection, so the times are not mostly those of
    // connecting.
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    std::string someStation;
    if (auto res = client.Get("/api/radio/stations/topvote/1"); res && res->status == 200) {
        const auto at = res->body.find("\"stationuuid\":\"");
        // The marker is 15 characters long and a UUID in text form 36, so this cuts out just the
        // id of the top station, which the calls on a single station need.
        if (at != std::string::npos)
            someStation = res->body.substr(at + 15, 36);
    }

    const std::vector<std::pair<const char *, std::string>> calls = {
        {"topVoted", "/api/radio/stations/topvote/50"},
        {"stationsByCountry", "/api/radio/stations/bycountry/US?limit=100&offset=0"},
        {"stationsByCountry deep page", "/api/radio/stations/bycountry/US?limit=100&offset=1000"},
        {"stationsByTag", "/api/radio/stations/bytag/pop?limit=100&offset=0"},
        {"stationsByPlace", "/api/radio/stations/byplace?cc=DE&region=DE-BY&city=m%C3%BCnchen&limit=100&offset=0"},
        {"searchStations", "/api/radio/stations/search?limit=50&offset=0&q=radio"},
        {"similarStations", "/api/radio/stations/" + someStation + "/similar?limit=20&offset=0"},
        {"countries", "/api/radio/countries"},
        {"tags", "/api/radio/tags"},
        {"places country", "/api/radio/places/US"},
        {"places region", "/api/radio/places/DE/DE-BY"},
        {"station", "/api/radio/stations/" + someStation + "?resolve=false"},
    };
    std::printf("%-30s %8s %8s %10s  (%d requests each, loopback, one at a time)\n", "call", "p50 ms", "p99 ms",
                "bytes", requests);
    for (const auto &[name, path] : calls) {
        std::vector<double> times;
        std::size_t bytes = 0;
        for (int i = 0; i < requests; ++i) {
            const auto t0 = Clock::now();
            // Returns when the whole body has been read, so the time includes the transfer and not
            // only the server's first byte.
            auto res = client.Get(path);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!res || res->status != 200) {
                std::printf("%-30s failed\n", name);
                break;
            }
            bytes = res->body.size();
        }
        if (!times.empty())
            std::printf("%-30s %8.2f %8.2f %10zu\n", name, percentile(times, 0.5), percentile(times, 0.99), bytes);
    }
    {
        // Kept apart from the table above because this call is a POST, while the loop there only
        // sends GET requests. No body size is printed for it.
        std::vector<double> times;
        for (int i = 0; i < requests; ++i) {
            const auto t0 = Clock::now();
            auto res = client.Post("/api/radio/station/" + someStation + "/click", "", "application/json");
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::printf("%-30s %8.2f %8.2f\n", "registerClick", percentile(times, 0.5), percentile(times, 0.99));
    }

    // Waits for the server to exit before its data directory is removed, so that it cannot still
    // be writing there. The error_code form of remove_all reports a failure without throwing.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(dirTemplate, ec);
    return 0;
}
