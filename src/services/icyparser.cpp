/*
 * Walks the body as a cycle of audio run, length byte and optional metadata block. Position and
 * partial block are kept in members, so a chunk may end anywhere and the next feed resumes there.
 * Completed blocks go through parseTitle, and only a changed title is returned.
 */
#include "services/icyparser.h"

#include "core/stationtext.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace mirelune {

IcyParser::IcyParser(qint64 metaint)
{
    reset(metaint);
}

void IcyParser::reset(qint64 metaint)
{
    m_metaint = metaint;
    m_audioCount = 0;
    m_inBlock = false;
    m_blockLength = 0;
    m_blockRead = 0;
    // Forgotten as well, so a new stream reports its first title even if it equals the old one.
    m_lastTitle.reset();
}

QStringList IcyParser::feed(QByteArrayView chunk, QByteArray *audio)
{
    QStringList titles;
    const char *data = chunk.data();
    const qsizetype size = chunk.size();
    qsizetype i = 0;
    while (i < size) {
        if (m_inBlock) {
            // Takes what the chunk offers, but no more than the block still lacks.
            const qsizetype take = std::min<qsizetype>(size - i, m_blockLength - m_blockRead);
            std::memcpy(m_block.data() + m_blockRead, data + i, static_cast<size_t>(take));
            m_blockRead += static_cast<int>(take);
            i += take;
            if (m_blockRead < m_blockLength)
                continue;
            m_inBlock = false;
            std::optional<QString> title = parseTitle(QByteArrayView(m_block.data(), m_blockLength));
            // A block without a title leaves m_lastTitle alone, so the same title after it isn't
            // repeated.
            if (title && title != m_lastTitle) {
                m_lastTitle = title;
                titles.append(*title);
            }
        } else if (m_metaint <= 0) {
            if (audio)
                audio->append(data + i, size - i);
            break;
        } else if (m_audioCount < m_metaint) {
            // The audio run is skipped in one step: this is what keeps the scan at memory speed.
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(size - i, m_metaint - m_audioCount));
            if (audio)
                audio->append(data + i, take);
            m_audioCount += take;
            i += take;
        } else {
            // A byte of 3 announces 48 bytes; 0 means no block, and audio follows directly. The
            // unsigned cast keeps 255 from becoming -1, and its 4080 bytes just fill m_block.
            const int length = static_cast<unsigned char>(data[i]) * 16;
            ++i;
            m_audioCount = 0;
            if (length > 0) {
                m_inBlock = true;
                m_blockLength = length;
                m_blockRead = 0;
            }
        }
    }
    return titles;
}

std::optional<QString> IcyParser::parseTitle(QByteArrayView block)
{
    qsizetype end = block.size();
    while (end > 0 && block[end - 1] == '\0')
        --end;
    if (end == 0)
        return std::nullopt;
    const QString text = decodeStationText(block.first(end));
    // Shortest match, never across a line terminator.
    static const QRegularExpression pattern(QStringLiteral("StreamTitle='([^\\n\\r\\x{2028}\\x{2029}]*?)';"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The match ends at a quote followed by a semicolon, so 'It's on'; yields It's on. An empty
    // title gives an empty string, not nullopt.
    return match.captured(1);
}

} // namespace mirelune
