// Starts mirelune-server on a free loopback port and a fresh data directory and prints:
//  - p50/p99 of listing and searching a library of 10,000 recordings (one request at a time; the rows are put
//    into the database directly, all pointing at one uploaded file, since ffprobe per upload would take minutes);
//  - the wall time and throughput of one 100 MB upload (a WAV recording) streamed by httplib's client, with the
//    server's peak resident memory before and after, which shows whether the server holds a body whole;
//  - the same upload by the program's own client (bench_recordingupload), with its peak resident memory.
//
//   bench_server_recordings [--server PATH] [--client PATH] [--recordings N] [--requests N] [--megabytes N]
#include "benchserver.h"
#include "server/core/clock.h"
#include "server/core/database.h"
#include "server/core/random.h"
#include "server/recordings/recordingstore.h"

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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

using namespace benchserver;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads the peak (VmHWM) and not the current size. The peak does not fall when memory is given
// back, so a body held only for a moment still shows in a later reading. The process must still be
// running; -1 means that the file or the line was not found.
long long peakResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    return -1;
}

// Finds the line "dev user NAME password ..." and returns the rest of it, or an empty string when
// the user is not named there.
std::string passwordOf(const std::string &output, const std::string &user)
{
    const std::string marker = "dev user " + user + " password ";
    const auto at = output.find(marker);
    if (at == std::string::npos)
        return {};
    const auto from = at + marker.size();
    // Without a newline, npos - from is longer than what is left, and substr then stops at the end
    // of the text.
    return output.substr(from, output.find('\n', from) - from);
}

// Builds the 44-byte head of a 16-bit stereo PCM file at 44,100 Hz. dataBytes counts the samples
// alone, without the head.
std::string wavHead(std::uint32_t dataBytes)
{
    std::string head = "RIFF....WAVEfmt ";
    // Writes the lowest byte first, as WAV requires: 44100 is 0xAC44 and becomes 44 AC 00 00.
    auto le32 = [&head](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            head += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto le16 = [&head](std::uint16_t v) {
        head += static_cast<char>(v & 0xff);
        head += static_cast<char>(v >> 8);
    };
    // Cuts the starting text back to "RIFF"; the size and the rest of the head are then appended
    // in order.
    head.resize(4);
    // The RIFF size leaves out the first 8 bytes of the file, so it is the other 36 bytes of the
    // head plus the data. For a 1 MiB file the data is 1,048,532 bytes and this field 1,048,568.
    le32(dataBytes + 36);
    head += "WAVEfmt ";
    le32(16);
    le16(1);
    le16(2);
    le32(44100);
    // Bytes per second: each frame has two channels of two bytes, the 4 that is also written as
    // the block size below.
    le32(44100 * 4);
    le16(4);
    le16(16);
    head += "data";
    le32(dataBytes);
    return head;
}

void printLatency(const char *name, std::vector<double> ms)
{
    std::printf("%-40s p50 %7.2f ms   p99 %7.2f ms   (%zu requests)\n", name, percentile(ms, 0.50),
                percentile(ms, 0.99), ms.size());
}

} // namespace

