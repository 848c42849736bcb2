#pragma once

#include "core/clock.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "platform/appdirectories.h"

#include <QCache>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>

class QNetworkAccessManager;
class QThreadPool;

namespace mirelune {

class ImageDiskCache;

// Loads the small images of lists and headers (station favicons) for every view of the window. Paint code asks
// for an image and never waits: it gets the image when it is in memory, else a null pixmap while the image loads
// (from the disk cache or over HTTP) and a signal once it is there. Decoding runs off the UI thread. A URL that
// failed is not asked for again in this session.
class ImageLoader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageLoader)
public:
    struct Limits {
        // Loads running at once; later requests wait, the newest first.
        int maxParallel = 6;
        // Waiting requests kept; the oldest beyond this are dropped (their rows have scrolled away by then, and a
        // row still shown asks again when it repaints).
        int maxQueued = 64;
        std::chrono::milliseconds timeout{10'000};
        // Podcast artwork is commonly 1400 to 3000 pixels square and a few megabytes.
        qint64 maxBodyBytes = 8 << 20;
        // Larger bodies go to the disk cache scaled down to at most `storedSide` pixels across and re-encoded,
        // so that a few large pictures do not push out hundreds of icons.
        qint64 keepOriginalBytes = 512 << 10;
        int storedSide = 1024;
        // Larger images (by the size their header claims) are refused before decoding.
        qint64 maxSourcePixels = 4096 * 4096;
        // Decoded images kept in memory, in bytes (pixels and bookkeeping); the least recently used go first.
        // 8 MiB holds some 300 list icons at twice the pixel density, several screens of rows.
        qint64 memoryBytes = 8 << 20;
        qint64 diskBytes = 64 << 20;
    };

    ImageLoader(std::shared_ptr<Clock> clock, const QString &diskFolder, Limits limits, QObject *parent = nullptr);
    ImageLoader(std::shared_ptr<Clock> clock, const QString &diskFolder, QObject *parent = nullptr)
        : ImageLoader(std::move(clock), diskFolder, Limits(), parent)
    {}
    ~ImageLoader() override;

    // The image at `logicalSize` × `devicePixelRatio` pixels when it is in memory. Otherwise a null pixmap, and
    // the image is loaded unless it failed before; imageReady or imageFailed follow.
    QPixmap image(const QString &url, QSize logicalSize, qreal devicePixelRatio);
    bool hasFailed(const QString &url) const { return m_failed.contains(url); }

    // Bytes the decoded images in memory take now.
    qint64 memoryBytes() const { return m_memory.totalCost(); }
    int running() const { return m_running; }
    int waiting() const { return static_cast<int>(m_queue.size()); }
    const Limits &limits() const { return m_limits; }

Q_SIGNALS:
    void imageReady(const QString &url);
    void imageFailed(const QString &url);

private:
    struct Job;
    using JobPtr = std::shared_ptr<Job>;

    void schedulePump();
    void pump();
    void start(const JobPtr &job);
    void fetch(const JobPtr &job);
    void onBody(const JobPtr &job, QByteArray body);
    void fail(const JobPtr &job);
    void finish(const JobPtr &job);

    std::shared_ptr<Clock> m_clock;
    Limits m_limits;
    std::shared_ptr<ImageDiskCache> m_disk;
    QNetworkAccessManager *m_network;
    QThreadPool *m_pool;
    QCache<QString, QPixmap> m_memory;
    QSet<QString> m_failed;
    // Every URL waiting or loading; newest waiting at the back.
    QHash<QString, JobPtr> m_jobs;
    std::deque<JobPtr> m_queue;
    int m_running = 0;
    bool m_pumpQueued = false;
};

// The one loader of the window; its disk cache is "favicons" in the cache folder of appDirectoriesProvider.
inline const Provider<std::shared_ptr<ImageLoader>> imageLoaderProvider{
    "imageLoaderProvider", [](Ref &ref) {
        return std::make_shared<ImageLoader>(ref.watch(clockProvider),
                                             ref.read(appDirectoriesProvider).cache + QStringLiteral("/favicons"));
    }};

} // namespace mirelune
