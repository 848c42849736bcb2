#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace mirelune {

// One whole Ogg page (RFC 3533) as it came out of the stream.
struct OggPage {
    QByteArray bytes;
    quint32 serial = 0;
    quint32 sequence = 0;
    qint64 granule = 0;
    quint8 flags = 0;
    // One of the header pages of its chain (beginning of stream, then pages on which no audio granule ends).
    bool header = false;
    // The first page of a chained logical stream that follows other pages: a file cut just before it holds the
    // new chain with its own headers.
    bool startsChain = false;

    bool beginsStream() const { return flags & 0x02; }
    bool endsStream() const { return flags & 0x04; }
};

// Turns an Ogg byte stream cut into chunks of any size into whole pages, and keeps the header pages of the
// current chain so that a file started in the middle of the stream can be given them first and decodes alone.
//
// Every page's CRC is checked: a capture pattern inside audio data, a damaged page or bytes lost in transit are
// skipped and the splitter finds its way back to the next real page. Whatever the input, it holds at most one
// page's worth of unfinished bytes beyond the chunk being added.
class OggPageSplitter {
public:
    static constexpr qsizetype kHeaderBytes = 27;
    static constexpr qsizetype kMaxPageBytes = kHeaderBytes + 255 + 255 * 255;
    // Header pages of one chain beyond this are not headers but a broken stream; collection then stops.
    static constexpr qsizetype kMaxHeaderSetBytes = 4 * 1024 * 1024;

    // The complete pages that these bytes make available, in stream order (possibly none).
    QList<OggPage> add(QByteArrayView bytes);

    // The header pages of the latest chain whose headers are complete, joined; empty before that, and for a
    // stream joined in the middle of a chain until the next chain's headers are complete.
    QByteArray headerBytes() const { return m_headers; }
    // A chain's headers are complete, or the stream began without any (so a cut needs none).
    bool headersComplete() const { return m_headersComplete; }

    qsizetype pendingBytes() const { return m_pending.size(); }
    // Bytes dropped while looking for pages (junk, damaged pages).
    qint64 skippedBytes() const { return m_skipped; }
    int crcFailures() const { return m_crcFailures; }

    // The Ogg CRC-32 (polynomial 0x04C11DB7, no reflection, initial value 0) of the bytes, continuing from `crc`.
    static quint32 crc32(const char *data, qsizetype size, quint32 crc = 0);
    // The checksum a page should carry: its CRC with the checksum field counted as zeros.
    static quint32 pageChecksum(QByteArrayView page);

private:
    // Scans `data` for pages, appending them to `out`. Returns where the unfinished rest begins. `owner`, when
    // given, is the array `data` belongs to.
    qsizetype scan(const char *data, qsizetype size, QList<OggPage> &out, const QByteArray *owner);
    // How many more bytes the pending buffer needs before a scan can decide anything.
    qsizetype wanted() const;
    void _notePage(OggPage &page);

    QByteArray m_pending;
    QByteArray m_headers;
    QByteArray m_collecting;
    bool m_collectingHeaders = false;
    bool m_headersComplete = false;
    bool m_previousBegan = false;
    qint64 m_pages = 0;
    qint64 m_skipped = 0;
    int m_crcFailures = 0;
};

} // namespace mirelune
