// Measures the program's audio engine: time from setting a URL to playing audio, and resident memory over a
// long play. Prints figures; used by latency.sh and rss.sh.
//   playprobe latency URL RUNS
//   playprobe rss URL SECONDS INTERVAL_SECONDS
#include "platform/audioenginempv.h"

#include <QCoreApplication>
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

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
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

int rss(const QUrl &url, int seconds, int interval)
{
    MpvAudioEngine engine(nullOutput());
    QElapsedTimer clock;
    clock.start();
    if (timeToPlaying(&engine, url, clock) < 0)
        return 1;
    std::printf("elapsed_s rss_kb\n0 %lld\n", static_cast<long long>(residentKb()));
    std::fflush(stdout);
    QEventLoop loop;
    QTimer sample;
    qint64 atOneMinute = -1;
    qint64 peakAfter = 0;
    QObject::connect(&sample, &QTimer::timeout, &loop, [&]() {
        const qint64 elapsed = clock.elapsed() / 1000;
        const qint64 kb = residentKb();
        std::printf("%lld %lld\n", static_cast<long long>(elapsed), static_cast<long long>(kb));
        std::fflush(stdout);
        if (elapsed >= 60 && atOneMinute < 0)
            atOneMinute = kb;
        else if (atOneMinute >= 0)
            peakAfter = std::max(peakAfter, kb);
        if (elapsed >= seconds)
            loop.quit();
    });
    sample.start(interval * 1000);
    loop.exec();
    const EnginePlayerState state = engine.playerState();
    std::printf("still playing: %s\n", state.playing ? "yes" : "no");
    if (atOneMinute >= 0)
        std::printf("rss_at_1min_kb %lld max_after_kb %lld growth_kb %lld\n", static_cast<long long>(atOneMinute),
                    static_cast<long long>(peakAfter), static_cast<long long>(peakAfter - atOneMinute));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("latency"))
        return latency(QUrl(args.at(2)), args.at(3).toInt());
    if (args.size() >= 5 && args.at(1) == QLatin1String("rss"))
        return rss(QUrl(args.at(2)), args.at(3).toInt(), args.at(4).toInt());
    std::fprintf(stderr, "usage: playprobe latency URL RUNS | playprobe rss URL SECONDS INTERVAL\n");
    return 2;
}
