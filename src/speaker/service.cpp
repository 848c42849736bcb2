/*
 * Carries a UPnP action through cache lookup, request building, HTTP post and answer parsing. A
 * cache hit ends the call before a request is built; otherwise a 200 answer is parsed and stored
 * under the action and its arguments, while other statuses become exceptions that are logged and
 * rethrown. Cache and transport are held through shared pointers, so a running call keeps them
 * alive after the Service is gone. The small public wrappers offer the SOAP steps separately.
 */
#include "speaker/service.h"

#include "core/apperror.h"
#include "core/clock.h"
#include "speaker/speakererrors.h"
#include "speaker/speakerhttp.h"
#include "speaker/speakerlogging.h"
#include "speaker/speakerxml.h"
#include "speaker/timedcache.h"
#include "speaker/zoneplayer.h"

#include <QStringList>

namespace mirelune {

namespace {

QString argumentList(const ActionArguments &arguments)
{
    QStringList parts;
    for (const auto &[name, value] : arguments)
        parts << name + u'=' + argumentText(value);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

QString errorText(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return app->message();
    return QString::fromUtf8(error.what());
}

} // namespace

// The default control URL reads m_serviceType because the parameter has been moved from by then;
// this relies on m_serviceType being declared before m_controlUrl. Type "X" with an empty URL
// gives "/X/Control".
Service::Service(ZonePlayer &player, QString serviceType, QString controlUrl, SoapHeaders additionalHeaders)
    : m_player(player), m_serviceType(std::move(serviceType)),
      m_controlUrl(controlUrl.isEmpty() ? u'/' + m_serviceType + QStringLiteral("/Control") : std::move(controlUrl)),
      m_additionalHeaders(std::move(additionalHeaders)),
      m_cache(std::make_shared<TimedCache>(player.transport()->clock(), std::chrono::milliseconds(0)))
{}

Service::~Service() = default;

QString Service::baseUrl() const
{
    return QStringLiteral("http://") + m_player.ipAddress() + QStringLiteral(":1400");
}

SoapRequest Service::buildCommand(const QString &action, const ActionArguments &arguments) const
{
    return buildSoapRequest(m_serviceType, version(), action, arguments, m_additionalHeaders);
}

QString Service::wrapArguments(const ActionArguments &arguments)
{
    return wrapSoapArguments(arguments);
}

ActionResult Service::unwrapArguments(const QString &xml, const QString &action) const
{
    return readSoapAnswer(xml, m_serviceType, action);
}

void Service::handleUpnpError(const QString &xml)
{
    throwUpnpFault(xml);
}

// The parameters are taken by value so that the coroutine owns them across the wait, when a
// caller's reference could dangle.
QCoro::Task<ActionResult> Service::sendCommand(QString action, ActionArguments args)
{
    // Everything used after the wait is held here, so the service and its speaker may go meanwhile.
    const std::shared_ptr<TimedCache> cache = m_cache;
    const std::shared_ptr<SpeakerTransport> transport = m_player.transport();
    const QString serviceType = m_serviceType;
    const QStringList cacheArgs{action};
    if (const auto hit = cache->get(cacheArgs, args))
        co_return hit->value<ActionResult>();

    const SoapRequest request = buildCommand(action, args);
    // The guard spares building the argument list and the prettified body when fine logging is
    // off.
    if (SPEAKER_FINE_ENABLED(lcSpeakerServices)) {
        SPEAKER_FINE(lcSpeakerServices) << QStringLiteral("Sending command: ") + action +
                                               QStringLiteral(" with args: ") + argumentList(args);
        SPEAKER_FINE(lcSpeakerServices) << QStringLiteral("Body: ") + prettify(request.body);
    }
    const QUrl url(baseUrl() + m_controlUrl);
    try {
        auto exchange = transport->post(url, request.headers, request.body.toUtf8(), kTimeout, kMaxAnswerBytes);
        const SpeakerHttpAnswer answer = co_await std::move(exchange);
        const QString text = answer.text();
        SPEAKER_FINE(lcSpeakerServices) << QStringLiteral("Received: %1 - ").arg(answer.status) + text;
        if (answer.status == 200) {
            // Uses the local serviceType rather than unwrapArguments, which would read a member of
            // a Service that may be gone. If parsing throws, the put is skipped and nothing is
            // cached.
            ActionResult result = readSoapAnswer(text, serviceType, action);
            cache->put(QVariant::fromValue(result), cacheArgs, args);
            co_return result;
        }
        // A 500 answer is read as a UPnP fault; a 404, say, becomes SpeakerHttpError.
        if (answer.status == 500)
            throwUpnpFault(text);
        throw SpeakerHttpError(answer.status, answer.reasonPhrase, url);
    } catch (const std::exception &e) {
        SPEAKER_WARNING(lcSpeakerServices)
            << QStringLiteral("Error sending command ") + action + QStringLiteral(": ") + errorText(e);
        // A bare throw keeps the exception's original type for the caller.
        throw;
    }
}

} // namespace mirelune
