/*
 * Answers the desktop's questions about the application with fixed values, and turns its raise and
 * quit requests into signals of the MprisService.
 */
#include "desktop/mprisrootadaptor.h"

#include "desktop/mprisservice.h"

namespace mirelune {

MprisRootAdaptor::MprisRootAdaptor(MprisService *service) : QDBusAbstractAdaptor(service), m_service(service) {}

QString MprisRootAdaptor::identity() const
{
    return QStringLiteral("Mirelune");
}

QString MprisRootAdaptor::desktopEntry() const
{
    return MprisService::desktopEntryName();
}

QStringList MprisRootAdaptor::supportedUriSchemes() const
{
    return MprisService::uriSchemes();
}

QStringList MprisRootAdaptor::supportedMimeTypes() const
{
    return MprisService::mimeTypes();
}

void MprisRootAdaptor::Raise()
{
    // Only a signal, as in Quit: the window and the application's end are left to whoever is
    // connected.
    Q_EMIT m_service->raiseRequested();
}

void MprisRootAdaptor::Quit()
{
    Q_EMIT m_service->quitRequested();
}

} // namespace mirelune
