// Time from a click on a station's play button to the program reporting audio ("playing"), through the whole
// program: the real registry (station API, playback controller, libmpv on the null output) against a seeded
// mirelune-server on loopback, the top-voted list on screen, a mouse click on the row's button. Next to it, on the
// same URL and in the same run, the `mpv` command until its "playback restart complete", the event that ends the
// program's start too (libmpv's playback-restart), and the program's engine alone (URL set to playing, as
// bench/playback/playprobe measures it). Prints every run, each run's phases, the medians and ratios.
//   bench_clicktoaudio [runs=7] [station path=/stream/mp3]
#include "../benchtiming.h"
#include "components/imageloader.h"
#include "components/stationtile.h"
#include "core/clockprovider.h"
#include "platform/audioenginempv.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/audioproviders.h"
#include "providers/radioproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "screens/topvotedlist.h"
#include "support/serverlauncher.h"
#include "support/testplatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QProcess>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace mirelune;
using namespace benchtiming;

namespace {

MpvAudioEngine::Options nullOutput()
{
    MpvAudioEngine::Options options;
    options.audioOutput = "null";
    return options;
}

// Milestones of one start, in ms after the click: the controller showing "loading", the engine told to open
// (its state turns to loading), the source open (buffering) and audio playing (ready and playing).
struct Phases {
    double status = -1;
    double open = -1;
    double opened = -1;
    double engineReady = -1;
    double playing = -1;
};

// The program's own pieces, wired as the program wires them; only the platform services that would reach
// outside the machine or the user's files are replaced (keyring, preferences), and the audio output is null.
class Program {
public:
    explicit Program(const QString &base)
    {
        m_registry = std::make_unique<ServiceRegistry>(m_platform.overrides({
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            overrideWithValue(preferencesStoreProvider,
                              std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
            overrideWithValue(apiBaseUrlProvider, base),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([this]() {
                                  auto engine = std::make_unique<MpvAudioEngine>(nullOutput());
                                  m_engine = engine.get();
                                  return std::unique_ptr<AudioEngine>(std::move(engine));
                              })),
        }));
        m_list = std::make_unique<TopVotedList>(*m_registry);
        m_list->resize(480, 720);
        m_list->show();
        // Created before the click, as a window that shows a list already has it; libmpv itself starts with
        // the first station (inside the measured time).
        m_notifier = m_registry->owner(audioPlayerProvider);
        QObject::connect(m_engine, &AudioEngine::playerStateChanged, m_engine, [this](EnginePlayerState s) {
            if (!m_timing)
                return;
            if (s.processingState == ProcessingState::loading && m_phases.open < 0)
                m_phases.open = msSince(m_clock);
            if (s.processingState == ProcessingState::buffering && m_phases.opened < 0)
                m_phases.opened = msSince(m_clock);
            if (s.processingState == ProcessingState::ready && s.playing && m_phases.engineReady < 0)
                m_phases.engineReady = msSince(m_clock);
        });
        m_notifier->addListener([this](const PlayerState &, const PlayerState &next) {
            if (!m_timing)
                return;
            if (next.status == PlayStatus::loading && m_phases.status < 0)
                m_phases.status = msSince(m_clock);
            if (next.status == PlayStatus::playing && m_phases.playing < 0)
                m_phases.playing = msSince(m_clock);
        });
    }

    ~Program()
    {
        m_list.reset();
        m_notifier.reset();
        m_registry.reset();
    }

    // The row of the first top-voted station whose stream path contains `path`, once the list shows it and its
    // favicons have settled (so that they do not share the measured time).
    int waitForStation(const QString &path)
    {
        QListView *view = m_list->list();
        if (!waitUntil([view]() { return view->model()->rowCount() > 0 && view->isVisible(); }, 30000))
            return -1;
        const auto loader = m_registry->read(imageLoaderProvider);
        waitUntil([&loader]() { return loader->running() == 0 && loader->waiting() == 0; }, 10000);
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const auto station = view->model()->index(row, 0).data(StationTile::kStationRole).value<RadioStation>();
            if (QUrl(station.playUrl()).path() == path) {
                m_station = station;
                return row;
            }
        }
        return -1;
    }

    QString stationUrl() const { return m_station.playUrl(); }

    // Clicks the play button of `row` and waits for "playing".
    Phases clickAndWait(int row)
    {
        QListView *view = m_list->list();
        const QModelIndex index = view->model()->index(row, 0);
        view->scrollTo(index);
        const QPoint button = StationTile::buttonRect(view->visualRect(index)).center();
        m_phases = {};
        m_timing = true;
        m_clock.start();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button);
        waitUntil([this]() { return m_phases.playing >= 0 || m_notifier->state().errorNotice.has_value(); }, 20000);
        m_timing = false;
        if (const auto &notice = m_notifier->state().errorNotice)
            std::fprintf(stderr, "play failed: %s\n", qPrintable(*notice));
        return m_phases;
    }

    void stop()
    {
        m_notifier->stop();
        QCoreApplication::processEvents();
    }

private:
    // Every platform service as a fake; the overrides replace what a run measures for real.
    TestPlatform m_platform;
    std::unique_ptr<ServiceRegistry> m_registry;
    std::unique_ptr<TopVotedList> m_list;
    std::shared_ptr<AudioNotifier> m_notifier;
    MpvAudioEngine *m_engine = nullptr;
    RadioStation m_station;
    QElapsedTimer m_clock;
    bool m_timing = false;
    Phases m_phases;
};

