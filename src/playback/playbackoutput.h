#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace mirelune {

// Where an output is with its source, in the terms the playback controller acts on.
enum class OutputState {
    // Opening or filling its buffer.
    loading,
    playing,
    // Open and ready, not playing.
    paused,
    // Nothing playable: the source failed or dropped, or none is loaded.
    ended,
    // The source played to its end.
    completed,
};

// What an output is asked to open.
struct PlaybackSource {
    QUrl url;
    // A station that replaces what played before: a title the output had reported already belongs to the
    // previous station, not to this one.
    bool newStation = false;
};

// Where audio plays: this device's engine, or (later) a speaker on the network. The controller drives one output
// at a time and follows its reports; every signal is emitted on the event loop.
class PlaybackOutput : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PlaybackOutput() override = default;

    // What the user knows the output as.
    virtual QString name() const = 0;
    // This device: live windows can be sought here and stream titles arrive with the audio.
    virtual bool isLocal() const = 0;

    // Completes once the source is open; throws when it cannot be opened in time. Playback waits for play().
    virtual QCoro::Task<> start(PlaybackSource source) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(std::chrono::milliseconds position) = 0;
    // 0.0 to 1.0.
    virtual void setVolume(double volume) = 0;
    virtual void setSpeed(double speed) = 0;
    // Lets go of everything; nothing is reported afterwards.
    virtual void dispose() = 0;

    virtual OutputState state() const = 0;
    // How far playback lags the newest audio received; none when the output cannot tell.
    virtual std::optional<std::chrono::milliseconds> bufferedAhead() const = 0;

Q_SIGNALS:
    void stateChanged(mirelune::OutputState state);
    void positionChanged(std::chrono::milliseconds position);
    // None for a live stream without a seekable window.
    void durationChanged(std::optional<std::chrono::milliseconds> duration);
    // A new title of the stream; never empty.
    void titleChanged(QString title);
};

} // namespace mirelune
