#pragma once

#include "core/apperror.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace mirelune {

class HttpClient;

// A failed account call: the message is the backend's own text when it gave one, so the status is kept apart.
class SyncApiError : public AppError {
public:
    SyncApiError(int status, QString message) : AppError(std::move(message)), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// The backend's answer to a registration.
struct RegisterResponse {
    QString userId;
    std::optional<QString> username;

    static RegisterResponse fromJson(const QJsonValue &json);
};

// The account calls made right after sign-in, on a plain HTTP client: no time limit and no renewal on 401.
class SyncApi {
public:
    SyncApi(QString baseUrl, std::shared_ptr<HttpClient> client);

    void setAccessToken(std::optional<QString> token) { m_accessToken = std::move(token); }
    const std::optional<QString> &accessToken() const { return m_accessToken; }
    const QString &baseUrl() const { return m_baseUrl; }

    QCoro::Task<RegisterResponse> registerOidc();
    // The reply body must be JSON.
    QCoro::Task<> deleteAccount();

    // "GET", "POST" (with `body` as JSON text) or "DELETE"; yields the decoded JSON of a 2xx reply and throws
    // SyncApiError otherwise.
    QCoro::Task<QJsonValue> _request(QByteArray method, QString path, std::optional<QByteArray> body = {});

    // Whether a registration failure means that the backend already knows the user.
    static bool isAlreadyRegistered(const std::exception_ptr &error);

private:
    QString m_baseUrl;
    std::shared_ptr<HttpClient> m_client;
    std::optional<QString> m_accessToken;
};

} // namespace mirelune
