/*
 * Presents a stretch of another device, starting where that device stood at construction, as a
 * read-only device of its own. readData caps each read at the bytes left, advances m_position and
 * calls the progress callback only when m_sent rises. After reading 60 bytes and seeking to 0,
 * nothing is reported until byte 60 is passed again.
 */
#include "net/countingdevice.h"

#include <algorithm>

namespace mirelune {

CountingDevice::CountingDevice(std::shared_ptr<QIODevice> inner, qint64 length, Progress onProgress, QObject *parent)
    : QIODevice(parent), m_inner(std::move(inner)), m_length(std::max<qint64>(length, 0)),
      m_onProgress(std::move(onProgress))
{
    m_start = m_inner->isSequential() ? 0 : m_inner->pos();
    // Unbuffered, since read-ahead by QIODevice would report bytes that the reader has not yet
    // received.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool CountingDevice::isSequential() const
{
    return m_inner->isSequential();
}

bool CountingDevice::seek(qint64 pos)
{
    if (isSequential() || pos < 0 || pos > m_length)
        return false;
    // Positions are relative to m_start: with a start of 100, seek(20) moves the inner device to
    // 120. If that fails, m_position stays as it was.
    if (!m_inner->seek(m_start + pos))
        return false;
    m_position = pos;
    // The base class keeps its own position, which has to follow m_position.
    return QIODevice::seek(pos);
}

bool CountingDevice::atEnd() const
{
    return m_position >= m_length || m_inner->atEnd();
}

qint64 CountingDevice::bytesAvailable() const
{
    if (isSequential())
        return std::min(m_inner->bytesAvailable(), m_length - m_position);
    return std::max<qint64>(m_length - m_position, 0);
}

qint64 CountingDevice::readData(char *data, qint64 maxSize)
{
    const qint64 position = m_position;
    const qint64 wanted = std::min(maxSize, m_length - position);
    if (wanted <= 0)
        return -1;
    const qint64 got = m_inner->read(data, wanted);
    // 0 means no data for now and -1 the end, so an inner device that ends before m_length also
    // ends this one.
    if (got <= 0)
        return got == 0 && m_inner->atEnd() ? -1 : got;
    m_position += got;
    if (m_position > m_sent) {
        m_sent = m_position;
        if (m_onProgress)
            m_onProgress(m_sent);
    }
    return got;
}

} // namespace mirelune
