#pragma once

#include "models/playerstate.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace mirelune {

class ImageLoader;
class RegistryWatcher;
class ServiceRegistry;

// The player as the desktop sees it (MPRIS): media keys, the panel's media controls and tools such as playerctl
// drive the playback controller through it, and every change of what plays is announced to them.
class MprisService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MprisService)
public:
    static QString serviceName();
    static QString objectPath();
    static QString desktopEntryName();
    static QStringList uriSchemes();
    static QStringList mimeTypes();

    // Station images are written to `artFolder` as PNG files for the desktop to show; empty writes none.
    MprisService(ServiceRegistry &registry, QString artFolder, QObject *parent = nullptr);
    ~MprisService() override;

    // Puts the player's object on `bus` (the bus name is claimed by the single-instance check) and starts
    // following the playback controller.
    bool exportOn(QDBusConnection bus);

    QString playbackStatus() const;
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong positionUs() const;
    bool hasItem() const;
    bool canSkip() const;
    bool canSeek() const;
    QString trackId() const { return m_trackId; }

    void next();
    void previous();
    void pause();
    void playPause();
    void stop();
    void play();
    void seekBy(qlonglong offsetUs);
    void setPosition(const QString &trackId, qlonglong positionUs);

Q_SIGNALS:
    void raiseRequested();
    void quitRequested();
    void openRequested(const QString &uri);
    void seeked(qlonglong positionUs);

private:
    PlayerState state() const;
    void onState(const PlayerState &prev, const PlayerState &next);
    void noticeSeek(const PlayerState &prev, const PlayerState &next);
    void updateArt();
    void publish();
    void seekTo(qint64 positionMs);

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    QString m_artFolder;
    std::optional<QDBusConnection> m_bus;
    QString m_trackId;
    quint64 m_trackNumber = 0;
    QString m_artUrl;
    QString m_artFile;
    QVariantMap m_published;
    QElapsedTimer m_sincePosition;
};

} // namespace mirelune
