/*
 * Finds a song's title and artist in the header pages that open an Ogg stream. The pages are first
 * joined into packets, following only the serial number of the first page. The signature of the
 * first packet then decides where the comment packet is looked for, and the Vorbis, Opus and FLAC
 * forms meet in one parser once their own prefix is cut off. Lengths inside the comments are
 * checked against the bytes left, and a malformed block gives no tags at all.
 */
#include "services/oggtags.h"

#include <QByteArray>
#include <QList>

#include <cstring>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

namespace {

// A comment packet is a few kilobytes; cover art pushed into it is not a title's business.
constexpr qsizetype kMaxPacketBytes = 1024 * 1024;
constexpr int kMaxPackets = 8;

quint32 le32(const char *p)
{
    // A plain char may be signed, and a byte of 0x80 or more would then spill into the higher
    // bits. The caller makes sure that four bytes can be read.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

bool startsWith(QByteArrayView data, const char *prefix, qsizetype length)
{
    return data.size() >= length && std::memcmp(data.data(), prefix, static_cast<std::size_t>(length)) == 0;
}

// The first packets of the stream whose serial the first page carries.
QList<QByteArray> firstPackets(QByteArrayView pages)
{
    QList<QByteArray> packets;
    QByteArray current;
    std::optional<quint32> serial;
    qsizetype pos = 0;
    while (pos + 27 <= pages.size() && packets.size() < kMaxPackets) {
        const char *page = pages.data() + pos;
        if (std::memcmp(page, "OggS", 4) != 0)
            break;
        const int segments = static_cast<unsigned char>(page[26]);
        if (pos + 27 + segments > pages.size())
            break;
        qsizetype body = 0;
        // The body length is the sum of the segment table: 255, 255, 10 makes 520 bytes.
        for (int i = 0; i < segments; ++i)
            body += static_cast<unsigned char>(page[27 + i]);
        if (pos + 27 + segments + body > pages.size())
            break;
        const quint32 pageSerial = le32(page + 14);
        if (!serial)
            serial = pageSerial;
        if (pageSerial == *serial) {
            const char *data = page + 27 + segments;
            for (int i = 0; i < segments && packets.size() < kMaxPackets; ++i) {
                const int lacing = static_cast<unsigned char>(page[27 + i]);
                // Tested before the append, so an oversized packet ends the scan and only the
                // packets finished before it are returned.
                if (current.size() + lacing > kMaxPacketBytes)
                    return packets;
                current.append(data, lacing);
                data += lacing;
                // A segment shorter than 255 ends a packet: 300 bytes are 255 + 45, and 510 are
                // 255 + 255 + 0. A packet whose last segment here is 255 goes on in the stream's
                // next page, so `current` outlives the page.
                if (lacing < 255)
                    packets.append(std::exchange(current, {}));
            }
        }
        pos += 27 + segments + body;
    }
    return packets;
}

std::optional<OggTags> parseVorbisComment(QByteArrayView data)
{
    qsizetype pos = 0;
    const auto readLength = [&](quint32 &value) {
        if (pos + 4 > data.size())
            return false;
        value = le32(data.data() + pos);
        pos += 4;
        return true;
    };
    quint32 vendor = 0;
    // `pos` never passes the end, so the difference is not negative and a huge length cannot wrap
    // round.
    if (!readLength(vendor) || vendor > static_cast<quint64>(data.size() - pos))
        return std::nullopt;
    pos += vendor;
    quint32 count = 0;
    if (!readLength(count))
        return std::nullopt;
    OggTags tags;
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        if (!readLength(length) || length > static_cast<quint64>(data.size() - pos))
            return std::nullopt;
        const QByteArrayView field = data.sliced(pos, length);
        pos += length;
        const qsizetype equals = field.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = field.first(equals).toByteArray().toUpper();
        const QString value = QString::fromUtf8(field.sliced(equals + 1));
        // The first non-empty value stands when a field is repeated.
        if (key == "TITLE" && tags.title.isEmpty())
            tags.title = value;
        else if (key == "ARTIST" && tags.artist.isEmpty())
            tags.artist = value;
    }
    return tags;
}

} // namespace

QString OggTags::streamTitle() const
{
    if (!artist.isEmpty() && !title.isEmpty())
        return artist + u" – "_s + title;
    return title.isEmpty() ? artist : title;
}

std::optional<OggTags> OggTags::fromCommentPacket(QByteArrayView packet)
{
    if (startsWith(packet, "\x03vorbis", 7))
        return parseVorbisComment(packet.sliced(7));
    if (startsWith(packet, "OpusTags", 8))
        return parseVorbisComment(packet.sliced(8));
    // FLAC in Ogg: a metadata block of type 4 (the top bit marks the last block).
    if (packet.size() >= 4 && (static_cast<unsigned char>(packet[0]) & 0x7F) == 4)
        return parseVorbisComment(packet.sliced(4));
    return std::nullopt;
}

std::optional<OggTags> OggTags::fromHeaderPages(QByteArrayView headerPages)
{
    const QList<QByteArray> packets = firstPackets(headerPages);
    if (packets.isEmpty())
        return std::nullopt;
    const QByteArray &first = packets.first();
    if (startsWith(first, "\x01vorbis", 7) || startsWith(first, "OpusHead", 8))
        return packets.size() > 1 ? fromCommentPacket(packets.at(1)) : std::nullopt;
    // The literal is split because "\x7F" would otherwise take the F of "FLAC" as another hex
    // digit.
    if (startsWith(first,
                   "\x7F"
                   "FLAC",
                   5)) {
        // Other metadata blocks may come before the comments. A lone zero-length segment makes an
        // empty packet, hence the check before its first byte is read.
        for (qsizetype i = 1; i < packets.size(); ++i)
            if (!packets.at(i).isEmpty() && (static_cast<unsigned char>(packets.at(i).at(0)) & 0x7F) == 4)
                return fromCommentPacket(packets.at(i));
    }
    return std::nullopt;
}

} // namespace mirelune