QCoro::Task<> openAndPlay(AudioEngine *engine, QUrl url)
{
    try {
        QCoro::Task<> opening = engine->setUrl(url);
        co_await std::move(opening);
        engine->play();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "open failed: %s\n", e.what());
    }
}

// The engine alone, as bench/playback/playprobe drives it: from setting the URL to ready and playing, in ms.
double engineAlone(MpvAudioEngine &engine, const QUrl &url)
{
    QElapsedTimer timer;
    double result = -1;
    QObject::connect(&engine, &AudioEngine::playerStateChanged, &engine, [&](EnginePlayerState s) {
        if (s.playing && s.processingState == ProcessingState::ready && result < 0)
            result = msSince(timer);
    });
    timer.start();
    openAndPlay(&engine, url);
    waitUntil([&result]() { return result >= 0; }, 20000);
    QObject::disconnect(&engine, &AudioEngine::playerStateChanged, &engine, nullptr);
    return result;
}

void printPhases(const char *name, int run, const Phases &p)
{
    std::printf("run %d %s_ms %.1f  (status loading %.1f, engine open %.1f, opened %.1f, engine ready %.1f)\n", run,
                name, p.playing, p.status, p.open, p.opened, p.engineReady);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The favicon cache of the list goes to a folder of its own, fresh each run.
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QString path = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/stream/mp3");

    ServerLauncher server;
    if (!server.start()) {
        std::fprintf(stderr, "server did not start:\n%s\n", qPrintable(server.output()));
        return 1;
    }
    const QString base = server.baseUrl().toString(QUrl::StripTrailingSlash);

    // Warm the server's programme (the first listener may encode it), with a throwaway program.
    QString url;
    int row = -1;
    {
        Program warmup(base);
        row = warmup.waitForStation(path);
        if (row < 0) {
            std::fprintf(stderr, "no top-voted station plays %s\n", qPrintable(path));
            return 1;
        }
        url = warmup.stationUrl();
        warmup.clickAndWait(row);
    }
    std::printf("station row %d url %s\n", row, qPrintable(url));

    const QStringList bare{QStringLiteral("--ytdl=no"), QStringLiteral("--load-scripts=no")};
    std::map<std::string, std::vector<double>> times;
    auto keep = [&times](const char *name, double ms) {
        if (ms >= 0)
            times[name].push_back(ms);
    };
    // Cold: a program whose player has not started yet (libmpv starts inside the measured time, as a new mpv
    // process does), next to a new engine alone and the command. The four take turns at going first, so that none
    // always meets the server or the machine in the same state.
    for (int i = 0; i < runs; ++i) {
        Program program(base);
        if (program.waitForStation(path) != row)
            std::fprintf(stderr, "run %d: the station moved\n", i + 1);
        std::vector<std::function<void()>> measures{
            [&]() {
                const Phases phases = program.clickAndWait(row);
                printPhases("cold", i + 1, phases);
                keep("cold", phases.playing);
                program.stop();
            },
            [&]() {
                MpvAudioEngine engine(nullOutput());
                const double e = engineAlone(engine, QUrl(url));
                std::printf("run %d engine_cold_ms %.1f\n", i + 1, e);
                keep("engine_cold", e);
            },
            [&]() {
                const double m = mpvCommand(url, {});
                std::printf("run %d mpv_ms %.1f\n", i + 1, m);
                keep("mpv", m);
            },
            [&]() {
                const double b = mpvCommand(url, bare);
                std::printf("run %d mpv_bare_ms %.1f\n", i + 1, b);
                keep("mpv_bare", b);
            },
        };
        std::rotate(measures.begin(), measures.begin() + i % static_cast<int>(measures.size()), measures.end());
        for (const auto &measure : measures) {
            measure();
            std::fflush(stdout);
        }
    }
    // Warm: the same program again after a stop, its player running.
    {
        Program program(base);
        program.waitForStation(path);
        program.clickAndWait(row);
        for (int i = 0; i < runs; ++i) {
            program.stop();
            const Phases phases = program.clickAndWait(row);
            printPhases("warm", i + 1, phases);
            keep("warm", phases.playing);
        }
        program.stop();
        MpvAudioEngine engine(nullOutput());
        for (int i = 0; i < runs; ++i) {
            engine.stop();
            const double e = engineAlone(engine, QUrl(url));
            std::printf("run %d engine_warm_ms %.1f\n", i + 1, e);
            keep("engine_warm", e);
        }
    }
    const double cold = median(times["cold"]);
    const double warm = median(times["warm"]);
    const double mpv = median(times["mpv"]);
    const double mpvBare = median(times["mpv_bare"]);
    const double engineCold = median(times["engine_cold"]);
    const double engineWarm = median(times["engine_warm"]);
    std::printf("median cold_ms %.1f warm_ms %.1f engine_cold_ms %.1f engine_warm_ms %.1f mpv_ms %.1f "
                "mpv_bare_ms %.1f\n",
                cold, warm, engineCold, engineWarm, mpv, mpvBare);
    std::printf("ratio vs engine alone: cold %.2f warm %.2f\n", cold / engineCold, warm / engineWarm);
    std::printf("ratio vs mpv: cold %.2f warm %.2f\n", cold / mpv, warm / mpv);
    std::printf("ratio vs mpv_bare: cold %.2f warm %.2f\n", cold / mpvBare, warm / mpvBare);
    server.stop();
    return 0;
}
