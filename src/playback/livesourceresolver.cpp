/*
 * Chooses the address to play for a station and drives the transport that keeps its server session
 * going. resolve() forgets the previous session, then asks for a token, then for the mirror, and
 * ends at the transport's fallback address. Each forget() raises m_round, and resolve() compares
 * its own copy after every wait, so an overtaken call returns nothing and leaves the transport
 * alone. started() and startFailed() tell the resolver how playback went.
 */
#include "playback/livesourceresolver.h"

#include "core/apperror.h"
#include "core/clock.h"
#include "core/logging.h"
#include "playback/livecontext.h"
#include "services/proxyapi.h"

#include <QUrl>

namespace mirelune {

// m_clock is declared before m_transport, so the clock is copied there before the transport's
// initializer moves it away.
LiveSourceResolver::LiveSourceResolver(std::shared_ptr<Clock> clock, std::shared_ptr<HttpClient> plainClient,
                                       LiveContext &player, const LiveAccount &account, const SkipLists &skips)
    : m_clock(clock), m_account(account),
      m_transport(std::make_unique<LiveTransport>(std::move(clock), std::move(plainClient), player, account, skips))
{}

LiveSourceResolver::~LiveSourceResolver()
{
    // A resolve() still waiting holds a weak pointer to this flag. Once it has expired, the
    // coroutine returns without reading members.
    m_alive.reset();
}

LiveTransportKind LiveSourceResolver::transportFor(const QString &url) const
{
    // A file on this device is read here; the service could not reach it.
    if (QUrl(url).isLocalFile())
        return LiveTransportKind::direct;
    return LiveTransport::choose(m_account.credentials().signedIn);
}

QCoro::Task<std::optional<QString>> LiveSourceResolver::freshStreamToken()
{
    return mirelune::freshStreamToken(m_account, m_clock->now());
}

QCoro::Task<std::optional<QString>> LiveSourceResolver::resolve(RadioStation station)
{
    forget();
    const quint64 round = m_round;
    const std::weak_ptr<bool> alive = m_alive;
    // The expiry test must come first, because m_round can be read only while the resolver exists.
    const auto overtaken = [this, round, alive]() { return alive.expired() || round != m_round; };
    const QString stationUrl = station.playUrl();
    if (transportFor(stationUrl) == LiveTransportKind::direct)
        co_return stationUrl;

    QCoro::Task<std::optional<QString>> renewing = freshStreamToken();
    const std::optional<QString> token = co_await std::move(renewing);
    if (overtaken())
        co_return std::nullopt;
    // Without a token the fallback is the station's own address, since a relay URL cannot be built
    // without one.
    if (!token)
        co_return m_transport->fallbackUrl(stationUrl, token);
    // The error leaves the handler as text, so that the overtaken test below also covers a failed
    // start before the fallback opens a relay for a station no longer wanted.
    std::optional<QString> failure;
    try {
        const std::shared_ptr<ProxyApi> api = m_account.proxyApi();
        QCoro::Task<HlsStartResult> starting = api->hlsStart(token, stationUrl);
        const HlsStartResult mirror = co_await std::move(starting);
        if (overtaken())
            co_return std::nullopt;
        m_transport->startHls(mirror);
        co_return mirror.playlistUrl;
    } catch (...) {
        failure = describeException(std::current_exception()).message;
    }
    if (overtaken())
        co_return std::nullopt;
    qCWarning(lcPlayback).noquote() << QStringLiteral("HLS start failed for ") + station.name +
                                           QStringLiteral(", falling back: ") + *failure;
    co_return m_transport->fallbackUrl(stationUrl, token);
}

void LiveSourceResolver::forget()
{
    ++m_round;
    m_transport->stopStationTitles();
    m_transport->forgetRelay();
    m_transport->stopHls();
}

void LiveSourceResolver::startFailed()
{
    m_transport->stopStationTitles();
    m_transport->forgetRelay();
}

void LiveSourceResolver::started(const RadioStation &station, bool outputReportsTitles)
{
    m_transport->prefetchNeighbours();
    if (!outputReportsTitles)
        m_transport->readStationTitles(station.playUrl());
}

} // namespace mirelune
