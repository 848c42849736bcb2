/*
 * Sends playback, volume and query calls for one speaker as actions through its service objects,
 * and answers topology questions from the household state. Playback and volume calls go straight
 * to a service. Group, visibility and name calls first await polledState, which gets the shared
 * ZoneGroupState from the cache and polls it, and then read the result. Coroutines that use the
 * speaker after a suspension hold a shared_ptr to it, so the object must already be owned by a
 * shared_ptr when they are called.
 */
#include "speaker/zoneplayer.h"

#include "speaker/didl.h"
#include "speaker/musiclibrary.h"
#include "speaker/speakererrors.h"
#include "speaker/speakerlogging.h"
#include "speaker/speakerservices.h"
#include "speaker/speakerxml.h"
#include "speaker/trackmetadata.h"
#include "speaker/zonegroupstate.h"
#include "speaker/zoneplayercache.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace mirelune {

namespace {

const ActionArguments &instanceOnly()
{
    static const ActionArguments arguments{{QStringLiteral("InstanceID"), 0}};
    return arguments;
}

// Used for Pause and Stop as well as Play, since transportCommand sends this list whatever the
// action is.
const ActionArguments &instanceAndSpeed()
{
    static const ActionArguments arguments{{QStringLiteral("InstanceID"), 0}, {QStringLiteral("Speed"), 1}};
    return arguments;
}

// A free coroutine that takes its parameters by value: they live in the coroutine frame, so the
// speaker and its service outlast the request even if the caller drops its own pointer. A
// reference parameter could dangle after the first suspension.
QCoro::Task<> transportCommand(std::shared_ptr<ZonePlayer> self, QString action)
{
    auto call = self->avTransport().sendCommand(std::move(action), instanceAndSpeed());
    co_await std::move(call);
}

// Plain char pointers allow a constexpr table; musicSourceFromUri compiles the patterns on its
// first call.
struct SourcePattern {
    const char *pattern;
    const char *source;
};

// The first match wins, so an x-sonos-vli URI that contains both ",airplay:" and ",spotify:"
// counts as AIRPLAY. Matching is anchored at the start and case-sensitive. An x-sonos-http URI is
// RADIO only when "sonos" follows the colon.
constexpr std::array<SourcePattern, 14> kMusicSources{{
    {"^$", "NONE"},
    {"^x-file-cifs:", "LIBRARY"},
    {"^x-rincon-mp3radio:", "RADIO"},
    {"^x-sonosapi-stream:", "RADIO"},
    {"^x-sonosapi-radio:", "RADIO"},
    {"^x-sonosapi-hls:", "RADIO"},
    {"^x-sonos-http:sonos", "RADIO"},
    {"^aac:", "RADIO"},
    {"^hls-radio:", "RADIO"},
    {"^https?:", "WEB_FILE"},
    {"^x-rincon-stream:", "LINE_IN"},
    {"^x-sonos-htastream:", "TV"},
    {"^x-sonos-vli:.*,airplay:", "AIRPLAY"},
    {"^x-sonos-vli:.*,spotify:", "SPOTIFY_CONNECT"},
}};

} // namespace

// Members initialise in the order the header declares them, not the order written here.
// m_contentDirectory must stay declared before m_musicLibrary, whose construction dereferences it.
// The cache is held weakly because it owns its speakers; a shared_ptr here would keep both alive
// forever.
ZonePlayer::ZonePlayer(QString ipAddress, std::shared_ptr<SpeakerTransport> transport,
                       std::weak_ptr<ZonePlayerCache> cache)
    : m_ipAddress(std::move(ipAddress)), m_transport(std::move(transport)), m_cache(std::move(cache)),
      m_avTransport(std::make_unique<AVTransport>(*this)),
      m_contentDirectory(std::make_unique<ContentDirectory>(*this)),
      m_deviceProperties(std::make_unique<DeviceProperties>(*this)),
      m_renderingControl(std::make_unique<RenderingControl>(*this)),
      m_groupRenderingControl(std::make_unique<GroupRenderingControl>(*this)),
      m_zoneGroupTopology(std::make_unique<ZoneGroupTopology>(*this)),
      m_alarmClock(std::make_unique<AlarmClock>(*this)), m_systemProperties(std::make_unique<SystemProperties>(*this)),
      m_musicServices(std::make_unique<MusicServices>(*this)), m_audioIn(std::make_unique<AudioIn>(*this)),
      m_musicLibrary(std::make_unique<MusicLibrary>(*this, *m_contentDirectory))
{
    SPEAKER_FINE(lcSpeakerCore) << QStringLiteral("Created ZonePlayer instance for ip: ") + m_ipAddress;
}

// Defined here because deleting through the unique_ptr members needs the complete service types,
// which the header only forward-declares.
ZonePlayer::~ZonePlayer() = default;

