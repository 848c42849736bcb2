#include "components/imageloader.h"

#include "components/imagediskcache.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace mirelune {

Q_LOGGING_CATEGORY(lcImages, "mirelune.images")

namespace {

struct Wanted {
    QString key;
    QSize pixels;
    qreal devicePixelRatio = 1;
};

struct Decoded {
    // Whether there were bytes to decode (the disk cache may have had none).
    bool found = false;
    QList<std::pair<Wanted, QImage>> images;
};

QString cacheKey(const QString &url, QSize pixels, qreal devicePixelRatio)
{
    return url + QLatin1Char('\n') + QString::number(pixels.width()) + QLatin1Char('x') +
           QString::number(pixels.height()) + QLatin1Char('@') + QString::number(devicePixelRatio);
}

// Decodes at the wanted size. The header's claimed size is checked first, so that a small file claiming a huge
// picture fails here instead of allocating it.
QImage decode(const QByteArray &bytes, QSize pixels, qint64 maxSourcePixels)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize source = reader.size();
    if (source.isValid() && qint64(source.width()) * source.height() > maxSourcePixels)
        return {};
    if (source.isValid())
        reader.setScaledSize(source.scaled(pixels, Qt::KeepAspectRatio));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {};
    if (!source.isValid())
        image = image.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Converted here to the format pixmaps paint from, so that making the pixmap on the UI thread shares these
    // pixels instead of converting a copy.
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return image;
}

// The bytes the disk cache keeps for a large picture: the picture at no more than `side` pixels across, as PNG when
// it has transparency and JPEG otherwise; the original when that is not smaller.
QByteArray shrunk(const QByteArray &bytes, int side, qint64 maxSourcePixels)
{
    QBuffer source;
    source.setData(bytes);
    if (!source.open(QIODevice::ReadOnly))
        return bytes;
    QImageReader reader(&source);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    const QImage image =
        decode(bytes, size.isValid() ? size.boundedTo(QSize(side, side)) : QSize(side, side), maxSourcePixels);
    if (image.isNull())
        return bytes;
    QByteArray out;
    QBuffer sink(&out);
    sink.open(QIODevice::WriteOnly);
    const bool alpha = image.hasAlphaChannel();
    if (!image.save(&sink, alpha ? "PNG" : "JPG", alpha ? -1 : 90) || out.size() >= bytes.size())
        return bytes;
    return out;
}

Decoded decodeAll(const QByteArray &bytes, const QList<Wanted> &wanted, qint64 maxSourcePixels)
{
    Decoded out;
    out.found = true;
    for (const Wanted &w : wanted) {
        QImage image = decode(bytes, w.pixels, maxSourcePixels);
        if (image.isNull())
            return {true, {}};
        out.images.append({w, std::move(image)});
    }
    return out;
}

// What an entry of the memory cache takes besides its pixels: the key, the pixmap and image records, the cache
// node and the allocator's headers, rounded up.
constexpr qint64 kEntryOverheadBytes = 256;

// Pixmaps are made here, on the UI thread, from the images the workers decoded.
void remember(QCache<QString, QPixmap> &memory, Decoded decoded)
{
    for (auto &[wanted, image] : decoded.images) {
        const qint64 cost = image.sizeInBytes() + wanted.key.size() * qint64(sizeof(QChar)) + kEntryOverheadBytes;
        auto *pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
        pixmap->setDevicePixelRatio(wanted.devicePixelRatio);
        memory.insert(wanted.key, pixmap, cost);
    }
}

} // namespace

struct ImageLoader::Job {
    QString url;
    QList<Wanted> wanted;
    bool running = false;
    bool done = false;
    // Sizes asked for after decoding began are left to a later request (served from disk by then).
    bool decoding = false;
    QByteArray body;
    QPointer<QNetworkReply> reply;
    TimerHandle deadline;
};

