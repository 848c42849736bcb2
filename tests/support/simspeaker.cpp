/*
 * Acts as a UPnP speaker over HTTP: it serves its device and service descriptions and carries out
 * SOAP calls. handle() routes by path, control() records the call, applies failures queued by a
 * test and checks the envelope, and perform() compares the arguments with the services() table
 * before transport() or rendering() acts. The descriptions are generated from that same table, so
 * what is announced matches what perform() lets through. The transport state changes through calls
 * and through the stream player's signals, with setState() announcing each change.
 */
#include "support/simspeaker.h"

#include "core/clock.h"
#include "support/simhousehold.h"
#include "support/simspeakerstream.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cmath>

namespace mirelune {

namespace {

// The first two are written into answers; the envelope's is also checked in requests, and the last
// two in metadata. The reader compares namespace URIs, so a client may use any prefix.
const QString kEnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString kEncodingNs = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");
const QString kDidlNs = QStringLiteral("urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/");
const QString kDcNs = QStringLiteral("http://purl.org/dc/elements/1.1/");

// The order of `in` matters, since perform() expects the arguments in it. `out` only feeds the
// service description: the answers are put together by hand in transport(), rendering() and
// perform(), so both places must change together.
struct ActionTemplate {
    QString name;
    QStringList in;
    QStringList out;
};

// `type` is the bare name from which URNs and description paths are built. `controlUrl` must end
// in "/Control", because serviceEntries() cuts that off to form the event address.
struct ServiceTemplate {
    QString type;
    QString controlUrl;
    // Which device of the description carries it.
    enum Device { root, renderer, server } device;
    QList<ActionTemplate> actions;
};

// Built on first use and never changed, so perform() may keep pointers into it. A new action here
// is announced and accepted at once, but it also needs a branch of its own: the last return of
// transport() answers as GetMediaInfo and that of rendering() as GetMute.
const QList<ServiceTemplate> &services()
{
    static const QList<ServiceTemplate> all = [] {
        const QString id = QStringLiteral("InstanceID");
        const QString ch = QStringLiteral("Channel");
        auto list = [](std::initializer_list<const char *> names) {
            QStringList out;
            for (const char *n : names)
                out << QString::fromLatin1(n);
            return out;
        };
        QList<ServiceTemplate> s;
        s.append(
            {QStringLiteral("AVTransport"),
             QStringLiteral("/MediaRenderer/AVTransport/Control"),
             ServiceTemplate::renderer,
             {
                 {QStringLiteral("SetAVTransportURI"), list({"InstanceID", "CurrentURI", "CurrentURIMetaData"}), {}},
                 {QStringLiteral("Play"), list({"InstanceID", "Speed"}), {}},
                 {QStringLiteral("Pause"), {id}, {}},
                 {QStringLiteral("Stop"), {id}, {}},
                 {QStringLiteral("Seek"), list({"InstanceID", "Unit", "Target"}), {}},
                 {QStringLiteral("GetTransportInfo"),
                  {id},
                  list({"CurrentTransportState", "CurrentTransportStatus", "CurrentSpeed"})},
                 {QStringLiteral("GetPositionInfo"),
                  {id},
                  list({"Track", "TrackDuration", "TrackMetaData", "TrackURI", "RelTime", "AbsTime", "RelCount",
                        "AbsCount"})},
                 {QStringLiteral("GetMediaInfo"),
                  {id},
                  list({"NrTracks", "MediaDuration", "CurrentURI", "CurrentURIMetaData", "NextURI", "NextURIMetaData",
                        "PlayMedium", "RecordMedium", "WriteStatus"})},
             }});
        s.append({QStringLiteral("RenderingControl"),
                  QStringLiteral("/MediaRenderer/RenderingControl/Control"),
                  ServiceTemplate::renderer,
                  {
                      {QStringLiteral("GetVolume"), {id, ch}, list({"CurrentVolume"})},
                      {QStringLiteral("SetVolume"), list({"InstanceID", "Channel", "DesiredVolume"}), {}},
                      {QStringLiteral("GetMute"), {id, ch}, list({"CurrentMute"})},
                      {QStringLiteral("SetMute"), list({"InstanceID", "Channel", "DesiredMute"}), {}},
                  }});
        s.append({QStringLiteral("GroupRenderingControl"),
                  QStringLiteral("/MediaRenderer/GroupRenderingControl/Control"),
                  ServiceTemplate::renderer,
                  {
                      {QStringLiteral("GetGroupVolume"), {id}, list({"CurrentVolume"})},
                      {QStringLiteral("SetGroupVolume"), list({"InstanceID", "DesiredVolume"}), {}},
                  }});
        // Without actions the service is only described; any call to it gets fault 401.
        s.append({QStringLiteral("ContentDirectory"),
                  QStringLiteral("/MediaServer/ContentDirectory/Control"),
                  ServiceTemplate::server,
                  {}});
        s.append({QStringLiteral("ZoneGroupTopology"),
                  QStringLiteral("/ZoneGroupTopology/Control"),
                  ServiceTemplate::root,
                  {{QStringLiteral("GetZoneGroupState"), {}, list({"ZoneGroupState"})}}});
        // These too appear in the root device's description but accept no action.
        for (const char *name : {"DeviceProperties", "AlarmClock", "SystemProperties", "MusicServices", "AudioIn"}) {
            const QString type = QString::fromLatin1(name);
            s.append({type, u'/' + type + QStringLiteral("/Control"), ServiceTemplate::root, {}});
        }
        return s;
    }();
    return all;
}

SimResponse xmlResponse(int status, const QByteArray &body)
{
    SimResponse r;
    r.status = status;
    r.headers = {{"CONTENT-TYPE", "text/xml; charset=\"utf-8\""},
                 {"EXT", ""},
                 {"SERVER", "Linux UPnP/1.0 MireluneSimSpeaker/1.0"}};
    r.body = body;
    return r;
}

// UPnP reports a failed action as HTTP 500 with a SOAP fault, and the real reason is the number in
// errorCode.
SimResponse faultResponse(int code, const QString &description)
{
    const QString body =
        QStringLiteral("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"") + kEnvelopeNs +
        QStringLiteral("\" s:encodingStyle=\"") + kEncodingNs +
        QStringLiteral("\"><s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                       "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>") +
        QString::number(code) + QStringLiteral("</errorCode><errorDescription>") + simXmlEscape(description) +
        QStringLiteral("</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>");
    return xmlResponse(500, body.toUtf8());
}

// Values are escaped because some are XML documents themselves, such as the zone group state, and
// would otherwise turn into child elements. The service and action names come from calls that
// perform() has matched with the table, so they go in as they are.
SimResponse actionResponse(const QString &service, const QString &action, const QList<std::pair<QString, QString>> &out)
{
    QString args;
    for (const auto &[name, value] : out)
        args += u'<' + name + u'>' + simXmlEscape(value) + QStringLiteral("</") + name + u'>';
    const QString body = QStringLiteral("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"") + kEnvelopeNs +
                         QStringLiteral("\" s:encodingStyle=\"") + kEncodingNs + QStringLiteral("\"><s:Body><u:") +
                         action + QStringLiteral("Response xmlns:u=\"urn:schemas-upnp-org:service:") + service +
                         QStringLiteral(":1\">") + args + QStringLiteral("</u:") + action +
                         QStringLiteral("Response></s:Body></s:Envelope>");
    return xmlResponse(200, body.toUtf8());
}

// Fractions are cut off and negative times become zero: 3725.9 gives "1:02:05". Hours are neither
// padded nor limited.
QString hms(double seconds)
{
    const qint64 s = std::max<qint64>(0, static_cast<qint64>(std::floor(seconds)));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The reverse of hms(): "1:02:05" gives 3725. Minutes and seconds need two digits below 60, so
// "1:2:5" and "0:60:00" are refused, as are signs and fractions.
std::optional<double> parseHms(const QString &text)
{
    static const QRegularExpression format(QStringLiteral("^([0-9]+):([0-5][0-9]):([0-5][0-9])$"));
    const auto m = format.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong() * 3600.0 + m.captured(2).toInt() * 60.0 + m.captured(3).toInt();
}

// Writes a service description from the table. Each argument must refer to a state variable, so
// one is made up per argument name.
QString scpd(const ServiceTemplate &service)
{
    QString actions;
    QStringList variables;
    for (const ActionTemplate &a : service.actions) {
        actions += QStringLiteral("<action><name>") + a.name + QStringLiteral("</name><argumentList>");
        auto argument = [&](const QString &name, const char *direction) {
            const QString variable = QStringLiteral("A_ARG_TYPE_") + name;
            // InstanceID occurs in every AVTransport action but may be declared only once in the
            // variable table.
            if (!variables.contains(variable))
                variables << variable;
            actions += QStringLiteral("<argument><name>") + name + QStringLiteral("</name><direction>") +
                       QString::fromLatin1(direction) + QStringLiteral("</direction><relatedStateVariable>") +
                       variable + QStringLiteral("</relatedStateVariable></argument>");
        };
        for (const QString &in : a.in)
            argument(in, "in");
        for (const QString &out : a.out)
            argument(out, "out");
        actions += QStringLiteral("</argumentList></action>");
    }
    QString table;
    for (const QString &v : std::as_const(variables))
        table += QStringLiteral("<stateVariable sendEvents=\"no\"><name>") + v +
                 QStringLiteral("</name><dataType>string</dataType></stateVariable>");
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
                          "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>") +
           actions + QStringLiteral("</actionList><serviceStateTable>") + table +
           QStringLiteral("</serviceStateTable></scpd>");
}

QString serviceEntries(ServiceTemplate::Device device)
{
    QString out = QStringLiteral("<serviceList>");
    for (const ServiceTemplate &s : services()) {
        if (s.device != device)
            continue;
        // "/MediaRenderer/AVTransport/Control" becomes "/MediaRenderer/AVTransport", to which
        // "/Event" is added. The description path written below, for example
        // /xml/AVTransport1.xml, is the one handle() compares with.
        const QString base = s.controlUrl.chopped(QStringLiteral("/Control").size());
        out += QStringLiteral("<service><serviceType>urn:schemas-upnp-org:service:") + s.type +
               QStringLiteral(":1</serviceType><serviceId>urn:upnp-org:serviceId:") + s.type +
               QStringLiteral("</serviceId><controlURL>") + s.controlUrl +
               QStringLiteral("</controlURL><eventSubURL>") + base +
               QStringLiteral("/Event</eventSubURL><SCPDURL>/xml/") + s.type +
               QStringLiteral("1.xml</SCPDURL></service>");
    }
    return out + QStringLiteral("</serviceList>");
}

// The envelope's action and arguments, read with namespaces; an error text when it is not one.
struct Envelope {
    QString ns;
    QString action;
    QList<std::pair<QString, QString>> arguments;
    QString error;
};

// Works by depth: 1 is the envelope, 2 the body, 3 the action and 4 its arguments. A Play call
// with InstanceID 0 and Speed 1 yields the action "Play" and the pairs (InstanceID, 0) and (Speed,
// 1), in the order sent.
Envelope readEnvelope(const QByteArray &body)
{
    Envelope e;
    QXmlStreamReader r(body);
    int depth = 0;
    QString current;
    QString text;
    while (!r.atEnd()) {
        const auto token = r.readNext();
        // SOAP forbids a document type declaration. It stands before the root element, so the
        // action is still empty when reading stops here.
        if (token == QXmlStreamReader::DTD) {
            e.error = QStringLiteral("document type declaration");
            return e;
        }
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            // A wrong envelope or body only notes the error and reading goes on. The action name
            // is still found that way, and control() needs it to record the call and to pick a
            // queued failure.
            if (depth == 1 && !(r.name() == u"Envelope" && r.namespaceUri() == kEnvelopeNs))
                e.error = QStringLiteral("not a SOAP envelope");
            else if (depth == 2 && !(r.name() == u"Body" && r.namespaceUri() == kEnvelopeNs))
                e.error = QStringLiteral("no SOAP body");
            else if (depth == 3 && e.action.isEmpty()) {
                e.action = r.name().toString();
                e.ns = r.namespaceUri().toString();
            } else if (depth == 4) {
                current = r.name().toString();
                text.clear();
            } else if (depth > 4 && e.error.isEmpty()) {
                e.error = QStringLiteral("structured argument");
            }
        } else if (token == QXmlStreamReader::Characters && depth == 4) {
            // The text of one argument may arrive in several pieces, so it is collected. White
            // space between arguments belongs to depth 3 and is dropped.
            text += r.text();
        } else if (token == QXmlStreamReader::EndElement) {
            // The depth is lowered only after this test, so the end of an argument is still seen
            // at depth 4. An empty argument is kept with an empty text.
            if (depth == 4)
                e.arguments.append({current, text});
            --depth;
        }
    }
    // A syntax error replaces whatever was noted before. The action may be filled in all the same
    // if the text broke off after it.
    if (r.hasError())
        e.error = r.errorString();
    else if (e.action.isEmpty() && e.error.isEmpty())
        e.error = QStringLiteral("no action");
    return e;
}

// Matches the title by its Dublin Core namespace rather than by prefix and takes the first one;
// empty when there is none.
QString didlTitle(const QString &metadata)
{
    QXmlStreamReader r(metadata);
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == u"title" && r.namespaceUri() == kDcNs)
            return r.readElementText();
    }
    return {};
}

// Expects metadata as it comes out of readEnvelope(), where one level of escaping is already
// undone. Only the root element and the syntax are checked, not the items. The loop runs to the
// end so that an error late in the text counts too.
bool validDidl(const QString &metadata)
{
    QXmlStreamReader r(metadata);
    bool root = false;
    while (!r.atEnd()) {
        const auto token = r.readNext();
        if (token == QXmlStreamReader::DTD)
            return false;
        if (token == QXmlStreamReader::StartElement && !root) {
            if (r.name() != u"DIDL-Lite" || r.namespaceUri() != kDidlNs)
                return false;
            root = true;
        }
    }
    return root && !r.hasError();
}

} // namespace

// Gives the first value of that name. An absent argument looks like an empty one here, but
// perform() has made sure that the required ones are present.
QString SimCall::argument(const QString &name) const
{
    for (const auto &[key, value] : arguments) {
        if (key == name)
            return value;
    }
    return {};
}

SimFailure SimFailure::fault(int code, const QString &description)
{
    return {faultResponse(code, description), {}};
}

// A 500 without a SOAP fault, so the client finds no UPnP error code in it.
SimFailure SimFailure::html500()
{
    SimResponse r;
    r.status = 500;
    r.headers = {{"Content-Type", "text/html"}};
    r.body = "<html><head><title>500 Internal Server Error</title></head><body><h1>Internal Server Error</h1>"
             "</body></html>";
    return {r, {}};
}

SimFailure SimFailure::status(int status, const QByteArray &reason)
{
    SimResponse r;
    r.status = status;
    r.reason = reason;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = "refused";
    return {r, {}};
}

// Without a response of its own the failure lets control() carry out the call as usual. The
// speaker's state changes at once and only the answer comes late.
SimFailure SimFailure::slow(std::chrono::milliseconds delay)
{
    return {std::nullopt, delay};
}

// The text is sent unchecked under the usual XML headers, so it may be malformed or come with
// status 200.
SimFailure SimFailure::body(int status, const QByteArray &xml)
{
    return {xmlResponse(status, xml), {}};
}

SimFailure SimFailure::answer(SimResponse response)
{
    return {std::move(response), {}};
}

SimSpeaker::SimSpeaker(const QHostAddress &address, QString roomName, std::shared_ptr<Clock> clock,
                       SimHousehold *household, QObject *parent)
    : QObject(parent), m_address(address), m_roomName(std::move(roomName)), m_clock(std::move(clock)),
      m_household(household), m_server(new SimHttpServer(m_clock, this)), m_player(new SimStreamPlayer(m_clock, this))
{
    m_uuid = QStringLiteral("RINCON_0200%101400").arg(address.toIPv4Address(), 8, 16, QLatin1Char('0')).toUpper();
    // The handler is in place before the port opens, so that no request can arrive without one.
    m_server->setHandler([this](const SimRequest &request) { return handle(request); });
    m_server->listen(m_address, kPort);
    // Only a speaker still in TRANSITIONING begins to play. If it was paused while the stream was
    // opening, or sought while paused, it stays paused and a later Play sets the player running.
    connect(m_player, &SimStreamPlayer::started, this, [this]() {
        if (m_state == u"TRANSITIONING") {
            m_player->setRunning(true);
            setState(QStringLiteral("PLAYING"));
        }
    });
    // The status is set first, because setState() emits a signal whose receivers may query the
    // speaker. It stays ERROR_OCCURRED until a new start or a new URI resets it.
    connect(m_player, &SimStreamPlayer::failed, this, [this](const QString &) {
        m_status = QStringLiteral("ERROR_OCCURRED");
        setState(QStringLiteral("STOPPED"));
    });
    // The next Play after the end begins at the start of the stream again.
    connect(m_player, &SimStreamPlayer::ended, this, [this]() {
        m_startAt = 0;
        setState(QStringLiteral("STOPPED"));
    });
}

SimSpeaker::~SimSpeaker() = default;

bool SimSpeaker::isListening() const
{
    return m_server->isListening();
}

// Comes back on the same address and port, so location() remains valid. The transport state and
// the recorded calls are not touched, and asking for the present condition changes nothing.
void SimSpeaker::setListening(bool listening)
{
    if (!listening)
        m_server->close();
    else if (!m_server->isListening())
        m_server->listen(m_address, kPort);
}

QString SimSpeaker::location() const
{
    return QStringLiteral("http://%1:%2/xml/device_description.xml").arg(ipAddress()).arg(kPort);
}

// Includes calls that were refused or failed on purpose, as control() records them before it
// decides. Requests turned away with 415 are not among them.
QList<SimCall> SimSpeaker::callsOf(const QString &action) const
{
    QList<SimCall> out;
    for (const SimCall &call : m_calls) {
        if (call.action == action)
            out.append(call);
    }
    return out;
}

const QList<SimRequest> &SimSpeaker::requests() const
{
    return m_server->requests();
}

// Forgets what was received but keeps queued failures and the playback state.
void SimSpeaker::clearCalls()
{
    m_calls.clear();
    m_server->clearRequests();
}

// Entries are tried in the order added and the first that fits is used, so a second one for the
// same action waits until the first is spent. An empty action fits any call, and a count of 0
// keeps the entry for good.
void SimSpeaker::failNext(const QString &action, SimFailure failure, int times)
{
    m_failures.append({action, std::move(failure), times});
}

// With no open stream this is where the next Play will begin: 0, or the target of a Seek made
// while stopped.
double SimSpeaker::positionSeconds() const
{
    return m_player->isOpen() ? m_player->positionSeconds() : m_startAt;
}

// Receivers of the signal already see the new state, and setting the same state again emits
// nothing.
void SimSpeaker::setState(const QString &state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT transportStateChanged(state);
}

// A GET is answered entirely from the descriptions and never reaches the control addresses. The
// target is compared as a whole, so a query string after a known path leads to 404.
SimResponse SimSpeaker::handle(const SimRequest &request)
{
    const QString path = QString::fromLatin1(request.target);
    if (request.method == "GET") {
        // The embedded devices share the speaker's id, with _MR and _MS added, and each lists only
        // the services the table assigns to it.
        if (path == u"/xml/device_description.xml") {
            const QString description =
                QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
                    "<deviceType>urn:schemas-upnp-org:device:ZonePlayer:1</deviceType><friendlyName>") +
                simXmlEscape(ipAddress() + QStringLiteral(" - ") + m_roomName) +
                QStringLiteral("</friendlyName><manufacturer>Mirelune test support</manufacturer>"
                               "<modelName>Simulated speaker</modelName><UDN>uuid:") +
                m_uuid + QStringLiteral("</UDN>") + serviceEntries(ServiceTemplate::root) +
                QStringLiteral(
                    "<deviceList><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
                    "<friendlyName>") +
                simXmlEscape(m_roomName) + QStringLiteral(" - Media Renderer</friendlyName><UDN>uuid:") + m_uuid +
                QStringLiteral("_MR</UDN>") + serviceEntries(ServiceTemplate::renderer) +
                QStringLiteral("</device><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
                               "<friendlyName>") +
                simXmlEscape(m_roomName) + QStringLiteral(" - Media Server</friendlyName><UDN>uuid:") + m_uuid +
                QStringLiteral("_MS</UDN>") + serviceEntries(ServiceTemplate::server) +
                QStringLiteral("</device></deviceList></device></root>");
            return xmlResponse(200, description.toUtf8());
        }
        for (const ServiceTemplate &s : services()) {
            if (path == QStringLiteral("/xml/") + s.type + QStringLiteral("1.xml"))
                return xmlResponse(200, scpd(s).toUtf8());
        }
        return SimResponse::text(404, "not found");
    }
    for (const ServiceTemplate &s : services()) {
        if (path == s.controlUrl) {
            if (request.method != "POST")
                return SimResponse::text(405, {}, {{"Allow", "POST"}});
            return control(s.type, request);
        }
    }
    return SimResponse::text(404, "not found");
}

