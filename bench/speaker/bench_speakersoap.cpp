// One SOAP round trip (GetTransportInfo) to a simulated speaker on its own loopback address, through the speaker
// library (envelope built, posted, answer read), next to the curl command posting the same envelope to the same
// speaker. Both warm (the connection kept open, as between calls to one speaker) and cold (a new connection per
// call). curl's own figure is its time_total, so its process start is not counted. Prints every median and the
// difference.
//   bench_speakersoap [calls=300]
#include "core/clock.h"
#include "speaker/service.h"
#include "speaker/speakerservices.h"
#include "speaker/zoneplayer.h"
#include "speaker/zoneplayercache.h"
#include "support/awaittask.h"
#include "support/simhousehold.h"
#include "support/simspeaker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace mirelune;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// The library's calls, in ms each; `fresh` makes a new speaker cache (and so a new connection) for every call.
std::vector<double> libraryCalls(const QString &address, int calls, bool fresh)
{
    auto clock = std::make_shared<SystemClock>();
    auto cache = ZonePlayerCache::create(clock);
    std::vector<double> out;
    awaitTask(cache->zonePlayer(address)->getCurrentTransportInfo());
    for (int i = 0; i < calls; ++i) {
        if (fresh)
            cache = ZonePlayerCache::create(clock);
        const auto player = cache->zonePlayer(address);
        QElapsedTimer timer;
        timer.start();
        const TransportInfo info = awaitTask(player->getCurrentTransportInfo());
        out.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (info.value(QStringLiteral("current_transport_state")).isEmpty())
            std::fprintf(stderr, "empty answer\n");
    }
    return out;
}

// curl posting the envelope `count` times in one run (one connection) or once per run, in ms each.
std::vector<double> curlCalls(const QString &url, const SoapRequest &request, int calls, bool fresh)
{
    QTemporaryFile body;
    body.open();
    body.write(request.body.toUtf8());
    body.flush();
    QStringList base{QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*")};
    for (const auto &[name, value] : request.headers)
        base << QStringLiteral("-H") << QString::fromUtf8(name + ": " + value);
    std::vector<double> out;
    const int perRun = fresh ? 1 : calls + 1;
    for (int done = 0; done < (fresh ? calls + 1 : 1); ++done) {
        QStringList args = base;
        for (int i = 0; i < perRun; ++i) {
            if (i)
                args << QStringLiteral("--next") << base;
            args << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-w")
                 << QStringLiteral("%{time_total}\\n") << QStringLiteral("--data-binary") << u'@' + body.fileName()
                 << url;
        }
        QProcess curl;
        QEventLoop loop;
        QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
        curl.start(QStringLiteral("curl"), args);
        loop.exec();
        const QList<QByteArray> lines = curl.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.trimmed().isEmpty())
                out.push_back(line.trimmed().toDouble() * 1000);
        }
    }
    // The first call warms up (curl's first run loads its libraries); dropped like the library's warm-up call.
    if (!out.empty())
        out.erase(out.begin());
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    auto clock = std::make_shared<SystemClock>();
    SimHousehold home(clock);
    SimSpeaker *speaker = home.addSpeaker(QStringLiteral("Bench"));
    if (!speaker->isListening()) {
        std::fprintf(stderr, "the simulated speaker could not listen\n");
        return 1;
    }
    auto cache = ZonePlayerCache::create(clock);
    const auto player = cache->zonePlayer(speaker->ipAddress());
    const SoapRequest request =
        player->avTransport().buildCommand(QStringLiteral("GetTransportInfo"), {{QStringLiteral("InstanceID"), 0}});
    const QString url = player->avTransport().baseUrl() + player->avTransport().controlUrl();
    std::printf("speaker %s calls %d\n", qPrintable(url), calls);

    const double libWarm = median(libraryCalls(speaker->ipAddress(), calls, false));
    const double curlWarm = median(curlCalls(url, request, calls, false));
    const double libCold = median(libraryCalls(speaker->ipAddress(), calls / 3, true));
    const double curlCold = median(curlCalls(url, request, calls / 3, true));
    std::printf("warm  library_ms %.3f curl_ms %.3f difference_ms %+.3f\n", libWarm, curlWarm, libWarm - curlWarm);
    std::printf("cold  library_ms %.3f curl_ms %.3f difference_ms %+.3f\n", libCold, curlCold, libCold - curlCold);
    const qsizetype answered = speaker->callsOf(QStringLiteral("GetTransportInfo")).size();
    std::printf("speaker answered %lld calls\n", static_cast<long long>(answered));
    return 0;
}
