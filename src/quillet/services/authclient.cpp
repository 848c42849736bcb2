#include "quillet/services/authclient.h"

namespace mirelune {

namespace {

const QString kAuthorization = QStringLiteral("Authorization");

QString bearer(const QString &token)
{
    return QStringLiteral("Bearer ") + token;
}

} // namespace

AuthClient::AuthClient(std::shared_ptr<HttpClient> inner, TokenSource tokenSource, Renewal renewal,
                       SessionExpiredAction sessionExpired)
    : m_inner(inner), m_parts(std::make_shared<const Parts>(Parts{std::move(inner), std::move(tokenSource),
                                                                  std::move(renewal), std::move(sessionExpired)}))
{}

QCoro::Task<HttpResponse> AuthClient::send(HttpRequest request)
{
    return sendWith(m_parts, std::move(request));
}

void AuthClient::close()
{
    m_inner->close();
}

QCoro::Task<HttpResponse> AuthClient::sendWith(std::shared_ptr<const Parts> parts, HttpRequest request)
{
    if (const std::optional<QString> token = parts->tokenSource(); token && !token->isEmpty())
        request.headers.set(kAuthorization, bearer(*token));

    // The first attempt consumes a streamed body, so keep what a repeat would need before sending.
    const bool repeatable = request.repeatable();
    HttpRequest repeat;
    if (repeatable) {
        repeat.method = request.method;
        repeat.url = request.url;
        repeat.headers = request.headers;
        repeat.body = request.body;
        repeat.timeout = request.timeout;
    }

    HttpResponse response = co_await parts->inner->send(std::move(request));
    if (response.status != 401)
        co_return response;

    std::optional<QString> renewed;
    try {
        renewed = co_await parts->renewal();
    } catch (...) {
        // Renewal reports failure as no token; anything thrown counts the same.
        renewed.reset();
    }
    if (!renewed) {
        parts->sessionExpired();
        co_return response;
    }
    if (!repeatable)
        co_return response;

    // One repeat only: whatever it answers, 401 included, goes back to the caller.
    repeat.headers.set(kAuthorization, bearer(*renewed));
    co_return co_await parts->inner->send(std::move(repeat));
}

} // namespace mirelune
