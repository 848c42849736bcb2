#include "playback/playbackmessages.h"

#include "core/apperror.h"
#include "platform/audioengine.h"

namespace mirelune {

QString playbackErrorMessage(const std::exception_ptr &error, const QString &name)
{
    const QString what = name.isEmpty() ? QStringLiteral("this stream") : QLatin1Char('"') + name + QLatin1Char('"');
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return what + QStringLiteral(" took too long to respond — it may be offline.");
    } catch (const AudioSourceError &e) {
        if (e.kind() == AudioSourceError::Kind::unreachable)
            return QStringLiteral("Couldn't reach ") + what +
                   QStringLiteral(" — the address may be wrong or the station offline.");
    } catch (...) {
    }
    return QStringLiteral("Couldn't play ") + what + QStringLiteral(" — the stream may be offline or unsupported.");
}

QString liveRecoveryExhaustedMessage(const QString &name)
{
    return QStringLiteral("Playback of \"") + name + QStringLiteral("\" stopped — the stream may be down.");
}

} // namespace mirelune
