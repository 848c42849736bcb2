#pragma once

#include "platform/audioengine.h"

#include <QList>
#include <QStringList>

#include <exception>
#include <memory>

namespace mirelune {

template <class T> class SharedOutcome;

// A scripted engine: records every call and lets a test decide when and how a source opens and which events
// the engine reports.
class FakeAudioEngine final : public AudioEngine {
    Q_OBJECT
public:
    explicit FakeAudioEngine(QObject *parent = nullptr);
    ~FakeAudioEngine() override;

    QCoro::Task<> setUrl(QUrl url) override;
    void play() override;
    void pause() override;
    void stop() override;
    void seek(std::chrono::milliseconds position) override;
    void setVolume(double volume) override;
    void setSpeed(double speed) override;
    void dispose() override;

    EnginePlayerState playerState() const override { return m_state; }
    std::optional<QString> icyTitle() const override { return m_title; }
    std::optional<std::chrono::milliseconds> bufferedAhead() const override { return buffered; }

    // Opens every source at once instead of waiting for completeLoad().
    bool autoOpen = false;

    // Completes or fails the load in progress (the latest setUrl).
    bool hasPendingLoad() const;
    void completeLoad();
    void failLoad(std::exception_ptr error);

    // Reports events as the real engine would.
    void report(bool playing, ProcessingState state);
    void reportPosition(std::chrono::milliseconds position);
    void reportDuration(std::optional<std::chrono::milliseconds> duration);
    void reportTitle(std::optional<QString> title);

    // Every call in order: "setUrl <url>", "play", "pause", "stop", "seek <ms>", "volume <v>", "speed <s>",
    // "dispose".
    QStringList calls;
    QList<QUrl> urls;
    double volume = 1.0;
    double speed = 1.0;
    bool disposed = false;
    // What bufferedAhead() answers.
    std::optional<std::chrono::milliseconds> buffered;

private:
    std::shared_ptr<SharedOutcome<void>> m_pending;
    EnginePlayerState m_state;
    std::optional<QString> m_title;
};

} // namespace mirelune
