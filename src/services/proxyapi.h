#pragma once

#include "services/apibase.h"
#include "services/hlsstartresult.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace mirelune {

// The server's HLS mirror and relay of live stations. Each call takes the access token, which goes on as the
// "session" query value only when this client has no token of its own.
class ProxyApi final : public ApiBase {
public:
    static constexpr std::chrono::seconds kStartTimeout{40};
    static constexpr std::chrono::seconds kPrefetchTimeout{12};

    ProxyApi(QString baseUrl, std::shared_ptr<HttpClient> client, std::optional<QString> token);

    // Starts (or joins) the mirror of `stationUrl`. A failed status raises "HTTP <status>: <body>".
    QCoro::Task<HlsStartResult> hlsStart(std::optional<QString> token, QString stationUrl) const;
    QCoro::Task<> hlsKeepalive(std::optional<QString> token, QString stationKey) const;
    // Sends nothing for an empty list.
    QCoro::Task<> hlsPrefetch(std::optional<QString> token, QStringList urls) const;
    // The URL the engine plays through the relay: "url", "session" and (when given) "sid", in that order.
    QString relayUrl(const QString &token, const QString &stationUrl, const std::optional<QString> &sessionId) const;
    QCoro::Task<> relayKeepalive(std::optional<QString> token, QString sessionId) const;
};

} // namespace mirelune
