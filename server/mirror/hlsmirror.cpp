/*
 * Turns live station streams into HLS playlists and segments, with one ffmpeg process per station
 * address. start() registers a mirror and launches its encoder; a reader thread then pulls the
 * station's bytes, strips the titles out and writes the audio to ffmpeg's standard input. A single
 * watcher thread polls the mirrors, marks one as running once its playlist lists a segment, and
 * removes those that ended or went idle. All of them share the two maps and the mirrors' states
 * under m_mutex and signal changes through m_changed. Slow work such as spawning, probing and
 * finish() runs without that lock.
 */
#include "server/mirror/hlsmirror.h"

#include "server/core/encoding.h"
#include "server/core/files.h"
#include "server/core/log.h"
#include "server/core/process.h"
#include "server/core/random.h"
#include "server/core/textcodec.h"
#include "server/mirror/oggcomments.h"
#include "server/net/stationsource.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest pause between two rounds of watch(), and so roughly the delay before a waiting
// start() learns of the first segment.
constexpr auto kWatchInterval = std::chrono::milliseconds(200);

// Three decimals, as ffmpeg's time options accept: 4 becomes "4.000".
std::string formatSeconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// ICY pads its metadata blocks with NUL bytes, which must not reach the JSON answer. Only the end
// is trimmed, and a title of nothing but padding comes out empty.
std::string trimTitle(std::string title)
{
    while (!title.empty() && (title.back() == '\0' || title.back() == ' '))
        title.pop_back();
    return title;
}

} // namespace

// Held by shared_ptr because the map, the reader thread, the watcher and waiting start() calls use
// it at once: a caller can still read the outcome after the mirror has left the map.
struct HlsMirrors::Mirror {
    std::string key;
    std::string url;
    // Whoever started the mirror first. Later listeners who join it are not counted against their
    // own limit.
    std::string subject;
    std::string dir;
    pid_t pid = 0;
    int pipeFd = -1; // write end of ffmpeg's standard input; the reader thread owns it
    std::unique_ptr<StationSource> source;
    std::thread reader;
    // Atomic because the reader checks it for each chunk without taking the mutex.
    std::atomic<bool> cancelled{false};

    // Guarded by the manager's mutex. Until `launched`, the encoder and reader are being set up without the lock:
    // pid, pipeFd, source and reader belong to the starting thread and nobody else looks at them.
    bool launched = false;
    // Lets callers that joined during the launch answer 500, as the starting caller does, instead
    // of 502.
    bool launchFailed = false;
    enum class State { starting, running, failed } state = State::starting;
    std::string error;
    // Renewed by keepalive() and by a start() that joins; fetching files or titles does not renew
    // it.
    SteadyClock::time_point lastUsed = SteadyClock::now();
    std::optional<std::string> title;
    bool icy = false;
    bool readerDone = false;
    // Once the encoder has been waited for, the system may give its pid to another process, so it
    // must not be signalled any more.
    bool reaped = false;
};

HlsMirrors::HlsMirrors(HlsSettings settings) : m_settings(std::move(settings))
{
    std::error_code ec;
    // Left-overs of an earlier run are never served again.
    std::filesystem::remove_all(m_settings.rootDir, ec);
    std::filesystem::create_directories(m_settings.rootDir, ec);
    // Started last, when the directory and all members are ready for it.
    m_watcher = std::thread([this] { watch(); });
}

HlsMirrors::~HlsMirrors()
{
    stop();
}

// May be called repeatedly: a second call waits for the first, then finds the watcher joined and
// the maps empty.
void HlsMirrors::stop()
{
    // The signal thread and the main thread may both stop the server.
    std::lock_guard stopping(m_stopMutex);
    std::vector<std::shared_ptr<Mirror>> all;
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        // Wakes the watcher and every start() that is waiting for audio.
        m_changed.notify_all();
        // A start that is spawning its encoder completes that first; its mirror is then stopped with the others.
        m_changed.wait(lock, [this] { return m_launching == 0; });
        for (auto &[key, mirror] : m_byKey)
            all.push_back(mirror);
        // With the maps empty, keepalive() and file() fail from here on, while `all` keeps the
        // mirrors alive for finish().
        m_byKey.clear();
        m_keyByUrl.clear();
    }
    // Joined before the loop below, since the watcher may still be recording a reaped encoder that
    // finish() must not signal. The mutex is free here because the watcher needs it to leave its
    // loop.
    if (m_watcher.joinable())
        m_watcher.join();
    for (const auto &mirror : all)
        finish(mirror);
}

