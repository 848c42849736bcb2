#include "server/live/oggchain.h"

#include "server/live/programme.h"

namespace {

// Whatever a unit holds goes out as one page whenever libogg's 255 lacing values allow.
constexpr long kPageFill = 255 * 255;

void putLe32(std::string &out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

std::string oggCommentPacket(bool opus, const std::string &artist, const std::string &title)
{
    std::string out = opus ? std::string("OpusTags") : std::string("\x03vorbis", 7);
    const std::string vendor = "mirelune-server";
    putLe32(out, static_cast<std::uint32_t>(vendor.size()));
    out += vendor;
    std::string comments[2];
    std::uint32_t count = 0;
    if (!title.empty())
        comments[count++] = "TITLE=" + title;
    if (!artist.empty())
        comments[count++] = "ARTIST=" + artist;
    putLe32(out, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        putLe32(out, static_cast<std::uint32_t>(comments[i].size()));
        out += comments[i];
    }
    // Vorbis ends its comment header with a framing bit.
    if (!opus)
        out += '\x01';
    return out;
}

OggChainWriter::OggChainWriter(const Programme &programme, std::uint32_t serialSeed)
    : m_programme(programme), m_serial(serialSeed)
{}

OggChainWriter::~OggChainWriter()
{
    if (m_open)
        ogg_stream_clear(&m_stream);
}

void OggChainWriter::packetIn(const std::string &data, bool bos, bool eos, std::int64_t granule)
{
    ogg_packet packet{};
    // libogg copies the packet; it never writes through this pointer.
    packet.packet = reinterpret_cast<unsigned char *>(const_cast<char *>(data.data()));
    packet.bytes = static_cast<long>(data.size());
    packet.b_o_s = bos ? 1 : 0;
    packet.e_o_s = eos ? 1 : 0;
    packet.granulepos = granule;
    packet.packetno = m_packetNo++;
    ogg_stream_packetin(&m_stream, &packet);
}

std::string OggChainWriter::flush()
{
    std::string out;
    ogg_page page;
    while (ogg_stream_flush_fill(&m_stream, &page, kPageFill) != 0) {
        out.append(reinterpret_cast<const char *>(page.header), static_cast<std::size_t>(page.header_len));
        out.append(reinterpret_cast<const char *>(page.body), static_cast<std::size_t>(page.body_len));
    }
    return out;
}

std::string OggChainWriter::commentPacket(const std::string &artist, const std::string &title) const
{
    return oggCommentPacket(m_programme.format == ProgrammeFormat::Opus, artist, title);
}

std::string OggChainWriter::beginChain(std::size_t unitIndex, const std::string &artist, const std::string &title)
{
    // A fresh serial number per chain, as a new logical stream requires; page numbers start again at 0.
    m_serial = m_serial * 1664525u + 1013904223u;
    if (m_open)
        ogg_stream_reset_serialno(&m_stream, static_cast<int>(m_serial));
    else
        ogg_stream_init(&m_stream, static_cast<int>(m_serial));
    m_open = true;
    m_packetNo = 0;
    if (unitIndex == 0) {
        m_granuleShift = 0;
    } else {
        std::int64_t base = 0;
        for (std::size_t i = unitIndex; i-- > 0;) {
            if (m_programme.units[i].granule >= 0) {
                base = m_programme.units[i].granule;
                break;
            }
        }
        // Opus counts the decoder's pre-skip into the granule positions of every stream.
        m_granuleShift = base - (m_programme.format == ProgrammeFormat::Opus ? m_programme.preSkip : 0);
    }
    const auto &headers = m_programme.headerPackets;
    std::string out;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        packetIn(i == 1 ? commentPacket(artist, title) : headers[i], i == 0, false, 0);
        // The identification header has a page of its own (libogg sees to that); Opus wants its comment header
        // on pages of its own too.
        if (i == 0 || m_programme.format == ProgrammeFormat::Opus)
            out += flush();
    }
    // Audio starts on a fresh page.
    out += flush();
    return out;
}

std::string OggChainWriter::audioPage(std::size_t unitIndex, bool last)
{
    const MediaUnit &unit = m_programme.units[unitIndex];
    const std::size_t end = unit.firstPacket + unit.packetCount;
    for (std::size_t i = unit.firstPacket; i < end; ++i) {
        const bool final = i + 1 == end;
        // The page's granule position is that of its last packet, as in the programme; libogg marks a page
        // where no packet ends with -1.
        const std::int64_t granule = final && unit.granule >= 0 ? unit.granule - m_granuleShift : -1;
        packetIn(m_programme.packets[i], false, last && final, granule);
    }
    return flush();
}
