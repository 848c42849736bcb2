// Loopback throughput of the server's own station client (StationSource) against httplib's client, reading the
// same endless-style body (no length, or chunked) from an in-process httplib server. A relay or mirror needs a few
// dozen kB/s per station; this shows how far below the client's cost that is.
#include "server/net/outboundfetcher.h"
#include "server/net/stationsource.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>

namespace {

// 64 MiB is exactly 1024 of the provider's 64 KiB blocks, so the whole body is sent in full
// blocks. Both benchmarks treat fewer bytes than this as a failed read.
constexpr std::size_t kBodyBytes = 64 * 1024 * 1024;

struct Station {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    Station()
    {
        // httplib calls this again and again with the number of bytes sent so far. After 1024
        // writes the offset is 67108864, and that call ends the body through done().
        const auto provider = [](std::size_t offset, httplib::DataSink &sink) {
            static const std::string block(64 * 1024, '\x55');
            if (offset >= kBodyBytes) {
                sink.done();
                return true;
            }
            return sink.write(block.data(), block.size());
        };
        server.Get("/plain", [provider](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider("audio/mpeg", provider);
        });
        server.Get("/chunked", [provider](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("audio/mpeg", provider);
        });
        // Binding comes before the thread starts, so the port is already known when the
        // constructor returns.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();
    }
    ~Station()
    {
        // stop() makes listen_after_bind() return, which lets join() finish; a thread still
        // joinable at destruction would terminate the process.
        server.stop();
        thread.join();
    }
};

Station &station()
{
    static Station instance;
    return instance;
}

const char *const kPaths[] = {"/plain", "/chunked"};

void stationSource(benchmark::State &state)
{
    ::signal(SIGPIPE, SIG_IGN);
    FetchPolicy policy;
    policy.allowedAddresses = {"127.0.0.1"};
    const OutboundFetcher fetcher(policy);
    std::string error;
    const auto url =
        parseStationUrl("http://127.0.0.1:" + std::to_string(station().port) + kPaths[state.range(0)], error);
    std::size_t total = 0;
    for (auto _ : state) {
        // A new source for each iteration puts its setup inside the timed part, as the new Client
        // does in httplibClient.
        StationSource source(*url, fetcher);
        std::size_t read = 0;
        error = source.read(
            true, [](const StationReply &) { return true; },
            [&](const char *, std::size_t size) {
                read += size;
                return true;
            });
        // The size is checked as well as the error, because a body that ends early could otherwise
        // pass as a fast run.
        if (!error.empty() || read < kBodyBytes)
            state.SkipWithError(error.empty() ? "short body" : error.c_str());
        total += read;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    state.SetLabel(kPaths[state.range(0)]);
}

void httplibClient(benchmark::State &state)
{
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t total = 0;
    for (auto _ : state) {
        httplib::Client client("127.0.0.1", station().port);
        std::size_t read = 0;
        const auto result = client.Get(kPaths[state.range(0)], [&](const char *, std::size_t size) {
            read += size;
            return true;
        });
        if (!result || read < kBodyBytes)
            state.SkipWithError("httplib read failed");
        total += read;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    state.SetLabel(kPaths[state.range(0)]);
}

} // namespace

// The argument is an index into kPaths: 0 is the body without a length, 1 the chunked one. Real
// time is used because the server works on other threads and the client spends part of its time
// waiting on the socket, which CPU time would not show.
BENCHMARK(stationSource)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(httplibClient)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
