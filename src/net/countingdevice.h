#pragma once

#include <QIODevice>

#include <functional>
#include <memory>

namespace mirelune {

// Reads another device up to a given length and reports how far it has been read, so an upload can show its
// progress while the HTTP stack pulls the body chunk by chunk. A re-read after a seek back (a resent request)
// does not count twice: the count is the furthest position handed out.
class CountingDevice final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CountingDevice)
public:
    using Progress = std::function<void(qint64 sent)>;

    // `inner` must be open for reading; `length` is what the part announces.
    CountingDevice(std::shared_ptr<QIODevice> inner, qint64 length, Progress onProgress, QObject *parent = nullptr);

    bool isSequential() const override;
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    qint64 sent() const { return m_sent; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::shared_ptr<QIODevice> m_inner;
    qint64 m_length;
    qint64 m_sent = 0;
    qint64 m_start = 0;
    qint64 m_position = 0;
    Progress m_onProgress;
};

} // namespace mirelune