// Returns an HTTP status with either the mirror's key or an error. Callers asking for the same
// address share one mirror, whoever they are. Without `wait` the key comes back before any
// playlist need exist.
HlsMirrors::StartResult HlsMirrors::start(const std::string &url, const std::string &subject, bool wait)
{
    std::unique_lock lock(m_mutex);
    if (m_stopping)
        return {503, {}, "the server is stopping"};
    std::shared_ptr<Mirror> mirror;
    if (const auto known = m_keyByUrl.find(url); known != m_keyByUrl.end()) {
        // at() cannot throw here: both maps gain and lose a mirror together under the lock.
        mirror = m_byKey.at(known->second);
        mirror->lastUsed = SteadyClock::now();
    } else {
        if (static_cast<int>(m_byKey.size()) >= m_settings.maxMirrors)
            return {503,
                    {},
                    "too many station mirrors are running (limit " + std::to_string(m_settings.maxMirrors) +
                        "); try again later"};
        // Counted afresh from the map, so there is no separate counter to keep in step. With a
        // limit of 2, a third mirror by the same subject gets 429.
        int mine = 0;
        for (const auto &[key, other] : m_byKey)
            mine += other->subject == subject ? 1 : 0;
        if (mine >= m_settings.maxMirrorsPerUser)
            return {429,
                    {},
                    "you already run " + std::to_string(mine) + " station mirrors (limit " +
                        std::to_string(m_settings.maxMirrorsPerUser) + ")"};
        // Registered before the encoder exists, so the caps count it and a second start of the same station joins
        // it; the spawn itself runs without the lock.
        mirror = std::make_shared<Mirror>();
        mirror->key = toHex(randomBytes(16));
        mirror->url = url;
        mirror->subject = subject;
        mirror->dir = m_settings.rootDir + "/" + mirror->key;
        m_byKey[mirror->key] = mirror;
        m_keyByUrl[url] = mirror->key;
        // Raised under the same lock as the registration, so stop() cannot collect a mirror whose
        // source and reader are still being set up.
        ++m_launching;
        lock.unlock();
        std::string error;
        const bool launched = launch(mirror, error);
        lock.lock();
        --m_launching;
        // The lock is still held, so those woken see the outcome recorded below, not a
        // half-updated mirror.
        m_changed.notify_all();
        if (!launched) {
            mirror->state = Mirror::State::failed;
            mirror->launchFailed = true;
            mirror->error = error;
            // Removed here because the watcher skips mirrors that never launched and would leave
            // this one listed for good.
            m_byKey.erase(mirror->key);
            m_keyByUrl.erase(url);
            return {500, {}, error};
        }
        // From now on the watcher may probe the pid and the playlist.
        mirror->launched = true;
    }
    if (!wait)
        return {200, mirror->key, {}};
    // Counted from here, so the time spent spawning is not taken from the wait, and a caller who
    // joins gets a full wait of its own.
    const auto deadline = SteadyClock::now() + m_settings.startWait;
    m_changed.wait_until(lock, deadline, [&] { return mirror->state != Mirror::State::starting || m_stopping; });
    if (mirror->state == Mirror::State::running)
        return {200, mirror->key, {}};
    // Still starting means that the wait ended by shutdown or by the deadline; a failure found by
    // the watcher would have changed the state.
    if (mirror->state == Mirror::State::starting) {
        if (m_stopping)
            return {503, {}, "the server is stopping"};
        // Give up on it; the watcher removes it.
        mirror->state = Mirror::State::failed;
        mirror->error = "the station sent no audio within " + std::to_string(m_settings.startWait.count()) + " s";
        m_changed.notify_all();
        return {504, {}, mirror->error};
    }
    if (mirror->launchFailed)
        return {500, {}, mirror->error};
    return {502, {}, mirror->error.empty() ? std::string("the mirror could not be started") : mirror->error};
}

