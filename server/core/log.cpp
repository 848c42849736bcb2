/*
 * Writes a line to standard error behind the UTC time of day, under a mutex shared by all callers.
 */
#include "server/core/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

void logLine(std::string_view line)
{
    static std::mutex mutex;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &parts);
    std::lock_guard lock(mutex);
    // The precision bounds the read, since a string_view need not end in a zero byte.
    std::fprintf(stderr, "[%s] %.*s\n", stamp, static_cast<int>(line.size()), line.data());
}
