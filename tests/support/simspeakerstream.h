#pragma once

// What a simulated speaker plays: it really opens the URI it was given and reads it at the stream's pace, measured
// on the speaker's clock, so a test learns whether the address it handed over is reachable and plays. Only
// loopback hosts are ever contacted; any other address fails at once.
//
// A plain stream is read at its bitrate (the "icy-br" header, else the first MPEG audio frame header, else
// 128 kbit/s); the position is the audio read so far. A length gives the duration, no length means a live stream.
// An HLS playlist ("hls-radio://" + the playlist's address) is read segment by segment, at most two target
// durations ahead of the position, reloaded while it is live.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include "core/clock.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace mirelune {

class SimStreamPlayer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SimStreamPlayer)
public:
    static constexpr int kDefaultBitrate = 128000;

    SimStreamPlayer(std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~SimStreamPlayer() override;

    // The address to fetch for a URI a speaker was given, none for a scheme it cannot play.
    static std::optional<QUrl> streamUrl(const QString &uri, bool *hls = nullptr);

    // Opens the URI, starting `fromSeconds` into it; emits started() once audio flows, failed() when it cannot.
    void open(const QString &uri, double fromSeconds = 0);
    // Whether position advances; reading stops with it (the peer then sees the socket fill up).
    void setRunning(bool running);
    void close();

    bool isOpen() const { return m_open; }
    double positionSeconds() const { return m_positionMs / 1000.0; }
    // None for a live stream.
    std::optional<double> durationSeconds() const
    {
        return m_durationMs ? std::optional<double>(*m_durationMs / 1000.0) : std::nullopt;
    }
    qint64 bytesRead() const { return m_bytesRead; }
    int bitrate() const { return m_bitrate; }
    // The address that answered, after the scheme was mapped (the playlist for HLS).
    const QUrl &url() const { return m_url; }
    const QString &error() const { return m_error; }

Q_SIGNALS:
    void started();
    void failed(const QString &error);
    void ended();
    void progressed();

private:
    struct Segment {
        QUrl url;
        qint64 durationMs = 0;
    };
    void tick(qint64 ms);
    void drain();
    void fail(const QString &error);
    void startPlain();
    void onPlainHeaders();
    void detectBitrate();
    void loadPlaylist();
    void onPlaylist(QNetworkReply *reply);
    void fetchNextSegment();
    void hlsAdvance();
    void checkHlsEnd();

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    TimerHandle m_ticker;
    qint64 m_lastTickMs = 0;
    bool m_open = false;
    bool m_running = false;
    bool m_started = false;
    bool m_hls = false;
    QUrl m_url;
    QString m_uri;
    QString m_error;
    // Times in milliseconds, so that whole seconds stay whole.
    qint64 m_startMs = 0;
    qint64 m_positionMs = 0;
    std::optional<qint64> m_durationMs;
    qint64 m_bytesRead = 0;
    int m_bitrate = kDefaultBitrate;
    bool m_bitrateKnown = false;
    // Playing time the clock has allowed since the start; what arrived is played up to it.
    qint64 m_allowanceMs = 0;
    qint64 m_skipBytes = 0;
    QPointer<QNetworkReply> m_reply;
    bool m_replyFinished = false;
    // HLS
    QList<Segment> m_queue;
    QList<QUrl> m_seen;
    qint64 m_fetchedMs = 0;
    qint64 m_bufferedMs = 0;
    qint64 m_skipMs = 0;
    qint64 m_targetMs = 6000;
    bool m_endList = false;
    bool m_segmentInFlight = false;
    bool m_playlistInFlight = false;
    qint64 m_lastReloadMs = 0;
    qint64 m_totalMs = 0;
};

} // namespace mirelune