// Runs without m_mutex on the starting thread. The source and reader are created only after the
// encoder exists, so a failed launch leaves no thread to join.
bool HlsMirrors::launch(const std::shared_ptr<Mirror> &mirror, std::string &error)
{
    std::string parseError;
    auto stationUrl = parseStationUrl(mirror->url, parseError);
    if (!stationUrl) {
        error = parseError;
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(mirror->dir, ec);
    if (ec) {
        error = "cannot create the mirror's directory";
        return false;
    }

    // A 24 s window of 4 s segments lists 6 of them; an 8 s window would give 2 and is raised to
    // 3, so that players have some segments to buffer.
    const int listSize = std::max(3, static_cast<int>(std::ceil(m_settings.windowSeconds / m_settings.segmentSeconds)));
    // The station's address never reaches ffmpeg: it reads our pipe.
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-probesize",
                                     "32768",
                                     "-analyzeduration",
                                     "500000",
                                     "-i",
                                     "pipe:0",
                                     "-vn",
                                     "-map",
                                     "0:a:0",
                                     "-c:a",
                                     "aac",
                                     "-b:a",
                                     "128k",
                                     "-f",
                                     "hls",
                                     "-hls_time",
                                     formatSeconds(m_settings.segmentSeconds),
                                     "-hls_list_size",
                                     std::to_string(listSize),
                                     "-hls_flags",
                                     "delete_segments+omit_endlist+temp_file",
                                     "-hls_segment_filename",
                                     mirror->dir + "/seg%06d.ts",
                                     mirror->dir + "/index.m3u8"};
    // The small probe limits shorten the start. ffmpeg deletes segments that leave the window, and
    // "temp_file" gives a segment its final name only when it is complete.
    const auto encoder = startFedProgram(args, error);
    if (!encoder) {
        std::filesystem::remove_all(mirror->dir, ec);
        return false;
    }
    mirror->pid = encoder->pid;
    mirror->pipeFd = encoder->input;
    // Must precede the thread, which uses the source and the pipe at once. The thread's own
    // shared_ptr keeps the mirror alive while it runs.
    mirror->source = std::make_unique<StationSource>(*stationUrl, *m_settings.fetcher);
    mirror->reader = std::thread([this, mirror] { readStation(mirror); });
    logLine("mirror " + mirror->key.substr(0, 8) + " started");
    return true;
}

