/*
 * Locates frame boundaries in raw MP3 or ADTS bytes by computing a frame's length from its header
 * and looking for a matching header right behind it. forCodec() picks the format, which
 * findFrameStart() passes to frameLength() for both headers. No state is kept between calls, so
 * each search sees only the bytes it is given.
 */
#include "services/audioframesync.h"

#include <QString>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

namespace {

// Bit rates in kbit/s by index, for MPEG-1 and for MPEG-2/2.5 (layers I, II, III).
constexpr int kBitrates[2][3][16] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
                                      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
                                      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
                                     {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
                                      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

// Computes the length from the header alone. For FF FB 90 the fields give MPEG-1 layer III, 128
// kbit/s and 44100 Hz, so 144 * 128000 / 44100 = 417 bytes.
int mpegLength(const unsigned char *p)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (p[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
    const int layer = (p[1] >> 1) & 3;   // 3: I, 2: II, 1: III, 0: reserved
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    // Rejecting these values also keeps the table lookups in range and the divisor and bit rate
    // above zero.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    const bool mpeg1 = version == 3;
    const int layerIndex = 3 - layer; // 0: I, 1: II, 2: III
    const int bitrate = kBitrates[mpeg1 ? 0 : 1][layerIndex][bitrateIndex] * 1000;
    // MPEG-2 halves the base rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
    const int rate = kSampleRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int padding = (p[2] >> 1) & 1;
    if (layerIndex == 0)
        return (12 * bitrate / rate + padding) * 4;
    // These frames carry half as many samples as MPEG-1 layer III, hence half the factor.
    if (layerIndex == 2 && !mpeg1)
        return 72 * bitrate / rate + padding;
    return 144 * bitrate / rate + padding;
}

int adtsLength(const unsigned char *p)
{
    // The mask demands zero layer bits, which mpegLength() rejects, so no header passes as both
    // formats.
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || ((p[2] >> 2) & 0xF) > 12)
        return 0;
    // The 13-bit length is spread over three bytes and includes the header, so less than 7 is
    // impossible.
    const int length = ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
    return length >= 7 ? length : 0;
}

} // namespace

// Matches substrings in any case; an unknown or empty name falls through to mpeg.
AudioFrameSync::Format AudioFrameSync::forCodec(const QString &codec)
{
    const QString c = codec.toLower();
    if (c.contains(u"aac"_s) || c.contains(u"mp4"_s))
        return Format::adts;
    if (c.contains(u"ogg"_s) || c.contains(u"vorbis"_s) || c.contains(u"opus"_s) || c.contains(u"flac"_s) ||
        c.contains(u"wma"_s))
        return Format::none;
    return Format::mpeg;
}

int AudioFrameSync::frameLength(const unsigned char *p, Format format)
{
    switch (format) {
    case Format::mpeg:
        return mpegLength(p);
    case Format::adts:
        return adtsLength(p);
    case Format::none:
        break;
    }
    return 0;
}

qsizetype AudioFrameSync::findFrameStart(QByteArrayView data, Format format)
{
    if (format == Format::none)
        return -1;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    const qsizetype size = data.size();
    // Stops where fewer than 7 bytes remain, because the header parsers read ahead of the offset.
    for (qsizetype i = 0; i + 7 <= size; ++i) {
        if (p[i] != 0xFF)
            continue;
        const int length = frameLength(p + i, format);
        // Moves on instead of giving up: a false header may claim a long frame while a real,
        // shorter one starts later.
        if (length == 0 || i + length + 7 > size)
            continue;
        const int next = frameLength(p + i + length, format);
        // The same stream keeps its version, layer and sample rate (MPEG) or its sample rate index (ADTS).
        const int rateBits = format == Format::adts ? 0x3C : 0x0C;
        // The bit rate is left out of the comparison so that variable bit rate streams match: 0x90
        // and 0xB0 agree, 0x90 and 0x94 do not.
        if (next > 0 && p[i + 1] == p[i + length + 1] && ((p[i + 2] ^ p[i + length + 2]) & rateBits) == 0)
            return i;
    }
    return -1;
}

} // namespace mirelune