// The order of the checks decides what a test observes: the content type comes first and leaves no
// record, then the call is recorded, then queued failures apply, and only then are the envelope
// and the SOAPACTION header judged.
SimResponse SimSpeaker::control(const QString &service, const SimRequest &request)
{
    // Compared in lower case, so a charset written "UTF-8" passes. A request without the header
    // gets 415.
    const QByteArray contentType = request.header("content-type").value_or(QByteArray()).toLower();
    if (!contentType.startsWith("text/xml") || !contentType.contains("utf-8"))
        return SimResponse::text(415, "text/xml with charset utf-8 expected");
    const Envelope envelope = readEnvelope(request.body);
    SimCall call{service, envelope.action, envelope.arguments, request};
    const QByteArray soapAction = request.header("soapaction").value_or(QByteArray());
    // The quotation marks are part of the header's value. For Play on AVTransport the text between
    // them is urn:schemas-upnp-org:service:AVTransport:1#Play.
    const QByteArray expected =
        "\"urn:schemas-upnp-org:service:" + service.toUtf8() + ":1#" + envelope.action.toUtf8() + '"';
    m_calls.append(call);
    // Emitted before the queue is searched, so a directly connected slot can still call failNext()
    // for this very call.
    Q_EMIT callReceived();

    for (qsizetype i = 0; i < m_failures.size(); ++i) {
        PendingFailure &pending = m_failures[i];
        if (!pending.action.isEmpty() && pending.action != call.action)
            continue;
        // Copied because removeAt() below may destroy the entry. With a count of 2 the first call
        // lowers it to 1 and the second removes the entry; a count of 0 is never lowered.
        const SimFailure failure = pending.failure;
        if (pending.times > 0 && --pending.times == 0)
            m_failures.removeAt(i);
        if (failure.response) {
            SimResponse r = *failure.response;
            // Replaces any delay set in the prepared response itself.
            r.delay = failure.delay;
            return r;
        }
        // A call that is merely slow goes straight to perform(), past the envelope and header
        // checks below.
        SimResponse r = perform(call);
        r.delay = failure.delay;
        return r;
    }
    if (!envelope.error.isEmpty())
        return faultResponse(402, QStringLiteral("Invalid Args"));
    // The service is taken from the address the request was sent to. The header and the action's
    // namespace must both agree with it.
    if (soapAction != expected ||
        envelope.ns != QStringLiteral("urn:schemas-upnp-org:service:") + service + QStringLiteral(":1"))
        return faultResponse(401, QStringLiteral("Invalid Action"));
    return perform(call);
}

