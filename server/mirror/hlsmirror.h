#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class OutboundFetcher;
class StationSource;

struct HlsSettings {
    std::string rootDir; // one directory per mirror below it
    double segmentSeconds = 2;
    int windowSeconds = 900;
    int idleSeconds = 180;
    int maxMirrors = 8;
    int maxMirrorsPerUser = 3;
    std::chrono::seconds startWait{30};
    // Every station read goes through its address check; must be set.
    const OutboundFetcher *fetcher = nullptr;
};

// Live HLS mirrors of stations. A mirror reads the station itself (so it learns the ICY titles), strips the
// metadata and pipes the audio into an ffmpeg process, spawned with an argument vector, which writes a live
// playlist with a rewind window into the mirror's directory. Mirrors are shared by station address; one that
// nobody keeps alive for `idleSeconds`, or whose ffmpeg or station went away, is stopped and its files deleted.
class HlsMirrors {
public:
    explicit HlsMirrors(HlsSettings settings);
    ~HlsMirrors();
    HlsMirrors(const HlsMirrors &) = delete;
    HlsMirrors &operator=(const HlsMirrors &) = delete;

    struct StartResult {
        int status = 200; // 200, or the error status to answer
        std::string key;
        std::string error;
    };
    // Starts or joins the mirror of `url` (already checked) for `subject`. With `wait`, returns once the playlist
    // has its first segment, or fails when the station or ffmpeg fails or nothing comes in time.
    StartResult start(const std::string &url, const std::string &subject, bool wait);
    // Extends the mirror's life; false for an unknown key.
    bool keepalive(const std::string &key);

    struct NowPlaying {
        std::optional<std::string> title;
        bool icy = false; // the station sends titles at all
    };
    std::optional<NowPlaying> nowPlaying(const std::string &key) const;
    // The path of a file of a running mirror (`name` already checked), or nothing.
    std::optional<std::string> file(const std::string &key, const std::string &name) const;
    // Process id of a mirror's ffmpeg, for diagnostics; 0 when unknown.
    pid_t encoderPid(const std::string &key) const;
    int count() const;

    // Stops every mirror and deletes its files; later starts fail.
    void stop();

private:
    struct Mirror;
    // Creates the directory, spawns ffmpeg and starts the station reader; called without the lock.
    bool launch(const std::shared_ptr<Mirror> &mirror, std::string &error);
    void readStation(const std::shared_ptr<Mirror> &mirror);
    void watch();
    void finish(const std::shared_ptr<Mirror> &mirror);
    bool hasSegment(const Mirror &mirror) const;

    HlsSettings m_settings;
    // Guards the maps and the mirrors' shared fields only: nothing slow (spawning, waitpid, file reads, logging)
    // runs while it is held, so requests never queue behind another mirror's encoder.
    mutable std::mutex m_mutex;
    std::mutex m_stopMutex;
    std::condition_variable m_changed;
    std::map<std::string, std::shared_ptr<Mirror>> m_byKey;
    std::map<std::string, std::string> m_keyByUrl;
    int m_launching = 0; // starts spawning an encoder right now; stop() waits for them
    bool m_stopping = false;
    std::thread m_watcher;
};
