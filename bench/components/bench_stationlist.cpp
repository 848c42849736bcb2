// Frame times and memory of a station list scrolled once from top to bottom: a QListView of StationTile rows over
// the model the program's long lists use (items read from one list, no copy per row), whose favicons come from a
// loopback server (every station its own URL), painted on the offscreen platform. The server is the tests'
// scripted peer, run in a child process so that its memory (buffers, its own Qt) is counted apart from
// the program's. Prints frame-time percentiles, how many favicons arrived, and resident memory by stage.
//   bench_stationlist [rows=30000] [rows per frame=2] [in-process]
#include "components/imageloader.h"
#include "components/paginatedlistviewmodel.h"
#include "components/stationtile.h"
#include "core/clockprovider.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/audioproviders.h"
#include "support/fakeaudioengine.h"
#include "support/scriptedhttppeer.h"
#include "support/testplatform.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmapCache>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <sys/prctl.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace mirelune;

namespace {

QByteArray png()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(0x1e88e5));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto at = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

// A field of /proc/<pid>/status in MB ("VmRSS", "VmHWM").
double statusMb(const QString &pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field + ':')))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

double selfMb(const QByteArray &field)
{
    return statusMb(QStringLiteral("self"), field);
}

// Bytes malloc has handed out and not had back, and bytes it holds free, in MB.
std::pair<double, double> heapMb()
{
    const struct mallinfo2 info = mallinfo2();
    return {static_cast<double>(info.uordblks + info.hblkhd) / 1048576.0,
            static_cast<double>(info.fordblks) / 1048576.0};
}

// Resident memory, split into anonymous pages (the heap, stacks) and file pages (the libraries' code and data,
// fonts), and what malloc says of its heap.
void printStage(const char *stage)
{
    const auto [used, held] = heapMb();
    std::printf("  %-27s RSS %5.1f MB = anon %5.1f + file %5.1f  (heap in use %5.1f MB, free in heap %4.1f MB)\n",
                stage, selfMb("VmRSS"), selfMb("RssAnon"), selfMb("RssFile") + selfMb("RssShmem"), used, held);
}

// The scripted peer answering every path with the same PNG. It keeps a count, not a record, of what it was asked:
// a GET of /count answers how many requests came before it.
struct FaviconPeer {
    ScriptedHttpPeer peer;
    int served = 0;

    FaviconPeer()
    {
        ScriptedReply favicon;
        favicon.headers = {{"Content-Type", "image/png"}};
        favicon.body = png();
        peer.setFallback(favicon);
        peer.route("GET", QStringLiteral("/count"),
                   [this](const RecordedRequest &) { return ScriptedReply::text(200, QByteArray::number(served)); });
        QObject::connect(&peer, &ScriptedHttpPeer::requestReceived, &peer, [this]() {
            ++served;
            peer.clearRequests();
        });
    }
};

