/*
 * Keeps a list of subscribed shows as an async state and sends changes to it through PodcastApi.
 * The four calls that change something share one path: read the token, take a life token, await
 * the request, then await load() if the notifier still lives. load() goes through m_load, and
 * _load() moves the state to loading and then to a value or an error. The constructor sends no
 * request, so the list stays empty until load() or one of the changes runs.
 */
#include "providers/subscriptionsnotifier.h"

#include "quillet/providers/authproviders.h"

#include "providers/podcastproviders.h"
#include "services/podcastapi.h"

namespace mirelune {

using Subscriptions = AsyncState<QList<Podcast>>;

// Starts as a loaded, empty list rather than as loading. The registry is held through a QPointer,
// which becomes null when the registry is destroyed.
SubscriptionsNotifier::SubscriptionsNotifier(Ref &ref)
    : StateOwner<Subscriptions>(Subscriptions::value({})), m_registry(&ref.registry())
{}

std::optional<QString> SubscriptionsNotifier::accessToken() const
{
    return storedAccessToken(m_registry);
}

bool SubscriptionsNotifier::isSubscribed(const QString &showId) const
{
    if (const QList<Podcast> *shows = state().valuePtr())
        for (const Podcast &show : *shows)
            if (show.showId == showId)
                return true;
    return false;
}

QCoro::Task<std::optional<QList<Podcast>>> SubscriptionsNotifier::load()
{
    QCoro::Task<std::optional<QList<Podcast>>> running = m_load.run([this]() { return _load(); });
    std::optional<QList<Podcast>> shows = co_await std::move(running);
    co_return shows;
}

QCoro::Task<std::optional<QList<Podcast>>> SubscriptionsNotifier::_load()
{
    const std::optional<QString> token = accessToken();
    if (!token) {
        // Signed out counts as a result, not a failure: the caller gets an empty list, while
        // nullopt is left for a failed request.
        setState(Subscriptions::value({}));
        co_return QList<Podcast>();
    }
    // Taken before the first wait, because the notifier may be destroyed while the request runs
    // and setState() would then touch a dead object. The caller still gets the list in that case.
    const LifeToken life = lifeToken();
    const std::shared_ptr<PodcastApi> api = m_registry->read(podcastApiProvider);
    setState(Subscriptions::loading());
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<Podcast>> listing = api->subscriptions(token);
        QList<Podcast> shows = co_await std::move(listing);
        if (life)
            setState(Subscriptions::value(shows));
        co_return shows;
    } catch (...) {
        failure = std::current_exception();
    }
    if (life)
        setState(Subscriptions::error(failure));
    co_return std::nullopt;
}

QCoro::Task<> SubscriptionsNotifier::subscribe(QString showId)
{
    const std::optional<QString> token = accessToken();
    if (!token)
        co_return;
    const LifeToken life = lifeToken();
    const std::shared_ptr<PodcastApi> api = m_registry->read(podcastApiProvider);
    QCoro::Task<> subscribing = api->subscribe(std::move(showId), token);
    // An exception from the request leaves the coroutine here. A failure of the reload below does
    // not: _load() turns it into the error state.
    co_await std::move(subscribing);
    if (!life)
        co_return;
    QCoro::Task<std::optional<QList<Podcast>>> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<> SubscriptionsNotifier::unsubscribe(QString showId)
{
    const std::optional<QString> token = accessToken();
    if (!token)
        co_return;
    const LifeToken life = lifeToken();
    const std::shared_ptr<PodcastApi> api = m_registry->read(podcastApiProvider);
    QCoro::Task<> unsubscribing = api->unsubscribe(std::move(showId), token);
    co_await std::move(unsubscribing);
    if (!life)
        co_return;
    QCoro::Task<std::optional<QList<Podcast>>> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<Podcast> SubscriptionsNotifier::addFeed(QString feedUrl, QString source)
{
    const std::optional<QString> token = accessToken();
    if (!token)
        throw AppError(kNotSignedIn);
    const LifeToken life = lifeToken();
    const std::shared_ptr<PodcastApi> api = m_registry->read(podcastApiProvider);
    QCoro::Task<Podcast> adding = api->addFeed(std::move(feedUrl), token, std::move(source));
    Podcast show = co_await std::move(adding);
    // The feed is added by now, so `show` is returned even when the notifier is gone or the reload
    // fails.
    if (life) {
        QCoro::Task<std::optional<QList<Podcast>>> reloading = load();
        co_await std::move(reloading);
    }
    co_return show;
}

QCoro::Task<QJsonObject> SubscriptionsNotifier::importOpml(QString opml)
{
    const std::optional<QString> token = accessToken();
    if (!token)
        throw AppError(kNotSignedIn);
    const LifeToken life = lifeToken();
    const std::shared_ptr<PodcastApi> api = m_registry->read(podcastApiProvider);
    QCoro::Task<QJsonObject> importing = api->importOpml(std::move(opml), token);
    QJsonObject reply = co_await std::move(importing);
    if (life) {
        QCoro::Task<std::optional<QList<Podcast>>> reloading = load();
        co_await std::move(reloading);
    }
    co_return reply;
}

} // namespace mirelune