// Relies on call.service being a name from the table, which handle() ensures, and therefore does
// not test the pointer for null. An action the table does not list gets 401.
SimResponse SimSpeaker::perform(const SimCall &call)
{
    const ServiceTemplate *service = nullptr;
    for (const ServiceTemplate &s : services()) {
        if (s.type == call.service)
            service = &s;
    }
    const ActionTemplate *shape = nullptr;
    for (const ActionTemplate &a : service->actions) {
        if (a.name == call.action)
            shape = &a;
    }
    if (!shape)
        return faultResponse(401, QStringLiteral("Invalid Action"));
    // The template's input arguments, in order; others may come between them and are ignored.
    qsizetype at = 0;
    // Looks for each name only behind the one before. Play sent as Speed, InstanceID finds
    // InstanceID in second place, has nothing left for Speed and gets 402.
    for (const QString &name : shape->in) {
        while (at < call.arguments.size() && call.arguments[at].first != name)
            ++at;
        if (at == call.arguments.size())
            return faultResponse(402, QStringLiteral("Invalid Args"));
        ++at;
    }
    if (call.service == u"AVTransport")
        return transport(call);
    if (call.service == u"RenderingControl" || call.service == u"GroupRenderingControl")
        return rendering(call);
    if (call.action == u"GetZoneGroupState") {
        // A speaker created without a household describes itself as a group of one.
        const QString state = m_household ? m_household->zoneGroupStateXml(this) : SimHousehold::soloState(*this);
        return actionResponse(call.service, call.action, {{QStringLiteral("ZoneGroupState"), state}});
    }
    return faultResponse(401, QStringLiteral("Invalid Action"));
}

