/*
 * Describes the application itself on D-Bus, next to the adaptor that controls playback. Qt D-Bus
 * takes the property and slot names from the meta-object, so they must stay spelled as the
 * interface has them.
 */
#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>

namespace mirelune {

class MprisService;

// org.mpris.MediaPlayer2: who the player is, and raising or quitting it.
class MprisRootAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MprisRootAdaptor)
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    // The service becomes the QObject parent, which is how Qt D-Bus finds the adaptor when the
    // service is registered.
    explicit MprisRootAdaptor(MprisService *service);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    // False tells clients not to look for the separate TrackList interface.
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const;
    QStringList supportedMimeTypes() const;

public Q_SLOTS:
    void Raise();
    void Quit();

private:
    MprisService *m_service;
};

} // namespace mirelune
