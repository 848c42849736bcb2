#pragma once

#include "services/icyparser.h"

#include <QObject>
#include <QUrl>

namespace mirelune {

class StreamConnection;

// Reads the song titles of a station over a second connection of its own (used when a speaker plays the
// station and this device hears nothing). Each reader serves one connection at a time; the title stream ends
// on the first failure and is never reconnected.
class IcyMetadataReader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IcyMetadataReader)
public:
    // Larger values are not a stream server's choice but garbage; typical servers use 8 to 64 KiB.
    static constexpr qint64 kMaxMetaint = 16 * 1024 * 1024;

    explicit IcyMetadataReader(QObject *parent = nullptr);
    ~IcyMetadataReader() override;

    // Closes any earlier connection and starts reading titles from `url` in the background.
    void titleStream(const QUrl &url);
    // Abandons the connection and ends the title stream. Safe to call repeatedly.
    void close();
    bool isOpen() const { return m_connection != nullptr; }

Q_SIGNALS:
    // A title that differs from the one before it (it may be empty).
    void titleReceived(const QString &title);
    // The title stream is done: no ICY support, end of body, an error or close().
    void streamClosed();

private:
    void onResponse();
    void onBody(const QByteArray &chunk);
    void endStream();

    StreamConnection *m_connection = nullptr;
    IcyParser m_parser;
};

} // namespace mirelune
