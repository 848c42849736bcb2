/*
 * Opens a connection that asks for ICY metadata, takes the block interval from the response
 * header, and passes body chunks to the parser, emitting a signal for each title it returns.
 * Refusals, errors, end of body and close() all meet in endStream, which drops the connection and
 * announces the end once.
 */
#include "services/icymetadatareader.h"

#include "core/logging.h"
#include "net/streamconnection.h"

#include <QPointer>

namespace mirelune {

IcyMetadataReader::IcyMetadataReader(QObject *parent) : QObject(parent) {}

IcyMetadataReader::~IcyMetadataReader()
{
    // Deleted directly and without endStream, so no streamClosed is emitted during destruction.
    if (m_connection) {
        m_connection->close();
        delete m_connection;
    }
}

void IcyMetadataReader::titleStream(const QUrl &url)
{
    // If a connection was open, streamClosed is emitted for it here, before the new one exists.
    close();
    m_connection = new StreamConnection(this);
    connect(m_connection, &StreamConnection::responseReceived, this, &IcyMetadataReader::onResponse);
    connect(m_connection, &StreamConnection::bodyData, this, &IcyMetadataReader::onBody);
    connect(m_connection, &StreamConnection::finished, this, [this]() { endStream(); });
    connect(m_connection, &StreamConnection::failed, this, [this](const QString &error) {
        // The interval stays 0 until a usable header arrives, so a positive value means the
        // failure came while reading.
        const bool reading = m_parser.metaint() > 0;
        qCInfo(lcPlayback).noquote() << (reading ? QStringLiteral("IcyMetadataReader: stream error: ")
                                                 : QStringLiteral("IcyMetadataReader: connect error: ")) +
                                            error;
        endStream();
    });
    m_parser.reset(0);
    m_connection->open(url, {{QByteArrayLiteral("Icy-MetaData"), QByteArrayLiteral("1")}});
}

void IcyMetadataReader::onResponse()
{
    const QByteArray value = m_connection->header("icy-metaint");
    if (value.isNull()) {
        qCInfo(lcPlayback).noquote() << QStringLiteral("IcyMetadataReader: server does not support ICY metadata");
        endStream();
        return;
    }
    bool ok = false;
    const qint64 metaint = value.trimmed().toLongLong(&ok);
    if (!ok) {
        qCInfo(lcPlayback).noquote() << QStringLiteral("IcyMetadataReader: connect error: invalid icy-metaint ") +
                                            QString::fromLatin1(value.left(32));
        endStream();
        return;
    }
    // 0 would make every byte a length byte; neither it nor an absurd interval can carry titles.
    if (metaint <= 0 || metaint > kMaxMetaint) {
        qCInfo(lcPlayback).noquote() << QStringLiteral("IcyMetadataReader: connect error: unusable icy-metaint ") +
                                            QString::number(metaint);
        endStream();
        return;
    }
    m_parser.reset(metaint);
}

void IcyMetadataReader::onBody(const QByteArray &chunk)
{
    const QStringList titles = m_parser.feed(chunk);
    // A slot may delete this reader or call close(), so both are checked after each signal before
    // the loop goes on.
    QPointer<IcyMetadataReader> guard(this);
    for (const QString &title : titles) {
        Q_EMIT titleReceived(title);
        if (!guard || !m_connection)
            return;
    }
}

void IcyMetadataReader::close()
{
    if (!m_connection)
        return;
    endStream();
}

void IcyMetadataReader::endStream()
{
    if (!m_connection)
        return;
    // Cleared first, so a nested call during the teardown returns at once and streamClosed isn't
    // emitted twice.
    StreamConnection *connection = std::exchange(m_connection, nullptr);
    connection->close();
    connection->disconnect(this);
    // This can run inside one of the connection's own signals, so deletion waits for the event
    // loop.
    connection->deleteLater();
    m_parser.reset(0);
    Q_EMIT streamClosed();
}

} // namespace mirelune
