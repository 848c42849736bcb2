/*
 * Looks up what playback needs (clients, credentials, files, factories) in the registry at the
 * moment of each call; only the clock is taken once, in the constructor. The registry is held
 * through a QPointer and may be gone: calls that go through registry() then throw, while the
 * others test the pointer and give an empty result. The two coroutines are free functions that own
 * their arguments, so neither depends on the PlaybackReads that started it.
 */
#include "providers/playbackreads.h"

#include "core/apperror.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "platform/audioengine.h"
#include "platform/preferencesstoreprovider.h"
#include "providers/audioproviders.h"
#include "providers/podcastproviders.h"
#include "providers/proxyproviders.h"
#include "providers/radioproviders.h"
#include "providers/recordingsproviders.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "services/radioapi.h"
#include "services/recordingsapi.h"

#include <QUrl>

namespace mirelune {

namespace {

// The client is kept alive until the request ends.
QCoro::Task<> reportClick(std::shared_ptr<RadioApi> client, QString id)
{
    // The task is not awaited by registerClick, so an exception has to end here: nobody would be
    // there to receive it.
    try {
        QCoro::Task<> reporting = client->registerClick(std::move(id));
        co_await std::move(reporting);
    } catch (...) {
    }
}

// Takes the pointer by value: the copy lives in the coroutine's frame and can still be tested
// after the wait, even if the PlaybackReads is gone by then.
QCoro::Task<std::optional<QString>> renewed(QPointer<ServiceRegistry> registry)
{
    if (!registry)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> refreshing = refreshAccessToken(registry);
    const std::optional<QString> token = co_await std::move(refreshing);
    if (token)
        co_return token;
    // The registry may have gone during the refresh, hence the second test. With no token from the
    // refresh, the answer is whatever the store holds now, not a value remembered from before.
    co_return registry ? registry->read(storeProvider).accessToken : std::nullopt;
}

} // namespace

PlaybackReads::PlaybackReads(ServiceRegistry &registry) : m_registry(&registry), m_clock(registry.read(clockProvider))
{}

ServiceRegistry &PlaybackReads::registry() const
{
    if (!m_registry)
        throw AppError(QStringLiteral("The program is shutting down"));
    return *m_registry;
}

std::unique_ptr<AudioEngine> PlaybackReads::makeEngine() const
{
    return registry().read(audioEngineFactoryProvider)();
}

std::shared_ptr<PreferencesStore> PlaybackReads::preferences() const
{
    return registry().read(preferencesStoreProvider);
}

StreamCredentials PlaybackReads::credentials() const
{
    if (!m_registry)
        return {};
    // One copy of the state serves all three fields, so token, expiry and sign-in flag belong
    // together.
    const QuilletState store = m_registry->read(storeProvider);
    return {store.accessToken, store.tokenExpiry, store.isOidcAuthenticated(m_clock->now())};
}

std::optional<QString> PlaybackReads::storedAccessToken() const
{
    return mirelune::storedAccessToken(m_registry);
}

QCoro::Task<std::optional<QString>> PlaybackReads::renewAccessToken() const
{
    return renewed(m_registry);
}

std::optional<PositionsAccount> PlaybackReads::positionsAccount() const
{
    // The token comes first, so a signed-out user causes no read of the podcast client.
    const std::optional<QString> token = storedAccessToken();
    if (!token)
        return std::nullopt;
    return PositionsAccount{registry().read(podcastApiProvider), *token};
}

std::shared_ptr<ProxyApi> PlaybackReads::proxyApi() const
{
    return registry().read(proxyApiProvider);
}

void PlaybackReads::registerClick(const QString &id) const
{
    if (id.isEmpty() || !m_registry)
        return;
    std::shared_ptr<RadioApi> api;
    // Reading the entry may have to build the client, and a failure there must not reach the
    // caller, for whom the click is a side matter.
    try {
        api = m_registry->read(radioApiProvider);
    } catch (...) {
        return;
    }
    if (api)
        reportClick(std::move(api), id);
}

std::optional<QString> PlaybackReads::episodeFile(const QString &id) const
{
    if (!m_registry)
        return std::nullopt;
    return m_registry->read(episodeFileProvider)(id);
}

std::optional<QString> PlaybackReads::recordingAudioUrl(const QString &id) const
{
    if (!m_registry)
        return std::nullopt;
    if (const std::optional<QString> file = m_registry->read(recordingFileProvider)(id))
        return QUrl::fromLocalFile(*file).toString();
    const std::optional<QString> token = storedAccessToken();
    if (!token)
        return std::nullopt;
    return m_registry->read(recordingsApiProvider)->audioUrl(*token, id);
}

} // namespace mirelune
