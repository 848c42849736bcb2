#pragma once

#include "core/clock.h"
#include "models/radiostation.h"
#include "services/hlsstartresult.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace mirelune {

class HttpClient;
class IcyMetadataReader;
class LiveAccount;
class LiveContext;
class SkipLists;

// How a live station reaches the engine: its own URL, or the server's HLS mirror. The relay is only a fallback.
enum class LiveTransportKind { direct, hls };

// The sessions around a live station: on the server the HLS mirror (keepalive, stall watch, now-playing poll) and
// the relay (keepalive, renewal with a fresh token), the prefetch of the station's neighbours in `skips`, and the
// station's titles read over a connection of its own. Server sessions are never closed explicitly; they end when
// their keepalives stop.
class LiveTransport {
public:
    static constexpr std::chrono::seconds kHlsKeepaliveInterval{60};
    static constexpr std::chrono::seconds kStallWatchInterval{8};
    static constexpr std::chrono::seconds kStallLimit{38};
    static constexpr int kStallMisses = 2;
    static constexpr std::chrono::seconds kNowPlayingInterval{15};
    static constexpr std::chrono::seconds kNowPlayingTimeout{8};
    static constexpr std::chrono::seconds kRelayKeepaliveInterval{60};
    static constexpr std::chrono::seconds kRelayRenewal{3000};
    static constexpr std::chrono::seconds kRelayRetry{60};

    // `plainClient` carries the requests that go without credentials (playlist and title reads). `player`,
    // `account` and `skips` outlive the transport.
    LiveTransport(std::shared_ptr<Clock> clock, std::shared_ptr<HttpClient> plainClient, LiveContext &player,
                  const LiveAccount &account, const SkipLists &skips);
    ~LiveTransport();
    LiveTransport(const LiveTransport &) = delete;
    LiveTransport &operator=(const LiveTransport &) = delete;

    // Direct without a signed-in account, otherwise the mirror, whatever the URL's scheme.
    static LiveTransportKind choose(bool signedIn);
    // The fallback on this device: an https station or no token plays the station URL; a plain-http station with
    // a token opens a relay session and plays its URL.
    QString fallbackUrl(const QString &stationUrl, const std::optional<QString> &token);
    // The newest segment line of a playlist: the last non-empty trimmed line not starting with "#".
    static std::optional<QByteArray> newestSegmentLine(const QByteArray &playlist);
    // Play URLs (url_resolved, else url) of the entries next to `index`, without repeats or empty ones.
    static QStringList neighbourUrls(const QList<RadioStation> &list, int index);

    // A started mirror: remember it and start its keepalive, stall watch and (with a URL) now-playing poll.
    void startHls(const HlsStartResult &result);
    // Forgets the mirror and stops its timers.
    void stopHls();
    void startHlsKeepalive();
    void startStallWatch();
    void stopStallWatch();
    void startNowPlayingPoll(const QString &url);
    void stopNowPlayingPoll();
    QCoro::Task<> pollNowPlaying();

    // Opens a relay session for `stationUrl` and returns the URL to play.
    QString openRelay(const QString &token, const QString &stationUrl);
    void startRelayKeepalive();
    void stopRelayKeepalive();
    void armRelayReconnect(std::chrono::milliseconds delay = kRelayRenewal);
    // Cancels the renewal and the relay keepalive (forgetting the session id).
    void cancelRelayReconnect();
    QCoro::Task<> onRelayReconnectDue();
    // Forgets the whole relay session, relayed URL included.
    void forgetRelay();

    // Asks the server to warm up the neighbours (not awaited, failures ignored).
    void prefetchNeighbours();

    // Reads the titles of the station at `url` itself, for an output that cannot report them; not while the
    // mirror's now-playing poll brings them.
    void readStationTitles(const QString &url);
    void stopStationTitles();
    bool readingStationTitles() const { return m_titleReader != nullptr; }

    const std::optional<QString> &hlsKey() const { return m_hlsKey; }
    const std::optional<QString> &playlistUrl() const { return m_playlistUrl; }
    const std::optional<QString> &nowPlayingUrl() const { return m_nowPlayingUrl; }
    const std::optional<QString> &relayedUrl() const { return m_relayedUrl; }
    const std::optional<QString> &relaySessionId() const { return m_relaySid; }
    // A playlist read of the stall watch is on its way.
    bool playlistReadPending() const { return m_checking; }

private:
    QCoro::Task<> hlsKeepaliveTick();
    QCoro::Task<> checkPlaylist();
    QCoro::Task<> relayKeepaliveTick();

    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<HttpClient> m_plain;
    LiveContext &m_player;
    const LiveAccount &m_account;
    const SkipLists &m_skips;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::optional<QString> m_hlsKey;
    std::optional<QString> m_playlistUrl;
    TimerHandle m_hlsKeepalive;

    TimerHandle m_stallTimer;
    std::optional<QByteArray> m_lastSegment;
    QDateTime m_segmentChangedAt;
    int m_misses = 0;
    bool m_checking = false;
    quint64 m_stallGeneration = 0;

    std::optional<QString> m_nowPlayingUrl;
    TimerHandle m_nowPlayingTimer;

    std::optional<QString> m_relayedUrl;
    std::optional<QString> m_relaySid;
    TimerHandle m_relayKeepalive;
    TimerHandle m_relayReconnect;

    std::unique_ptr<IcyMetadataReader> m_titleReader;
};

} // namespace mirelune
