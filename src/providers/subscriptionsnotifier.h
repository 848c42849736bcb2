#pragma once

#include "core/asyncstate.h"
#include "core/singleflight.h"
#include "core/stateowner.h"
#include "models/podcast.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace mirelune {

class Ref;
class ServiceRegistry;

// The signed-in user's podcast subscriptions as the backend keeps them. The list is never changed here: every
// change is sent, then the list is loaded again. "Signed in" means an access token is present; screens check
// its expiry before they offer anything.
class SubscriptionsNotifier final : public StateOwner<AsyncState<QList<Podcast>>> {
public:
    static inline const QString kNotSignedIn = QStringLiteral("not signed in");
    static inline const QString kSourceUser = QStringLiteral("user");
    static inline const QString kSourceIndex = QStringLiteral("index");

    explicit SubscriptionsNotifier(Ref &ref);

    // Joins a load that is running instead of starting another. Without a token the list becomes empty and no
    // request is made. A failure becomes the error state and yields none; it is not raised.
    QCoro::Task<std::optional<QList<Podcast>>> load();
    // Only a loaded list counts: false while loading and after a failed load.
    bool isSubscribed(const QString &showId) const;

    // Each sends the change and then reloads; without a token they do nothing. A failed request reaches the
    // caller and skips the reload.
    QCoro::Task<> subscribe(QString showId);
    QCoro::Task<> unsubscribe(QString showId);
    // Without a token these fail with "not signed in".
    // `source` is kSourceUser for a typed URL, kSourceIndex for a show from the discovery or trending lists.
    QCoro::Task<Podcast> addFeed(QString feedUrl, QString source = kSourceUser);
    // The backend's reply ("added", "failed").
    QCoro::Task<QJsonObject> importOpml(QString opml);

private:
    QCoro::Task<std::optional<QList<Podcast>>> _load();
    std::optional<QString> accessToken() const;

    QPointer<ServiceRegistry> m_registry;
    SingleFlight<std::optional<QList<Podcast>>> m_load;
};

} // namespace mirelune
