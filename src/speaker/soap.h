#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

namespace mirelune {

// The arguments of an action in the order they are sent; each value is a text or an integer.
using ActionArguments = QList<std::pair<QString, QVariant>>;
// The output arguments of an answer by name.
using ActionResult = QHash<QString, QString>;
using SoapHeaders = QList<std::pair<QByteArray, QByteArray>>;

inline constexpr char16_t kSoapEnvelopeNs[] = u"http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char16_t kSoapEncodingNs[] = u"http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr char16_t kUpnpControlNs[] = u"urn:schemas-upnp-org:control-1-0";

struct SoapRequest {
    SoapHeaders headers;
    QString body;
};

// "urn:schemas-upnp-org:service:<type>:<version>"
QString upnpServiceUrn(const QString &serviceType, int version);
// An argument value as sent: integers in decimal, texts as they are.
QString argumentText(const QVariant &value);

// The envelope and headers of one action call, as a UPnP control point sends them.
SoapRequest buildSoapRequest(const QString &serviceType, int version, const QString &action,
                             const ActionArguments &arguments, const SoapHeaders &extraHeaders);
// "<Name>value</Name>" for each argument, values escaped.
QString wrapSoapArguments(const ActionArguments &arguments);

// The output arguments of a 200 answer to `action` of a service of `serviceType` (any version). Throws
// ZonePlayerException when the answer is not XML (after filtering the characters XML forbids), breaks the
// reader's limits, is not a SOAP envelope, or answers another action or service.
ActionResult readSoapAnswer(const QString &xml, const QString &serviceType, const QString &action);
// Throws the fault a 500 answer carries: ZonePlayerUPnPException for a readable UPnP fault, otherwise
// UnknownZonePlayerException with the whole text.
[[noreturn]] void throwUpnpFault(const QString &xml);

} // namespace mirelune
