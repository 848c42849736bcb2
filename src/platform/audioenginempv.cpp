#include "platform/audioenginempv.h"

#include "core/logging.h"
#include "core/singleflight.h"
#include "platform/mpvlibrary.h"

#include <QMetaObject>
#include <QPointer>

#include <mpv/client.h>

#include <clocale>
#include <cmath>

namespace mirelune {

namespace {

enum PropertyId : uint64_t {
    kTimePos = 1,
    kDuration,
    kIcyTitle,
    kPausedForCache,
    kSeeking,
    kCacheDuration,
};

// Station addresses come from outside; libmpv also understands its own pseudo-protocols (edl://, av://,
// memory://, ...) which must never be reachable through them.
bool isAllowedSource(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file");
}

AudioSourceError::Kind kindOf(int mpvError)
{
    switch (mpvError) {
    case MPV_ERROR_UNKNOWN_FORMAT:
    case MPV_ERROR_NOTHING_TO_PLAY:
    case MPV_ERROR_UNSUPPORTED:
    case MPV_ERROR_AO_INIT_FAILED:
        return AudioSourceError::Kind::unplayable;
    default:
        return AudioSourceError::Kind::unreachable;
    }
}

} // namespace

MpvAudioEngine::MpvAudioEngine(QObject *parent) : MpvAudioEngine(Options{}, parent) {}

MpvAudioEngine::MpvAudioEngine(Options options, QObject *parent) : AudioEngine(parent), m_options(std::move(options)) {}

bool MpvAudioEngine::ensureHandle()
{
    // libmpv starts with the first source, so a window that is only browsed never pays for the player.
    if (m_mpv)
        return true;
    // One attempt: a player that cannot start is not retried on every call.
    if (m_disposed || m_startFailed)
        return false;
    m_startFailed = true;

    // libmpv refuses to start under a locale whose decimal separator is not a dot; QCoreApplication sets the
    // locale from the environment, so this must happen after it exists.
    std::setlocale(LC_NUMERIC, "C");
    m_lib = MpvLibrary::instance();
    if (!m_lib)
        return false;
    m_mpv = m_lib->create();
    if (!m_mpv) {
        qCWarning(lcPlayback) << "libmpv: could not create a player";
        return false;
    }
    auto set = [this](const char *name, const QByteArray &value) {
        if (m_lib->setOptionString(m_mpv, name, value.constData()) < 0)
            qCWarning(lcPlayback) << "libmpv: option not accepted:" << name;
    };
    set("vid", "no");
    set("audio-display", "no");
    set("terminal", "no");
    set("idle", "yes");
    // Never run helper programs or user scripts on a URL from the catalogue.
    set("ytdl", "no");
    set("load-scripts", "no");
    set("input-default-bindings", "no");
    set("audio-client-name", "Mirelune");
    set("cache", "yes");
    set("demuxer-max-bytes", QByteArray::number(m_options.demuxerMaxBytes));
    set("demuxer-max-back-bytes", QByteArray::number(m_options.demuxerMaxBackBytes));
    set("stream-lavf-o", "reconnect_streamed=1");
    set("volume-max", "100");
    if (!m_options.audioOutput.isEmpty())
        set("ao", m_options.audioOutput);
    if (m_lib->initialize(m_mpv) < 0) {
        qCWarning(lcPlayback) << "libmpv: could not initialise the player";
        m_lib->terminateDestroy(m_mpv);
        m_mpv = nullptr;
        return false;
    }
    m_lib->observeProperty(m_mpv, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    m_lib->observeProperty(m_mpv, kDuration, "duration", MPV_FORMAT_DOUBLE);
    m_lib->observeProperty(m_mpv, kIcyTitle, "metadata/by-key/icy-title", MPV_FORMAT_STRING);
    m_lib->observeProperty(m_mpv, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    m_lib->observeProperty(m_mpv, kSeeking, "seeking", MPV_FORMAT_FLAG);
    m_lib->observeProperty(m_mpv, kCacheDuration, "demuxer-cache-duration", MPV_FORMAT_DOUBLE);
    setFlag("pause", true);
    double percent = m_volume * 100.0;
    m_lib->setProperty(m_mpv, "volume", MPV_FORMAT_DOUBLE, &percent);
    m_lib->setProperty(m_mpv, "speed", MPV_FORMAT_DOUBLE, &m_speed);
    m_lib->setWakeupCallback(m_mpv, &MpvAudioEngine::onWakeup, this);
    m_startFailed = false;
    return true;
}

MpvAudioEngine::~MpvAudioEngine()
{
    dispose();
}

void MpvAudioEngine::dispose()
{
    m_disposed = true;
    if (!m_mpv)
        return;
    mpv_handle *handle = std::exchange(m_mpv, nullptr);
    m_lib->setWakeupCallback(handle, nullptr, nullptr);
    m_lib->terminateDestroy(handle);
    failPending(AudioSourceError::Kind::replaced, QStringLiteral("the player was closed"));
}

void MpvAudioEngine::onWakeup(void *context)
{
    auto *self = static_cast<MpvAudioEngine *>(context);
    if (!self->m_drainQueued.exchange(true))
        QMetaObject::invokeMethod(self, &MpvAudioEngine::drain, Qt::QueuedConnection);
}

void MpvAudioEngine::drain()
{
    m_drainQueued = false;
    QPointer<MpvAudioEngine> guard(this);
    while (guard && m_mpv) {
        mpv_event *event = m_lib->waitEvent(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

void MpvAudioEngine::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_START_FILE: {
        const auto *data = static_cast<const mpv_event_start_file *>(event.data);
        m_currentEntryId = data->playlist_entry_id;
        m_bufferedAhead.reset();
        if (m_pendingLoad && m_pendingEntryId < 0)
            m_pendingEntryId = m_currentEntryId;
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        if (m_pendingLoad && m_pendingEntryId == m_currentEntryId) {
            m_loading = false;
            m_hasFile = true;
            auto outcome = std::exchange(m_pendingLoad, nullptr);
            updateState();
            outcome->setDone();
            return;
        }
        m_hasFile = true;
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        m_started = true;
        m_seeking = false;
        break;
    case MPV_EVENT_END_FILE: {
        const auto *data = static_cast<const mpv_event_end_file *>(event.data);
        const qint64 id = data->playlist_entry_id;
        const int reason = data->reason;
        const int error = data->error;
        if (id == m_currentEntryId) {
            m_hasFile = false;
            m_started = false;
            m_ended = reason == MPV_END_FILE_REASON_EOF;
        }
        if (m_pendingLoad && (id == m_pendingEntryId || m_pendingEntryId < 0)) {
            if (reason == MPV_END_FILE_REASON_REDIRECT) {
                // A playlist expanded into its entries: the first of them is what opens.
                m_pendingEntryId = -1;
                break;
            }
            m_loading = false;
            // State first: the failure wakes the waiting caller, which may act on the engine at once.
            updateState();
            if (reason == MPV_END_FILE_REASON_ERROR)
                failPending(kindOf(error), QString::fromUtf8(m_lib->errorString(error)));
            else if (reason == MPV_END_FILE_REASON_EOF)
                failPending(AudioSourceError::Kind::unplayable, QStringLiteral("the source ended before it opened"));
            else
                failPending(AudioSourceError::Kind::replaced, QStringLiteral("loading was stopped"));
            return;
        }
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE:
        handleProperty(event);
        return;
    case MPV_EVENT_SHUTDOWN:
        dispose();
        return;
    default:
        return;
    }
    updateState();
}

void MpvAudioEngine::handleProperty(const mpv_event &event)
{
    const auto *property = static_cast<const mpv_event_property *>(event.data);
    const bool present = property->format != MPV_FORMAT_NONE && property->data;
    switch (event.reply_userdata) {
    case kTimePos:
        if (present) {
            const qint64 ms = std::llround(*static_cast<const double *>(property->data) * 1000.0);
            // Every audio chunk moves time-pos; a report per quarter second is plenty, the playhead
            // interpolates between them. Backward moves (seeks) are always reported.
            if (m_lastPositionMs < 0 || ms < m_lastPositionMs || ms - m_lastPositionMs >= 250) {
                m_lastPositionMs = ms;
                Q_EMIT positionChanged(std::chrono::milliseconds(ms));
            }
        }
        break;
    case kDuration: {
        std::optional<std::chrono::milliseconds> duration;
        if (present)
            duration = std::chrono::milliseconds(std::llround(*static_cast<const double *>(property->data) * 1000.0));
        if (duration != m_duration) {
            m_duration = duration;
            Q_EMIT durationChanged(duration);
        }
        break;
    }
    case kIcyTitle: {
        std::optional<QString> title;
        if (present)
            title = QString::fromUtf8(*static_cast<char *const *>(property->data));
        if (title != m_icyTitle) {
            m_icyTitle = title;
            Q_EMIT icyMetadataChanged(title);
        }
        break;
    }
    case kPausedForCache:
        m_cacheStall = present && *static_cast<const int *>(property->data) != 0;
        updateState();
        break;
    case kCacheDuration:
        m_bufferedAhead.reset();
        if (present)
            m_bufferedAhead =
                std::chrono::milliseconds(std::llround(*static_cast<const double *>(property->data) * 1000.0));
        break;
    case kSeeking:
        m_seeking = present && *static_cast<const int *>(property->data) != 0;
        updateState();
        break;
    default:
        break;
    }
}

void MpvAudioEngine::updateState()
{
    EnginePlayerState next;
    if (m_loading)
        next.processingState = ProcessingState::loading;
    else if (!m_hasFile)
        next.processingState = m_ended ? ProcessingState::completed : ProcessingState::idle;
    else if (!m_started || m_cacheStall || m_seeking)
        next.processingState = ProcessingState::buffering;
    else
        next.processingState = ProcessingState::ready;
    next.playing = m_wantPlay && next.processingState != ProcessingState::idle &&
                   next.processingState != ProcessingState::completed;
    if (next == m_state)
        return;
    m_state = next;
    Q_EMIT playerStateChanged(next);
}

void MpvAudioEngine::failPending(AudioSourceError::Kind kind, const QString &message)
{
    m_pendingEntryId = -1;
    if (auto outcome = std::exchange(m_pendingLoad, nullptr))
        outcome->setError(std::make_exception_ptr(AudioSourceError(kind, message)));
}

void MpvAudioEngine::setFlag(const char *name, bool value)
{
    if (!m_mpv)
        return;
    int flag = value ? 1 : 0;
    m_lib->setProperty(m_mpv, name, MPV_FORMAT_FLAG, &flag);
}

QCoro::Task<> MpvAudioEngine::setUrl(QUrl url)
{
    failPending(AudioSourceError::Kind::replaced, QStringLiteral("replaced by another source"));
    if (!ensureHandle())
        throw AudioSourceError(AudioSourceError::Kind::unplayable, QStringLiteral("the audio player is not available"));
    if (!url.isValid() || !isAllowedSource(url))
        throw AudioSourceError(AudioSourceError::Kind::unplayable,
                               QStringLiteral("unsupported address: ") + url.toDisplayString());
    auto outcome = std::make_shared<SharedOutcome<void>>();
    m_pendingLoad = outcome;
    m_pendingEntryId = -1;
    m_loading = true;
    m_started = false;
    m_ended = false;
    m_wantPlay = false;
    m_lastPositionMs = -1;
    setFlag("pause", true);

    const QByteArray target = url.isLocalFile() ? url.toLocalFile().toUtf8() : url.toEncoded();
    const char *command[] = {"loadfile", target.constData(), "replace", nullptr};
    mpv_node result{};
    const int rc = m_lib->commandRet(m_mpv, command, &result);
    if (rc < 0) {
        m_loading = false;
        failPending(kindOf(rc), QString::fromUtf8(m_lib->errorString(rc)));
    } else {
        if (result.format == MPV_FORMAT_NODE_MAP) {
            const mpv_node_list *map = result.u.list;
            for (int i = 0; i < map->num; ++i) {
                if (qstrcmp(map->keys[i], "playlist_entry_id") == 0 && map->values[i].format == MPV_FORMAT_INT64)
                    m_pendingEntryId = map->values[i].u.int64;
            }
        }
        m_lib->freeNodeContents(&result);
    }
    updateState();
    co_await outcome->wait(outcome);
}

void MpvAudioEngine::play()
{
    m_wantPlay = true;
    setFlag("pause", false);
    updateState();
}

void MpvAudioEngine::pause()
{
    m_wantPlay = false;
    setFlag("pause", true);
    updateState();
}

void MpvAudioEngine::stop()
{
    m_wantPlay = false;
    if (m_mpv) {
        const char *command[] = {"stop", nullptr};
        m_lib->command(m_mpv, command);
        setFlag("pause", true);
    }
    // Stopped means idle at once, also for a source still opening (libmpv reports the abandoned open later).
    m_loading = false;
    m_hasFile = false;
    m_started = false;
    m_ended = false;
    updateState();
    failPending(AudioSourceError::Kind::replaced, QStringLiteral("loading was stopped"));
}

void MpvAudioEngine::seek(std::chrono::milliseconds position)
{
    if (!m_mpv)
        return;
    const QByteArray seconds = QByteArray::number(static_cast<double>(position.count()) / 1000.0, 'f', 3);
    const char *command[] = {"seek", seconds.constData(), "absolute", nullptr};
    // Asynchronous, so that a seek on a network stream never blocks the event loop.
    m_lib->commandAsync(m_mpv, 0, command);
}

void MpvAudioEngine::setVolume(double volume)
{
    m_volume = std::clamp(volume, 0.0, 1.0);
    if (!m_mpv)
        return;
    double percent = m_volume * 100.0;
    m_lib->setProperty(m_mpv, "volume", MPV_FORMAT_DOUBLE, &percent);
}

void MpvAudioEngine::setSpeed(double speed)
{
    if (!(speed > 0))
        return;
    m_speed = speed;
    if (!m_mpv)
        return;
    m_lib->setProperty(m_mpv, "speed", MPV_FORMAT_DOUBLE, &speed);
}

} // namespace mirelune
