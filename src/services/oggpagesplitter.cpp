#include "services/oggpagesplitter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace mirelune {

namespace {

constexpr quint32 kPolynomial = 0x04C11DB7;
constexpr qsizetype kChecksumOffset = 22;

// Sixteen tables, so the checksum takes sixteen bytes per step instead of one ("slicing by 16"); 16 KiB, which
// stays in the first-level cache.
using CrcTables = std::array<std::array<quint32, 256>, 16>;

constexpr CrcTables makeTables()
{
    CrcTables tables{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
        tables[0][i] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] << 8) ^ tables[0][tables[k - 1][i] >> 24];
    return tables;
}

constexpr CrcTables kTables = makeTables();

quint32 loadBigEndian32(const unsigned char *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint32 loadLittleEndian32(const char *data)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

qint64 loadLittleEndian64(const char *data)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    return static_cast<qint64>(value);
}

constexpr std::string_view kCapture{"OggS", 4};

// The page length once the header and lacing table are there; 0 while they are not.
qsizetype pageLength(const char *page, qsizetype available)
{
    if (available < OggPageSplitter::kHeaderBytes)
        return 0;
    const int segments = static_cast<unsigned char>(page[26]);
    if (available < OggPageSplitter::kHeaderBytes + segments)
        return 0;
    qsizetype body = 0;
    const auto *lacing = reinterpret_cast<const unsigned char *>(page + OggPageSplitter::kHeaderBytes);
    for (int i = 0; i < segments; ++i)
        body += lacing[i];
    return OggPageSplitter::kHeaderBytes + segments + body;
}

// How many of the last bytes could begin a capture pattern that the next chunk completes.
qsizetype capturePrefixAtEnd(const char *data, qsizetype from, qsizetype size)
{
    for (qsizetype keep = std::min<qsizetype>(3, size - from); keep > 0; --keep)
        if (std::memcmp(data + size - keep, kCapture.data(), static_cast<std::size_t>(keep)) == 0)
            return keep;
    return 0;
}

} // namespace

quint32 OggPageSplitter::crc32(const char *data, qsizetype size, quint32 crc)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto &t = kTables;
    while (size >= 16) {
        const quint32 a = crc ^ loadBigEndian32(p);
        const quint32 b = loadBigEndian32(p + 4);
        const quint32 c = loadBigEndian32(p + 8);
        const quint32 d = loadBigEndian32(p + 12);
        crc = t[15][a >> 24] ^ t[14][(a >> 16) & 0xFF] ^ t[13][(a >> 8) & 0xFF] ^ t[12][a & 0xFF] ^ t[11][b >> 24] ^
              t[10][(b >> 16) & 0xFF] ^ t[9][(b >> 8) & 0xFF] ^ t[8][b & 0xFF] ^ t[7][c >> 24] ^
              t[6][(c >> 16) & 0xFF] ^ t[5][(c >> 8) & 0xFF] ^ t[4][c & 0xFF] ^ t[3][d >> 24] ^ t[2][(d >> 16) & 0xFF] ^
              t[1][(d >> 8) & 0xFF] ^ t[0][d & 0xFF];
        p += 16;
        size -= 16;
    }
    while (size-- > 0)
        crc = (crc << 8) ^ kTables[0][(crc >> 24) ^ *p++];
    return crc;
}

quint32 OggPageSplitter::pageChecksum(QByteArrayView page)
{
    if (page.size() < kHeaderBytes)
        return 0;
    static constexpr char zeros[4] = {0, 0, 0, 0};
    quint32 crc = crc32(page.data(), kChecksumOffset);
    crc = crc32(zeros, 4, crc);
    return crc32(page.data() + kChecksumOffset + 4, page.size() - kChecksumOffset - 4, crc);
}

