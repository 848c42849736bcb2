/*
 * Splits an encoded MP3, ADTS or Ogg file into units with byte position, start and duration, so
 * that playback can be paced and looped. parseProgramme clears the lists and picks a parser by
 * format; each parser walks `data` from front to back, sums the durations into start times and
 * rejects a file that yields too few units. For Ogg the header and audio packets are reassembled
 * as well, which OggChainWriter frames anew. unitAt needs start times that never decrease, which
 * holds because an accepted file has no negative durations.
 */
#include "server/live/programme.h"

#include <algorithm>

namespace {

std::uint32_t le32(const std::string &d, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
}

std::int64_t le64(const std::string &d, std::size_t at)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(le32(d, at)) |
                                     static_cast<std::uint64_t>(le32(d, at + 4)) << 32);
}

unsigned byteAt(const std::string &d, std::size_t at)
{
    return static_cast<unsigned char>(d[at]);
}

bool parseMp3(Programme &p, std::string &error)
{
    static const int bitratesV1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int bitratesV2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int ratesV1[] = {44100, 48000, 32000, 0};
    const std::string &d = p.data;
    std::size_t at = 0;
    if (d.size() > 10 && d.compare(0, 3, "ID3") == 0) {
        // The tag size has 7 bits per byte, so bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257; the 10
        // bytes of the tag header are not counted in it.
        const std::size_t tagSize = (byteAt(d, 6) << 21) | (byteAt(d, 7) << 14) | (byteAt(d, 8) << 7) | byteAt(d, 9);
        at = 10 + tagSize;
    }
    double start = 0;
    while (at + 4 <= d.size()) {
        const unsigned b1 = byteAt(d, at + 1), b2 = byteAt(d, at + 2);
        if (byteAt(d, at) != 0xFF || (b1 & 0xE0) != 0xE0) {
            ++at;
            continue;
        }
        const unsigned version = (b1 >> 3) & 3; // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
        const unsigned layer = (b1 >> 1) & 3;   // 1 = Layer III
        const unsigned bitrateIndex = b2 >> 4, rateIndex = (b2 >> 2) & 3, padding = (b2 >> 1) & 1;
        // Besides other layers and reserved values this turns away free-format frames (bitrate
        // index 0), whose size cannot be computed from the header. The search then moves on by one
        // byte, as the match may have been chance.
        if (version == 1 || layer != 1 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15) {
            ++at;
            continue;
        }
        const bool v1 = version == 3;
        // MPEG-2 halves and MPEG-2.5 quarters the MPEG-1 rates: index 0 means 44100, 22050 or
        // 11025 Hz.
        const int rate = ratesV1[rateIndex] / (v1 ? 1 : version == 2 ? 2 : 4);
        const int bitrate = (v1 ? bitratesV1 : bitratesV2)[bitrateIndex];
        const int samples = v1 ? 1152 : 576;
        // At 128 kbit/s and 44100 Hz this is 144 * 128 * 1000 / 44100 = 417 bytes, rounded down,
        // or 418 with the padding byte.
        const std::size_t size = static_cast<std::size_t>(samples / 8 * bitrate * 1000 / rate) + padding;
        if (at + size > d.size())
            break;
        const double duration = static_cast<double>(samples) / rate;
        p.units.push_back({at, size, start, duration, -1, false});
        p.sampleRate = rate;
        p.bitrate = bitrate;
        start += duration;
        at += size;
    }
    p.duration = start;
    if (p.units.size() < 100) {
        error = "not an MP3 stream";
        return false;
    }
    return true;
}

bool parseAdts(Programme &p, std::string &error)
{
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    const std::string &d = p.data;
    std::size_t at = 0;
    double start = 0;
    while (at + 7 <= d.size()) {
        // The mask checks the sync bits and the layer bits, which must be 0, and ignores the MPEG
        // version and checksum flags.
        if (byteAt(d, at) != 0xFF || (byteAt(d, at + 1) & 0xF6) != 0xF0) {
            ++at;
            continue;
        }
        const unsigned rateIndex = (byteAt(d, at + 2) >> 2) & 0xF;
        // A 13-bit length that includes the header. Values below 7 are refused below, which also
        // keeps a length of 0 from stalling the loop.
        const std::size_t size = ((byteAt(d, at + 3) & 3) << 11) | (byteAt(d, at + 4) << 3) | (byteAt(d, at + 5) >> 5);
        if (rateIndex >= std::size(rates) || size < 7 || at + size > d.size())
            break;
        const int blocks = (byteAt(d, at + 6) & 3) + 1;
        const double duration = 1024.0 * blocks / rates[rateIndex];
        p.units.push_back({at, size, start, duration, -1, false});
        p.sampleRate = rates[rateIndex];
        start += duration;
        at += size;
    }
    p.duration = start;
    if (p.units.size() < 100) {
        error = "not an ADTS stream";
        return false;
    }
    return true;
}

