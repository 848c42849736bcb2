#include "quillet/services/authclient.h"

namespace mirelune {

namespace {

const QString kAuthorization = QStringLiteral("Authorization");

QString bearer(const QString &token)
{
    return QStringLiteral("Bearer ") + token;
}

// The session's token when it is no longer the one a request was sent with: renewed, or signed in anew, since.
std::optional<QString> newerToken(const AuthClient::TokenSource &tokenSource, const std::optional<QString> &sent)
{
    std::optional<QString> current = tokenSource();
    if (!current || current->isEmpty() || current == sent)
        return std::nullopt;
    return current;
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
    const std::optional<QString> sentToken = parts->tokenSource();
    if (sentToken && !sentToken->isEmpty())
        request.headers.set(kAuthorization, bearer(*sentToken));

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

    QCoro::Task<HttpResponse> sending = parts->inner->send(std::move(request));
    HttpResponse response = co_await std::move(sending);
    if (response.status != 401)
        co_return response;

    // Refused a token that has been replaced since it was sent: the newer one is tried without renewing again,
    // so a burst of 401s that straddles one renewal does not start another.
    std::optional<QString> renewed = newerToken(parts->tokenSource, sentToken);
    if (!renewed) {
        try {
            QCoro::Task<std::optional<QString>> renewing = parts->renewal();
            renewed = co_await std::move(renewing);
        } catch (...) {
            // Renewal reports failure as no token; anything thrown counts the same.
            renewed.reset();
        }
        // A renewal dropped because the user signed in anew meanwhile leaves that sign-in's token to try.
        if (!renewed)
            renewed = newerToken(parts->tokenSource, sentToken);
        if (!renewed) {
            parts->sessionExpired();
            co_return response;
        }
    }
    if (!repeatable)
        co_return response;

    // One repeat only: whatever it answers, 401 included, goes back to the caller.
    repeat.headers.set(kAuthorization, bearer(*renewed));
    QCoro::Task<HttpResponse> repeating = parts->inner->send(std::move(repeat));
    HttpResponse repeated = co_await std::move(repeating);
    co_return repeated;
}

} // namespace mirelune
