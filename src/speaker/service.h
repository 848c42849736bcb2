#pragma once

#include "speaker/soap.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace mirelune {

class SpeakerTransport;
class TimedCache;
class ZonePlayer;

// One UPnP service of a speaker: turns an action into a SOAP request posted to the service's control URL on port
// 1400 and the answer into its output arguments; faults become exceptions. Calls are independent: several may be
// in flight at once and nothing is retried.
class Service {
public:
    // The whole exchange, body included, must end within this.
    static constexpr std::chrono::milliseconds kTimeout{20000};
    // Answers larger than this are refused; a household of 32 speakers answers GetZoneGroupState in ~40 KB.
    static constexpr qint64 kMaxAnswerBytes = 1 << 20;

    // An empty control URL means "/<serviceType>/Control".
    Service(ZonePlayer &player, QString serviceType, QString controlUrl = {}, SoapHeaders additionalHeaders = {});
    virtual ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    ZonePlayer &player() const { return m_player; }
    const QString &serviceType() const { return m_serviceType; }
    int version() const { return 1; }
    // "http://<address>:1400"
    QString baseUrl() const;
    const QString &controlUrl() const { return m_controlUrl; }
    const SoapHeaders &additionalHeaders() const { return m_additionalHeaders; }
    TimedCache &cache() { return *m_cache; }

    // Sends the action and returns its output arguments. The service may go away while the call runs.
    QCoro::Task<ActionResult> sendCommand(QString action, ActionArguments args = {});

    SoapRequest buildCommand(const QString &action, const ActionArguments &arguments) const;
    static QString wrapArguments(const ActionArguments &arguments);
    // The output arguments of this service's answer to `action`; see readSoapAnswer.
    ActionResult unwrapArguments(const QString &xml, const QString &action) const;
    [[noreturn]] static void handleUpnpError(const QString &xml);

private:
    ZonePlayer &m_player;
    QString m_serviceType;
    QString m_controlUrl;
    SoapHeaders m_additionalHeaders;
    std::shared_ptr<TimedCache> m_cache;
};

} // namespace mirelune
