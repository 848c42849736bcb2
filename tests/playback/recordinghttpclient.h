#pragma once

#include "core/singleflight.h"
#include "net/httpclient.h"

#include <functional>
#include <memory>

// An HttpClient that records each request the moment it is sent and answers it from `answer`, at once, or, while
// `gate` is set, once the gate opens. Header-only, without signals.
class RecordingHttpClient final : public mirelune::HttpClient {
public:
    QCoro::Task<mirelune::HttpResponse> send(mirelune::HttpRequest request) override
    {
        sent.append(request);
        if (std::shared_ptr<mirelune::SharedOutcome<void>> held = gate) {
            QCoro::Task<> waiting = held->wait(held);
            co_await std::move(waiting);
        }
        mirelune::HttpResponse response = answer(request);
        response.url = request.url;
        co_return response;
    }
    void close() override {}

    // Lets the requests held at the gate through, and no longer holds new ones.
    void open()
    {
        if (auto held = std::exchange(gate, nullptr))
            held->setDone();
    }

    static mirelune::HttpResponse reply(int status, const QByteArray &json = {})
    {
        mirelune::HttpResponse response;
        response.status = status;
        response.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        response.body = json;
        return response;
    }

    std::function<mirelune::HttpResponse(const mirelune::HttpRequest &)> answer = [](const mirelune::HttpRequest &) {
        return reply(204);
    };
    std::shared_ptr<mirelune::SharedOutcome<void>> gate;
    QList<mirelune::HttpRequest> sent;
};