// The reader thread's body: one callback judges the station's reply and picks the title format,
// the other handles each chunk of the body. When reading ends for whatever reason, it closes the
// pipe and leaves the reason for the watcher.
void HlsMirrors::readStation(const std::shared_ptr<Mirror> &mirror)
{
    IcyReader icy(0);
    // An Ogg station sends no ICY blocks: its titles come in the comment headers of its chained streams.
    OggCommentReader comments;
    bool ogg = false;
    bool inBand = false; // ICY blocks or Ogg comment headers
    std::string head;    // the body's first bytes, until it is clear whether they start an Ogg page
    std::string failure;
    std::string audio;
    bool gotAudio = false;
    // Takes m_mutex itself, so it must not be called with the lock held. A blank title clears the
    // previous one.
    auto setTitle = [&](const std::string &title) {
        std::lock_guard lock(m_mutex);
        // Older stations send Latin-1; the now-playing answer is JSON, which must be UTF-8.
        const std::string trimmed = utf8FromStationText(trimTitle(title));
        mirror->title = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    };
    const std::string error = mirror->source->read(
        true,
        [&](const StationReply &reply) {
            if (reply.status != 200) {
                failure = "the station answered HTTP " + std::to_string(reply.status);
                return false;
            }
            std::size_t metaint = 0;
            const std::string text = reply.header("icy-metaint");
            // stoul throws on text that is no number and on overflow; either counts as a station
            // without ICY blocks.
            try {
                metaint = text.empty() ? 0 : std::stoul(text);
            } catch (...) {
                metaint = 0;
            }
            icy = IcyReader(metaint > 0 && metaint <= 1024 * 1024 ? metaint : 0);
            std::string type = reply.header("Content-Type");
            for (char &c : type)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The content type matters only when no ICY interval is announced.
            ogg = metaint == 0 && (type.find("ogg") != std::string::npos || type.find("opus") != std::string::npos ||
                                   type.find("vorbis") != std::string::npos);
            inBand = metaint > 0 || ogg;
            std::lock_guard lock(m_mutex);
            // "icy" stands for in-band titles: ICY blocks, or the comment headers of an Ogg station.
            mirror->icy = inBand;
            return true;
        },
        [&](const char *data, std::size_t size) {
            // Ends the reading at the next chunk; finish() also cancels the source, for when no
            // chunk comes.
            if (mirror->cancelled)
                return false;
            audio.clear();
            icy.feed(data, size, audio, setTitle);
            if (!inBand && head.size() < 4) {
                // An Ogg stream under another content type is known by its first page.
                head.append(data, std::min<std::size_t>(size, 4 - head.size()));
                if (head == "OggS") {
                    ogg = inBand = true;
                    // Confined to this block, as comments.feed() below may call setTitle, which
                    // locks the same mutex.
                    std::lock_guard lock(m_mutex);
                    mirror->icy = true;
                }
            }
            if (ogg)
                comments.feed(audio.data(), audio.size(), setTitle);
            gotAudio = gotAudio || !audio.empty();
            return writeAll(mirror->pipeFd, audio.data(), audio.size());
        });
    ::close(mirror->pipeFd);
    // With the pipe closed, ffmpeg sees the end of its input and can exit by itself.
    std::lock_guard lock(m_mutex);
    // A refused reply is the most exact reason, then the source's own error; otherwise it depends
    // on whether any audio came.
    if (failure.empty())
        failure = !error.empty() ? error : gotAudio ? "the station ended its stream" : "the station sent no audio";
    mirror->error = failure;
    mirror->readerDone = true;
    m_changed.notify_all();
}

// In a playlist, a line that is neither empty nor starts with '#' names a segment. A playlist not
// yet written simply reads as having none.
bool HlsMirrors::hasSegment(const Mirror &mirror) const
{
    std::ifstream in(mirror.dir + "/index.m3u8");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            return true;
    return false;
}

