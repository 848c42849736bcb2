#pragma once

#include "playback/playbackoutput.h"

#include <chrono>
#include <memory>
#include <optional>

namespace mirelune {

class AudioEngine;
class Clock;
struct EnginePlayerState;

// Plays on this device through the audio engine: maps the engine's reports to output states, keeps the previous
// station's title from showing under the next one, and gives a source a limited time to open.
class LocalOutput final : public PlaybackOutput {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalOutput)
public:
    static constexpr std::chrono::milliseconds kOpenLimit{15'000};

    LocalOutput(std::unique_ptr<AudioEngine> engine, std::shared_ptr<Clock> clock);
    ~LocalOutput() override;

    // How the controller reads an engine report. A source that ended outweighs the play intent.
    static OutputState stateOf(const EnginePlayerState &engineState);

    QString name() const override;
    bool isLocal() const override { return true; }
    // Fails with TimeoutError when the engine has not opened the source within kOpenLimit.
    QCoro::Task<> start(PlaybackSource source) override;
    void play() override;
    void pause() override;
    void stop() override;
    void seek(std::chrono::milliseconds position) override;
    void setVolume(double volume) override;
    void setSpeed(double speed) override;
    void dispose() override;
    OutputState state() const override;
    std::optional<std::chrono::milliseconds> bufferedAhead() const override;

private:
    void onTitle(const std::optional<QString> &title);

    std::unique_ptr<AudioEngine> m_engine;
    std::shared_ptr<Clock> m_clock;
    // What the engine announced before the current station was set; dropped once another title came.
    std::optional<QString> m_staleTitle;
};

} // namespace mirelune
