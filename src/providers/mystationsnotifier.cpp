/*
 * Publishes the user's stations as one asynchronous state that moves from loading to either a list
 * or an error. Changes go to the server first, and the list is then fetched again, so what is
 * shown comes from the server's answer and not from the station passed in. Loads go through
 * `m_load`, which lets overlapping callers share one run. Each request takes a life token first,
 * since the owner may be gone when the reply arrives.
 */
#include "providers/mystationsnotifier.h"

#include "quillet/providers/authproviders.h"

#include "providers/mystationsproviders.h"
#include "services/mystationsapi.h"

namespace mirelune {

// Starts as an empty list rather than as loading, because nothing is fetched until `load()` is
// called.
MyStationsNotifier::MyStationsNotifier(Ref &ref)
    : StateOwner<AsyncState<QList<RadioStation>>>(AsyncState<QList<RadioStation>>::value({})),
      m_registry(&ref.registry())
{}

std::optional<QString> MyStationsNotifier::accessToken() const
{
    return storedAccessToken(m_registry);
}

// Returns a copy, which stays valid after the next load replaces the list; a state without a value
// gives none.
std::optional<RadioStation> MyStationsNotifier::ownStation(const QString &stationuuid) const
{
    if (const QList<RadioStation> *stations = state().valuePtr())
        for (const RadioStation &station : *stations)
            if (station.stationuuid == stationuuid)
                return station;
    return std::nullopt;
}

QCoro::Task<> MyStationsNotifier::load()
{
    QCoro::Task<> running = m_load.run([this]() { return _load(); });
    co_await std::move(running);
}

QCoro::Task<> MyStationsNotifier::_load()
{
    if (!accessToken()) {
        setState(AsyncState<QList<RadioStation>>::value({}));
        co_return;
    }
    const LifeToken life = lifeToken();
    // The local shared pointer keeps this client alive across the await, even if the registry
    // builds another meanwhile.
    const std::shared_ptr<MyStationsApi> api = m_registry->read(myStationsApiProvider);
    setState(AsyncState<QList<RadioStation>>::loading());
    try {
        QCoro::Task<QList<RadioStation>> listing = api->list();
        QList<RadioStation> stations = co_await std::move(listing);
        if (life)
            setState(AsyncState<QList<RadioStation>>::value(std::move(stations)));
    } catch (...) {
        // The failure becomes state and is not rethrown, so a caller awaiting `load()` sees a
        // normal return. After `add()`, `update()` or `remove()`, a failed reload therefore shows
        // only here, while a failed change throws.
        if (life)
            setState(AsyncState<QList<RadioStation>>::error(std::current_exception()));
    }
}

QCoro::Task<> MyStationsNotifier::add(RadioStation station)
{
    if (!accessToken())
        co_return;
    const LifeToken life = lifeToken();
    const std::shared_ptr<MyStationsApi> api = m_registry->read(myStationsApiProvider);
    QCoro::Task<RadioStation> creating = api->create(std::move(station));
    // The station the server answers with is dropped; the reload brings it in.
    co_await std::move(creating);
    if (!life)
        co_return;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<> MyStationsNotifier::update(RadioStation station)
{
    if (!accessToken())
        co_return;
    const LifeToken life = lifeToken();
    const std::shared_ptr<MyStationsApi> api = m_registry->read(myStationsApiProvider);
    QCoro::Task<RadioStation> updating = api->update(std::move(station));
    co_await std::move(updating);
    if (!life)
        co_return;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<> MyStationsNotifier::remove(QString id)
{
    if (!accessToken())
        co_return;
    const LifeToken life = lifeToken();
    const std::shared_ptr<MyStationsApi> api = m_registry->read(myStationsApiProvider);
    QCoro::Task<> deleting = api->deleteStation(std::move(id));
    co_await std::move(deleting);
    if (!life)
        co_return;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

} // namespace mirelune
