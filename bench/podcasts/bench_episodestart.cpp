// Time from starting an episode to the program reporting audio ("playing"), for an episode kept as a local file
// with a stored listening position: the controller asks the reference backend for the position, opens the file
// in libmpv (null output), seeks to the position and plays. Next to it, in the same run, the `mpv` command on the
// same file given --start at the same position, until its "playback restart complete" (the event that ends the
// program's start too). Every run starts a fresh controller and engine, as the mpv command starts a fresh process.
// Prints every run, each run's phases, the medians and the ratio.
//   bench_episodestart [runs=7]
#include "../benchtiming.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "platform/audioenginempv.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/audioproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "services/podcastapi.h"
#include "support/awaittask.h"
#include "support/serverlauncher.h"
#include "support/testplatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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

// Milestones of one start, in ms after playEpisode: the engine told to open the file (the stored position is
// known by then), the file open, and audio playing at the position.
struct Phases {
    double open = -1;
    double opened = -1;
    double playing = -1;
    qint64 positionMs = -1;
    // Where playback is half a second later: the seek has landed by then.
    qint64 settledMs = -1;
};

// The program's controller, wired as the program wires it; the keyring and preferences are in memory, the audio
// output is null and the download lookup knows the one file.
class Program {
public:
    Program(const QString &base, const QString &token, const QString &episodeId, const QString &file)
    {
        m_registry = std::make_unique<ServiceRegistry>(m_platform.overrides({
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            overrideWithValue(preferencesStoreProvider,
                              std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
            overrideWithValue(apiBaseUrlProvider, base),
            overrideWithValue(episodeFileProvider,
                              LocalFileLookup([episodeId, file](const QString &id) -> std::optional<QString> {
                                  return id == episodeId ? std::optional(file) : std::nullopt;
                              })),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([this]() {
                                  MpvAudioEngine::Options options;
                                  options.audioOutput = "null";
                                  auto engine = std::make_unique<MpvAudioEngine>(options);
                                  m_engine = engine.get();
                                  return std::unique_ptr<AudioEngine>(std::move(engine));
                              })),
        }));
        auto store = m_registry->owner(storeProvider);
        awaitTask(store->hydrate());
        store->setOidcTokens(token, QDateTime::currentDateTime().addSecs(3600));
        // Created before the start, as in a running program; libmpv itself starts inside the measured time.
        m_notifier = m_registry->owner(audioPlayerProvider);
        QObject::connect(m_engine, &AudioEngine::playerStateChanged, m_engine, [this](EnginePlayerState s) {
            if (!m_timing)
                return;
            if (s.processingState == ProcessingState::loading && m_phases.open < 0)
                m_phases.open = msSince(m_clock);
            if (s.processingState == ProcessingState::buffering && m_phases.opened < 0)
                m_phases.opened = msSince(m_clock);
        });
        m_notifier->addListener([this](const PlayerState &, const PlayerState &next) {
            if (m_timing && next.status == PlayStatus::playing && m_phases.playing < 0) {
                m_phases.playing = msSince(m_clock);
                m_phases.positionMs = next.position ? next.position->count() : -1;
            }
        });
    }

    ~Program()
    {
        m_notifier.reset();
        m_registry.reset();
    }

    Phases start(const PodcastEpisode &episode, const Podcast &show)
    {
        m_phases = {};
        m_timing = true;
        m_clock.start();
        m_notifier->playEpisode(episode, show);
        waitUntil([this]() { return m_phases.playing >= 0 || m_notifier->state().status == PlayStatus::stopped; },
                  20000);
        m_timing = false;
        QElapsedTimer settle;
        settle.start();
        waitUntil([&settle]() { return settle.elapsed() >= 500; }, 1000);
        m_phases.settledMs = m_notifier->state().position ? m_notifier->state().position->count() : -1;
        return m_phases;
    }

    void stop() { awaitTask(m_notifier->stop()); }

private:
    // Every platform service as a fake; the overrides replace what a run measures for real.
    TestPlatform m_platform;
    std::unique_ptr<ServiceRegistry> m_registry;
    std::shared_ptr<AudioNotifier> m_notifier;
    MpvAudioEngine *m_engine = nullptr;
    QElapsedTimer m_clock;
    bool m_timing = false;
    Phases m_phases;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    ServerLauncher server;
    if (!server.start()) {
        std::fprintf(stderr, "server did not start:\n%s\n", qPrintable(server.output()));
        return 1;
    }
    const QString base = server.baseUrl().toString(QUrl::StripTrailingSlash);
    const DevTokens alice = server.signIn(QStringLiteral("alice"));
    if (!alice.isValid()) {
        std::fprintf(stderr, "sign-in failed: %s\n", qPrintable(alice.error));
        return 1;
    }
    const PodcastApi api(base, std::make_shared<PlainHttpClient>(), alice.accessToken);

    // A spoken episode of the sample catalogue, saved as a file the way a download would keep it.
    const QList<Podcast> shows = awaitTask(api.shows(5, 0, QStringLiteral("Lighthouse Hour")));
    if (shows.isEmpty())
        return 1;
    const Podcast show = shows.first();
    const PodcastEpisode episode = awaitTask(api.episodes(show.showId, 1)).first();
    const ServerReply audio = server.request("GET", QUrl(episode.audioUrl).path());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("episode.mp3"));
    QFile out(file);
    if (audio.status != 200 || !out.open(QIODevice::WriteOnly) || out.write(audio.body) != audio.body.size())
        return 1;
    out.close();
    // The middle of the episode: a seek that cannot be satisfied from the first frames.
    const qint64 length = episode.durationSeconds.value_or(60);
    const qint64 stored = std::max<qint64>(length / 2, 1);
    std::printf("episode \"%s\", %lld s, %lld bytes, stored position %lld s\n", qPrintable(episode.title),
                static_cast<long long>(length), static_cast<long long>(audio.body.size()),
                static_cast<long long>(stored));

    std::map<std::string, std::vector<double>> times;
    for (int run = 1; run <= runs; ++run) {
        // The previous run's stop saved its own position: the stored one is put back first, newer than that.
        awaitTask(api.putPosition(episode.episodeId, QDateTime::currentDateTimeUtc(), false, length, stored, {}));
        Phases p;
        {
            Program program(base, alice.accessToken, episode.episodeId, file);
            p = program.start(episode, show);
            program.stop();
        }
        if (p.playing >= 0)
            times["program"].push_back(p.playing);
        std::printf("run %d program_ms %.1f  (engine open %.1f, opened %.1f; playing at %.1f s, %.1f s 0.5 s later)\n",
                    run, p.playing, p.open, p.opened, static_cast<double>(p.positionMs) / 1000.0,
                    static_cast<double>(p.settledMs) / 1000.0);
        const double mpv = mpvCommand(file, {QStringLiteral("--ytdl=no"), QStringLiteral("--load-scripts=no"),
                                             QStringLiteral("--start=%1").arg(stored)});
        if (mpv >= 0)
            times["mpv"].push_back(mpv);
        std::printf("run %d mpv_ms %.1f\n", run, mpv);
        std::fflush(stdout);
    }
    const double program = median(times["program"]);
    const double mpv = median(times["mpv"]);
    std::printf("median program_ms %.1f mpv_ms %.1f ratio %.2f\n", program, mpv, mpv > 0 ? program / mpv : -1.0);
    return 0;
}
