/*
 * Requests the configuration document with one GET, rejects error replies, and accepts a body only
 * if it is a JSON object.
 */
#include "services/configapi.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace mirelune {

ConfigApi::ConfigApi(QString baseUrl, std::shared_ptr<HttpClient> client)
    : ApiBase(std::move(baseUrl), std::move(client), std::chrono::milliseconds(kTimeout))
{}

// The strings are taken by value, so the coroutine frame holds its own copies across the co_await.
QCoro::Task<QJsonObject> ConfigApi::fetch(QString version, QString platform) const
{
    const HttpHeaders extra{{QStringLiteral("X-App-Version"), version}, {QStringLiteral("X-App-Platform"), platform}};
    const QUrl target = uri(QStringLiteral("/api/config"));
    QCoro::Task<HttpResponse> fetching = get(target, extra);
    const HttpResponse response = co_await std::move(fetching);
    // Runs before parsing, so that a refused request isn't reported as bad JSON.
    check(response);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
    // Qt refuses a bare scalar at top level although it is JSON; inside a list it parses, and is then
    // just another payload that is not an object.
    if (error.error != QJsonParseError::NoError &&
        QJsonDocument::fromJson(QByteArray('[' + response.body + ']')).isNull())
        throw DecodingError(QStringLiteral("Invalid JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    // A body of 42 fails the first parse but passes as [42], so it ends here with a null document,
    // as an empty body does through [].
    if (doc.isNull() || !doc.isObject())
        throw DecodingError(QStringLiteral("config payload is not an object"));
    co_return doc.object();
}

QString ConfigApi::platformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_ANDROID)
    // Tested before Linux because Qt defines Q_OS_LINUX on Android too.
    return QStringLiteral("android");
#elif defined(Q_OS_IOS)
    return QStringLiteral("ios");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType().toLower();
#endif
}

} // namespace mirelune