// The state has to be TRANSITIONING before open(), as the slot for started() acts in that state
// only. An error left from an earlier stream is cleared here.
void SimSpeaker::startPlayback(double fromSeconds)
{
    setState(QStringLiteral("TRANSITIONING"));
    m_status = QStringLiteral("OK");
    m_player->open(m_uri, fromSeconds);
}

// Each action checks its arguments before it changes anything, so a refused call leaves the URI,
// the position and the state as they were.
SimResponse SimSpeaker::transport(const SimCall &call)
{
    const QString &action = call.action;
    if (call.argument(QStringLiteral("InstanceID")) != u"0")
        return faultResponse(718, QStringLiteral("Invalid InstanceID"));
    const auto done = [&](const QList<std::pair<QString, QString>> &out = {}) {
        return actionResponse(call.service, action, out);
    };
    if (action == u"SetAVTransportURI") {
        const QString metadata = call.argument(QStringLiteral("CurrentURIMetaData"));
        if (!metadata.isEmpty() && !validDidl(metadata))
            return faultResponse(402, QStringLiteral("Invalid Args"));
        // A new URI always ends the present stream and leaves the speaker stopped at position 0;
        // playback needs a separate Play.
        m_player->close();
        m_uri = call.argument(QStringLiteral("CurrentURI"));
        m_metadata = metadata;
        m_title = metadata.isEmpty() ? QString() : didlTitle(metadata);
        m_startAt = 0;
        m_status = QStringLiteral("OK");
        setState(QStringLiteral("STOPPED"));
        return done();
    }
    if (action == u"Play") {
        if (call.argument(QStringLiteral("Speed")) != u"1")
            return faultResponse(717, QStringLiteral("Play speed not supported"));
        if (m_uri.isEmpty())
            return faultResponse(701, QStringLiteral("Transition not available"));
        // From a stop the stream is opened anew at m_startAt, while from a pause the open one goes
        // on. In PLAYING or TRANSITIONING nothing happens and the call still succeeds.
        if (m_state == u"STOPPED") {
            startPlayback(m_startAt);
        } else if (m_state == u"PAUSED_PLAYBACK") {
            m_player->setRunning(true);
            setState(QStringLiteral("PLAYING"));
        }
        return done();
    }
    // Also accepted while the stream is still opening; the state set here then keeps started()
    // from beginning playback.
    if (action == u"Pause") {
        if (m_state == u"STOPPED")
            return faultResponse(701, QStringLiteral("Transition not available"));
        m_player->setRunning(false);
        setState(QStringLiteral("PAUSED_PLAYBACK"));
        return done();
    }
    if (action == u"Stop") {
        m_player->close();
        m_startAt = 0;
        setState(QStringLiteral("STOPPED"));
        return done();
    }
    // The checks run in a fixed order, so a call with several errors reports the first: unit, time
    // format, no URI, stream without a length, target beyond the end.
    if (action == u"Seek") {
        if (call.argument(QStringLiteral("Unit")) != u"REL_TIME")
            return faultResponse(710, QStringLiteral("Seek mode not supported"));
        const auto target = parseHms(call.argument(QStringLiteral("Target")));
        if (!target)
            return faultResponse(711, QStringLiteral("Illegal seek target"));
        if (m_uri.isEmpty())
            return faultResponse(701, QStringLiteral("Transition not available"));
        // An open stream without a known duration, such as live radio, cannot be sought in. With
        // no stream open the length may not be known yet, and the target is then accepted as it
        // is.
        if (m_player->isOpen() && !m_player->durationSeconds())
            return faultResponse(710, QStringLiteral("Seek mode not supported"));
        // The end itself is allowed: with 180 seconds "0:03:00" passes and "0:03:01" gets 711.
        if (const auto duration = m_player->durationSeconds(); duration && *target > *duration)
            return faultResponse(711, QStringLiteral("Illegal seek target"));
        // Nothing is opened while stopped. The target is kept for the next Play and already shows
        // as RelTime.
        if (m_state == u"STOPPED") {
            m_startAt = *target;
        } else {
            // Read before startPlayback() overwrites m_state. The stream is reopened at the target
            // in either case; with the pause restored, it waits there for Play.
            const bool paused = m_state == u"PAUSED_PLAYBACK";
            startPlayback(*target);
            if (paused)
                setState(QStringLiteral("PAUSED_PLAYBACK"));
        }
        return done();
    }
    if (action == u"GetTransportInfo")
        return done({{QStringLiteral("CurrentTransportState"), m_state},
                     {QStringLiteral("CurrentTransportStatus"), m_status},
                     {QStringLiteral("CurrentSpeed"), QStringLiteral("1")}});
    const auto duration = m_player->durationSeconds();
    // A stream of unknown length reports zero, which a client cannot tell from an empty one.
    const QString durationText = duration ? hms(*duration) : QStringLiteral("0:00:00");
    // A test may replace the metadata reported here through m_reportedMetadata; GetMediaInfo goes
    // on returning what SetAVTransportURI was given.
    if (action == u"GetPositionInfo")
        return done({{QStringLiteral("Track"), m_uri.isEmpty() ? QStringLiteral("0") : QStringLiteral("1")},
                     {QStringLiteral("TrackDuration"), durationText},
                     {QStringLiteral("TrackMetaData"), m_reportedMetadata.value_or(m_metadata)},
                     {QStringLiteral("TrackURI"), m_uri},
                     {QStringLiteral("RelTime"), hms(positionSeconds())},
                     {QStringLiteral("AbsTime"), QStringLiteral("NOT_IMPLEMENTED")},
                     {QStringLiteral("RelCount"), QStringLiteral("2147483647")},
                     {QStringLiteral("AbsCount"), QStringLiteral("2147483647")}});
    // GetMediaInfo
    return done({{QStringLiteral("NrTracks"), m_uri.isEmpty() ? QStringLiteral("0") : QStringLiteral("1")},
                 {QStringLiteral("MediaDuration"), durationText},
                 {QStringLiteral("CurrentURI"), m_uri},
                 {QStringLiteral("CurrentURIMetaData"), m_metadata},
                 {QStringLiteral("NextURI"), QString()},
                 {QStringLiteral("NextURIMetaData"), QString()},
                 {QStringLiteral("PlayMedium"), QStringLiteral("NETWORK")},
                 {QStringLiteral("RecordMedium"), QStringLiteral("NOT_IMPLEMENTED")},
                 {QStringLiteral("WriteStatus"), QStringLiteral("NOT_IMPLEMENTED")}});
}

