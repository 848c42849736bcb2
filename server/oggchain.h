#pragma once

#include <cstdint>
#include <string>

struct Programme;

// Re-emits the audio pages of an Ogg programme as a chain of logical streams. Each chain starts with fresh header
// pages whose comment header carries the current title, a new serial number and granule positions counted from the
// chain's start, so the looped programme and every title change stay a valid chained Ogg stream.
class OggChainWriter {
public:
    OggChainWriter(const Programme &programme, std::uint32_t serialSeed);

    // Header pages of a new chain whose first audio page will be `unitIndex`.
    std::string beginChain(std::size_t unitIndex, const std::string &artist, const std::string &title);
    // The audio page `unitIndex`, rewritten for the current chain; `last` marks the chain's end.
    std::string audioPage(std::size_t unitIndex, bool last);

private:
    std::string page(std::uint8_t flags, std::int64_t granule, const std::string &segmentTable, const char *body,
                     std::size_t bodySize);
    std::string commentPacket(const std::string &artist, const std::string &title) const;

    const Programme &m_programme;
    std::uint32_t m_serial;
    std::uint32_t m_sequence = 0;
    std::int64_t m_granuleShift = 0;
};

std::uint32_t oggCrc(const std::string &page);
