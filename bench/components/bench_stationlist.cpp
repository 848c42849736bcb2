// Frame times of a station list scrolled from top to bottom: a QListView of StationTile rows whose favicons come
// from a loopback server (every station its own URL), painted on the offscreen platform. Prints frame-time
// percentiles, how many favicons arrived and the peak resident memory.
//   bench_stationlist [rows=30000] [rows per frame=2]
#include "components/imageloader.h"
#include "components/stationtile.h"
#include "core/clockprovider.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/audioproviders.h"
#include "support/fakeaudioengine.h"
#include "support/scriptedhttppeer.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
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

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 30000;
    const int step = argc > 2 ? std::max(1, atoi(argv[2])) : 2;

    ScriptedHttpPeer peer;
    ScriptedReply favicon;
    favicon.headers = {{"Content-Type", "image/png"}};
    favicon.body = png();
    peer.setFallback(favicon);

    FakeAudioEngine *engine = nullptr;
    ServiceRegistry registry({
        overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
        overrideWithValue(preferencesStoreProvider,
                          std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
        overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([&engine]() {
                              auto fake = std::make_unique<FakeAudioEngine>();
                              engine = fake.get();
                              return std::unique_ptr<AudioEngine>(std::move(fake));
                          })),
    });
    const auto loader = registry.read(imageLoaderProvider);
    int arrived = 0;
    QObject::connect(loader.get(), &ImageLoader::imageReady, &app, [&arrived]() { ++arrived; });

    QStandardItemModel model;
    QListView view;
    view.setUniformItemSizes(true);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setModel(&model);
    auto *tile = new StationTile(registry, &view);
    view.setItemDelegate(tile);
    QList<RadioStation> stations;
    stations.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        RadioStation s;
        s.stationuuid = QString::number(i);
        s.name = QStringLiteral("Station %1 with a name long enough to be elided in a narrow window").arg(i);
        s.country = QStringLiteral("Country %1").arg(i % 200);
        s.favicon = peer.url(QStringLiteral("/favicon/%1.png").arg(i)).toString();
        if (i % 50 == 0)
            s.version = QStringLiteral("1");
        stations.append(s);
        auto *item = new QStandardItem(s.name);
        item->setData(StationTile::data(s, StationTile::kStationRole), StationTile::kStationRole);
        model.appendRow(item);
    }
    tile->setQueue([&stations]() { return stations; });
    view.resize(420, 800);
    view.show();
    QCoreApplication::processEvents();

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

    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    std::printf("rows %d, %zu frames of %d rows in %.2f s\n", rows, frames.size(), step, seconds);
    std::printf("frame ms: p50 %.3f  p90 %.3f  p99 %.3f  max %.3f\n", percentile(sorted, 0.5), percentile(sorted, 0.9),
                percentile(sorted, 0.99), sorted.empty() ? 0.0 : sorted.back());
    std::printf("favicon requests %d, images ready %d\n", peer.requestCount(), arrived);
    std::printf("peak RSS %.1f MB\n", static_cast<double>(peakRssKb()) / 1024.0);
    return 0;
}
