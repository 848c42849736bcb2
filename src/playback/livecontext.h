#pragma once

#include "models/playerstate.h"

#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace mirelune {

class ProxyApi;

// What the live units need from the playback controller. Called on the event loop, only while the unit that
// holds the context is alive; the controller outlives its units.
class LiveContext {
public:
    virtual ~LiveContext() = default;

    // The controller's record: whether it plays, and the title it shows.
    virtual const PlayerState &playerState() const = 0;
    virtual void setStreamTitle(const QString &title) = 0;
    // The mirror vanished or froze; `reason` is "HLS playlist gone" or "HLS playlist stalled".
    virtual void recoverLive(const QString &reason) = 0;
    // Plays `url` again for the loaded station.
    virtual QCoro::Task<> reopenLive(QString url) = 0;
};

// The account as a stream URL needs it, read at the moment of asking.
struct StreamCredentials {
    // Held now; none when signed out.
    std::optional<QString> accessToken;
    std::optional<QDateTime> tokenExpiry;
    // Signed in with the identity provider now.
    bool signedIn = false;
};

// What the live units need from the account. Read afresh on every call: the client is rebuilt for every token.
class LiveAccount {
public:
    virtual ~LiveAccount() = default;

    virtual StreamCredentials credentials() const = 0;
    // Asks for a new access token; gives the token held afterwards, which may be none.
    virtual QCoro::Task<std::optional<QString>> renewAccessToken() const = 0;
    // The client of the mirror and relay calls, built for the token held now.
    virtual std::shared_ptr<ProxyApi> proxyApi() const = 0;
};

// A token fresh enough to go into a stream URL: the one held when it is good for another minute at `now`, else a
// renewed one. The account is only used before the task first waits.
QCoro::Task<std::optional<QString>> freshStreamToken(const LiveAccount &account, QDateTime now);

} // namespace mirelune
