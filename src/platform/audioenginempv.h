#pragma once

#include "platform/audioengine.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <memory>

struct mpv_handle;
struct mpv_event;
struct mpv_node;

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
        // Where a live window keeps its packets (in a file that is unlinked at once); empty keeps them in memory.
        QByteArray cacheDir;
    };

    // How a source is read and cached. libmpv's demuxer keeps every packet it has played, at about three times
    // the audio bytes, up to its back limit; each kind of source keeps only what it needs.
    enum class SourceShape {
        file,   // a local file: reads are cheap, no cache
        stream, // a network stream: ahead only, enough for a 30-second pause; nothing behind
        window, // a live HLS playlist: the whole window from its oldest segment, so rewinding reaches all of it
    };
    static SourceShape shapeOf(const QUrl &url);

    // Ahead of a network stream: over two minutes at 128 kbit/s, half a minute at 320 (packet overhead included).
    static constexpr qint64 kStreamAhead = 4 * 1024 * 1024;
    // Behind it, a few seconds: zero would switch libmpv's packet history off altogether, and with it the ICY
    // titles, which travel through that history to the player.
    static constexpr qint64 kStreamBehind = 256 * 1024;
    // A live window's caps. On disk a packet costs about 250 bytes of index in memory (some 11 KB per second of
    // AAC), so the back limit holds about 18 minutes; libmpv cannot fetch again what it dropped behind.
    static constexpr qint64 kWindowAhead = 32 * 1024 * 1024;
    static constexpr qint64 kWindowBehind = 12 * 1024 * 1024;
    // How close to the newest packet "live" is: a seek to the very end of the window would wait for data.
    static constexpr std::chrono::milliseconds kLiveEdgeMargin{1000};
    // How long the opening seek to live may take before the window counts as open anyway, and how close to its
    // target a reported position must be to show that it has landed.
    static constexpr std::chrono::milliseconds kLiveSeekWait{3000};
    static constexpr std::chrono::milliseconds kLiveSeekTolerance{3000};
    // Opening a window waits until its reading catches up with live (no growth for this long), or gives up
    // waiting after kLiveEdgeWait and starts from what it has.
    static constexpr std::chrono::milliseconds kLiveEdgeQuiet{300};
    static constexpr std::chrono::milliseconds kLiveEdgeWait{6000};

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
    // libmpv's audio filter chain as it reports it ("af"); empty before libmpv starts.
    QString audioFilters() const;

private:
    static void onWakeup(void *context);
    void drain();
    void handleEvent(const mpv_event &event);
    void handleProperty(const mpv_event &event);
    void updateState();
    // Takes the titles of a chained Ogg stream's comment headers from libmpv's "metadata" node.
    void takeComments(const mpv_node *metadata);
    // Announces the title in force: the ICY title where the stream has one, else an Ogg stream's comment title.
    void updateTitle();
    void failPending(AudioSourceError::Kind kind, const QString &message);
    void setFlag(const char *name, bool value);
    // Keeps the pitch at speeds other than 1 (a tempo filter that stretches time, not frequency).
    void applySpeed();
    void setOption(const char *name, const QByteArray &value);
    void applyCacheOptions(SourceShape shape);
    void updateWindow(const mpv_node &cacheState);
    void emitPosition(bool force);
    void emitDuration(std::optional<std::chrono::milliseconds> duration);
    // The window has been read up to live (or waiting took too long): start at its live edge.
    void finishOpeningWindow();
    // The seek to the live edge has landed (or never will): the load is done.
    void finishSeekToLive();
    void completePendingLoad();
    // Starts libmpv if it has not started yet; false when it cannot run (or the engine was disposed).
    bool ensureHandle();

    Options m_options;
    const MpvLibrary *m_lib = nullptr;
    mpv_handle *m_mpv = nullptr;
    bool m_disposed = false;
    bool m_startFailed = false;
    double m_volume = 1.0;
    double m_speed = 1.0;
    bool m_tempoFilter = false; // the tempo filter is in libmpv's chain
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
    bool m_playedSinceLoad = false; // play() called since the last setUrl
    // A seek before the first play() of a source: issued, then running once libmpv reports it began (its restart
    // is the one that counts), none once it has landed.
    enum class HeldSeek { none, issued, running };
    HeldSeek m_heldSeek = HeldSeek::none;

    SourceShape m_shape = SourceShape::stream;
    // A window's seekable span in libmpv's time line. Positions and the duration are reported relative to its
    // start, so that the duration is what can really be rewound and position 0 its oldest packet.
    qint64 m_windowStartMs = 0;
    qint64 m_windowEndMs = -1; // -1: not known yet
    bool m_openingWindow = false;
    QTimer m_windowQuiet;
    QElapsedTimer m_windowWait;
    // Where an opened window's first seek goes, until libmpv reports playing from there; -1: none pending.
    qint64 m_liveSeekTargetMs = -1;
    QTimer m_liveSeekGuard;
    qint64 m_rawPositionMs = -1;

    EnginePlayerState m_state;
    std::optional<QString> m_icyTitle;      // the title announced through icyMetadataChanged
    std::optional<QString> m_icyBlockTitle; // from the stream's ICY blocks
    std::optional<QString> m_commentTitle;  // from the current Ogg chain's comment header
    bool m_ogg = false;                     // the file's container is Ogg
    QString m_titleTag;                     // TITLE and ARTIST as libmpv last reported them
    QString m_artistTag;
    std::optional<std::chrono::milliseconds> m_bufferedAhead;
    std::optional<std::chrono::milliseconds> m_duration;
    qint64 m_lastPositionMs = -1;
};

} // namespace mirelune
