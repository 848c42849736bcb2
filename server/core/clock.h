#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// The server's one idea of what time it is, for everything it stores or checks against the calendar: token and code
// expiry, signed addresses, podcast and recording times. (Pacing a live stream is not calendar time and keeps the
// steady clock.) Tests run the server on an offset clock and move its time instead of waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;

    std::int64_t nowMs() const;
    std::int64_t nowSeconds() const;
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// The system clock moved by the whole number of seconds written in a file (test mode: "--clock-offset-file"). A
// missing file counts as 0; a file that cannot be read as a number keeps the offset read before, so that a test
// rewriting it is never seen halfway.
class OffsetClock final : public Clock {
public:
    explicit OffsetClock(std::string offsetFile);
    std::chrono::system_clock::time_point now() const override;

private:
    std::string m_file;
    mutable std::mutex m_mutex;
    // What the file looked like when it was last read, so that it is read again only when it changed.
    mutable bool m_present = false;
    mutable std::uint64_t m_inode = 0;
    mutable std::int64_t m_modifiedNs = 0;
    mutable std::int64_t m_size = -1;
    mutable std::int64_t m_offsetSeconds = 0;
};
