// Time from AudioNotifier::play to the status "playing" for a live station: through a new HLS mirror of the
// reference backend (signed in), through a mirror that is already running (joined), and directly (signed out).
// libmpv plays on the null output. Prints every run and the medians.
//   bench_hlsplay [runs=5] [segment seconds=2]
#include "core/clockprovider.h"
#include "net/httpclientplain.h"
#include "platform/audioenginempv.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/audioproviders.h"
#include "providers/proxyproviders.h"
#include "providers/radioproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "services/proxyapi.h"
#include "services/radioapi.h"
#include "support/serverlauncher.h"
#include "support/testplatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <vector>

using namespace mirelune;

namespace {

// Milliseconds from play to playing, or -1 after 30 s.
double playToPlaying(ServerLauncher &server, const DevTokens *tokens, const QString &url)
{
    const QString base = server.baseUrl().toString();
    // The registry and the token expiry below share this clock, so both measure from the same
    // time.
    auto clock = std::make_shared<SystemClock>();
    TestPlatform platform;
    // Each call builds its own registry, with empty in-memory stores, so no client state passes
    // from one measurement to the next. What carries over is on the server, such as a mirror that
    // is already running.
    ServiceRegistry registry(platform.overrides({
        overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock)),
        overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
        overrideWithValue(preferencesStoreProvider,
                          std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
        overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([]() {
                              MpvAudioEngine::Options options;
                              options.audioOutput = "null";
                              return std::unique_ptr<AudioEngine>(std::make_unique<MpvAudioEngine>(options));
                          })),
        overrideWithValue(radioApiProvider, std::make_shared<RadioApi>(base, std::make_shared<PlainHttpClient>())),
        overrideWithValue(proxyApiProvider, std::make_shared<ProxyApi>(
                                                base, std::make_shared<PlainHttpClient>(),
                                                tokens ? std::optional<QString>(tokens->accessToken) : std::nullopt)),
    }));
    // A null `tokens` leaves both the store and the proxy API without a token, which makes this
    // the signed-out, direct case.
    if (tokens)
        registry.owner(storeProvider)->setOidcTokens(tokens->accessToken, clock->now().addSecs(tokens->expiresIn));
    auto notifier = registry.owner(audioPlayerProvider);
    RadioStation station;
    // The URL doubles as the station's identity, so two calls with the same URL ask for the same
    // station.
    station.stationuuid = url;
    station.name = QStringLiteral("bench");
    station.url = url;

    QEventLoop loop;
    // Stays -1 unless playing is reported, so a timeout needs no separate flag.
    double result = -1;
    QElapsedTimer timer;
    // The listener captures locals by reference, so it has to be removed before this function
    // returns. The `result < 0` test keeps the first playing report and ignores later ones.
    const int id = notifier->addListener([&](const PlayerState &, const PlayerState &next) {
        if (next.status == PlayStatus::playing && result < 0) {
            result = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // Started right before play, so building the registry and getting the notifier are not
    // counted.
    timer.start();
    notifier->play(station);
    loop.exec();
    notifier->removeListener(id);
    notifier->stop();
    return result;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: {5, 1, 9, 3} sorts to 1, 3, 5, 9 and index 2 gives 5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // libmpv needs the C numeric locale, and QCoreApplication may set the locale from the
    // environment, so this comes after it.
    std::setlocale(LC_NUMERIC, "C");
    // Text that is not a number reads as 0 and is raised to 1 run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString segment = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("2");

    ServerLauncher server;
    if (!server.start({QStringLiteral("--hls-segment-seconds"), segment, QStringLiteral("--max-mirrors"),
                       QStringLiteral("64"), QStringLiteral("--max-mirrors-per-user"), QStringLiteral("64")})) {
        std::fprintf(stderr, "server did not start:\n%s\n", qPrintable(server.output()));
        return 1;
    }
    const DevTokens alice = server.signIn(QStringLiteral("alice"));
    if (!alice.isValid()) {
        std::fprintf(stderr, "sign-in failed: %s\n", qPrintable(alice.error));
        return 1;
    }
    std::printf("segment_s %s runs %d\n", qPrintable(segment), runs);
    // Warm the server's programme (the first listener may encode it).
    playToPlaying(server, nullptr, server.url(QStringLiteral("/stream/mp3?station=warmup")).toString());

    std::vector<double> fresh, joined, direct;
    for (int i = 0; i < runs; ++i) {
        // A station name of its own for each run, so the first signed-in play cannot find a mirror
        // left by an earlier run.
        const QString url = server.url(QStringLiteral("/stream/mp3?station=bench%1").arg(i)).toString();
        // The order matters: the signed-out play goes first, the first signed-in play then starts
        // the mirror, and the second joins it.
        const double d = playToPlaying(server, nullptr, url);
        const double f = playToPlaying(server, &alice, url);
        const double j = playToPlaying(server, &alice, url);
        std::printf("run %d direct_ms %.1f new_mirror_ms %.1f joined_mirror_ms %.1f\n", i + 1, d, f, j);
        std::fflush(stdout);
        // A timed-out run is printed as -1 but kept out of the medians, which it would shift: {-1,
        // 800, 900} gives 800, while {800, 900} gives 900.
        if (d >= 0)
            direct.push_back(d);
        if (f >= 0)
            fresh.push_back(f);
        if (j >= 0)
            joined.push_back(j);
    }
    std::printf("median direct_ms %.1f new_mirror_ms %.1f joined_mirror_ms %.1f\n", median(direct), median(fresh),
                median(joined));
    server.stop();
    return 0;
}
