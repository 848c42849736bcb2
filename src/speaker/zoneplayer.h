#pragma once

#include "speaker/speakerinfo.h"
#include "speaker/zonegroup.h"

#include <QHash>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace mirelune {

class AVTransport;
class AlarmClock;
class AudioIn;
class ContentDirectory;
class DeviceProperties;
class GroupRenderingControl;
class MusicLibrary;
class MusicServices;
class RenderingControl;
class SpeakerTransport;
class SystemProperties;
class ZoneGroupState;
class ZoneGroupTopology;
class ZonePlayerCache;

// "current_transport_state", "current_transport_status", "current_transport_speed"; a missing value is "".
using TransportInfo = QHash<QString, QString>;
// "title", "artist", "album", "album_art", "position", "playlist_position", "duration", "uri", and "metadata" when
// the speaker sent TrackMetaData.
using TrackInfo = QHash<QString, QString>;

// One speaker, by its IPv4 address. Objects come from a ZonePlayerCache, which gives the same object for the same
// address every time. Creating one sends nothing. Operations raise the errors of Service::sendCommand; each keeps
// the object alive until it ends.
class ZonePlayer final : public std::enable_shared_from_this<ZonePlayer> {
public:
    ZonePlayer(QString ipAddress, std::shared_ptr<SpeakerTransport> transport, std::weak_ptr<ZonePlayerCache> cache);
    ~ZonePlayer();
    ZonePlayer(const ZonePlayer &) = delete;
    ZonePlayer &operator=(const ZonePlayer &) = delete;

    const QString &ipAddress() const { return m_ipAddress; }
    // "<ZonePlayer object at ip <address>>"
    QString toString() const;
    SpeakerInfo &info() { return m_info; }
    const SpeakerInfo &info() const { return m_info; }
    const std::shared_ptr<SpeakerTransport> &transport() const { return m_transport; }
    const QString &householdId() const { return m_householdId; }
    // The topology state of this speaker's household.
    std::shared_ptr<ZoneGroupState> zoneGroupState() const;

    AVTransport &avTransport() const { return *m_avTransport; }
    ContentDirectory &contentDirectory() const { return *m_contentDirectory; }
    DeviceProperties &deviceProperties() const { return *m_deviceProperties; }
    RenderingControl &renderingControl() const { return *m_renderingControl; }
    GroupRenderingControl &groupRenderingControl() const { return *m_groupRenderingControl; }
    ZoneGroupTopology &zoneGroupTopology() const { return *m_zoneGroupTopology; }
    AlarmClock &alarmClock() const { return *m_alarmClock; }
    SystemProperties &systemProperties() const { return *m_systemProperties; }
    MusicServices &musicServices() const { return *m_musicServices; }
    AudioIn &audioIn() const { return *m_audioIn; }
    MusicLibrary &musicLibrary() const { return *m_musicLibrary; }

    // Sets the URI (with the title as DIDL-Lite metadata when one is given) and plays it. With `forceRadio` the
    // URI's scheme becomes x-rincon-mp3radio.
    QCoro::Task<bool> playUri(QString uri, QString title = {}, bool forceRadio = false);
    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> stop();
    // `timestamp` is H:MM:SS or HH:MM:SS; anything else raises ArgumentError before anything is sent.
    QCoro::Task<> seek(QString timestamp);
    // Clamped to 0-100.
    QCoro::Task<> setVolume(int volume);
    QCoro::Task<TransportInfo> getCurrentTransportInfo();
    QCoro::Task<TrackInfo> getCurrentTrackInfo();

    // From the household's topology, polled first (at most once per 5 seconds per household).
    QCoro::Task<std::optional<ZoneGroup>> group();
    QCoro::Task<QList<ZoneGroup>> allGroups();
    QCoro::Task<QList<std::shared_ptr<ZonePlayer>>> visibleZones();
    QCoro::Task<bool> isVisible();
    // The room name; ZonePlayerException when the topology has never named this speaker.
    QCoro::Task<QString> playerName();

    // "NONE", "LIBRARY", "RADIO", "WEB_FILE", "LINE_IN", "TV", "AIRPLAY", "SPOTIFY_CONNECT" or "UNKNOWN".
    static QString musicSourceFromUri(const QString &uri);

private:
    QCoro::Task<std::shared_ptr<ZoneGroupState>> polledState();

    QString m_ipAddress;
    std::shared_ptr<SpeakerTransport> m_transport;
    std::weak_ptr<ZonePlayerCache> m_cache;
    QString m_householdId = QStringLiteral("default");
    SpeakerInfo m_info;
    std::unique_ptr<AVTransport> m_avTransport;
    std::unique_ptr<ContentDirectory> m_contentDirectory;
    std::unique_ptr<DeviceProperties> m_deviceProperties;
    std::unique_ptr<RenderingControl> m_renderingControl;
    std::unique_ptr<GroupRenderingControl> m_groupRenderingControl;
    std::unique_ptr<ZoneGroupTopology> m_zoneGroupTopology;
    std::unique_ptr<AlarmClock> m_alarmClock;
    std::unique_ptr<SystemProperties> m_systemProperties;
    std::unique_ptr<MusicServices> m_musicServices;
    std::unique_ptr<AudioIn> m_audioIn;
    std::unique_ptr<MusicLibrary> m_musicLibrary;
};

} // namespace mirelune