ImageLoader::ImageLoader(std::shared_ptr<Clock> clock, const QString &diskFolder, Limits limits, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_limits(limits),
      m_disk(std::make_shared<ImageDiskCache>(diskFolder, limits.diskBytes)),
      m_network(new QNetworkAccessManager(this)), m_pool(new QThreadPool(this))
{
    m_memory.setMaxCost(limits.memoryBytes);
    // Two decoders keep up with six downloads of favicons and leave the other cores to the rest.
    m_pool->setMaxThreadCount(2);
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ImageLoader::~ImageLoader()
{
    for (const JobPtr &job : std::as_const(m_jobs)) {
        job->done = true;
        job->deadline.cancel();
        if (QNetworkReply *reply = job->reply) {
            reply->disconnect(this);
            reply->abort();
        }
    }
    m_jobs.clear();
    m_queue.clear();
}

QPixmap ImageLoader::image(const QString &url, QSize logicalSize, qreal devicePixelRatio)
{
    if (url.isEmpty() || logicalSize.isEmpty() || m_failed.contains(url))
        return {};
    const QSize pixels(qRound(logicalSize.width() * devicePixelRatio), qRound(logicalSize.height() * devicePixelRatio));
    const QString key = cacheKey(url, pixels, devicePixelRatio);
    if (const QPixmap *cached = m_memory.object(key))
        return *cached;
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        m_failed.insert(url);
        return {};
    }
    const Wanted wanted{key, pixels, devicePixelRatio};
    if (const JobPtr job = m_jobs.value(url)) {
        if (!job->decoding &&
            std::none_of(job->wanted.cbegin(), job->wanted.cend(), [&](const Wanted &w) { return w.key == key; }))
            job->wanted.append(wanted);
        if (!job->running) {
            // Asked for again: its row is on screen now, so it moves to the front of the wait.
            m_queue.erase(std::find(m_queue.begin(), m_queue.end(), job));
            m_queue.push_back(job);
        }
        return {};
    }
    auto job = std::make_shared<Job>();
    job->url = url;
    job->wanted.append(wanted);
    m_jobs.insert(url, job);
    m_queue.push_back(job);
    while (static_cast<int>(m_queue.size()) > m_limits.maxQueued) {
        m_jobs.remove(m_queue.front()->url);
        m_queue.pop_front();
    }
    schedulePump();
    return {};
}

// Starting is deferred to the event loop: requests come from paint code, and one paint asks for every row first.
void ImageLoader::schedulePump()
{
    if (m_pumpQueued)
        return;
    m_pumpQueued = true;
    QMetaObject::invokeMethod(this, &ImageLoader::pump, Qt::QueuedConnection);
}

void ImageLoader::pump()
{
    m_pumpQueued = false;
    while (m_running < m_limits.maxParallel && !m_queue.empty()) {
        JobPtr job = m_queue.back();
        m_queue.pop_back();
        job->running = true;
        ++m_running;
        start(job);
    }
}

void ImageLoader::start(const JobPtr &job)
{
    auto *watcher = new QFutureWatcher<Decoded>(this);
    connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher, job]() {
        watcher->deleteLater();
        if (job->done)
            return;
        Decoded decoded = watcher->result();
        if (!decoded.images.isEmpty()) {
            remember(m_memory, std::move(decoded));
            finish(job);
            Q_EMIT imageReady(job->url);
            return;
        }
        fetch(job);
    });
    job->decoding = true;
    watcher->setFuture(QtConcurrent::run(
        m_pool, [disk = m_disk, url = job->url, wanted = job->wanted, max = m_limits.maxSourcePixels]() -> Decoded {
            const std::optional<QByteArray> bytes = disk->load(url);
            if (!bytes)
                return {};
            Decoded decoded = decodeAll(*bytes, wanted, max);
            if (decoded.images.isEmpty())
                disk->remove(url);
            return decoded;
        }));
}

void ImageLoader::fetch(const JobPtr &job)
{
    job->decoding = false;
    QNetworkRequest request{QUrl(job->url)};
    // Favicons are public: no cookies or credentials go with them, and none are kept.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setMaximumRedirectsAllowed(5);
    request.setRawHeader("Accept", "image/*");
    QNetworkReply *reply = m_network->get(request);
    job->reply = reply;
    job->deadline = m_clock->singleShot(m_limits.timeout, [this, job]() {
        qCDebug(lcImages) << "Image timed out" << job->url;
        fail(job);
    });
    const qint64 maxBody = m_limits.maxBodyBytes;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, job, reply, maxBody]() {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBody)
            fail(job);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, job, reply, maxBody]() {
        job->body += reply->readAll();
        if (job->body.size() > maxBody)
            fail(job);
    });
    connect(reply, &QNetworkReply::finished, this, [this, job, reply]() {
        reply->deleteLater();
        if (job->done)
            return;
        job->deadline.cancel();
        job->body += reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299 ||
            job->body.size() > m_limits.maxBodyBytes) {
            qCDebug(lcImages) << "Image failed" << job->url << status << reply->errorString();
            fail(job);
            return;
        }
        onBody(job, std::exchange(job->body, {}));
    });
}

void ImageLoader::onBody(const JobPtr &job, QByteArray body)
{
    job->decoding = true;
    auto *watcher = new QFutureWatcher<Decoded>(this);
    connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher, job]() {
        watcher->deleteLater();
        if (job->done)
            return;
        Decoded decoded = watcher->result();
        if (decoded.images.isEmpty()) {
            fail(job);
            return;
        }
        remember(m_memory, std::move(decoded));
        finish(job);
        Q_EMIT imageReady(job->url);
    });
    watcher->setFuture(QtConcurrent::run(
        m_pool, [disk = m_disk, url = job->url, wanted = job->wanted, limits = m_limits, bytes = std::move(body)]() {
            Decoded decoded = decodeAll(bytes, wanted, limits.maxSourcePixels);
            if (!decoded.images.isEmpty())
                disk->store(url, bytes.size() > limits.keepOriginalBytes
                                     ? shrunk(bytes, limits.storedSide, limits.maxSourcePixels)
                                     : bytes);
            return decoded;
        }));
}

void ImageLoader::fail(const JobPtr &job)
{
    if (job->done)
        return;
    if (QNetworkReply *reply = job->reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_failed.insert(job->url);
    finish(job);
    Q_EMIT imageFailed(job->url);
}

void ImageLoader::finish(const JobPtr &job)
{
    job->done = true;
    job->deadline.cancel();
    job->body.clear();
    if (m_jobs.value(job->url) == job)
        m_jobs.remove(job->url);
    if (job->running) {
        job->running = false;
        --m_running;
    }
    schedulePump();
}

} // namespace mirelune