QString ZonePlayer::toString() const
{
    return QStringLiteral("<ZonePlayer object at ip ") + m_ipAddress + u'>';
}

// Throws once the cache has been destroyed, so topology calls then fail, while playback calls do
// not pass through here.
std::shared_ptr<ZoneGroupState> ZonePlayer::zoneGroupState() const
{
    const auto cache = m_cache.lock();
    if (!cache)
        throw ZonePlayerException(QStringLiteral("The speaker cache of %1 is gone").arg(m_ipAddress));
    return cache->zoneGroupState(m_householdId);
}

// The result is true whenever the coroutine completes; failure reaches the caller as an exception.
QCoro::Task<bool> ZonePlayer::playUri(QString uri, QString title, bool forceRadio)
{
    const auto self = shared_from_this();
    QString metadata;
    if (!title.isEmpty()) {
        const DidlAudioBroadcast item({}, title);
        metadata = toDidlString({&item});
    }
    if (forceRadio) {
        const qsizetype colon = uri.indexOf(u':');
        if (colon > 0)
            uri = QStringLiteral("x-rincon-mp3radio") + uri.mid(colon);
    }
    auto set = m_avTransport->sendCommand(QStringLiteral("SetAVTransportURI"),
                                          {{QStringLiteral("InstanceID"), 0},
                                           {QStringLiteral("CurrentURI"), uri},
                                           {QStringLiteral("CurrentURIMetaData"), metadata}});
    // Play must wait for this to finish, or it could act on the previous URI. If setting the URI
    // throws, Play is not sent.
    co_await std::move(set);
    auto started = play();
    co_await std::move(started);
    co_return true;
}

QCoro::Task<> ZonePlayer::play()
{
    return transportCommand(shared_from_this(), QStringLiteral("Play"));
}

QCoro::Task<> ZonePlayer::pause()
{
    return transportCommand(shared_from_this(), QStringLiteral("Pause"));
}

QCoro::Task<> ZonePlayer::stop()
{
    return transportCommand(shared_from_this(), QStringLiteral("Stop"));
}

QCoro::Task<> ZonePlayer::seek(QString timestamp)
{
    const auto self = shared_from_this();
    // Checks the shape only: "1:02:03" and "01:02:03" match, "02:03" does not. As this is a
    // coroutine, the ArgumentError surfaces when the task is awaited, not at the call.
    static const QRegularExpression format(QStringLiteral("^[0-9][0-9]?:[0-9][0-9]:[0-9][0-9]$"));
    if (!format.match(timestamp).hasMatch())
        throw ArgumentError(QStringLiteral("invalid timestamp, use HH:MM:SS format"));
    auto call =
        m_avTransport->sendCommand(QStringLiteral("Seek"), {{QStringLiteral("InstanceID"), 0},
                                                            {QStringLiteral("Unit"), QStringLiteral("REL_TIME")},
                                                            {QStringLiteral("Target"), timestamp}});
    co_await std::move(call);
}

QCoro::Task<> ZonePlayer::setVolume(int volume)
{
    const auto self = shared_from_this();
    // An out-of-range volume is adjusted, not rejected: 130 is sent as 100 and -5 as 0.
    auto call = m_renderingControl->sendCommand(QStringLiteral("SetVolume"),
                                                {{QStringLiteral("InstanceID"), 0},
                                                 {QStringLiteral("Channel"), QStringLiteral("Master")},
                                                 {QStringLiteral("DesiredVolume"), std::clamp(volume, 0, 100)}});
    co_await std::move(call);
}

QCoro::Task<TransportInfo> ZonePlayer::getCurrentTransportInfo()
{
    const auto self = shared_from_this();
    auto call = m_avTransport->sendCommand(QStringLiteral("GetTransportInfo"), instanceOnly());
    const ActionResult result = co_await std::move(call);
    co_return TransportInfo{
        {QStringLiteral("current_transport_state"), result.value(QStringLiteral("CurrentTransportState"))},
        {QStringLiteral("current_transport_status"), result.value(QStringLiteral("CurrentTransportStatus"))},
        {QStringLiteral("current_transport_speed"), result.value(QStringLiteral("CurrentSpeed"))},
    };
}

