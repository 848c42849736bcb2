#pragma once

#include "core/apperror.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace mirelune {

// Where the engine is with its current source.
enum class ProcessingState { idle, loading, buffering, ready, completed };

// One player-state event: the play intent and the processing state together, as the controller maps them.
struct EnginePlayerState {
    // True while playback is wanted and a source is loaded; false once the source ended or failed, so that an
    // idle report after a broken live stream is never mistaken for playing.
    bool playing = false;
    ProcessingState processingState = ProcessingState::idle;
    bool operator==(const EnginePlayerState &) const = default;
};

// A source that could not be opened. `unreachable` separates network failures (refused, unknown host, HTTP
// error) from sources that were reached but cannot be played.
class AudioSourceError : public AppError {
public:
    enum class Kind { unreachable, unplayable, replaced };
    AudioSourceError(Kind kind, QString message) : AppError(std::move(message)), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The audio player engine: plays network streams (HLS playlists among them) and local files.
// One instance per playback controller; every signal is emitted on the thread that owns the engine.
class AudioEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioEngine() override = default;

    // Completes when the source is open; throws AudioSourceError when it cannot be opened or a later
    // setUrl replaced it. Playback does not start until play().
    virtual QCoro::Task<> setUrl(QUrl url) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(std::chrono::milliseconds position) = 0;
    // 0.0 to 1.0.
    virtual void setVolume(double volume) = 0;
    virtual void setSpeed(double speed) = 0;
    // Releases the player; nothing is emitted afterwards and pending setUrl calls fail.
    virtual void dispose() = 0;

    virtual EnginePlayerState playerState() const = 0;
    // The stream's current ICY title, none before the first one.
    virtual std::optional<QString> icyTitle() const = 0;
    // Audio received but not played yet; on a live stream, how far playback is behind the newest data. None when
    // the engine cannot tell.
    virtual std::optional<std::chrono::milliseconds> bufferedAhead() const { return std::nullopt; }

Q_SIGNALS:
    void playerStateChanged(mirelune::EnginePlayerState state);
    void positionChanged(std::chrono::milliseconds position);
    // None for a live stream without a seekable window.
    void durationChanged(std::optional<std::chrono::milliseconds> duration);
    // None when the source carries no title (or the metadata went away).
    void icyMetadataChanged(std::optional<QString> title);
};

} // namespace mirelune
