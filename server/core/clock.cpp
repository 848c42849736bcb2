/*
 * Turns a clock's time point into whole epoch milliseconds or seconds, and supplies a clock
 * shifted by an offset kept in a file. Each reading of the shifted clock stats the file under the
 * mutex, parses it again if it looks changed, and adds the remembered offset to the system time.
 */
#include "server/core/clock.h"

#include "server/core/files.h"
#include "server/core/text.h"

#include <sys/stat.h>

#include <charconv>

std::int64_t Clock::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

std::int64_t Clock::nowSeconds() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

OffsetClock::OffsetClock(std::string offsetFile) : m_file(std::move(offsetFile)) {}

std::chrono::system_clock::time_point OffsetClock::now() const
{
    std::int64_t offset = 0;
    {
        std::lock_guard lock(m_mutex);
        struct stat info {};
        if (::stat(m_file.c_str(), &info) != 0) {
            // Forces a fresh read once the file is back, even with the same inode, time and size.
            m_present = false;
            m_offsetSeconds = 0;
        } else {
            const std::int64_t modified =
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            if (!m_present || m_inode != info.st_ino || m_modifiedNs != modified || m_size != info.st_size) {
                m_present = true;
                m_inode = info.st_ino;
                m_modifiedNs = modified;
                m_size = info.st_size;
                const std::string text = trimmed(readFile(m_file).value_or(std::string()));
                std::int64_t value = 0;
                const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
                // The whole trimmed text must be one integer: "-3600" sets the clock back an hour,
                // "12x" changes nothing.
                if (!text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size())
                    m_offsetSeconds = value;
            }
            offset = m_offsetSeconds;
        }
    }
    return std::chrono::system_clock::now() + std::chrono::seconds(offset);
}
