/*
 * Builds the body and headers of a UPnP action call and turns the speaker's XML answer back into
 * values or an exception. buildSoapRequest places the escaped arguments from wrapSoapArguments in
 * an envelope and names service and action in both the body and the SOAPACTION header. On the way
 * back, readSoapAnswer walks from envelope to body to response element and collects the output
 * arguments, while throwUpnpFault digs the error code and description out of a fault. The
 * functions share no state and send nothing themselves.
 */
#include "speaker/soap.h"

#include "speaker/speakererrors.h"
#include "speaker/speakerxml.h"

namespace mirelune {

namespace {

// Names an element for error messages as "{namespace}local", or by its local name alone when it
// has no namespace.
QString describe(const XmlElement &element)
{
    if (element.namespaceUri.isEmpty())
        return element.localName;
    return QStringLiteral("{%1}%2").arg(element.namespaceUri, element.localName);
}

// Whether `ns` names the service type in some version, "urn:schemas-upnp-org:service:<type>:<n>".
bool isServiceNamespace(QStringView ns, const QString &serviceType)
{
    const QStringView prefix = u"urn:schemas-upnp-org:service:";
    if (!ns.startsWith(prefix))
        return false;
    ns = ns.sliced(prefix.size());
    // The two extra characters are the colon and at least one digit: for "AVTransport" (11
    // characters) the shortest match is "AVTransport:1" (13). The size test must come before at(),
    // which may not read past the end.
    if (!ns.startsWith(serviceType) || ns.size() < serviceType.size() + 2 || ns.at(serviceType.size()) != u':')
        return false;
    const QStringView version = ns.sliced(serviceType.size() + 1);
    for (const QChar c : version) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

} // namespace

QString upnpServiceUrn(const QString &serviceType, int version)
{
    return QStringLiteral("urn:schemas-upnp-org:service:") + serviceType + u':' + QString::number(version);
}

QString argumentText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return QString::number(value.toULongLong());
    default:
        return value.toString();
    }
}

QString wrapSoapArguments(const ActionArguments &arguments)
{
    QString out;
    for (const auto &[name, value] : arguments) {
        // A character XML forbids would make the whole envelope unreadable to the speaker.
        QString text = filterIllegalXmlChars(argumentText(value));
        // The ampersand goes first; replaced later, it would also hit the references made below
        // and turn "<" into "&amp;lt;".
        text.replace(u'&', QStringLiteral("&amp;"));
        text.replace(u'<', QStringLiteral("&lt;"));
        text.replace(u'>', QStringLiteral("&gt;"));
        text.replace(u'"', QStringLiteral("&quot;"));
        text.replace(u'\'', QStringLiteral("&apos;"));
        out += u'<' + name + u'>' + text + u"</" + name + u'>';
    }
    return out;
}

SoapRequest buildSoapRequest(const QString &serviceType, int version, const QString &action,
                             const ActionArguments &arguments, const SoapHeaders &extraHeaders)
{
    const QString urn = upnpServiceUrn(serviceType, version);
    SoapRequest request;
    request.body = QStringLiteral("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"") + QStringView(kSoapEnvelopeNs) +
                   QStringLiteral("\" s:encodingStyle=\"") + QStringView(kSoapEncodingNs) +
                   QStringLiteral("\"><s:Body><u:") + action + QStringLiteral(" xmlns:u=\"") + urn +
                   QStringLiteral("\">") + wrapSoapArguments(arguments) + QStringLiteral("</u:") + action +
                   QStringLiteral("></s:Body></s:Envelope>");
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/xml; charset=\"utf-8\"")});
    request.headers.append({QByteArrayLiteral("SOAPACTION"), '"' + urn.toUtf8() + '#' + action.toUtf8() + '"'});
    // These go last because SpeakerTransport::post sets headers in list order, so an extra header
    // that repeats a name above replaces it.
    request.headers.append(extraHeaders);
    return request;
}

ActionResult readSoapAnswer(const QString &xml, const QString &serviceType, const QString &action)
{
    std::unique_ptr<XmlElement> root;
    try {
        root = parseSpeakerXmlFiltered(xml);
    } catch (const ZonePlayerException &e) {
        // The two-argument arg() fills both places in one pass, so a "%1" inside the message text
        // stays as it is.
        throw ZonePlayerException(QStringLiteral("Unreadable answer to %1: %2").arg(action, e.message()));
    }
    if (!root->is(kSoapEnvelopeNs, u"Envelope"))
        throw ZonePlayerException(
            QStringLiteral("Answer to %1 is not a SOAP envelope but %2").arg(action, describe(*root)));
    const XmlElement *body = root->firstChild(kSoapEnvelopeNs, u"Body");
    if (!body)
        throw ZonePlayerException(QStringLiteral("Answer to %1 has no SOAP body").arg(action));
    const XmlElement *response = body->firstChildElement();
    if (!response)
        throw ZonePlayerException(QStringLiteral("Answer to %1 has an empty SOAP body").arg(action));
    // Type and action must match, but the version is only checked to be digits, so a speaker may
    // answer with another version than the one called.
    if (response->localName != action + u"Response" || !isServiceNamespace(response->namespaceUri, serviceType))
        throw ZonePlayerException(
            QStringLiteral("Answer to %1 of %2 is %3 instead").arg(action, serviceType, describe(*response)));
    ActionResult result;
    // insert() overwrites, so a repeated argument name keeps its last value.
    for (const XmlElement *argument : response->childElements())
        result.insert(argument->localName, argument->text());
    return result;
}

void throwUpnpFault(const QString &xml)
{
    std::unique_ptr<XmlElement> root;
    try {
        root = parseSpeakerXml(xml);
    } catch (const ZonePlayerException &) {
        throw UnknownZonePlayerException(xml);
    }
    // Takes the first Fault at any depth without checking the envelope around it. If that one is
    // in another namespace, the search doesn't go on and the answer counts as unknown. Each step
    // below passes a null on, so one test at the end covers the whole path.
    const XmlElement *fault = root->findFirstNamed(u"Fault");
    const XmlElement *detail =
        fault && fault->namespaceUri == kSoapEnvelopeNs ? fault->firstChildNamed(u"detail") : nullptr;
    const XmlElement *error = detail ? detail->firstChild(kUpnpControlNs, u"UPnPError") : nullptr;
    const XmlElement *code = error ? error->firstChild(kUpnpControlNs, u"errorCode") : nullptr;
    const XmlElement *description = error ? error->firstChild(kUpnpControlNs, u"errorDescription") : nullptr;
    if (!code || !description)
        throw UnknownZonePlayerException(xml);
    bool ok = false;
    // Text that is no integer is reported as code 0, while " 701 " is trimmed and gives 701.
    const int number = code->text().trimmed().toInt(&ok);
    throw ZonePlayerUPnPException(ok ? number : 0, description->text());
}

} // namespace mirelune
