#pragma once

#include "core/completion.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace mirelune {

class StreamConnection;

// The body of a recording's audio as it arrives, with what the response said about it. Bytes that arrive before
// anyone reads are kept until `read` takes them.
class RecordingDownload final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingDownload)
public:
    explicit RecordingDownload(QObject *parent = nullptr);
    ~RecordingDownload() override;

    // From the "filename" parameter of the response's Content-Disposition, if any.
    std::optional<QString> filename() const { return m_filename; }
    // The response's Content-Length, if any.
    std::optional<qint64> length() const { return m_length; }
    int statusCode() const;
    // Takes the bytes received so far.
    QByteArray read() { return std::exchange(m_buffer, QByteArray()); }
    bool isFinished() const { return m_finished; }
    std::optional<QString> error() const { return m_error; }
    // Abandons the transfer; nothing is signalled afterwards.
    void close();

    // Internal steps of RecordingsApi::openDownload.
    void start(const QUrl &url, const QList<std::pair<QByteArray, QByteArray>> &headers);
    CompletionSignal *head() { return &m_head; }

    // The text between the quotes of the filename parameter; none without one.
    static std::optional<QString> filenameOf(const QByteArray &contentDisposition);

Q_SIGNALS:
    void dataAvailable();
    void finished();
    void failed(const QString &error);

private:
    StreamConnection *m_connection;
    CompletionSignal m_head;
    QByteArray m_buffer;
    std::optional<QString> m_filename;
    std::optional<qint64> m_length;
    std::optional<QString> m_error;
    bool m_finished = false;
};

} // namespace mirelune
