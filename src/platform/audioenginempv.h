#pragma once

#include "platform/audioengine.h"

#include <QByteArray>

#include <atomic>
#include <memory>

struct mpv_handle;
struct mpv_event;

namespace mirelune {

struct MpvLibrary;

template <class T> class SharedOutcome;

// The libmpv engine. One mpv handle per engine; libmpv's wakeup callback (a foreign thread) only posts a
// queued call, which drains the event queue on the owning thread and turns observed properties into signals.
class MpvAudioEngine final : public AudioEngine {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MpvAudioEngine)
public:
    struct Options {
        // Audio output driver: empty picks libmpv's default; "null" plays without a sound device (tests).
        QByteArray audioOutput;
        // Demuxer cache caps. A radio stream would otherwise fill the defaults (hundreds of MiB) over an hour.
        qint64 demuxerMaxBytes = 8 * 1024 * 1024;
        qint64 demuxerMaxBackBytes = 24 * 1024 * 1024;
    };

    explicit MpvAudioEngine(QObject *parent = nullptr);
    explicit MpvAudioEngine(Options options, QObject *parent = nullptr);
    ~MpvAudioEngine() override;

    QCoro::Task<> setUrl(QUrl url) override;
    void play() override;
    void pause() override;
    void stop() override;
    void seek(std::chrono::milliseconds position) override;
    void setVolume(double volume) override;
    void setSpeed(double speed) override;
    void dispose() override;

    EnginePlayerState playerState() const override { return m_state; }
    std::optional<QString> icyTitle() const override { return m_icyTitle; }
    std::optional<std::chrono::milliseconds> bufferedAhead() const override { return m_bufferedAhead; }

    // Starts libmpv if it has not started yet (it starts with the first source otherwise). False when it cannot
    // run; every operation then fails or does nothing.
    bool isValid() { return ensureHandle(); }

private:
    static void onWakeup(void *context);
    void drain();
    void handleEvent(const mpv_event &event);
    void handleProperty(const mpv_event &event);
    void updateState();
    void failPending(AudioSourceError::Kind kind, const QString &message);
    void setFlag(const char *name, bool value);
    // Starts libmpv if it has not started yet; false when it cannot run (or the engine was disposed).
    bool ensureHandle();

    Options m_options;
    const MpvLibrary *m_lib = nullptr;
    mpv_handle *m_mpv = nullptr;
    bool m_disposed = false;
    bool m_startFailed = false;
    double m_volume = 1.0;
    double m_speed = 1.0;
    std::atomic_bool m_drainQueued = false;

    std::shared_ptr<SharedOutcome<void>> m_pendingLoad;
    qint64 m_pendingEntryId = -1; // playlist entry of the pending load; -1 until known
    qint64 m_currentEntryId = -1;
    bool m_loading = false;    // between loadfile and the file being opened (or failing)
    bool m_started = false;    // audio has started after the last load or seek
    bool m_ended = false;      // the last file reached its end
    bool m_wantPlay = false;   // play() called and not paused or stopped since
    bool m_cacheStall = false; // paused-for-cache
    bool m_seeking = false;
    bool m_hasFile = false;

    EnginePlayerState m_state;
    std::optional<QString> m_icyTitle;
    std::optional<std::chrono::milliseconds> m_bufferedAhead;
    std::optional<std::chrono::milliseconds> m_duration;
    qint64 m_lastPositionMs = -1;
};

} // namespace mirelune
