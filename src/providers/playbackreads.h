#pragma once

#include "playback/episodepositions.h"
#include "playback/livecontext.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace mirelune {

class AudioEngine;
class Clock;
class PodcastApi;
class PreferencesStore;
class ProxyApi;
class ServiceRegistry;

// The registry entries the playback controller reads (it never watches one), in one place: neither the
// controller nor its units include an entry. Each read happens at the call, since clients are rebuilt for every
// new token. Once the registry is gone the account reads give none and the client reads throw AppError.
class PlaybackReads final : public LiveAccount {
public:
    explicit PlaybackReads(ServiceRegistry &registry);

    std::shared_ptr<Clock> clock() const { return m_clock; }
    std::unique_ptr<AudioEngine> makeEngine() const;
    std::shared_ptr<PreferencesStore> preferences() const;

    StreamCredentials credentials() const override;
    QCoro::Task<std::optional<QString>> renewAccessToken() const override;
    std::shared_ptr<ProxyApi> proxyApi() const override;
    // The stored access token; none when it is missing or empty.
    std::optional<QString> storedAccessToken() const;
    // The podcast client with the stored token; none when signed out.
    std::optional<PositionsAccount> positionsAccount() const;

    // Registers a click for the station `id` in the catalogue: not awaited, its outcome ignored.
    void registerClick(const QString &id) const;
    // The downloaded file of an episode, by its id.
    std::optional<QString> episodeFile(const QString &id) const;
    // Where the recording `id` plays from on this device: its downloaded file, else the service's address for it
    // (signed in only); none otherwise.
    std::optional<QString> recordingAudioUrl(const QString &id) const;

private:
    ServiceRegistry &registry() const;

    QPointer<ServiceRegistry> m_registry;
    std::shared_ptr<Clock> m_clock;
};

} // namespace mirelune
