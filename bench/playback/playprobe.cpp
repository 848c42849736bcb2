// The program's audio engine on its own: time from setting a URL to playing audio, and a long play for a sampler
// that watches its memory from outside. Used by latency.sh, rss.sh and soak.sh.
//   playprobe latency URL RUNS
//   playprobe play URL SECONDS
#include "platform/audioenginempv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace mirelune;

namespace {

MpvAudioEngine::Options nullOutput()
{
    MpvAudioEngine::Options options;
    options.audioOutput = "null";
    // Live windows go to disk as in the program (which uses its cache folder).
    options.cacheDir = QFile::encodeName(QDir::tempPath());
    return options;
}

QCoro::Task<> openAndPlay(AudioEngine *engine, QUrl url, std::shared_ptr<bool> failed)
{
    try {
        co_await engine->setUrl(url);
        engine->play();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "open failed: %s\n", e.what());
        *failed = true;
    }
}

// Starts `url` and returns the milliseconds until the engine plays audio, or -1.
double timeToPlaying(AudioEngine *engine, const QUrl &url, QElapsedTimer &clock)
{
    QEventLoop loop;
    double result = -1;
    auto failed = std::make_shared<bool>(false);
    QObject::connect(engine, &AudioEngine::playerStateChanged, &loop, [&](EnginePlayerState s) {
        if (s.playing && s.processingState == ProcessingState::ready) {
            result = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&]() {
        if (*failed)
            loop.quit();
    });
    check.start(50);
    openAndPlay(engine, url, failed);
    loop.exec();
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

int latency(const QUrl &url, int runs)
{
    std::vector<double> cold;
    std::vector<double> warm;
    for (int i = 0; i < runs; ++i) {
        // Cold: the engine is created inside the measured time, as a new mpv process would be.
        QElapsedTimer clock;
        clock.start();
        auto engine = std::make_unique<MpvAudioEngine>(nullOutput());
        const double ms = timeToPlaying(engine.get(), url, clock);
        std::printf("run %d cold_ms %.1f\n", i + 1, ms);
        if (ms >= 0)
            cold.push_back(ms);
    }
    auto engine = std::make_unique<MpvAudioEngine>(nullOutput());
    for (int i = 0; i < runs; ++i) {
        engine->stop();
        QElapsedTimer clock;
        clock.start();
        const double ms = timeToPlaying(engine.get(), url, clock);
        std::printf("run %d warm_ms %.1f\n", i + 1, ms);
        if (ms >= 0)
            warm.push_back(ms);
    }
    std::printf("median cold_ms %.1f warm_ms %.1f\n", median(cold), median(warm));
    return 0;
}

// Plays `url` for `seconds`, for a sampler watching this process from outside. Prints when audio starts and
// whether it still plays at the end.
int play(const QUrl &url, int seconds)
{
    MpvAudioEngine engine(nullOutput());
    QElapsedTimer clock;
    clock.start();
    const double ms = timeToPlaying(&engine, url, clock);
    if (ms < 0) {
        std::printf("failed to play\n");
        return 1;
    }
    std::printf("playing after %.0f ms\n", ms);
    std::fflush(stdout);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("still playing at the end: %s\n", engine.playerState().playing ? "yes" : "no");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("latency"))
        return latency(QUrl(args.at(2)), args.at(3).toInt());
    if (args.size() >= 4 && args.at(1) == QLatin1String("play"))
        return play(QUrl(args.at(2)), args.at(3).toInt());
    std::fprintf(stderr, "usage: playprobe latency URL RUNS | playprobe play URL SECONDS\n");
    return 2;
}
