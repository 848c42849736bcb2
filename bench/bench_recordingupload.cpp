// Upload of a large recording to a loopback sink: throughput and the process's peak resident memory before and
// after, which shows whether the file is streamed or held whole. Traffic stays on 127.0.0.1.
//
//   build/bench/bench_recordingupload [megabytes, default 256] [BASE_URL ACCESS_TOKEN]
//
// With a base URL (a mirelune-server on loopback) and a token the file is a WAV recording sent to that server,
// which checks and stores it; bench_server_recordings runs it that way.
#include "net/httpclientplain.h"
#include "services/recordingsapi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QUuid>
#include <QtEndian>

#include <cstdio>

using namespace mirelune;

namespace {

// Fills a temporary file, sends it through RecordingsApi and prints the time, the rate and the
// peak memory. The upload coroutine and, when no server is given, the Sink that receives the data
// share one thread and one event loop, so the sink's own buffers count towards the measured memory
// too. The coroutine reports through the ok flag, which decides the printed result and the exit
// code. The peak is a high-water mark that does not fall by itself, so only growth over the
// reading taken before the upload says something about it.
qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    // Reached where the file has no such line; -1 also stands for a status file that cannot be
    // opened, as on systems without /proc.
    return -1;
}

// Reads a request, throws the body away and answers with a stored recording.
class Sink final : public QObject {
public:
    Sink()
    {
        // No port is given, so the system picks a free one, and baseUrl reads it back.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            QTcpSocket *socket = m_server.nextPendingConnection();
            // Each connection has its own counters. The handler below holds them by value, so they
            // live as long as it stays connected. An expected length of -1 means that the head is
            // not complete yet.
            auto head = std::make_shared<QByteArray>();
            auto expected = std::make_shared<qint64>(-1);
            auto received = std::make_shared<qint64>(0);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head, expected, received]() {
                QByteArray data = socket->readAll();
                if (*expected < 0) {
                    *head += data;
                    // The head may arrive in several reads, so it is collected until the blank
                    // line shows up.
                    const qsizetype end = head->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    for (const QByteArray &line : head->left(end).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            *expected = line.mid(15).trimmed().toLongLong();
                    *received = head->size() - end - 4;
                    // Body bytes that came with the head are already counted: a blank line at 296
                    // in a first read of 1000 bytes leaves 1000 - 296 - 4 = 700. Later reads are
                    // only counted, so the sink never holds the whole body.
                    head->clear();
                } else {
                    *received += data.size();
                }
                if (*expected >= 0 && *received >= *expected) {
                    const QByteArray body = R"({"id":"bench","startedAt":"2025-01-01T00:00:00Z"})";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the pending answer has been written out.
                    socket->disconnectFromHost();
                }
            });
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

// The api and the flag are borrowed and must outlive the coroutine; main keeps both on its stack
// until the loop ends. The file is shared, so the coroutine holds its own reference. On an
// AppError the flag stays as the caller set it.
QCoro::Task<> upload(const RecordingsApi &api, std::shared_ptr<QFile> file, qint64 size, bool *ok)
{
    Recording recording;
    recording.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    recording.startedAt = QDateTime::currentDateTimeUtc();
    recording.fileSize = size;
    try {
        QCoro::Task<Recording> sending = api.uploadStream(recording, file, size, QStringLiteral("bench.bin"));
        co_await std::move(sending);
        *ok = true;
    } catch (const AppError &error) {
        std::fprintf(stderr, "upload failed: %s\n", error.what());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    QTemporaryFile temp;
    if (!temp.open())
        return 1;
    // Both the address and the token are needed; with an address alone the sink is used.
    const bool toServer = argc > 3;
    const QByteArray block(1024 * 1024, 'x');
    if (toServer) {
        // A WAV head (16-bit stereo at 44.1 kHz): the server takes only what ffprobe reads as audio.
        const quint32 data = static_cast<quint32>(megabytes * block.size() - 44);
        // The explicit length is required because the literal contains zero bytes. The dots hold
        // the places of the fields written next.
        QByteArray head("RIFF....WAVEfmt \x10\0\0\0\1\0\2\0....\x10\xb1\2\0\4\0\x10\0data....", 44);
        // The RIFF size leaves out its own first 8 bytes: for 256 MiB, data is 268435412 and this
        // field 268435448. Both fit in 32 bits up to 4096 MiB.
        qToLittleEndian<quint32>(data + 36, head.data() + 4);
        qToLittleEndian<quint32>(44100, head.data() + 24);
        qToLittleEndian<quint32>(data, head.data() + 40);
        temp.write(head);
        // Shortened by the head's 44 bytes, so the file is exactly the requested size.
        temp.write(block.left(block.size() - 44));
        for (qint64 i = 1; i < megabytes; ++i)
            temp.write(block);
    } else {
        for (qint64 i = 0; i < megabytes; ++i)
            temp.write(block);
    }
    // The upload reads through a second handle, which sees only what has left this one's buffer.
    temp.flush();
    const qint64 size = temp.size();

    Sink sink;
    const QString base = toServer ? QString::fromLocal8Bit(argv[2]) : sink.baseUrl();
    const QString token = toServer ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("token");
    // The host is compared as text and not resolved, so "localhost" is refused too.
    if (!QUrl(base).host().startsWith(QStringLiteral("127.")))
        return 2; // loopback only
    RecordingsApi api(base, std::make_shared<PlainHttpClient>(), token);
    // A new handle starts at the beginning, while temp stands at its end. temp has to stay alive,
    // as its destructor removes the file.
    auto file = std::make_shared<QFile>(temp.fileName());
    file->open(QIODevice::ReadOnly);
    const qint64 before = peakResidentKb();
    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    QEventLoop loop;
    // The continuation ends the loop after a success and after a caught AppError alike. The sink
    // also needs this loop running to receive anything.
    auto task = upload(api, file, size, &ok).then([&loop]() { loop.quit(); });
    loop.exec();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("upload of %lld MiB: %s in %.2f s (%.0f MiB/s); peak RSS before %lld KiB, after %lld KiB\n",
                static_cast<long long>(megabytes), ok ? "stored" : "FAILED", seconds,
                static_cast<double>(megabytes) / seconds, static_cast<long long>(before),
                static_cast<long long>(peakResidentKb()));
    return ok ? 0 : 1;
}
