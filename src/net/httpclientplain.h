#pragma once

#include "net/httpclient.h"

#include <memory>

namespace mirelune {

class Clock;

// HttpClient on QNetworkAccessManager.
// - Time limit: a timer over the whole exchange (the transfer timeout of Qt only measures idleness);
//   when it fires the reply is aborted and the send throws TimeoutError.
// - Redirects: up to 5 are followed, only to the same origin or to an https URL; credentials
//   ("Authorization", "Cookie") are dropped when the origin changes. A redirect that is not allowed is
//   returned as the 3xx response itself.
// - No cookie jar: every request carries only the headers it was given.
class PlainHttpClient final : public HttpClient {
public:
    // `clock` drives the time limits; none means the system clock.
    explicit PlainHttpClient(std::shared_ptr<Clock> clock = nullptr);
    ~PlainHttpClient() override;
    PlainHttpClient(const PlainHttpClient &) = delete;
    PlainHttpClient &operator=(const PlainHttpClient &) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    void close() override;
    bool isClosed() const;

    static constexpr int kMaxRedirects = 5;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace mirelune
