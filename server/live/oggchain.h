#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <string>

struct Programme;

// Re-emits the audio packets of an Ogg programme as a chain of logical streams, framed into pages by libogg. Each
// chain starts with fresh header pages whose comment header carries the current title, a new serial number and
// granule positions counted from the chain's start, so the looped programme and every title change stay a valid
// chained Ogg stream, as a real Icecast server sends an Ogg mount (which carries no ICY blocks).
class OggChainWriter {
public:
    OggChainWriter(const Programme &programme, std::uint32_t serialSeed);
    ~OggChainWriter();
    OggChainWriter(const OggChainWriter &) = delete;
    OggChainWriter &operator=(const OggChainWriter &) = delete;

    // Header pages of a new chain whose first audio unit will be `unitIndex` (one that starts a packet).
    std::string beginChain(std::size_t unitIndex, const std::string &artist, const std::string &title);
    // The pages of the packets that end in the programme's unit `unitIndex`, in the current chain; `last` ends
    // the chain (end-of-stream flag).
    std::string audioPage(std::size_t unitIndex, bool last);

private:
    void packetIn(const std::string &data, bool bos, bool eos, std::int64_t granule);
    std::string flush();
    std::string commentPacket(const std::string &artist, const std::string &title) const;

    const Programme &m_programme;
    std::uint32_t m_serial;
    ogg_stream_state m_stream{};
    bool m_open = false;
    std::int64_t m_packetNo = 0;
    std::int64_t m_granuleShift = 0;
};

// The comment header of a Vorbis ("\x03vorbis") or Opus ("OpusTags") stream carrying TITLE and ARTIST; empty values
// are left out.
std::string oggCommentPacket(bool opus, const std::string &artist, const std::string &title);
