/*
 * Builds Ogg pages from a programme's stored units, giving them new headers and checksums while
 * audio bodies stay as they are. beginChain() sets the serial number, page counter and granule
 * shift, and audioPage() then uses them, so a chain must be begun before its audio pages are asked
 * for. Both go through page(), which advances the counter on each call, so pages must be sent in
 * the order they were made. The writer keeps a reference to the programme, which must outlive it.
 */
#include "oggchain.h"

#include "programme.h"

#include <array>

namespace {

void putLe32(std::string &out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Full segments of 255, then one shorter segment that ends the packet: 600 bytes give 255, 255,
// 90. A multiple of 255 needs a closing zero, so 510 gives 255, 255, 0.
std::string laceFor(std::size_t size)
{
    std::string lacing(size / 255, static_cast<char>(255));
    lacing += static_cast<char>(size % 255);
    return lacing;
}

std::string vendorAndComments(const std::string &artist, const std::string &title)
{
    std::string out;
    const std::string vendor = "mirelune-server";
    putLe32(out, static_cast<std::uint32_t>(vendor.size()));
    out += vendor;
    const std::string comments[] = {"TITLE=" + title, "ARTIST=" + artist};
    putLe32(out, 2);
    for (const auto &comment : comments) {
        putLe32(out, static_cast<std::uint32_t>(comment.size()));
        out += comment;
    }
    return out;
}

} // namespace

// Ogg's CRC works from the high bit down, starts at zero and has no final inversion, so zlib's
// crc32 cannot replace it.
std::uint32_t oggCrc(const std::string &page)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        // The checksum field itself counts as zero.
        const unsigned char byte = (i >= 22 && i < 26) ? 0 : static_cast<unsigned char>(page[i]);
        crc = (crc << 8) ^ table[((crc >> 24) & 0xFF) ^ byte];
    }
    return crc;
}

OggChainWriter::OggChainWriter(const Programme &programme, std::uint32_t serialSeed)
    : m_programme(programme), m_serial(serialSeed)
{}

std::string OggChainWriter::page(std::uint8_t flags, std::int64_t granule, const std::string &segmentTable,
                                 const char *body, std::size_t bodySize)
{
    std::string out = "OggS";
    out += '\0';
    out += static_cast<char>(flags);
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((static_cast<std::uint64_t>(granule) >> (8 * i)) & 0xFF);
    putLe32(out, m_serial);
    putLe32(out, m_sequence++);
    // Holds the place of the checksum at offset 22 (4 + 1 + 1 + 8 + 4 + 4 bytes precede it),
    // filled in once the whole page exists.
    putLe32(out, 0);
    out += static_cast<char>(segmentTable.size());
    out += segmentTable;
    out.append(body, bodySize);
    const std::uint32_t crc = oggCrc(out);
    for (int i = 0; i < 4; ++i)
        out[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return out;
}

std::string OggChainWriter::commentPacket(const std::string &artist, const std::string &title) const
{
    if (m_programme.format == ProgrammeFormat::Opus)
        return "OpusTags" + vendorAndComments(artist, title);
    // Vorbis wants packet type 3 in front and a framing bit at the end; the Opus form has neither.
    return std::string("\x03vorbis", 7) + vendorAndComments(artist, title) + '\x01';
}

std::string OggChainWriter::beginChain(std::size_t unitIndex, const std::string &artist, const std::string &title)
{
    // A fresh serial number per chain, as a new logical stream requires.
    m_serial = m_serial * 1664525u + 1013904223u;
    m_sequence = 0;
    if (unitIndex == 0) {
        m_granuleShift = 0;
    } else {
        // Takes the nearest earlier unit with a known position. If that is 96000 and the Opus
        // pre-skip is 312, the shift is 95688, and a page at 144000 is sent as 48312.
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
    std::string out;
    const auto &headers = m_programme.headerPackets;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const std::string packet = i == 1 ? commentPacket(artist, title) : headers[i];
        // Header packets of these codecs fit in one page (at most 255 lacing values).
        out += page(i == 0 ? 0x02 : 0x00, 0, laceFor(packet.size()), packet.data(), packet.size());
    }
    return out;
}

std::string OggChainWriter::audioPage(std::size_t unitIndex, bool last)
{
    const MediaUnit &unit = m_programme.units[unitIndex];
    const std::string &d = m_programme.data;
    // In an Ogg page, byte 26 counts the segments, their table starts at 27 and the body follows
    // it.
    const auto segments = static_cast<unsigned char>(d[unit.offset + 26]);
    const std::string segmentTable = d.substr(unit.offset + 27, segments);
    const std::size_t bodyAt = unit.offset + 27 + segments;
    const std::uint8_t flags = static_cast<std::uint8_t>((unit.continued ? 0x01 : 0x00) | (last ? 0x04 : 0x00));
    // -1 means that no packet ends on the page, so it must not be shifted.
    const std::int64_t granule = unit.granule < 0 ? -1 : unit.granule - m_granuleShift;
    return page(flags, granule, segmentTable, d.data() + bodyAt, unit.size - 27 - segments);
}
