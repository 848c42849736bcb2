#pragma once

// Builds Ogg pages and whole chained streams for the splitter and recorder tests.
#include "services/oggpagesplitter.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace mirelune::oggfixture {

inline void putLe32(QByteArray &out, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline QByteArray le32(quint32 value)
{
    QByteArray out(4, '\0');
    putLe32(out, 0, value);
    return out;
}

// One page carrying `packets`, each ending on this page unless `lastContinues` (then the last one goes on on the
// next page). Flags 0x02 begins a stream, 0x04 ends it.
inline QByteArray page(quint32 serial, quint32 sequence, qint64 granule, quint8 flags, const QList<QByteArray> &packets,
                       bool lastContinues = false)
{
    QByteArray lacing;
    QByteArray body;
    for (qsizetype i = 0; i < packets.size(); ++i) {
        const QByteArray &packet = packets.at(i);
        qsizetype left = packet.size();
        while (left >= 255) {
            lacing.append(char(255));
            left -= 255;
        }
        if (!(lastContinues && i == packets.size() - 1))
            lacing.append(static_cast<char>(left));
        body.append(packet);
    }
    Q_ASSERT(lacing.size() <= 255);
    QByteArray out("OggS", 4);
    out.append('\0');
    out.append(static_cast<char>(flags));
    for (int i = 0; i < 8; ++i)
        out.append(static_cast<char>((static_cast<quint64>(granule) >> (8 * i)) & 0xFF));
    out.append(le32(serial));
    out.append(le32(sequence));
    out.append(le32(0));
    out.append(static_cast<char>(lacing.size()));
    out.append(lacing);
    out.append(body);
    putLe32(out, 22, OggPageSplitter::pageChecksum(out));
    return out;
}

inline QByteArray commentPacket(const QString &title, const QString &artist)
{
    QByteArray packet("\x03vorbis", 7);
    const QByteArray vendor("fixture");
    packet.append(le32(vendor.size()));
    packet.append(vendor);
    const QList<QByteArray> fields{"TITLE=" + title.toUtf8(), "ARTIST=" + artist.toUtf8()};
    packet.append(le32(fields.size()));
    for (const QByteArray &field : fields) {
        packet.append(le32(field.size()));
        packet.append(field);
    }
    packet.append('\x01');
    return packet;
}

inline QByteArray filler(qsizetype size, char seed)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = static_cast<char>(seed + i * 7);
    return out;
}

// The pages of one Vorbis-like chain: identification, comment and setup headers (granule 0), then `audioPages`
// audio pages of `audioBytes` each with growing granules, the last one ending the stream when `ends`.
inline QList<QByteArray> chain(quint32 serial, const QString &title, const QString &artist, int audioPages,
                               qsizetype audioBytes = 3000, bool ends = true)
{
    QList<QByteArray> pages;
    pages.append(page(serial, 0, 0, 0x02, {QByteArray("\x01vorbis", 7) + filler(23, 1)}));
    pages.append(page(serial, 1, 0, 0, {commentPacket(title, artist), QByteArray("\x05vorbis", 7) + filler(600, 3)}));
    for (int i = 0; i < audioPages; ++i) {
        const quint8 flags = (ends && i == audioPages - 1) ? 0x04 : 0;
        pages.append(page(serial, quint32(2 + i), qint64(i + 1) * 1024, flags, {filler(audioBytes, char(i))}));
    }
    return pages;
}

inline QByteArray join(const QList<QByteArray> &pages)
{
    QByteArray out;
    for (const QByteArray &p : pages)
        out.append(p);
    return out;
}

} // namespace mirelune::oggfixture
