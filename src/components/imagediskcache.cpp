/*
 * Reads and writes one file per URL, holding the mutex in load, store and remove, with the file's
 * modification time as the record of use. A running total spares a folder scan on each store: it
 * starts unknown, is filled in by the first trim, and is then adjusted as files are stored or
 * removed. Passing the cap lists the folder again and deletes the oldest files first.
 */
#include "components/imagediskcache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace mirelune {

ImageDiskCache::ImageDiskCache(QString folder, qint64 capBytes) : m_folder(std::move(folder)), m_capBytes(capBytes) {}

QString ImageDiskCache::fileName(const QString &url)
{
    // The hash makes a name of 64 hex digits from a URL of any length, free of slashes and other
    // characters a file name can't hold.
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QByteArray> ImageDiskCache::load(const QString &url)
{
    QMutexLocker lock(&m_mutex);
    QFile file(m_folder + QLatin1Char('/') + fileName(url));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    file.close();
    // The modification time orders the files for trimming: a file read now is kept longest.
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return bytes;
}

void ImageDiskCache::store(const QString &url, const QByteArray &bytes)
{
    if (bytes.size() > m_capBytes)
        return;
    QMutexLocker lock(&m_mutex);
    if (!QDir().mkpath(m_folder))
        return;
    const QString path = m_folder + QLatin1Char('/') + fileName(url);
    // The size of a file about to be replaced is read before the commit: storing 500 bytes over
    // 300 must add 200 to the total, not 500.
    const qint64 before = QFileInfo(path).exists() ? QFileInfo(path).size() : 0;
    // A reader in another process never sees half a file: QSaveFile writes a temporary file and renames it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return;
    // While the total is unknown nothing is added; the scan in trimLocked() finds the new file
    // already in place.
    if (m_total >= 0)
        m_total += bytes.size() - before;
    trimLocked();
}

void ImageDiskCache::remove(const QString &url)
{
    QMutexLocker lock(&m_mutex);
    QFile file(m_folder + QLatin1Char('/') + fileName(url));
    // The size has to be read first, as it is gone once the file is removed.
    const qint64 size = file.size();
    if (file.remove() && m_total >= 0)
        m_total -= size;
}

qint64 ImageDiskCache::totalBytes() const
{
    qint64 total = 0;
    const QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &info : files)
        total += info.size();
    return total;
}

// The caller must hold m_mutex; locking it again here would deadlock.
void ImageDiskCache::trimLocked()
{
    if (m_total < 0)
        m_total = totalBytes();
    if (m_total <= m_capBytes)
        return;
    QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden);
    std::sort(files.begin(), files.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() < b.lastModified(); });
    // Recounted from the listing, so changes made to the folder by others are taken in before
    // anything is deleted.
    m_total = 0;
    for (const QFileInfo &info : files)
        m_total += info.size();
    // Trim below the cap so that the next few stores do not each start another scan.
    const qint64 target = m_capBytes - m_capBytes / 10;
    // With a cap of 1000 this deletes until 900 or less is left. A file that can't be removed
    // stays in the total and the next one is tried.
    for (const QFileInfo &info : files) {
        if (m_total <= target)
            break;
        if (QFile::remove(info.filePath()))
            m_total -= info.size();
    }
}

} // namespace mirelune
