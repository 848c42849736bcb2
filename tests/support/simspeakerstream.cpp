/*
 * Fetches a speaker URI over HTTP and consumes it at the pace of an injected clock. open() resets
 * the state, starts a 100 ms ticker and sends the first request; tick() then adds elapsed time to
 * m_allowanceMs, which drain() turns into bytes for a plain stream and hlsAdvance() into
 * milliseconds for HLS. Requests are asynchronous and share m_reply, so a finished callback whose
 * reply is no longer m_reply drops its result. Because open() closes first and closing stops
 * playback, setRunning(true) has to follow open().
 */
#include "support/simspeakerstream.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cmath>

namespace mirelune {

namespace {

using namespace std::chrono_literals;

// Bounds what a plain reply buffers, so an unread stream holds the peer back. It must stay above
// the 4096 bytes detectBitrate() waits for.
constexpr qint64 kReadBuffer = 64 * 1024;

bool isLoopbackHost(const QString &host)
{
    // QHostAddress parses literal addresses without a lookup, so "localhost" needs its own test;
    // other names give a null address and count as non-loopback.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The bitrate of the first MPEG audio Layer III frame header in `bytes`, 0 when there is none.
int mpegBitrate(const QByteArray &bytes)
{
    static constexpr int kMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    // A header has four bytes, hence the i + 3 bound. FF FB 90 gives version 3, layer 1 and index
    // 9, so kMpeg1[9] = 128 and the result is 128000 bit/s.
    for (qsizetype i = 0; i + 3 < bytes.size(); ++i) {
        const auto b0 = static_cast<quint8>(bytes[i]);
        const auto b1 = static_cast<quint8>(bytes[i + 1]);
        const auto b2 = static_cast<quint8>(bytes[i + 2]);
        if (b0 != 0xFF || (b1 & 0xE0) != 0xE0)
            continue;
        const int version = (b1 >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int layer = (b1 >> 1) & 3;   // 1: Layer III
        const int index = b2 >> 4;
        // Version 1 is reserved, and indexes 0 and 15 name no fixed bitrate, so such a match is
        // treated as chance bytes and the scan goes on.
        if (version == 1 || layer != 1 || index == 0 || index == 15)
            continue;
        return (version == 3 ? kMpeg1[index] : kMpeg2[index]) * 1000;
    }
    return 0;
}

} // namespace

SimStreamPlayer::SimStreamPlayer(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_manager(std::make_unique<QNetworkAccessManager>())
{
    // Keeps a proxy configured for the application or system from standing between the player and
    // a local server.
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

SimStreamPlayer::~SimStreamPlayer()
{
    close();
}

std::optional<QUrl> SimStreamPlayer::streamUrl(const QString &uri, bool *hls)
{
    if (hls)
        *hls = false;
    QString http;
    if (uri.startsWith(u"http://") || uri.startsWith(u"https://")) {
        http = uri;
    } else if (uri.startsWith(u"x-rincon-mp3radio://") || uri.startsWith(u"aac://")) {
        http = QStringLiteral("http://") + uri.mid(uri.indexOf(u"://") + 3);
    } else if (uri.startsWith(u"hls-radio://")) {
        const QString rest = uri.mid(12);
        http = rest.startsWith(u"http://") || rest.startsWith(u"https://") ? rest : QStringLiteral("http://") + rest;
        if (hls)
            *hls = true;
    } else {
        return std::nullopt;
    }
    const QUrl url(http);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

void SimStreamPlayer::open(const QString &uri, double fromSeconds)
{
    close();
    if (uri != m_uri) {
        // A seek reopens the same stream and keeps what was learnt about it.
        m_uri = uri;
        // The bitrate converts a start time into a byte offset, so one learnt from another stream
        // would send a seek to the wrong place.
        m_bitrate = kDefaultBitrate;
        m_bitrateKnown = false;
    }
    m_open = true;
    m_started = false;
    m_error.clear();
    m_startMs = std::llround(fromSeconds * 1000);
    m_positionMs = m_startMs;
    m_durationMs.reset();
    m_bytesRead = 0;
    m_lastTickMs = m_clock->nowMs();
    m_ticker = m_clock->repeating(100ms, [this]() {
        const qint64 now = m_clock->nowMs();
        const qint64 elapsed = now - m_lastTickMs;
        m_lastTickMs = now;
        tick(elapsed);
    });
    const auto url = streamUrl(uri, &m_hls);
    // The ticker is already running here; fail() cancels it through close().
    if (!url) {
        fail(QStringLiteral("cannot play %1").arg(uri));
        return;
    }
    m_url = *url;
    if (!isLoopbackHost(m_url.host())) {
        // A simulated speaker never leaves the machine.
        fail(QStringLiteral("refusing non-loopback host %1").arg(m_url.host()));
        return;
    }
    if (m_hls) {
        m_queue.clear();
        m_seen.clear();
        m_bufferedMs = 0;
        m_fetchedMs = 0;
        m_allowanceMs = 0;
        m_totalMs = 0;
        m_skipMs = m_startMs;
        m_endList = false;
        loadPlaylist();
    } else {
        startPlain();
    }
}

void SimStreamPlayer::setRunning(bool running)
{
    // Restarts the interval, so time spent paused is not credited. Resuming 60 ms after a tick
    // makes the next tick count 40 ms.
    m_lastTickMs = m_clock->nowMs();
    m_running = running;
    if (running)
        drain();
}

void SimStreamPlayer::close()
{
    m_ticker.cancel();
    m_open = false;
    m_running = false;
    m_segmentInFlight = false;
    m_playlistInFlight = false;
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        // abort() emits finished() synchronously, so the reply is detached and disconnected first;
        // otherwise its callback would run in the middle of closing.
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void SimStreamPlayer::fail(const QString &error)
{
    // The error is readable and isOpen() is false at once, although the signal arrives from the
    // event loop.
    m_error = error;
    close();
    // Later, so that the speaker finishes the action that started playback first.
    QMetaObject::invokeMethod(
        this, [this, error]() { Q_EMIT failed(error); }, Qt::QueuedConnection);
}

void SimStreamPlayer::tick(qint64 ms)
{
    // Allowance grows only while running and after the start, so waiting for the first answer does
    // not turn into a burst of reading.
    if (!m_running || !m_started)
        return;
    m_allowanceMs += ms;
    if (m_hls) {
        hlsAdvance();
        fetchNextSegment();
        // hlsAdvance() emits progressed(), and a handler may have closed the player.
        if (!m_open)
            return;
        // Polls a live playlist at half the target duration: with 6000 ms, no sooner than 3000 ms
        // after the last load.
        const bool due = m_clock->nowMs() - m_lastReloadMs >= m_targetMs / 2;
        if (m_queue.isEmpty() && !m_endList && !m_playlistInFlight && !m_segmentInFlight && due)
            loadPlaylist();
        checkHlsEnd();
        return;
    }
    drain();
}

// ---- plain streams ----

void SimStreamPlayer::startPlain()
{
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Setting this header by hand turns off Qt's automatic decompression, so the bytes counted are
    // those of the audio itself.
    request.setRawHeader("Accept-Encoding", "identity");
    m_allowanceMs = 0;
    m_skipBytes = 0;
    m_replyFinished = false;
    // Milliseconds times bits per second over 8000 gives bytes: 10000 ms at 128000 bit/s is offset
    // 160000.
    const qint64 offset = m_startMs * m_bitrate / 8000;
    if (offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
    QNetworkReply *reply = m_manager->get(request);
    reply->setReadBufferSize(kReadBuffer);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &SimStreamPlayer::onPlainHeaders);
    connect(reply, &QNetworkReply::readyRead, this, &SimStreamPlayer::drain);
    connect(reply, &QNetworkReply::finished, this, [this, reply]() {
        if (reply != m_reply)
            return;
        m_replyFinished = true;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Finishing before onPlainHeaders() accepted a status means an HTTP error or, with status
        // 0, a network error.
        if (!m_started) {
            fail(status ? QStringLiteral("HTTP %1").arg(status) : reply->errorString());
            return;
        }
        drain();
    });
}

void SimStreamPlayer::onPlainHeaders()
{
    QNetworkReply *reply = m_reply;
    if (!reply || m_started)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200 && status != 206)
        return; // finished() reports it
    // Recovers the offset from the request: "bytes=160000-" loses its first six characters and the
    // trailing dash.
    const qint64 requested =
        reply->request().hasRawHeader("Range") ? reply->request().rawHeader("Range").mid(6).chopped(1).toLongLong() : 0;
    if (status == 200 && requested > 0) {
        // The server ignored the range: read up to the position without pacing.
        m_skipBytes = requested;
    }
    bool ok = false;
    const int icyBitrate = reply->rawHeader("icy-br").split(',').value(0).trimmed().toInt(&ok);
    if (ok && icyBitrate > 0) {
        m_bitrate = icyBitrate * 1000;
        m_bitrateKnown = true;
    }
    m_started = true;
    Q_EMIT started();
}

void SimStreamPlayer::detectBitrate()
{
    if (m_bitrateKnown || !m_reply)
        return;
    // Waits for 4096 bytes, or for the end of a shorter stream, before looking for a frame.
    if (m_reply->bytesAvailable() < 4096 && !m_replyFinished && m_reply->bytesAvailable() < kReadBuffer)
        return;
    // Peeking leaves the bytes in the reply, so they still count as audio when drain() reads them.
    const QByteArray head = m_reply->peek(4096);
    if (const int found = mpegBitrate(head))
        m_bitrate = found;
    // Set even when no frame was found: the current bitrate then stands, and drain() is no longer
    // held up.
    m_bitrateKnown = true;
}

void SimStreamPlayer::drain()
{
    QNetworkReply *reply = m_reply;
    if (!reply || !m_started || m_hls)
        return;
    // Skipped bytes stay out of m_bytesRead, since m_startMs already accounts for them in the
    // position.
    while (m_skipBytes > 0 && reply->bytesAvailable() > 0) {
        const QByteArray skipped = reply->read(std::min(m_skipBytes, reply->bytesAvailable()));
        m_skipBytes -= skipped.size();
    }
    if (m_skipBytes > 0)
        return;
    detectBitrate();
    if (!m_bitrateKnown)
        return;
    if (!m_durationMs) {
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 206 length covers only the rest, so the start is added: 320000 bytes at 128000 bit/s
        // from 10000 ms gives 30000 ms. Without a length the duration stays unset.
        if (length > 0)
            m_durationMs = (status == 206 ? m_startMs : 0) + length * 8000 / m_bitrate;
    }
    if (m_running) {
        // The allowance is a running total, so what was already read is subtracted. At 128000
        // bit/s, 100 ms allows 1600 bytes, and a late peer is caught up with afterwards.
        const qint64 allowed = m_allowanceMs * m_bitrate / 8000;
        const qint64 want = std::min(allowed - m_bytesRead, reply->bytesAvailable());
        if (want > 0) {
            const QByteArray bytes = reply->read(want);
            m_bytesRead += bytes.size();
            m_positionMs = m_startMs + m_bytesRead * 8000 / m_bitrate;
            Q_EMIT progressed();
        }
    }
    if (m_replyFinished && reply->bytesAvailable() == 0) {
        // Closing before the signal lets a handler open the next stream without having it torn
        // down here.
        close();
        Q_EMIT ended();
    }
}

// ---- HLS ----

void SimStreamPlayer::loadPlaylist()
{
    m_playlistInFlight = true;
    m_lastReloadMs = m_clock->nowMs();
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_manager->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply]() {
        reply->deleteLater();
        if (reply != m_reply)
            return;
        m_reply = nullptr;
        m_playlistInFlight = false;
        onPlaylist(reply);
    });
}

void SimStreamPlayer::onPlaylist(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        if (!m_started)
            fail(status ? QStringLiteral("HTTP %1").arg(status) : reply->errorString());
        return;
    }
    // The address after redirects, against which relative entries are resolved.
    const QUrl base = reply->url();
    const QList<QByteArray> lines = reply->readAll().split('\n');
    qint64 pendingMs = -1;
    bool variantNext = false;
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith("#EXT-X-STREAM-INF")) {
            variantNext = true;
        } else if (line.startsWith("#EXT-X-TARGETDURATION:")) {
            m_targetMs = std::max<qint64>(1000, std::llround(line.mid(22).toDouble() * 1000));
        } else if (line.startsWith("#EXTINF:")) {
            // "#EXTINF:9.009,title" gives 9009 ms for the next address line; -1 means no duration
            // is pending.
            pendingMs = std::llround(line.mid(8).split(',').value(0).trimmed().toDouble() * 1000);
        } else if (line.startsWith("#EXT-X-ENDLIST")) {
            m_endList = true;
        } else if (!line.startsWith('#')) {
            const QUrl url = base.resolved(QUrl(QString::fromUtf8(line)));
            if (variantNext) {
                // A master playlist: play its first variant.
                m_url = url;
                loadPlaylist();
                return;
            }
            // A live playlist repeats earlier segments on reload, so m_seen keeps them from being
            // queued twice.
            if (pendingMs >= 0 && !m_seen.contains(url)) {
                m_seen.append(url);
                m_totalMs += pendingMs;
                if (m_skipMs >= pendingMs)
                    m_skipMs -= pendingMs;
                else
                    m_queue.append({url, pendingMs});
            }
            pendingMs = -1;
        }
    }
    if (m_endList)
        m_durationMs = m_totalMs;
    if (m_queue.isEmpty() && m_endList && !m_started) {
        fail(QStringLiteral("empty playlist"));
        return;
    }
    fetchNextSegment();
}

void SimStreamPlayer::fetchNextSegment()
{
    // Playlist and segment requests share m_reply, so one must finish before another starts.
    // Fetching pauses at two target durations, 12000 ms for a target of 6000.
    if (m_segmentInFlight || m_playlistInFlight || m_queue.isEmpty() || m_bufferedMs >= 2 * m_targetMs)
        return;
    const Segment segment = m_queue.takeFirst();
    m_segmentInFlight = true;
    QNetworkReply *reply = m_manager->get(QNetworkRequest(segment.url));
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, segment]() {
        reply->deleteLater();
        if (reply != m_reply)
            return;
        m_reply = nullptr;
        m_segmentInFlight = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) {
            fail(QStringLiteral("segment %1: HTTP %2").arg(segment.url.toString()).arg(status));
            return;
        }
        m_bytesRead += reply->readAll().size();
        m_fetchedMs += segment.durationMs;
        if (!m_started) {
            m_started = true;
            Q_EMIT started();
        }
        hlsAdvance();
        fetchNextSegment();
    });
}

// Plays what the clock allows of what has arrived; a stall is made up once the next segment is in.
void SimStreamPlayer::hlsAdvance()
{
    // With 12000 ms allowed but 10000 fetched, playback stalls at 10000; another 10000 ms segment
    // moves it to 12000 and leaves 8000 buffered.
    const qint64 played = std::min(m_allowanceMs, m_fetchedMs);
    m_bufferedMs = m_fetchedMs - played;
    if (m_startMs + played != m_positionMs) {
        m_positionMs = m_startMs + played;
        Q_EMIT progressed();
    }
}

void SimStreamPlayer::checkHlsEnd()
{
    // Called from tick(), so the end is reported while running, once the last fetched segment has
    // been played out.
    if (m_endList && m_queue.isEmpty() && !m_segmentInFlight && m_bufferedMs <= 0) {
        close();
        Q_EMIT ended();
    }
}

} // namespace mirelune
