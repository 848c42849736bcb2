#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <optional>

namespace mirelune {

// Image files kept across sessions in one folder, named by the SHA-256 of their URL, their total size held under a
// cap by removing the least recently used. Safe to use from several threads at once.
class ImageDiskCache {
public:
    ImageDiskCache(QString folder, qint64 capBytes);

    QString folder() const { return m_folder; }
    qint64 capBytes() const { return m_capBytes; }

    // The stored bytes for `url`, marking them as recently used; none when absent.
    std::optional<QByteArray> load(const QString &url);
    // Stores the bytes for `url` (written to a temporary name, then renamed) and trims to the cap.
    void store(const QString &url, const QByteArray &bytes);
    // Drops what is stored for `url`, e.g. when it no longer decodes.
    void remove(const QString &url);
    // The size of every file in the folder now.
    qint64 totalBytes() const;

    static QString fileName(const QString &url);

private:
    void trimLocked();

    const QString m_folder;
    const qint64 m_capBytes;
    QMutex m_mutex;
    // Known total after the first scan; -1 before it.
    qint64 m_total = -1;
};

} // namespace mirelune
