#pragma once

#include "models/radiostation.h"
#include "playback/livetransport.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace mirelune {

class Clock;
class HttpClient;
class LiveAccount;
class LiveContext;
class SkipLists;

// Works out what plays for a live station: its own stream when signed out (or when it is a file on this
// device), otherwise the server's HLS mirror, started with a fresh token, falling back to the station's own
// stream or the server's relay. Holds the server sessions of the station it resolved.
class LiveSourceResolver {
public:
    // `player`, `account` and `skips` outlive the resolver; `plainClient` carries the requests without
    // credentials.
    LiveSourceResolver(std::shared_ptr<Clock> clock, std::shared_ptr<HttpClient> plainClient, LiveContext &player,
                       const LiveAccount &account, const SkipLists &skips);
    ~LiveSourceResolver();
    LiveSourceResolver(const LiveSourceResolver &) = delete;
    LiveSourceResolver &operator=(const LiveSourceResolver &) = delete;

    LiveTransportKind transportFor(const QString &url) const;
    // A token fresh enough for a stream URL, renewed when it expires within a minute.
    QCoro::Task<std::optional<QString>> freshStreamToken();
    // Forgets the sessions of the previous station, then gives the address to play for `station`. None when a
    // later resolve() or forget() overtook this one, or the resolver went away; nothing was started then.
    // Throws only when the relay cannot be built.
    QCoro::Task<std::optional<QString>> resolve(RadioStation station);
    // Forgets the relay and mirror sessions and the title reader, overtaking a resolve() under way.
    void forget();
    // After a failed start: the relay session and the title reader go; a mirror stays until the next start.
    void startFailed();
    // A station has started: the server warms up its neighbours, and, for an output that cannot report them,
    // its titles are read here.
    void started(const RadioStation &station, bool outputReportsTitles);

    const LiveTransport &transport() const { return *m_transport; }

private:
    std::shared_ptr<Clock> m_clock;
    const LiveAccount &m_account;
    std::unique_ptr<LiveTransport> m_transport;
    quint64 m_round = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mirelune
