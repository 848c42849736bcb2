/*
 * Passes property reads and method calls from the desktop on to the MprisService, and the
 * service's seek signal back out. No playback state is kept here, and whether a call may act at
 * the moment is decided in the service.
 */
#include "desktop/mprisplayeradaptor.h"

#include "desktop/mprisservice.h"

namespace mirelune {

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService *service) : QDBusAbstractAdaptor(service), m_service(service)
{
    // Signal to signal: Qt D-Bus relays the adaptor's own Seeked to the bus, so emitting seeked on
    // the service is enough to tell the desktop.
    connect(service, &MprisService::seeked, this, &MprisPlayerAdaptor::Seeked);
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_service->playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_service->metadata();
}

double MprisPlayerAdaptor::volume() const
{
    return m_service->volume();
}

void MprisPlayerAdaptor::setVolume(double volume)
{
    m_service->setVolume(volume);
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_service->positionUs();
}

bool MprisPlayerAdaptor::canGoNext() const
{
    return m_service->canSkip();
}

bool MprisPlayerAdaptor::canGoPrevious() const
{
    return m_service->canSkip();
}

bool MprisPlayerAdaptor::canPlay() const
{
    return m_service->hasItem();
}

bool MprisPlayerAdaptor::canPause() const
{
    return m_service->hasItem();
}

bool MprisPlayerAdaptor::canSeek() const
{
    return m_service->canSeek();
}

void MprisPlayerAdaptor::Next()
{
    m_service->next();
}

void MprisPlayerAdaptor::Previous()
{
    m_service->previous();
}

void MprisPlayerAdaptor::Pause()
{
    m_service->pause();
}

void MprisPlayerAdaptor::PlayPause()
{
    m_service->playPause();
}

void MprisPlayerAdaptor::Stop()
{
    m_service->stop();
}

void MprisPlayerAdaptor::Play()
{
    m_service->play();
}

void MprisPlayerAdaptor::Seek(qlonglong offset)
{
    m_service->seekBy(offset);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath &trackId, qlonglong position)
{
    // The path is unwrapped to text because the service compares track ids as strings.
    m_service->setPosition(trackId.path(), position);
}

void MprisPlayerAdaptor::OpenUri(const QString &uri)
{
    // Nothing is opened here; whoever is connected to openRequested acts on the address.
    Q_EMIT m_service->openRequested(uri);
}

} // namespace mirelune
