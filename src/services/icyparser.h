#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace mirelune {

// Splits an ICY response body into audio and metadata blocks. A pure byte scan: feed it the body in chunks
// of any size and it yields each new title once. It keeps only the current block, whose size is bounded by the
// length byte (at most 255 × 16 bytes), so hostile input can never make it allocate more.
class IcyParser {
public:
    static constexpr int kMaxBlockBytes = 255 * 16;

    // `metaint` is the number of audio bytes between blocks; 0 or less means the body carries no metadata.
    explicit IcyParser(qint64 metaint = 0);

    void reset(qint64 metaint);
    qint64 metaint() const { return m_metaint; }

    // Consumes the next bytes of the body. Audio bytes are appended to `audio` when given. Returns the titles
    // completed in this chunk that differ from the one emitted before them (usually none).
    QStringList feed(QByteArrayView chunk, QByteArray *audio = nullptr);

    // The title of one metadata block: trailing zero padding removed, decoded as UTF-8 when it is valid UTF-8 and
    // as Windows-1252 (Latin-1) otherwise, then the first StreamTitle='...'; field. None when the block has no
    // such field.
    static std::optional<QString> parseTitle(QByteArrayView block);

private:
    qint64 m_metaint = 0;
    qint64 m_audioCount = 0;
    bool m_inBlock = false;
    int m_blockLength = 0;
    int m_blockRead = 0;
    std::optional<QString> m_lastTitle;
    std::array<char, kMaxBlockBytes> m_block{};
};

} // namespace mirelune