QCoro::Task<TrackInfo> ZonePlayer::getCurrentTrackInfo()
{
    const auto self = shared_from_this();
    auto call = m_avTransport->sendCommand(QStringLiteral("GetPositionInfo"), instanceOnly());
    const ActionResult result = co_await std::move(call);
    // The four descriptive keys start out empty so that they exist on every return path below. The
    // "0:00:00" and "0" defaults apply only when the speaker leaves a field out; a field sent
    // empty stays empty.
    TrackInfo info{
        {QStringLiteral("title"), QString()},
        {QStringLiteral("artist"), QString()},
        {QStringLiteral("album"), QString()},
        {QStringLiteral("album_art"), QString()},
        {QStringLiteral("position"), result.value(QStringLiteral("RelTime"), QStringLiteral("0:00:00"))},
        {QStringLiteral("playlist_position"), result.value(QStringLiteral("Track"), QStringLiteral("0"))},
        {QStringLiteral("duration"), result.value(QStringLiteral("TrackDuration"), QStringLiteral("0:00:00"))},
        {QStringLiteral("uri"), result.value(QStringLiteral("TrackURI"))},
    };
    const auto metadata = result.constFind(QStringLiteral("TrackMetaData"));
    if (metadata == result.constEnd())
        co_return info;
    // Stored before the checks below, so the caller gets the raw text even when it is empty,
    // "NOT_IMPLEMENTED" or unparseable.
    info.insert(QStringLiteral("metadata"), *metadata);
    if (metadata->isEmpty() || *metadata == u"NOT_IMPLEMENTED")
        co_return info;
    std::unique_ptr<XmlElement> root;
    // Bad metadata costs only the details it would have given: position, duration and URI are
    // still returned. Exceptions other than ZonePlayerException pass through.
    try {
        root = parseSpeakerXml(*metadata);
    } catch (const ZonePlayerException &e) {
        SPEAKER_WARNING(lcSpeakerCore) << QStringLiteral("Failed to parse track metadata XML: ") + e.message();
        co_return info;
    }
    applyTrackMetadata(info, *root, *m_musicLibrary);
    co_return info;
}

// Common first step of the topology calls. Returning the state as a shared_ptr lets the caller
// read it after the poll even if the cache has gone by then.
QCoro::Task<std::shared_ptr<ZoneGroupState>> ZonePlayer::polledState()
{
    const auto self = shared_from_this();
    std::shared_ptr<ZoneGroupState> state = zoneGroupState();
    auto poll = state->poll(self);
    co_await std::move(poll);
    co_return state;
}

// Gives a copy of the first group that contains this speaker, or nullopt when no known group does.
QCoro::Task<std::optional<ZoneGroup>> ZonePlayer::group()
{
    const auto self = shared_from_this();
    auto polled = polledState();
    const std::shared_ptr<ZoneGroupState> state = co_await std::move(polled);
    for (const ZoneGroup &g : state->groups()) {
        if (g.contains(*this))
            co_return g;
    }
    co_return std::nullopt;
}

// Holds no pointer to the speaker itself, unlike group: after the wait it reads only the state,
// which the local shared_ptr keeps alive. The same goes for visibleZones.
QCoro::Task<QList<ZoneGroup>> ZonePlayer::allGroups()
{
    auto polled = polledState();
    const std::shared_ptr<ZoneGroupState> state = co_await std::move(polled);
    co_return state->groups();
}

QCoro::Task<QList<std::shared_ptr<ZonePlayer>>> ZonePlayer::visibleZones()
{
    auto polled = polledState();
    const std::shared_ptr<ZoneGroupState> state = co_await std::move(polled);
    co_return state->visibleZones();
}

QCoro::Task<bool> ZonePlayer::isVisible()
{
    const auto self = shared_from_this();
    auto polled = polledState();
    const std::shared_ptr<ZoneGroupState> state = co_await std::move(polled);
    // Compares pointers, not addresses, so this relies on the cache giving one object per address;
    // a second ZonePlayer for the same address would not be found.
    co_return state->visibleZones().contains(self);
}

QCoro::Task<QString> ZonePlayer::playerName()
{
    const auto self = shared_from_this();
    auto polled = polledState();
    // The returned state is not needed. The poll matters for its effect on m_info, which is filled
    // when a description names this speaker.
    co_await std::move(polled);
    if (!m_info.playerName)
        throw ZonePlayerException(QStringLiteral("The zone group topology does not name the speaker at ") +
                                  m_ipAddress);
    co_return *m_info.playerName;
}

QString ZonePlayer::musicSourceFromUri(const QString &uri)
{
    // Compiled once, on the first call, and kept in table order because the loop below returns at
    // the first match. "x-sonosapi-hls:abc" gives RADIO, and a scheme outside the table falls
    // through to UNKNOWN.
    static const auto patterns = [] {
        std::vector<std::pair<QRegularExpression, QString>> compiled;
        for (const SourcePattern &p : kMusicSources)
            compiled.emplace_back(QRegularExpression(QString::fromLatin1(p.pattern)), QString::fromLatin1(p.source));
        return compiled;
    }();
    for (const auto &[pattern, source] : patterns) {
        if (pattern.match(uri).hasMatch())
            return source;
    }
    return QStringLiteral("UNKNOWN");
}

} // namespace mirelune