bool parseOgg(Programme &p, std::string &error)
{
    const std::string &d = p.data;
    const std::size_t headerCount = p.format == ProgrammeFormat::Vorbis ? 3 : 2;
    // Lives outside the page loop because a packet left unfinished by one page is completed by the
    // next.
    std::string packet;
    std::size_t at = 0;
    std::int64_t previousGranule = 0;
    double start = 0;
    while (at + 27 <= d.size()) {
        if (d.compare(at, 4, "OggS") != 0) {
            error = "lost Ogg page sync";
            return false;
        }
        const unsigned flags = byteAt(d, at + 5);
        const std::int64_t granule = le64(d, at + 6);
        const unsigned segments = byteAt(d, at + 26);
        if (at + 27 + segments > d.size())
            break;
        std::size_t bodySize = 0;
        for (unsigned i = 0; i < segments; ++i)
            bodySize += byteAt(d, at + 27 + i);
        const std::size_t pageSize = 27 + segments + bodySize;
        if (at + pageSize > d.size())
            break;
        // Reassembles the page's packets from its lacing values; a packet may continue on the next page.
        const auto takePackets = [&](std::vector<std::string> &into) {
            std::size_t bodyAt = at + 27 + segments;
            for (unsigned i = 0; i < segments; ++i) {
                const unsigned lace = byteAt(d, at + 27 + i);
                packet.append(d, bodyAt, lace);
                bodyAt += lace;
                // A lacing value of 255 means the packet goes on: 600 bytes are laced as 255, 255,
                // 90, and exactly 510 as 255, 255, 0.
                if (lace < 255) {
                    into.push_back(packet);
                    packet.clear();
                }
            }
        };
        // Decided once per page, so the page that completes the headers never becomes a unit;
        // audio is expected to begin on a page of its own.
        if (p.headerPackets.size() < headerCount) {
            takePackets(p.headerPackets);
        } else {
            MediaUnit unit{at, pageSize, start, 0, granule, (flags & 1) != 0};
            unit.firstPacket = p.packets.size();
            takePackets(p.packets);
            unit.packetCount = p.packets.size() - unit.firstPacket;
            // A page without a granule position (-1) keeps duration 0, and the next page that has
            // one covers the whole span. For the first Opus page the pre-skip is taken off:
            // granule 9912 with pre-skip 312 gives 9600 / 48000 = 0.2 s.
            if (granule >= 0) {
                const std::int64_t base =
                    p.units.empty() ? (p.format == ProgrammeFormat::Opus ? p.preSkip : 0) : previousGranule;
                unit.duration = std::max<std::int64_t>(0, granule - base) / static_cast<double>(p.sampleRate);
                previousGranule = granule;
            }
            start += unit.duration;
            p.units.push_back(unit);
        }
        // Must happen before the first audio page, whose duration is divided by the sample rate.
        if (p.headerPackets.size() == 1 && p.sampleRate == 0) {
            const std::string &ident = p.headerPackets[0];
            if (p.format == ProgrammeFormat::Vorbis && ident.size() >= 30 && ident.compare(1, 6, "vorbis") == 0) {
                p.sampleRate = static_cast<int>(le32(ident, 12));
            } else if (p.format == ProgrammeFormat::Opus && ident.size() >= 19 &&
                       ident.compare(0, 8, "OpusHead") == 0) {
                p.sampleRate = 48000; // Opus granule positions always count 48 kHz samples
                p.preSkip = static_cast<int>(byteAt(ident, 10) | (byteAt(ident, 11) << 8));
            } else {
                error = "unexpected Ogg identification header";
                return false;
            }
        }
        at += pageSize;
    }
    p.duration = start;
    if (p.headerPackets.size() < headerCount || p.units.size() < 20 || p.sampleRate <= 0) {
        error = "not a usable Ogg stream";
        return false;
    }
    return true;
}

} // namespace

std::size_t Programme::unitAt(double seconds) const
{
    // Finds the first unit that starts after `seconds` and steps back one: with starts 0, 0.2 and
    // 0.4, both 0.2 and 0.3 give index 1. Times past the end give the last unit; an empty list
    // gives 0, which is then no valid index.
    const auto it = std::upper_bound(units.begin(), units.end(), seconds,
                                     [](double value, const MediaUnit &unit) { return value < unit.start; });
    return it == units.begin() ? 0 : static_cast<std::size_t>(it - units.begin() - 1);
}

bool parseProgramme(Programme &programme, std::string &error)
{
    // ProgrammeStore parses the same object a second time after encoding, so units of a failed
    // first attempt must not remain.
    programme.units.clear();
    programme.headerPackets.clear();
    programme.packets.clear();
    switch (programme.format) {
    case ProgrammeFormat::Mp3:
        return parseMp3(programme, error);
    case ProgrammeFormat::Aac:
        return parseAdts(programme, error);
    case ProgrammeFormat::Vorbis:
    case ProgrammeFormat::Opus:
        return parseOgg(programme, error);
    }
    return false;
}