// The child process: the peer, until the parent ends.
int servePeer(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FaviconPeer favicons;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::printf("%d\n", favicons.peer.port());
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--peer") == 0)
        return servePeer(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 30000;
    const int step = argc > 2 ? std::max(1, atoi(argv[2])) : 2;

    // "in-process" runs the peer in this process, as the benchmark did before, for a figure of the two together.
    const bool inProcess = argc > 3 && qstrcmp(argv[3], "in-process") == 0;
    std::unique_ptr<FaviconPeer> localPeer;
    QProcess peerProcess;
    QString peerBase;
    if (inProcess) {
        localPeer = std::make_unique<FaviconPeer>();
        peerBase = localPeer->peer.baseUrl();
    } else {
        peerProcess.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer")});
        if (!peerProcess.waitForReadyRead(10000)) {
            std::fprintf(stderr, "the peer did not start\n");
            return 1;
        }
        peerBase = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(peerProcess.readLine().trimmed());
    }
    const QString peerPid = QString::number(peerProcess.processId());

    std::printf("memory by stage (this process: the program's parts and the view%s):\n",
                inProcess ? ", and the fake server" : "");
    printStage("started");
    FakeAudioEngine *engine = nullptr;
    TestPlatform platform;
    ServiceRegistry registry(platform.overrides({
        overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
        overrideWithValue(preferencesStoreProvider,
                          std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
        overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([&engine]() {
                              auto fake = std::make_unique<FakeAudioEngine>();
                              engine = fake.get();
                              return std::unique_ptr<AudioEngine>(std::move(fake));
                          })),
    }));
    const auto loader = registry.read(imageLoaderProvider);
    int arrived = 0;
    QObject::connect(loader.get(), &ImageLoader::imageReady, &app, [&arrived]() { ++arrived; });

    QListView view;
    view.setUniformItemSizes(true);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto *tile = new StationTile(registry, &view);
    view.setItemDelegate(tile);
    view.resize(420, 800);
    view.show();
    QCoreApplication::processEvents();
    printStage("window shown");

    QList<RadioStation> stations;
    stations.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        RadioStation s;
        s.stationuuid = QString::number(i);
        s.name = QStringLiteral("Station %1 with a name long enough to be elided in a narrow window").arg(i);
        s.country = QStringLiteral("Country %1").arg(i % 200);
        s.favicon = peerBase + QStringLiteral("/favicon/%1.png").arg(i);
        if (i % 50 == 0)
            s.version = QStringLiteral("1");
        stations.append(s);
    }
    PaginatedListViewModel model;
    PaginatedListViewModel::Shape shape;
    shape.items = rows;
    model.update(
        shape, [&stations](int index, int role) { return StationTile::data(stations.at(index), role); }, false);
    view.setModel(&model);
    tile->setQueue([&stations]() { return stations; });
    QCoreApplication::processEvents();
    printStage("stations in the model");

    QScrollBar *bar = view.verticalScrollBar();
    std::vector<double> frames;
    QElapsedTimer total;
    total.start();
    for (int value = 0; value <= bar->maximum(); value += step * StationTile::kRowHeight) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(value);
        view.viewport()->repaint();
        // What arrived meanwhile (replies, decoded images) is handled in the frame, as a real event loop would.
        QCoreApplication::processEvents();
        frames.push_back(static_cast<double>(frame.nsecsElapsed()) / 1e6);
    }
    const double seconds = static_cast<double>(total.elapsed()) / 1000.0;
    // Let the last screen's favicons arrive.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000 && (loader->running() > 0 || loader->waiting() > 0))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    printStage("scrolled once");
    const double peak = selfMb("VmHWM");

    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    std::printf("rows %d, %zu frames of %d rows in %.2f s\n", rows, frames.size(), step, seconds);
    std::printf("frame ms: p50 %.3f  p90 %.3f  p99 %.3f  max %.3f\n", percentile(sorted, 0.5), percentile(sorted, 0.9),
                percentile(sorted, 0.99), sorted.empty() ? 0.0 : sorted.back());

    int requests = -1;
    {
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(peerBase + QStringLiteral("/count"))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
            requests = reply->readAll().toInt();
        delete reply;
    }
    std::printf("favicon requests %d, images ready %d\n", requests, arrived);
    std::printf("favicon memory cache %.1f MB of %.1f MB\n", static_cast<double>(loader->memoryBytes()) / 1048576.0,
                static_cast<double>(loader->limits().memoryBytes) / 1048576.0);
    std::printf("program: peak RSS %.1f MB, RSS now %.1f MB\n", peak, selfMb("VmRSS"));
    if (!inProcess)
        std::printf("fake server (child process): peak RSS %.1f MB, RSS now %.1f MB\n", statusMb(peerPid, "VmHWM"),
                    statusMb(peerPid, "VmRSS"));
    // Measurements only, each on top of the one before; the program does none of this. What Qt's pixmap cache held,
    // then what the heap would give back if asked.
    QPixmapCache::clear();
    printStage("QPixmapCache cleared");
    malloc_trim(0);
    printStage("then malloc_trim");
    if (!inProcess) {
        peerProcess.kill();
        peerProcess.waitForFinished(5000);
    }
    return 0;
}
