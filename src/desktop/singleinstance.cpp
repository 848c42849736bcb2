#include "desktop/singleinstance.h"

#include "desktop/mprisservice.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace mirelune {

namespace {

// Long enough for a busy program to answer; short enough that a hung one does not hold the desktop's launcher.
constexpr int kHandOverTimeoutMs = 5000;

bool call(QDBusConnection &bus, const QString &interface, const QString &method, const QVariantList &args,
          QString *error)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(MprisService::serviceName(), MprisService::objectPath(), interface, method);
    message.setArguments(args);
    const QDBusMessage reply = bus.call(message, QDBus::Block, kHandOverTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error)
            *error = reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace

SingleInstance::Outcome SingleInstance::claimOrHandOver(QDBusConnection bus, const std::optional<QString> &uri,
                                                        QString *error)
{
    if (!bus.isConnected() || !bus.interface())
        return Outcome::first;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed =
        bus.interface()->registerService(MprisService::serviceName(), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered)
        return Outcome::first;
    if (!claimed.isValid()) {
        // The bus refused for another reason: run alone rather than not at all.
        return Outcome::first;
    }
    if (uri && !call(bus, QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("OpenUri"), {*uri}, error))
        return Outcome::failed;
    if (!call(bus, QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise"), {}, error))
        return Outcome::failed;
    return Outcome::handedOver;
}

QString SingleInstance::openArgumentUri(const QString &argument, const QString &workingDir)
{
    const QUrl url(argument, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // One letter before the colon is not a scheme worth guessing at; anything else with a scheme is an address.
    if (url.isValid() && scheme.size() > 1 && !url.isRelative())
        return url.toString();
    return QUrl::fromLocalFile(QDir::cleanPath(QDir(workingDir).absoluteFilePath(argument))).toString();
}

} // namespace mirelune
