/*
 * Relays one StreamConnection as buffered bytes, response facts and signals. start() opens the
 * transfer; the response, or a failure, completes the head signal, after which status, name and
 * length can be read. Body chunks pile up until read() takes them, and dataAvailable, finished or
 * failed tells the owner when to look.
 */
#include "services/recordingdownload.h"

#include "net/streamconnection.h"

namespace mirelune {

RecordingDownload::RecordingDownload(QObject *parent) : QObject(parent), m_connection(new StreamConnection(this))
{
    connect(m_connection, &StreamConnection::responseReceived, this, [this]() {
        m_filename = filenameOf(m_connection->header("content-disposition"));
        bool ok = false;
        const qint64 length = m_connection->header("content-length").trimmed().toLongLong(&ok);
        if (ok)
            m_length = length;
        m_head.complete();
    });
    connect(m_connection, &StreamConnection::bodyData, this, [this](const QByteArray &chunk) {
        m_buffer += chunk;
        Q_EMIT dataAvailable();
    });
    connect(m_connection, &StreamConnection::finished, this, [this]() {
        m_finished = true;
        Q_EMIT finished();
    });
    connect(m_connection, &StreamConnection::failed, this, [this](const QString &error) {
        // Stored before the head completes, because whoever waits on head() checks error() as soon
        // as it resumes.
        m_error = error;
        m_head.complete();
        Q_EMIT failed(error);
    });
}

RecordingDownload::~RecordingDownload() = default;

int RecordingDownload::statusCode() const
{
    return m_connection->statusCode();
}

void RecordingDownload::close()
{
    m_connection->close();
}

void RecordingDownload::start(const QUrl &url, const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    m_connection->open(url, headers);
}

std::optional<QString> RecordingDownload::filenameOf(const QByteArray &contentDisposition)
{
    const qsizetype at = contentDisposition.indexOf("filename=\"");
    if (at < 0)
        return std::nullopt;
    // Skips the 10 characters of the marker: in attachment; filename="a.mp3" the marker is at 12,
    // so the name runs from 22 up to the quote at 27.
    const qsizetype start = at + 10;
    const qsizetype end = contentDisposition.indexOf('"', start);
    if (end < 0)
        return std::nullopt;
    return QString::fromUtf8(contentDisposition.mid(start, end - start));
}

} // namespace mirelune
