/*
 * Builds the messages of the speaker exceptions from the details they keep.
 */
#include "speaker/speakererrors.h"

#include "speaker/upnperrors.h"

namespace mirelune {

// The base class is initialised before the members, so the message is made from errorDescription
// before the move empties it; value_or falls back to it for a code without a standard text.
ZonePlayerUPnPException::ZonePlayerUPnPException(int errorCode, QString errorDescription)
    : ZonePlayerException(upnpErrorMessage(errorCode).value_or(errorDescription)), m_errorCode(errorCode),
      m_errorDescription(std::move(errorDescription))
{}

UnknownZonePlayerException::UnknownZonePlayerException(QString body)
    : ZonePlayerException(QStringLiteral("UnknownZonePlayerException: ") + body), m_body(std::move(body))
{}

SpeakerHttpError::SpeakerHttpError(int status, QString reasonPhrase, QUrl url)
    : AppError(QStringLiteral("HTTP %1: %2").arg(status).arg(reasonPhrase)), m_status(status),
      m_reasonPhrase(std::move(reasonPhrase)), m_url(std::move(url))
{}

} // namespace mirelune