qsizetype OggPageSplitter::wanted() const
{
    const qsizetype size = m_pending.size();
    if (size < 4 || std::memcmp(m_pending.constData(), kCapture.data(), 4) != 0)
        return kHeaderBytes;
    if (size < kHeaderBytes)
        return kHeaderBytes - size;
    const int segments = static_cast<unsigned char>(m_pending.at(26));
    if (size < kHeaderBytes + segments)
        return kHeaderBytes + segments - size;
    return std::max<qsizetype>(1, pageLength(m_pending.constData(), size) - size);
}

QList<OggPage> OggPageSplitter::add(QByteArrayView bytes)
{
    QList<OggPage> out;
    const char *data = bytes.data();
    qsizetype size = bytes.size();
    // Finish the page begun in an earlier chunk with only the bytes it needs, so that the rest of this chunk is
    // scanned where it lies instead of being copied.
    while (!m_pending.isEmpty() && size > 0) {
        const qsizetype take = std::min(size, wanted());
        m_pending.append(data, take);
        data += take;
        size -= take;
        const qsizetype keep = scan(m_pending.constData(), m_pending.size(), out, &m_pending);
        if (keep == m_pending.size())
            m_pending = QByteArray();
        else
            m_pending.remove(0, keep);
    }
    if (size > 0) {
        const qsizetype keep = scan(data, size, out, nullptr);
        m_pending = QByteArray(data + keep, size - keep);
    }
    return out;
}

qsizetype OggPageSplitter::scan(const char *data, qsizetype size, QList<OggPage> &out, const QByteArray *owner)
{
    const std::string_view all(data, static_cast<std::size_t>(size));
    qsizetype pos = 0;
    for (;;) {
        const std::size_t found = all.find(kCapture, static_cast<std::size_t>(pos));
        if (found == std::string_view::npos) {
            const qsizetype keep = size - capturePrefixAtEnd(data, pos, size);
            m_skipped += keep - pos;
            return keep;
        }
        const auto at = static_cast<qsizetype>(found);
        m_skipped += at - pos;
        const char *page = data + at;
        const qsizetype available = size - at;
        if (available < kHeaderBytes)
            return at;
        // Only version 0 exists; anything else is a capture pattern that happens to occur inside audio data.
        if (page[4] != 0) {
            pos = at + 1;
            m_skipped += 1;
            continue;
        }
        const qsizetype length = pageLength(page, available);
        if (length == 0 || length > available)
            return at;
        const QByteArrayView view(page, length);
        if (pageChecksum(view) != loadLittleEndian32(page + kChecksumOffset)) {
            ++m_crcFailures;
            pos = at + 1;
            m_skipped += 1;
            continue;
        }
        OggPage result;
        // A page gathered in the pending buffer that fills it exactly is shared, not copied.
        result.bytes = (owner && at == 0 && length == size) ? *owner : view.toByteArray();
        result.flags = static_cast<quint8>(page[5]);
        result.granule = loadLittleEndian64(page + 6);
        result.serial = loadLittleEndian32(page + 14);
        result.sequence = loadLittleEndian32(page + 18);
        _notePage(result);
        out.append(std::move(result));
        pos = at + length;
    }
}

void OggPageSplitter::_notePage(OggPage &page)
{
    const bool begins = page.beginsStream();
    if (begins && !m_previousBegan) {
        // A group of beginning-of-stream pages opens a chain (the first one or the next of a chained stream).
        page.startsChain = m_pages > 0;
        page.header = true;
        m_collecting = page.bytes;
        m_collectingHeaders = true;
    } else if (m_collectingHeaders) {
        if (begins || page.granule <= 0) {
            page.header = true;
            m_collecting.append(page.bytes);
            if (m_collecting.size() > kMaxHeaderSetBytes) {
                m_collecting.clear();
                m_collectingHeaders = false;
            }
        } else {
            m_headers = std::exchange(m_collecting, {});
            m_collectingHeaders = false;
            m_headersComplete = true;
        }
    } else if (m_pages == 0) {
        // Joined in the middle of a chain: there are no headers to collect, and a cut needs none.
        m_headersComplete = true;
    }
    m_previousBegan = begins;
    ++m_pages;
}

} // namespace mirelune
