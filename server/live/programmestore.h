#pragma once

#include "server/live/programme.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// The live programmes: encoded once with the ffmpeg command into the media cache (reused when present). Each is
// loaded, or encoded, on its first listener, so servers that never stream spend nothing on audio.
class ProgrammeStore {
public:
    explicit ProgrammeStore(std::string cacheDir);
    ~ProgrammeStore();
    ProgrammeStore(const ProgrammeStore &) = delete;
    ProgrammeStore &operator=(const ProgrammeStore &) = delete;

    // Ends running encoders; later requests fail at once.
    void stop();
    // The programme named `name` ("mp3", "aac", "vorbis", "opus"), waiting for it to be ready; null when unknown,
    // failed or not ready in time. `error` tells why.
    const Programme *get(const std::string &name, std::chrono::milliseconds wait, std::string &error);
    static bool knows(const std::string &name);

    static constexpr double kProgrammeSeconds = 120;

private:
    struct Slot {
        std::unique_ptr<Programme> programme;
        bool started = false;
        bool done = false;
        std::string error;
    };
    std::unique_ptr<Programme> prepare(const std::string &name, std::string &error);
    bool encode(const std::string &name, const std::string &path, std::string &error);

    std::string m_cacheDir;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::map<std::string, Slot> m_slots;
    // Set by stop(): ends a running encoder and every later request.
    std::atomic<bool> m_stopping = false;
};