void HlsMirrors::watch()
{
    // What one round learns about a mirror without holding the lock: waitpid and reading the playlist may take
    // their time, and no request should wait for them.
    struct Probe {
        std::shared_ptr<Mirror> mirror;
        bool checkEncoder = false;
        bool checkPlaylist = false;
        bool encoderExited = false;
        bool hasSegment = false;
    };
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // An early wake-up, spurious or not, only makes a round run sooner.
        m_changed.wait_for(lock, kWatchInterval);
        if (m_stopping)
            break;
        std::vector<Probe> probes;
        for (const auto &[key, mirror] : m_byKey) {
            if (!mirror->launched)
                continue;
            Probe probe;
            probe.mirror = mirror;
            probe.checkEncoder = !mirror->reaped;
            probe.checkPlaylist = mirror->state == Mirror::State::starting && !mirror->readerDone;
            probes.push_back(std::move(probe));
        }
        lock.unlock();
        for (Probe &probe : probes) {
            // Only this thread reaps a listed mirror's encoder: finish() runs on mirrors taken off the list.
            if (probe.checkEncoder)
                probe.encoderExited = childExited(probe.mirror->pid);
            if (probe.checkPlaylist && !probe.encoderExited)
                probe.hasSegment = hasSegment(*probe.mirror);
        }
        // States may have changed meanwhile: start() may have given up on a mirror whose first
        // segment was just found, hence the second check of `starting` below.
        lock.lock();
        for (const Probe &probe : probes) {
            Mirror &mirror = *probe.mirror;
            if (probe.encoderExited) {
                // Recorded even when stopping, so that finish() does not signal a reaped process id.
                mirror.reaped = true;
                // If the reader finished first, the encoder stopped merely because its input
                // ended, so the station's reason is kept.
                if (mirror.error.empty() || !mirror.readerDone)
                    mirror.error = "the encoder stopped";
            }
            if (probe.hasSegment && mirror.state == Mirror::State::starting && !mirror.reaped && !mirror.readerDone) {
                mirror.state = Mirror::State::running;
                m_changed.notify_all();
            }
        }
        // The encoders reaped in this round are recorded by now; stop() finishes the mirrors.
        if (m_stopping)
            break;
        const auto now = SteadyClock::now();
        std::vector<std::shared_ptr<Mirror>> doomed;
        std::vector<std::string> ended;
        for (auto it = m_byKey.begin(); it != m_byKey.end();) {
            Mirror &mirror = *it->second;
            const bool idle = now - mirror.lastUsed > std::chrono::seconds(m_settings.idleSeconds);
            if (mirror.launched &&
                (mirror.reaped || mirror.readerDone || mirror.state == Mirror::State::failed || idle)) {
                // Releases callers still waiting in start(), which then report the mirror's error.
                if (mirror.state == Mirror::State::starting)
                    mirror.state = Mirror::State::failed;
                ended.push_back("mirror " + mirror.key.substr(0, 8) +
                                " ends: " + (idle ? std::string("no keepalive") : mirror.error));
                doomed.push_back(it->second);
                // Dropped from both maps, so the next start() for this address makes a new mirror
                // with a new key.
                m_keyByUrl.erase(mirror.url);
                it = m_byKey.erase(it);
                m_changed.notify_all();
            } else {
                ++it;
            }
        }
        if (!doomed.empty()) {
            // finish() takes m_mutex and joins a reader that may need it too, so holding the lock
            // here would deadlock.
            lock.unlock();
            for (const std::string &line : ended)
                logLine(line);
            for (const auto &mirror : doomed)
                finish(mirror);
            lock.lock();
        }
    }
}

// Call it without m_mutex, once, for a launched mirror already taken off the map. The order
// matters: the encoder is ended before the join, so that a reader held up writing to a full pipe
// gets free.
void HlsMirrors::finish(const std::shared_ptr<Mirror> &mirror)
{
    mirror->cancelled = true;
    mirror->source->cancel();
    bool reaped = false;
    {
        std::lock_guard lock(m_mutex);
        reaped = mirror->reaped;
    }
    if (!reaped)
        endChild(mirror->pid, std::chrono::seconds(2));
    if (mirror->reader.joinable())
        mirror->reader.join();
    // Removed last, when the encoder is no longer writing into it.
    std::error_code ec;
    std::filesystem::remove_all(mirror->dir, ec);
}

// False tells the caller that the mirror is gone and has to be started again.
bool HlsMirrors::keepalive(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_byKey.find(key);
    if (it == m_byKey.end())
        return false;
    it->second->lastUsed = SteadyClock::now();
    return true;
}

std::optional<HlsMirrors::NowPlaying> HlsMirrors::nowPlaying(const std::string &key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_byKey.find(key);
    if (it == m_byKey.end())
        return std::nullopt;
    // The title may be absent although the flag is set: the station sends titles in its stream,
    // but none has come yet or the last was blank.
    return NowPlaying{it->second->title, it->second->icy};
}

// Gives nothing until the first segment is listed. The path is only put together, so the file may
// already have left the window.
std::optional<std::string> HlsMirrors::file(const std::string &key, const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_byKey.find(key);
    if (it == m_byKey.end() || it->second->state != Mirror::State::running)
        return std::nullopt;
    return it->second->dir + "/" + name;
}

// 0 also while launching, when the starting thread may be writing the pid without the lock.
pid_t HlsMirrors::encoderPid(const std::string &key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_byKey.find(key);
    return it == m_byKey.end() || !it->second->launched ? 0 : it->second->pid;
}

// Includes mirrors that are still launching, and failed ones until the watcher removes them.
int HlsMirrors::count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_byKey.size());
}
