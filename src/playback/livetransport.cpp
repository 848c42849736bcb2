/*
 * Keeps the server session of one live station going with timers and small coroutines. For a
 * mirror, startHls() runs a keepalive, a watch for new playlist segments and, when the result has
 * an address for it, a poll for titles. For a relay, openRelay() runs a keepalive and a one-shot
 * timer that reopens the stream with a fresh token. A coroutine that needs members after a wait
 * first tests m_alive, and where a newer session may have begun also a generation or the stored
 * URL. Titles and recovery requests go to the player context.
 */
#include "playback/livetransport.h"

#include "core/json.h"
#include "net/httpclient.h"
#include "playback/livecontext.h"
#include "playback/skiplists.h"
#include "services/icymetadatareader.h"
#include "services/proxyapi.h"

#include <QSet>
#include <QUrl>
#include <QUuid>

namespace mirelune {

namespace {

// Runs a call whose outcome nobody waits for; its failure is dropped on purpose.
QCoro::Task<> ignoringFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Keeps the client alive until the request has ended, since nobody awaits it.
QCoro::Task<> prefetchQuietly(std::shared_ptr<ProxyApi> api, std::optional<QString> token, QStringList urls)
{
    QCoro::Task<> prefetch = api->hlsPrefetch(std::move(token), std::move(urls));
    QCoro::Task<> quietly = ignoringFailure(std::move(prefetch));
    co_await std::move(quietly);
}

} // namespace

LiveTransport::LiveTransport(std::shared_ptr<Clock> clock, std::shared_ptr<HttpClient> plainClient, LiveContext &player,
                             const LiveAccount &account, const SkipLists &skips)
    : m_clock(std::move(clock)), m_plain(std::move(plainClient)), m_player(player), m_account(account), m_skips(skips)
{}

LiveTransport::~LiveTransport()
{
    // Expired first, so that timer callbacks and coroutines resumed later find the object gone.
    m_alive.reset();
    stopStationTitles();
}

LiveTransportKind LiveTransport::choose(bool signedIn)
{
    return signedIn ? LiveTransportKind::hls : LiveTransportKind::direct;
}

QString LiveTransport::fallbackUrl(const QString &stationUrl, const std::optional<QString> &token)
{
    // Only a station address that is not https, with a token at hand, goes through the relay. That
    // branch also replaces the relay session and starts its timers, so this is more than a lookup.
    if (QUrl(stationUrl).scheme().toLower() == QLatin1String("https") || !token)
        return stationUrl;
    return openRelay(*token, stationUrl);
}

std::optional<QByteArray> LiveTransport::newestSegmentLine(const QByteArray &playlist)
{
    // A media playlist lists its segments oldest first, and lines starting with # are tags or
    // comments, so the last other line is the newest segment. Trimming also removes the carriage
    // return of CRLF endings. With "#EXTINF:4", "a.ts", "#EXTINF:4", "b.ts" the result is "b.ts";
    // a playlist without segments gives none, which checkPlaylist() counts as a miss.
    std::optional<QByteArray> newest;
    for (const QByteArray &raw : playlist.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            newest = line;
    }
    return newest;
}

QStringList LiveTransport::neighbourUrls(const QList<RadioStation> &list, int index)
{
    const int length = static_cast<int>(list.size());
    if (length <= 1 || index < 0 || index >= length)
        return {};
    QStringList out;
    for (const int step : {+1, -1}) {
        // The remainder keeps the sign in C++, hence the second addition: with 5 stations at index
        // 0, the step back gives -1, then 4, the last station. With 2 stations both steps reach
        // the same one, and it is listed once.
        const QString url = list.at(((index + step) % length + length) % length).playUrl();
        if (!url.isEmpty() && !out.contains(url))
            out.append(url);
    }
    return out;
}

void LiveTransport::startHls(const HlsStartResult &result)
{
    // The key and the address are what the ticks work on; a tick that finds its value empty does
    // nothing.
    m_hlsKey = result.stationKey;
    m_playlistUrl = result.playlistUrl;
    startHlsKeepalive();
    startStallWatch();
    if (result.nowPlayingUrl)
        startNowPlayingPoll(*result.nowPlayingUrl);
}

void LiveTransport::stopHls()
{
    m_hlsKeepalive.cancel();
    m_hlsKey.reset();
    m_playlistUrl.reset();
    // Answers still under way are dropped too: stopping the watch moves its generation on, and
    // stopping the poll clears the URL that its answer is compared with.
    stopStallWatch();
    stopNowPlayingPoll();
}

void LiveTransport::startHlsKeepalive()
{
    const std::weak_ptr<bool> alive = m_alive;
    m_hlsKeepalive = m_clock->repeating(kHlsKeepaliveInterval, [this, alive]() {
        if (!alive.expired())
            hlsKeepaliveTick();
    });
}

QCoro::Task<> LiveTransport::hlsKeepaliveTick()
{
    const std::optional<QString> token = m_account.credentials().accessToken;
    if (!m_hlsKey || !token)
        co_return;
    const std::weak_ptr<bool> alive = m_alive;
    try {
        const std::shared_ptr<ProxyApi> api = m_account.proxyApi();
        // Copied, because stopHls() may clear the member during the wait.
        const QString key = *m_hlsKey;
        QCoro::Task<> keepalive = api->hlsKeepalive(token, key);
        co_await std::move(keepalive);
    } catch (...) {
        // The stall watch notices a mirror that really ended.
    }
    // Reached after a failed keepalive as well, so the neighbours of the current station are
    // warmed up again at each such tick.
    if (!alive.expired())
        prefetchNeighbours();
}

void LiveTransport::startStallWatch()
{
    // Stopping first makes a read of the previous watch stale. With m_lastSegment empty, the first
    // segment found counts as a change and starts the stall time afresh.
    stopStallWatch();
    m_lastSegment.reset();
    m_segmentChangedAt = m_clock->now();
    m_misses = 0;
    const std::weak_ptr<bool> alive = m_alive;
    m_stallTimer = m_clock->repeating(kStallWatchInterval, [this, alive]() {
        if (!alive.expired())
            checkPlaylist();
    });
}

void LiveTransport::stopStallWatch()
{
    m_stallTimer.cancel();
    // A read in flight sees the new number after its wait and leaves without clearing m_checking.
    // It is therefore cleared here; left set, it would block the reads of the next watch.
    ++m_stallGeneration;
    m_checking = false;
}

QCoro::Task<> LiveTransport::checkPlaylist()
{
    // One read at a time: a slow answer must not count twice.
    if (m_checking || !m_playlistUrl || m_player.playerState().status != PlayStatus::playing)
        co_return;
    m_checking = true;
    const quint64 generation = m_stallGeneration;
    const std::weak_ptr<bool> alive = m_alive;
    std::optional<QByteArray> segment;
    try {
        HttpRequest request;
        request.url = QUrl(*m_playlistUrl);
        // Ticks are skipped while a read is under way, so the timeout limits how many a hanging
        // request can cost.
        request.timeout = std::chrono::milliseconds(kStallWatchInterval);
        QCoro::Task<HttpResponse> sending = m_plain->send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        if (response.status == 200)
            segment = newestSegmentLine(response.body);
    } catch (...) {
    }
    // Must come before m_checking is cleared: after a restart the flag belongs to the newer watch,
    // which may have a read of its own running.
    if (alive.expired() || generation != m_stallGeneration)
        co_return;
    m_checking = false;
    // A status other than 200, an exception and a playlist without segments all end here. A good
    // read sets the count back to 0, so only misses in a row add up to kStallMisses.
    if (!segment) {
        if (++m_misses >= kStallMisses) {
            // The count is settled before recoverLive(), and no member is used after it, so the
            // player may stop or restart this watch from inside the call.
            m_misses = 0;
            m_player.recoverLive(QStringLiteral("HLS playlist gone"));
        }
        co_return;
    }
    m_misses = 0;
    const QDateTime now = m_clock->now();
    if (segment != m_lastSegment) {
        m_lastSegment = segment;
        m_segmentChangedAt = now;
    } else if (m_segmentChangedAt.msecsTo(now) > std::chrono::milliseconds(kStallLimit).count()) {
        // Moving the mark on gives the recovery a whole kStallLimit before an unchanged segment is
        // reported again.
        m_segmentChangedAt = now;
        m_player.recoverLive(QStringLiteral("HLS playlist stalled"));
    }
}

void LiveTransport::startNowPlayingPoll(const QString &url)
{
    // This clears m_nowPlayingUrl, so `url` must not be a reference to that member's own string.
    stopNowPlayingPoll();
    m_nowPlayingUrl = url;
    const std::weak_ptr<bool> alive = m_alive;
    m_nowPlayingTimer = m_clock->repeating(kNowPlayingInterval, [this, alive]() {
        if (!alive.expired())
            pollNowPlaying();
    });
    // The first title is asked for now and does not wait for the timer.
    pollNowPlaying();
}

void LiveTransport::stopNowPlayingPoll()
{
    m_nowPlayingTimer.cancel();
    m_nowPlayingUrl.reset();
}

QCoro::Task<> LiveTransport::pollNowPlaying()
{
    if (!m_nowPlayingUrl)
        co_return;
    const QString url = *m_nowPlayingUrl;
    const std::weak_ptr<bool> alive = m_alive;
    try {
        QUrl target(url);
        // A cache breaker replaces whatever query the URL had.
        target.setQuery(QStringLiteral("t=") + QString::number(m_clock->nowMs()));
        HttpRequest request;
        request.url = target;
        request.timeout = std::chrono::milliseconds(kNowPlayingTimeout);
        QCoro::Task<HttpResponse> sending = m_plain->send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        // If the poll was stopped or given another URL during the wait, this title may belong to a
        // station no longer playing.
        if (alive.expired() || m_nowPlayingUrl != url || response.status != 200)
            co_return;
        const QJsonObject object = json::parseObject(response.body);
        // The server has no title source for this station, so polling ends until the next
        // startHls() that brings an address. Clearing the URL also lets readStationTitles() open
        // its reader.
        if (object.value(QStringLiteral("source")).toString() == QLatin1String("none")) {
            stopNowPlayingPoll();
            co_return;
        }
        const QJsonValue title = object.value(QStringLiteral("title"));
        if (title.isString() && !title.toString().isEmpty() && title.toString() != m_player.playerState().streamTitle)
            m_player.setStreamTitle(title.toString());
    } catch (...) {
        // Titles are a nicety; the next poll tries again.
    }
}

QString LiveTransport::openRelay(const QString &token, const QString &stationUrl)
{
    m_relayedUrl = stationUrl;
    // One id serves the whole relay session: the keepalives send it, and onRelayReconnectDue()
    // puts it into each new URL.
    m_relaySid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Both timers run from here on, before the URL is built; forgetRelay() is what ends them.
    armRelayReconnect();
    startRelayKeepalive();
    return m_account.proxyApi()->relayUrl(token, stationUrl, m_relaySid);
}

void LiveTransport::startRelayKeepalive()
{
    const std::weak_ptr<bool> alive = m_alive;
    m_relayKeepalive = m_clock->repeating(kRelayKeepaliveInterval, [this, alive]() {
        if (!alive.expired())
            relayKeepaliveTick();
    });
}

QCoro::Task<> LiveTransport::relayKeepaliveTick()
{
    const std::optional<QString> token = m_account.credentials().accessToken;
    if (!m_relaySid || !token)
        co_return;
    const std::shared_ptr<ProxyApi> api = m_account.proxyApi();
    const QString sid = *m_relaySid;
    // The client and the id are held in this coroutine, and no member is used after the wait, so
    // no m_alive test is needed.
    QCoro::Task<> keepalive = api->relayKeepalive(token, sid);
    QCoro::Task<> quietly = ignoringFailure(std::move(keepalive));
    co_await std::move(quietly);
}

void LiveTransport::stopRelayKeepalive()
{
    m_relayKeepalive.cancel();
    m_relaySid.reset();
}

void LiveTransport::armRelayReconnect(std::chrono::milliseconds delay)
{
    const std::weak_ptr<bool> alive = m_alive;
    // The timer fires once, so onRelayReconnectDue() has to arm it again on each path that keeps
    // the relay. Assigning the handle puts the new timer in place of the old.
    m_relayReconnect = m_clock->singleShot(delay, [this, alive]() {
        if (!alive.expired())
            onRelayReconnectDue();
    });
}

void LiveTransport::cancelRelayReconnect()
{
    m_relayReconnect.cancel();
    stopRelayKeepalive();
}

void LiveTransport::forgetRelay()
{
    cancelRelayReconnect();
    m_relayedUrl.reset();
}

QCoro::Task<> LiveTransport::onRelayReconnectDue()
{
    // Reopening would start playback that the listener has paused or stopped. The check repeats
    // every kRelayRetry until playback runs or the relay is forgotten.
    if (m_player.playerState().status != PlayStatus::playing) {
        armRelayReconnect(kRelayRetry);
        co_return;
    }
    if (!m_relayedUrl)
        co_return;
    const QString relayed = *m_relayedUrl;
    const std::optional<QString> sid = m_relaySid;
    const std::weak_ptr<bool> alive = m_alive;
    QCoro::Task<std::optional<QString>> renewing = freshStreamToken(m_account, m_clock->now());
    const std::optional<QString> token = co_await std::move(renewing);
    // The relay may have been forgotten or replaced while the token was renewed. Going on would
    // reopen the old station and put its timer over the newer one.
    if (alive.expired() || m_relayedUrl != relayed)
        co_return;
    // A missing token is not final: the stream plays on, and the renewal is tried again after
    // kRelayRetry.
    if (!token) {
        armRelayReconnect(kRelayRetry);
        co_return;
    }
    const QString url = m_account.proxyApi()->relayUrl(*token, relayed, sid);
    QCoro::Task<> reopening = m_player.reopenLive(url);
    QCoro::Task<> quietly = ignoringFailure(std::move(reopening));
    co_await std::move(quietly);
    // Reopening waits as well, so the same test is needed again. A failed reopening was dropped
    // above and still leads to the next one being armed.
    if (alive.expired() || m_relayedUrl != relayed)
        co_return;
    armRelayReconnect();
}

void LiveTransport::prefetchNeighbours()
{
    const std::optional<QString> token = m_account.credentials().accessToken;
    if (!token)
        return;
    const QStringList urls = neighbourUrls(m_skips.stations(), m_skips.stationIndex());
    if (urls.isEmpty())
        return;
    // Nobody awaits this task. It takes its own client, token and addresses, so it can finish
    // after the transport has gone.
    prefetchQuietly(m_account.proxyApi(), token, urls);
}

void LiveTransport::readStationTitles(const QString &url)
{
    stopStationTitles();
    // The server's poll already supplies titles, so the station is not read as well. This relies
    // on startHls() having run before this call.
    if (m_nowPlayingUrl)
        return;
    m_titleReader = std::make_unique<IcyMetadataReader>();
    // The reader is also the context of the connection, so the handler, which uses `this`, goes
    // when the reader does.
    QObject::connect(m_titleReader.get(), &IcyMetadataReader::titleReceived, m_titleReader.get(),
                     [this](const QString &title) {
                         if (!title.isEmpty() && title != m_player.playerState().streamTitle)
                             m_player.setStreamTitle(title);
                     });
    m_titleReader->titleStream(QUrl(url));
}

void LiveTransport::stopStationTitles()
{
    // The member is emptied first, so a repeated call finds nothing to do. The signals are cut
    // before close(), so a title reported while closing no longer reaches the player.
    if (auto reader = std::exchange(m_titleReader, nullptr)) {
        reader->disconnect();
        reader->close();
    }
}

} // namespace mirelune