// The speaker's volume and the group's are two separate numbers: setting one leaves the other
// alone, and no other group member is told.
SimResponse SimSpeaker::rendering(const SimCall &call)
{
    if (call.argument(QStringLiteral("InstanceID")) != u"0")
        return faultResponse(702, QStringLiteral("Invalid InstanceID"));
    const bool group = call.service == u"GroupRenderingControl";
    // The group service's actions have no Channel argument, so only the speaker's own service
    // insists on Master.
    if (!group && call.argument(QStringLiteral("Channel")) != u"Master")
        return faultResponse(402, QStringLiteral("Invalid Args"));
    const auto done = [&](const QList<std::pair<QString, QString>> &out = {}) {
        return actionResponse(call.service, call.action, out);
    };
    // Covers SetVolume and SetGroupVolume alike, as the matching test below does for the two Get
    // actions; `group` selects the number meant.
    if (call.action.startsWith(u"Set") && call.action.endsWith(u"Volume")) {
        bool ok = false;
        const int volume = call.argument(QStringLiteral("DesiredVolume")).toInt(&ok);
        if (!ok)
            return faultResponse(402, QStringLiteral("Invalid Args"));
        // Out-of-range values are refused, not clamped: 100 is stored, while 101 gets fault 601
        // and keeps the old volume. Text that is no number was turned away above with 402.
        if (volume < 0 || volume > 100)
            return faultResponse(601, QStringLiteral("Argument Value Out of Range"));
        (group ? m_groupVolume : m_volume) = volume;
        return done();
    }
    if (call.action.startsWith(u"Get") && call.action.endsWith(u"Volume"))
        return done({{QStringLiteral("CurrentVolume"), QString::number(group ? m_groupVolume : m_volume)}});
    if (call.action == u"SetMute") {
        const QString mute = call.argument(QStringLiteral("DesiredMute"));
        // Only the digits are understood; "true" gets 402.
        if (mute != u"0" && mute != u"1")
            return faultResponse(402, QStringLiteral("Invalid Args"));
        m_muted = mute == u"1";
        return done();
    }
    // GetMute is the one action left at this point, since perform() lets through only those in the
    // table.
    return done({{QStringLiteral("CurrentMute"), m_muted ? QStringLiteral("1") : QStringLiteral("0")}});
}

} // namespace mirelune
