#pragma once

#include "net/httpclient.h"

#include <functional>
#include <memory>
#include <optional>

namespace mirelune {

// The HTTP client under every authenticated backend client. It sends the current access token with each
// request and, when the backend answers 401, renews the token once and repeats the request once.
class AuthClient final : public HttpClient {
public:
    using TokenSource = std::function<std::optional<QString>()>;
    using Renewal = std::function<QCoro::Task<std::optional<QString>>()>;
    using SessionExpiredAction = std::function<void()>;

    AuthClient(std::shared_ptr<HttpClient> inner, TokenSource tokenSource, Renewal renewal,
               SessionExpiredAction sessionExpired);

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    // Closes the inner client.
    void close() override;

    const std::shared_ptr<HttpClient> &inner() const { return m_inner; }

private:
    struct Parts {
        std::shared_ptr<HttpClient> inner;
        TokenSource tokenSource;
        Renewal renewal;
        SessionExpiredAction sessionExpired;
    };
    static QCoro::Task<HttpResponse> sendWith(std::shared_ptr<const Parts> parts, HttpRequest request);

    std::shared_ptr<HttpClient> m_inner;
    std::shared_ptr<const Parts> m_parts;
};

} // namespace mirelune
