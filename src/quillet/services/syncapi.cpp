/*
 * Sends the account calls to the backend and turns each reply into a typed result or an exception.
 * The public calls go through _request, which builds the request, sends it and checks first the
 * status, then the JSON. A refused status becomes a SyncApiError that carries the number, and
 * isAlreadyRegistered later uses it to tell a repeated registration from a real failure.
 */
#include "quillet/services/syncapi.h"

#include "net/httpclient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace mirelune {

namespace {

QString failureMessage(const HttpResponse &response)
{
    // An error body that is not JSON yields a null document, which is no object, so a 502 with an
    // HTML page ends as "HTTP 502".
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        // The order is the priority: "error" is used only when "message" is absent or not a text.
        for (const QString &key : {QStringLiteral("message"), QStringLiteral("error")}) {
            const QJsonValue value = object.value(key);
            if (value.isString())
                return value.toString();
        }
    }
    return QStringLiteral("HTTP ") + QString::number(response.status);
}

} // namespace

// "user_id" is required. "username" may be absent or null and then stays none, but any other type
// that is not a text throws.
RegisterResponse RegisterResponse::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        throw AppError(QStringLiteral("Invalid registration reply: not a JSON object"));
    const QJsonObject object = json.toObject();
    const QJsonValue userId = object.value(QStringLiteral("user_id"));
    if (!userId.isString())
        throw AppError(QStringLiteral("Invalid registration reply: \"user_id\" is missing or not a text"));
    RegisterResponse response;
    response.userId = userId.toString();
    const QJsonValue username = object.value(QStringLiteral("username"));
    if (username.isString())
        response.username = username.toString();
    else if (!username.isUndefined() && !username.isNull())
        throw AppError(QStringLiteral("Invalid registration reply: \"username\" is not a text"));
    return response;
}

SyncApi::SyncApi(QString baseUrl, std::shared_ptr<HttpClient> client)
    : m_baseUrl(std::move(baseUrl)), m_client(std::move(client))
{}

QCoro::Task<QJsonValue> SyncApi::_request(QByteArray method, QString path, std::optional<QByteArray> body)
{
    // This is thrown inside the coroutine, so the caller sees it when awaiting the task, and
    // nothing has been sent.
    if (method != "GET" && method != "POST" && method != "DELETE")
        throw AppError(QStringLiteral("Unsupported method: ") + QString::fromLatin1(method));

    HttpRequest request;
    request.method = method;
    request.url = QUrl(m_baseUrl + path);
    request.headers.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    request.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    // The token is read before the wait, so a later setAccessToken affects only later requests.
    if (m_accessToken)
        request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *m_accessToken);
    // A body passed with GET or DELETE is ignored.
    if (method == "POST" && body)
        request.body = *body;

    // The local copy keeps the client alive during the wait. No member is used after it, so this
    // object may be gone by the time the reply arrives.
    const std::shared_ptr<HttpClient> client = m_client;
    QCoro::Task<HttpResponse> sending = client->send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    if (response.status < 200 || response.status > 299)
        throw SyncApiError(response.status, failureMessage(response));

    // Wrapped in an array so that any JSON value, not only objects and arrays, decodes.
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + response.body + QByteArray("]"), &parseError);
    // The size test catches what the wrapping lets through: an empty body becomes [] with no
    // element, and 1,2 becomes [1,2] with two. Both throw, even though the status was 2xx.
    if (parseError.error != QJsonParseError::NoError || document.array().size() != 1)
        throw AppError(QStringLiteral("Invalid reply from ") + path + QStringLiteral(": not JSON"));
    co_return document.array().at(0);
}

QCoro::Task<RegisterResponse> SyncApi::registerOidc()
{
    QCoro::Task<QJsonValue> requesting = _request("POST", QStringLiteral("/api/register-oidc"), QByteArray("{}"));
    const QJsonValue reply = co_await std::move(requesting);
    co_return RegisterResponse::fromJson(reply);
}

QCoro::Task<> SyncApi::deleteAccount()
{
    // The decoded value is dropped, but awaiting still passes on a refused status or an
    // undecodable reply.
    QCoro::Task<QJsonValue> requesting = _request("DELETE", QStringLiteral("/api/account"));
    co_await std::move(requesting);
}

bool SyncApi::isAlreadyRegistered(const std::exception_ptr &error)
{
    try {
        // Rethrowing is the way to look at the type inside an exception_ptr, which must not be
        // null here. SyncApiError has to be caught before its base AppError, or the status would
        // never be consulted.
        std::rethrow_exception(error);
    } catch (const SyncApiError &e) {
        // The backend's message need not name the status, so the status itself decides.
        return e.status() == 409 || e.message().contains(QStringLiteral("409"));
    } catch (const AppError &e) {
        return e.message().contains(QStringLiteral("409"));
    } catch (...) {
        return false;
    }
}

} // namespace mirelune
