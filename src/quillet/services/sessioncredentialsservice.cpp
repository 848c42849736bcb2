#include "quillet/services/sessioncredentialsservice.h"

#include "core/apperror.h"
#include "core/clock.h"
#include "core/logging.h"
#include "platform/securestore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <array>

namespace mirelune {

namespace {

const QString kRefreshTokenKey = QStringLiteral("quillet-refresh-token");
const QString kAuthInProgressKey = QStringLiteral("quillet-auth-in-progress");

} // namespace

SessionCredentialsService::SessionCredentialsService(std::shared_ptr<SecureStore> secureStore,
                                                     std::shared_ptr<Clock> clock)
    : m_secure(std::move(secureStore)), m_clock(std::move(clock))
{}

QCoro::Task<> SessionCredentialsService::storeRefreshToken(QString token)
{
    auto secure = m_secure;
    const QJsonObject record{{QStringLiteral("refreshToken"), token}, {QStringLiteral("storedAt"), m_clock->nowMs()}};
    const QString text = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    std::optional<QString> failure;
    try {
        QCoro::Task<> writing = secure->write(kRefreshTokenKey, text);
        co_await std::move(writing);
    } catch (const AppError &error) {
        failure = error.message();
    }
    if (!failure)
        co_return;
    // Without a reachable keyring the session lasts until the program ends; signing in still works.
    qCWarning(lcStore).noquote() << QStringLiteral("storeRefreshToken: refresh token not persisted (") + *failure +
                                        QStringLiteral(")");
    // What is stored now is an older token, which a provider that rotates them has already seen: the next start
    // would present it again and lose the whole grant. Without it, the next start asks the user to sign in.
    try {
        QCoro::Task<> removing = secure->remove(kRefreshTokenKey);
        co_await std::move(removing);
    } catch (const AppError &error) {
        qCWarning(lcStore).noquote() << QStringLiteral("storeRefreshToken: older refresh token not removed (") +
                                            error.message() + QStringLiteral(")");
    }
}

QCoro::Task<std::optional<QString>> SessionCredentialsService::loadRefreshToken()
{
    auto secure = m_secure;
    QCoro::Task<std::optional<QString>> reading = secure->read(kRefreshTokenKey);
    const std::optional<QString> stored = co_await std::move(reading);
    if (!stored)
        co_return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw AppError(QStringLiteral("stored refresh token record is not a JSON object"));
    const QJsonValue token = document.object().value(QLatin1String("refreshToken"));
    if (!token.isString())
        throw AppError(QStringLiteral("stored refresh token record has no \"refreshToken\" text"));
    co_return token.toString();
}

QCoro::Task<> SessionCredentialsService::setAuthInProgress()
{
    auto secure = m_secure;
    QCoro::Task<> removing = secure->remove(kAuthInProgressKey);
    co_await std::move(removing);
}

QCoro::Task<> SessionCredentialsService::clearAll()
{
    auto secure = m_secure;
    // The order matters to nothing outside, but it is kept fixed so that an interrupted clear is predictable.
    static const std::array<QString, 5> keys{QStringLiteral("quillet-passphrase"), kRefreshTokenKey,
                                             QStringLiteral("quillet-device-key"),
                                             QStringLiteral("quillet-device-wrapped-master"), kAuthInProgressKey};
    for (const QString &key : keys) {
        QCoro::Task<> removing = secure->remove(key);
        co_await std::move(removing);
    }
}

} // namespace mirelune