int main(int argc, char **argv)
{
#ifdef MIRELUNE_SERVER_PATH
    std::string server = MIRELUNE_SERVER_PATH;
#else
    std::string server = "mirelune-server";
#endif
#ifdef MIRELUNE_UPLOAD_BENCH_PATH
    std::string client = MIRELUNE_UPLOAD_BENCH_PATH;
#else
    std::string client;
#endif
    int recordings = 10000;
    int requests = 200;
    int megabytes = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--server")
            server = argv[i + 1];
        else if (arg == "--client")
            client = argv[i + 1];
        else if (arg == "--recordings")
            recordings = std::clamp(std::atoi(argv[i + 1]), 1, 1000000);
        else if (arg == "--requests")
            requests = std::clamp(std::atoi(argv[i + 1]), 10, 5000);
        else if (arg == "--megabytes")
            megabytes = std::clamp(std::atoi(argv[i + 1]), 1, 450);
    }
    char dirTemplate[] = "/tmp/mirelune-bench-recordings-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = dirTemplate;
    const std::vector<std::string> serverArgs = {
        "--data", root + "/data", "--media-cache", root + "/media", "--podcast-shows", "3", "--podcast-episodes", "0"};
    Running running = startServer(server, serverArgs);
    if (running.port == 0) {
        std::fprintf(stderr, "the server did not start\n%s", running.output.c_str());
        return 1;
    }
    httplib::Client http("127.0.0.1", running.port);
    http.set_read_timeout(600, 0);
    http.set_write_timeout(600, 0);
    const std::string token = signIn(http, "alice", passwordOf(running.output, "alice"));
    if (token.empty()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

    // One real upload, streamed from a content provider that makes the WAV as it goes (nothing held in memory).
    const std::uint64_t total = static_cast<std::uint64_t>(megabytes) * 1024 * 1024;
    // The boundary must not occur inside a part. The audio is a run of the letter x after its
    // head, so it cannot hold this text.
    const std::string boundary = "benchBoundary42";
    // The same id goes into the path, the metadata and the Idempotency-Key header.
    const std::string id = randomUuid();
    const std::string metadata = nlohmann::json{
        {"id", id},
        {"trackTitle", "Bench take"},
        {"startedAt", "2026-01-01T00:00:00.000Z"},
        {"source", "upload"},
        {"originalFilename",
         "bench.wav"}}.dump();
    // Ends with the WAV head, so the file part is 44 + (total - 44) bytes, exactly the megabytes
    // asked for. At the limit of 450 MiB the data size still fits the head's 32-bit field.
    const std::string prefix = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n" +
                               metadata + "\r\n--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"bench.wav\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n" +
                               wavHead(static_cast<std::uint32_t>(total - 44));
    const std::string suffix = "\r\n--" + boundary + "--\r\n";
    // Must equal the sum of what the provider writes, since it is sent as the body's length.
    const std::uint64_t length = prefix.size() + (total - 44) + suffix.size();
    const long long serverBefore = peakResidentKb(running.pid);
    const auto uploadStart = SteadyClock::now();
    // One block serves for all the audio. At 100 MiB the 104,857,556 bytes take 399 full blocks
    // and a last one of 262,100.
    std::vector<char> chunk(256 * 1024, 'x');
    // httplib calls this again with the offset moved on by what was written, until the full length
    // is sent. Each call writes from one region only: the rest of the prefix, a block of audio, or
    // the suffix. The min keeps the last audio block from running into the suffix.
    auto provider = [&](std::size_t offset, std::size_t, httplib::DataSink &sink) {
        if (offset < prefix.size())
            return sink.write(prefix.data() + offset, prefix.size() - offset);
        const std::uint64_t audioEnd = prefix.size() + (total - 44);
        if (offset < audioEnd)
            return sink.write(chunk.data(),
                              static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), audioEnd - offset)));
        return sink.write(suffix.data() + (offset - audioEnd), suffix.size() - (offset - audioEnd));
    };
    httplib::Headers uploadHeaders = auth;
    uploadHeaders.emplace("Idempotency-Key", id);
    const auto uploaded = http.Put(("/api/recordings/" + id).c_str(), uploadHeaders, static_cast<std::size_t>(length),
                                   provider, ("multipart/form-data; boundary=" + boundary).c_str());
    const double uploadSeconds = std::chrono::duration<double>(SteadyClock::now() - uploadStart).count();
    if (!uploaded || uploaded->status != 201) {
        std::fprintf(stderr, "upload failed: %d %s\n", uploaded ? uploaded->status : 0,
                     uploaded ? uploaded->body.c_str() : "");
        stopServer(running);
        return 1;
    }
    std::printf("upload of %d MiB by httplib: %.2f s (%.0f MiB/s, ffprobe included); server peak RSS before %lld KiB,"
                " after %lld KiB\n",
                megabytes, uploadSeconds, megabytes / uploadSeconds, serverBefore, peakResidentKb(running.pid));
    if (!client.empty()) {
        const std::string command = client + " " + std::to_string(megabytes) +
                                    " http://127.0.0.1:" + std::to_string(running.port) + " " + token;
        std::fflush(stdout);
        std::printf("program's client (bench_recordingupload): ");
        // The child writes to the same output on its own, so the label has to leave this process's
        // buffer first or it would appear after the child's lines.
        std::fflush(stdout);
        if (std::system(command.c_str()) != 0)
            std::printf("failed\n");
        std::printf("server peak RSS after both uploads: %lld KiB\n", peakResidentKb(running.pid));
    }
    // Stopped before the rows are written, so this program does not share the database file with a
    // running server.
    stopServer(running);

    // A library of N recordings: copies of the uploaded row with their own ids, titles and tags.
    {
        Database db(root + "/data/mirelune.db");
        const SystemClock clock;
        const RecordingStore store(db, clock);
        std::string owner;
        {
            auto subject = db.prepare("SELECT subject FROM recordings LIMIT 1");
            if (subject.step())
                owner = subject.text(0);
            // LIMIT 1 leaves no second row; the extra step runs the statement to its end, so it is
            // not left half-read when the store uses the same database.
            while (subject.step()) {
            }
        }
        const auto stored = store.list(owner);
        if (stored.empty()) {
            std::fprintf(stderr, "the upload is not in the database\n");
            return 1;
        }
        const char *words[] = {"harbour", "lighthouse", "morning", "evening", "jazz", "news", "tide", "storm"};
        // One transaction around all the inserts, so the database does not have to commit
        // thousands of rows one by one.
        Transaction tx(db);
        // Counting starts at the number of rows already stored, so the library ends up with the
        // requested total and not that many more.
        for (int i = static_cast<int>(stored.size()); i < recordings; ++i) {
            // Whatever is not set below stays as in the uploaded row. The id and the file key are
            // made new for each copy.
            StoredRecording r = stored.front();
            r.id = randomUuid();
            r.fileKey = "bench" + std::to_string(i);
            // The word in the title changes with every row and the tag with every eighth: row 13
            // becomes "Take 13 news" by "Artist 13" with the tag "lighthouse".
            r.trackTitle = std::string("Take ") + std::to_string(i) + " " + words[i % 8];
            r.artist = std::string("Artist ") + std::to_string(i % 97);
            r.tags = {words[(i / 8) % 8]};
            // Puts each copy a minute after the one before. The long long factor matters for large
            // libraries: 1,000,000 * 60,000 does not fit an int.
            r.startedMs += i * 60000LL;
            store.insert(owner, r);
        }
        tx.commit();
        db.closeThisThread();
    }
    running = startServer(server, serverArgs);
    if (running.port == 0) {
        std::fprintf(stderr, "the server did not start again\n");
        return 1;
    }
    // A new client, as the restarted server may listen on another port. The token still comes from
    // the first run, so the calls below depend on the restarted server accepting it.
    httplib::Client again("127.0.0.1", running.port);
    // Returns the time of each request and sets items to the number of entries in the last good
    // reply. A failure ends the series early with the times taken so far. Parsing comes after the
    // time is stored, so it is not counted.
    auto measure = [&](const std::string &path, std::size_t &items) {
        std::vector<double> ms;
        for (int i = 0; i < requests; ++i) {
            const auto t0 = SteadyClock::now();
            const auto reply = again.Get(path.c_str(), auth);
            ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
            if (!reply || reply->status != 200) {
                std::fprintf(stderr, "%s failed\n", path.c_str());
                return ms;
            }
            items = nlohmann::json::parse(reply->body).size();
        }
        return ms;
    };
    std::size_t items = 0;
    char name[128];
    auto listMs = measure("/api/recordings", items);
    std::snprintf(name, sizeof name, "GET /api/recordings (%zu items)", items);
    printLatency(name, listMs);
    auto rareMs = measure("/api/recordings/search?q=take%20123", items);
    std::snprintf(name, sizeof name, "search, rare text (%zu hits)", items);
    printLatency(name, rareMs);
    // Asks in capitals for a word that the rows hold in small letters. It stands in the title of
    // every eighth copy and, as a tag, in eight rows out of every 64.
    auto commonMs = measure("/api/recordings/search?q=HARBOUR", items);
    std::snprintf(name, sizeof name, "search, common text (%zu hits, capped)", items);
    printLatency(name, commonMs);
    // None of the titles, artists or tags made above contains this word.
    auto noneMs = measure("/api/recordings/search?q=zeppelin", items);
    std::snprintf(name, sizeof name, "search, no match (%zu hits)", items);
    printLatency(name, noneMs);
    stopServer(running);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
