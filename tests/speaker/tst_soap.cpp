// The SOAP forms of a service call: request envelopes and headers, argument escaping, reading answers (hostile
// ones included), UPnP faults, and the response cache.
#include "core/clock.h"
#include "speaker/service.h"
#include "speaker/speakererrors.h"
#include "speaker/speakerservices.h"
#include "speaker/speakerxml.h"
#include "speaker/timedcache.h"
#include "speaker/zoneplayer.h"
#include "speaker/zoneplayercache.h"

#include "speakertestutil.h"

#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Runs the SOAP layer on plain strings: service() picks a Service of one shared player,
// buildCommand() is compared with a complete expected request, and the answers given to
// unwrapArguments() and handleUpnpError() are put together by answer(), fault() and nested(). The
// later slots test the XML and cache helpers directly. Slots ending in _data fill the table for
// the slot of the same name, which runs once for each row. The metatype declarations let those
// tables hold argument lists and results as columns.
Q_DECLARE_METATYPE(mirelune::ActionArguments)
Q_DECLARE_METATYPE(mirelune::ActionResult)

namespace {

// Serves two purposes: it is the start of the expected request bodies and of the answers fed to
// the reader. A change here therefore moves both sides of the tests.
const QString kHead = u"<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"_s;
const QString kTail = u"</s:Body></s:Envelope>"_s;

// The inner text goes in unescaped, so rows can place broken or unusual markup in the body.
QString answer(const QString &inner)
{
    return kHead + inner + kTail;
}

// Both values are inserted as raw markup, which lets a row pass an entity reference as the code.
// UPnPError declares its own default namespace, and the reader depends on it: the same element
// without that namespace is not accepted as a UPnP error.
QString fault(const QString &code, const QString &description)
{
    return answer(u"<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                  "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>"_s +
                  code + u"</errorCode><errorDescription>"_s + description +
                  u"</errorDescription></UPnPError></detail></s:Fault>"_s);
}

// The x elements sit below Envelope, Body, PlayResponse and A, so the deepest one is at level
// depth + 4.
QString nested(int depth)
{
    return answer(u"<u:PlayResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><A>"_s +
                  u"<x>"_s.repeated(depth) + u"</x>"_s.repeated(depth) + u"</A></u:PlayResponse>"_s);
}

} // namespace

class TestSoap : public QObject {
    Q_OBJECT
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    // Members are initialised in the order they are declared, so the clock must stay above the
    // cache and the cache above the player that comes from it.
    std::shared_ptr<ZonePlayerCache> m_cache = ZonePlayerCache::create(m_clock);
    std::shared_ptr<ZonePlayer> m_player = m_cache->zonePlayer(u"192.168.1.20"_s);

    Service &service(const QString &name)
    {
        if (name == u"AVTransport")
            return m_player->avTransport();
        if (name == u"RenderingControl")
            return m_player->renderingControl();
        if (name == u"ContentDirectory")
            return m_player->contentDirectory();
        // Any other name ends up here, so a buildCommand() row for a further service needs its own
        // branch above.
        return m_player->zoneGroupTopology();
    }

private Q_SLOTS:
    void servicesCarryTheirNamesAndPaths_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("controlUrl");
        QTest::addColumn<QByteArray>("userAgent");
        // Leaving out agent gives an empty byte array, which the test reads as a service without
        // additional headers.
        const auto row = [](const char *type, const char *url, QByteArray agent = {}) {
            QTest::newRow(type) << QString::fromLatin1(type) << QString::fromLatin1(url) << agent;
        };
        row("AVTransport", "/MediaRenderer/AVTransport/Control");
        row("RenderingControl", "/MediaRenderer/RenderingControl/Control");
        row("GroupRenderingControl", "/MediaRenderer/GroupRenderingControl/Control");
        row("ContentDirectory", "/MediaServer/ContentDirectory/Control", "Sonos/83.1-61210");
        row("DeviceProperties", "/DeviceProperties/Control");
        row("ZoneGroupTopology", "/ZoneGroupTopology/Control");
        row("AlarmClock", "/AlarmClock/Control");
        row("SystemProperties", "/SystemProperties/Control");
        row("MusicServices", "/MusicServices/Control");
        row("AudioIn", "/AudioIn/Control");
    }
    void servicesCarryTheirNamesAndPaths()
    {
        QFETCH(QString, type);
        QFETCH(QString, controlUrl);
        QFETCH(QByteArray, userAgent);
        const std::vector<const Service *> all{
            &m_player->avTransport(),      &m_player->renderingControl(), &m_player->groupRenderingControl(),
            &m_player->contentDirectory(), &m_player->deviceProperties(), &m_player->zoneGroupTopology(),
            &m_player->alarmClock(),       &m_player->systemProperties(), &m_player->musicServices(),
            &m_player->audioIn()};
        // The service is looked up by the type it reports, not by its place in the list, so a
        // wrong serviceType() shows up as a service that is not found.
        const Service *found = nullptr;
        for (const Service *s : all) {
            if (s->serviceType() == type)
                found = s;
        }
        // Must come before the comparisons: on a null pointer QVERIFY leaves the slot before found
        // is dereferenced.
        QVERIFY(found);
        QCOMPARE(found->controlUrl(), controlUrl);
        QCOMPARE(found->baseUrl(), u"http://192.168.1.20:1400"_s);
        QCOMPARE(found->version(), 1);
        // Compares addresses, so the service has to refer to this very player and not to an equal
        // one.
        QCOMPARE(&found->player(), m_player.get());
        const SoapHeaders expected =
            userAgent.isEmpty() ? SoapHeaders{} : SoapHeaders{{QByteArrayLiteral("USER-AGENT"), userAgent}};
        QCOMPARE(found->additionalHeaders(), expected);
    }

    void buildCommand_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("action");
        QTest::addColumn<ActionArguments>("arguments");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("soapAction");

        // Spells out the whole envelope instead of using kHead and kTail, so that the two
        // constants are themselves checked against a full request. The SOAPACTION value includes
        // its double quotes.
        QTest::newRow("Play") << u"AVTransport"_s << u"Play"_s << ActionArguments{{u"InstanceID"_s, 0}, {u"Speed"_s, 1}}
                              << u"<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
                                 "envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
                                 "<u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0"
                                 "</InstanceID><Speed>1</Speed></u:Play></s:Body></s:Envelope>"_s
                              << QByteArray("\"urn:schemas-upnp-org:service:AVTransport:1#Play\"");
        QTest::newRow("Seek") << u"AVTransport"_s << u"Seek"_s
                              << ActionArguments{{u"InstanceID"_s, 0},
                                                 {u"Unit"_s, u"REL_TIME"_s},
                                                 {u"Target"_s, u"1:02:03"_s}}
                              << kHead +
                                     u"<u:Seek xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
                                     "<InstanceID>0</InstanceID><Unit>REL_TIME</Unit><Target>1:02:03</Target>"
                                     "</u:Seek>"_s +
                                     kTail
                              << QByteArray("\"urn:schemas-upnp-org:service:AVTransport:1#Seek\"");
        QTest::newRow("SetVolume") << u"RenderingControl"_s << u"SetVolume"_s
                                   << ActionArguments{{u"InstanceID"_s, 0},
                                                      {u"Channel"_s, u"Master"_s},
                                                      {u"DesiredVolume"_s, 30}}
                                   << kHead +
                                          u"<u:SetVolume xmlns:u=\"urn:schemas-upnp-org:service:"
                                          "RenderingControl:1\"><InstanceID>0</InstanceID><Channel>Master"
                                          "</Channel><DesiredVolume>30</DesiredVolume></u:SetVolume>"_s +
                                          kTail
                                   << QByteArray("\"urn:schemas-upnp-org:service:RenderingControl:1#SetVolume\"");
        // Without arguments the action element is still written as a start and an end tag, not in
        // the self-closing form.
        QTest::newRow("GetZoneGroupState, no arguments")
            << u"ZoneGroupTopology"_s << u"GetZoneGroupState"_s << ActionArguments{}
            << kHead +
                   u"<u:GetZoneGroupState xmlns:u=\"urn:schemas-upnp-org:service:ZoneGroupTopology:1\">"
                   "</u:GetZoneGroupState>"_s +
                   kTail
            << QByteArray("\"urn:schemas-upnp-org:service:ZoneGroupTopology:1#GetZoneGroupState\"");
        // Argument values have their quotes and apostrophes escaped too, unlike a DIDL title,
        // where they stay as they are. The metadata is itself a document, and escaping turns it
        // into plain text inside the argument.
        QTest::newRow("SetAVTransportURI, markup escaped")
            << u"AVTransport"_s << u"SetAVTransportURI"_s
            << ActionArguments{{u"InstanceID"_s, 0},
                               {u"CurrentURI"_s, u"http://h/a?x=1&y=2"_s},
                               {u"CurrentURIMetaData"_s, u"<DIDL-Lite a=\"1\">Rock 'n' Roll</DIDL-Lite>"_s}}
            << kHead +
                   u"<u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
                   "<InstanceID>0</InstanceID><CurrentURI>http://h/a?x=1&amp;y=2</CurrentURI>"
                   "<CurrentURIMetaData>&lt;DIDL-Lite a=&quot;1&quot;&gt;Rock &apos;n&apos; Roll&lt;/DIDL-Lite"
                   "&gt;</CurrentURIMetaData></u:SetAVTransportURI>"_s +
                   kTail
            << QByteArray("\"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\"");
        QTest::newRow("Browse, with the service's own header")
            << u"ContentDirectory"_s << u"Browse"_s << ActionArguments{{u"ObjectID"_s, u"A:ARTIST"_s}}
            << kHead +
                   u"<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>A:ARTIST"
                   "</ObjectID></u:Browse>"_s +
                   kTail
            << QByteArray("\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
    }
    void buildCommand()
    {
        QFETCH(QString, service);
        QFETCH(QString, action);
        QFETCH(ActionArguments, arguments);
        QFETCH(QString, body);
        QFETCH(QByteArray, soapAction);
        // The this-> is needed because QFETCH declares a local variable called service, which
        // hides the member function.
        const SoapRequest request = this->service(service).buildCommand(action, arguments);
        QCOMPARE(request.body, body);
        // The headers are compared as a list, so their order counts: the two common ones first,
        // then those the service adds.
        SoapHeaders expected{{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPACTION", soapAction}};
        if (service == u"ContentDirectory")
            expected.append(std::pair<QByteArray, QByteArray>("USER-AGENT", "Sonos/83.1-61210"));
        QCOMPARE(request.headers, expected);
    }

    void wrapArguments_data()
    {
        QTest::addColumn<ActionArguments>("arguments");
        QTest::addColumn<QString>("expected");
        // A null and an empty QString compare equal, so this row does not tell which of them is
        // returned.
        QTest::newRow("none") << ActionArguments{} << QString();
        QTest::newRow("markup") << ActionArguments{{u"CurrentURI"_s, u"a&b<c>"_s}}
                                << u"<CurrentURI>a&amp;b&lt;c&gt;</CurrentURI>"_s;
        QTest::newRow("quotes") << ActionArguments{{u"T"_s, u"say \"hi\" it's"_s}}
                                << u"<T>say &quot;hi&quot; it&apos;s</T>"_s;
        // Escaping does not look for existing entities. A caller that escapes a value beforehand
        // would have it escaped twice.
        QTest::newRow("an entity stays text") << ActionArguments{{u"T"_s, u"&amp;"_s}} << u"<T>&amp;amp;</T>"_s;
        // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit integer can hold,
        // so the value must not pass through int. B stands before A to show that arguments keep
        // the caller's order and are not sorted.
        QTest::newRow("integers in decimal, in order")
            << ActionArguments{{u"B"_s, -5}, {u"A"_s, qint64(4294967296)}} << u"<B>-5</B><A>4294967296</A>"_s;
        QTest::newRow("non-ASCII as it is")
            << ActionArguments{{u"T"_s, u"Café — 東京 🎵"_s}} << u"<T>Café — 東京 🎵</T>"_s;
        QTest::newRow("characters XML forbids dropped")
            << ActionArguments{{u"T"_s, u"a\u0001b\u000Bc\uFFFEd"_s}} << u"<T>abcd</T>"_s;
        // An empty value keeps its element; leaving it out would drop the argument from the call.
        QTest::newRow("empty value") << ActionArguments{{u"CurrentURIMetaData"_s, QString()}}
                                     << u"<CurrentURIMetaData></CurrentURIMetaData>"_s;
    }
    void wrapArguments()
    {
        QFETCH(ActionArguments, arguments);
        QFETCH(QString, expected);
        QCOMPARE(Service::wrapArguments(arguments), expected);
    }

    void unwrapArguments_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<ActionResult>("expected");
        const QString info = u"<u:GetTransportInfoResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"_s;
        const QString infoEnd = u"</u:GetTransportInfoResponse>"_s;
        QTest::newRow("output arguments")
            << u"GetTransportInfo"_s
            << answer(info +
                      u"<CurrentTransportState>PLAYING</CurrentTransportState><CurrentTransportStatus>OK"
                      "</CurrentTransportStatus><CurrentSpeed>1</CurrentSpeed>"_s +
                      infoEnd)
            << ActionResult{{u"CurrentTransportState"_s, u"PLAYING"_s},
                            {u"CurrentTransportStatus"_s, u"OK"_s},
                            {u"CurrentSpeed"_s, u"1"_s}};
        QTest::newRow("no output arguments")
            << u"Play"_s << answer(u"<u:PlayResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"/>"_s)
            << ActionResult{};
        // One answer covers several rules: &#233; decodes to é, CDATA content is taken literally,
        // C without content gives an empty string, and of the two D elements the second replaces
        // the first, giving 2.
        QTest::newRow("entities decoded, CDATA kept, empty is empty, later wins")
            << u"GetTransportInfo"_s
            << answer(info + u"<A>x &amp; &lt;y&gt; &#233;</A><B><![CDATA[<raw>]]></B><C/><D>1</D><D>2</D>"_s + infoEnd)
            << ActionResult{{u"A"_s, u"x & <y> é"_s}, {u"B"_s, u"<raw>"_s}, {u"C"_s, QString()}, {u"D"_s, u"2"_s}};
        // XML 1.0 forbids U+0001, so a parser given the raw text would reject the whole answer.
        // The character has to go before parsing for PLAYING to come out.
        QTest::newRow("a control character is dropped")
            << u"GetTransportInfo"_s
            << answer(info + u"<CurrentTransportState>PLAY\u0001ING</CurrentTransportState>"_s + infoEnd)
            << ActionResult{{u"CurrentTransportState"_s, u"PLAYING"_s}};
        // Elements are matched by namespace, not by prefix, and the version at the end of the
        // service type may differ: version 3 is read here although the service reports version 1.
        QTest::newRow("other prefixes, a later service version")
            << u"Play"_s
            << u"<?xml version=\"1.0\" encoding=\"utf-8\"?><E:Envelope xmlns:E=\"http://schemas.xmlsoap.org/soap/"
               "envelope/\"><E:Body><m:PlayResponse xmlns:m=\"urn:schemas-upnp-org:service:AVTransport:3\">"
               "<Note>ok</Note></m:PlayResponse></E:Body></E:Envelope>"_s
            << ActionResult{{u"Note"_s, u"ok"_s}};
        // The text of nested elements is joined in document order, a then b then c, and the inner
        // element gets no entry of its own.
        QTest::newRow("nested text joined") << u"GetTransportInfo"_s << answer(info + u"<A>a<b>b</b>c</A>"_s + infoEnd)
                                            << ActionResult{{u"A"_s, u"abc"_s}};
    }
    void unwrapArguments()
    {
        QFETCH(QString, action);
        QFETCH(QString, xml);
        QFETCH(ActionResult, expected);
        QCOMPARE(m_player->avTransport().unwrapArguments(xml, action), expected);
    }

    void unreadableAnswersAreRefused_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("message");
        const QString play = u"<u:PlayResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"/>"_s;
        QTest::newRow("not XML") << u"<html><body>busy"_s << u"Unreadable answer to Play: XML syntax error"_s;
        // The first 120 characters end inside the encodingStyle value of kHead, so the cut leaves
        // an attribute open.
        QTest::newRow("truncated") << answer(play).left(120) << u"Unreadable answer to Play: XML syntax error"_s;
        // Compared as a prefix like the other rows, so whatever follows these words is not fixed
        // here.
        QTest::newRow("empty") << QString() << u"Unreadable answer to Play"_s;
        // Expanded, lol2 would be 10 times 10 copies of a three-letter text, 300 characters, far
        // too short for the length cap. The refusal must come from the declaration itself, as the
        // message says.
        QTest::newRow("entity expansion")
            << u"<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 \"&lol;&lol;&lol;&lol;"
               "&lol;&lol;&lol;&lol;&lol;&lol;\"><!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;"
               "&lol1;&lol1;\">]><lolz>&lol2;</lolz>"_s
            << u"Unreadable answer to Play: XML with a document type declaration refused"_s;
        // The answer after the declaration is well formed and would be read without it, so the
        // declaration alone causes the refusal.
        QTest::newRow("external entity")
            << u"<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"_s + answer(play)
            << u"Unreadable answer to Play: XML with a document type declaration refused"_s;
        // Without a declaration the reference to x has no meaning, and the parser reports it as a
        // syntax error instead of dropping it.
        QTest::newRow("undeclared entity") << answer(u"&x;"_s) << u"Unreadable answer to Play: XML syntax error"_s;
        QTest::newRow("10,000 nested elements")
            << nested(10000) << u"Unreadable answer to Play: XML nested deeper than 64 levels"_s;
        // The value alone has kMaxXmlChars characters, so the envelope around it takes the
        // document over the cap. The expected message stops before the number and so does not
        // depend on it.
        QTest::newRow("over the length cap")
            << answer(u"<u:PlayResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><A>"_s +
                      QString(kMaxXmlChars, u'a') + u"</A></u:PlayResponse>"_s)
            << u"Unreadable answer to Play: XML document longer than"_s;
        // Envelope, Body and PlayResponse come on top of the repeated elements, so the total is
        // kMaxXmlElements + 3. The message has 20000 written out and must change together with the
        // constant.
        QTest::newRow("too many elements")
            << answer(u"<u:PlayResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"_s +
                      u"<a/>"_s.repeated(kMaxXmlElements) + u"</u:PlayResponse>"_s)
            << u"Unreadable answer to Play: XML with more than 20000 elements refused"_s;
        // The local names are right and the namespace is not, which shows that the envelope is
        // recognised by both.
        QTest::newRow("SOAP 1.2 envelope")
            << u"<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"_s + play +
                   u"</e:Body></e:Envelope>"_s
            << u"Answer to Play is not a SOAP envelope"_s;
        QTest::newRow("envelope without namespace")
            << u"<Envelope><Body><PlayResponse/></Body></Envelope>"_s << u"Answer to Play is not a SOAP envelope"_s;
        // Chopping 8 characters takes exactly the opening Body tag off kHead, leaving an envelope
        // with nothing in it.
        QTest::newRow("no body") << kHead.chopped(8) + u"</s:Envelope>"_s << u"Answer to Play has no SOAP body"_s;
        QTest::newRow("empty body") << answer(QString()) << u"Answer to Play has an empty SOAP body"_s;
        // The message gives the element found as its namespace in braces followed by the local
        // name. An element without a namespace appears as the bare name, as in the PlayResponse
        // row below.
        QTest::newRow("answer to another action")
            << answer(u"<u:PauseResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"/>"_s)
            << u"Answer to Play of AVTransport is {urn:schemas-upnp-org:service:AVTransport:1}PauseResponse"_s;
        QTest::newRow("answer of another service")
            << answer(u"<u:PlayResponse xmlns:u=\"urn:schemas-upnp-org:service:RenderingControl:1\"/>"_s)
            << u"Answer to Play of AVTransport is {urn:schemas-upnp-org:service:RenderingControl:1}PlayResponse"_s;
        QTest::newRow("response without namespace")
            << answer(u"<PlayResponse/>"_s) << u"Answer to Play of AVTransport is PlayResponse instead"_s;
        // unwrapArguments() does not interpret faults; to it a Fault is just another unexpected
        // element. Turning faults into UPnP exceptions is the work of handleUpnpError().
        QTest::newRow("a fault with status 200")
            << fault(u"701"_s, u"x"_s)
            << u"Answer to Play of AVTransport is {http://schemas.xmlsoap.org/soap/"
               "envelope/}Fault instead"_s;
    }
    void unreadableAnswersAreRefused()
    {
        QFETCH(QString, xml);
        QFETCH(QString, message);
        try {
            m_player->avTransport().unwrapArguments(xml, u"Play"_s);
            QFAIL("read");
        } catch (const ZonePlayerException &e) {
            // A prefix is enough because some messages go on with details. The second argument
            // prints the full message when the check fails.
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
        }
    }

    void upnpFaults_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<QString>("message");
        // For a code in the table the standard text becomes the message, and the device's own
        // words remain available through errorDescription(). Every row passes the same device
        // words, so a mix-up of the two would show.
        for (const auto &[code, text] : speakertest::kUpnpErrors)
            QTest::newRow(text) << QString::number(code) << u"device words"_s << code << QString::fromLatin1(text);
        // 701 is not in the table, so the message falls back to the description sent by the
        // device.
        QTest::newRow("701, the device's description")
            << u"701"_s << u"Transition not available"_s << 701 << u"Transition not available"_s;
        QTest::newRow("code with blanks") << u" 714 "_s << u"Illegal MIME-type"_s << 714 << u"Illegal MIME-type"_s;
        // A code that cannot be read as a number becomes 0 and still raises the UPnP exception,
        // because the description is worth reporting.
        QTest::newRow("code not a number") << u"abc"_s << u"Odd"_s << 0 << u"Odd"_s;
    }
    void upnpFaults()
    {
        QFETCH(QString, code);
        QFETCH(QString, description);
        QFETCH(int, expectedCode);
        QFETCH(QString, message);
        try {
            Service::handleUpnpError(fault(code, description));
        } catch (const ZonePlayerUPnPException &e) {
            QCOMPARE(e.errorCode(), expectedCode);
            QCOMPARE(e.message(), message);
            QCOMPARE(e.errorDescription(), description);
            // Leaving here keeps the QFAIL below for the case that nothing was thrown. An
            // exception of another type is not caught and fails the test through the runner.
            return;
        }
        QFAIL("no UPnP exception");
    }

    void faultsThatCannotBeReadKeepTheBody_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::newRow("HTML") << u"<html><body><h1>500 Internal Server Error</h1></body></html>"_s;
        QTest::newRow("not XML") << u"Server exploded"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("envelope without fault") << answer(u"<u:PlayResponse xmlns:u=\"urn:x\"/>"_s);
        // The code alone is not enough: without a description the answer counts as unreadable,
        // even though 701 could be parsed.
        QTest::newRow("no errorDescription")
            << answer(u"<s:Fault><detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>701"
                      "</errorCode></UPnPError></detail></s:Fault>"_s);
        QTest::newRow("UPnPError in another namespace")
            << answer(u"<s:Fault><detail><UPnPError><errorCode>701</errorCode><errorDescription>x"
                      "</errorDescription></UPnPError></detail></s:Fault>"_s);
        // Expanding the entity would give code 701 and an ordinary UPnP error. The declaration is
        // refused first, so the body is passed on as it came.
        QTest::newRow("document type declaration") << u"<!DOCTYPE s [<!ENTITY e \"701\">]>"_s + fault(u"&e;"_s, u"x"_s);
    }
    void faultsThatCannotBeReadKeepTheBody()
    {
        QFETCH(QString, xml);
        try {
            Service::handleUpnpError(xml);
        } catch (const UnknownZonePlayerException &e) {
            // The body is kept unchanged, even when empty, so that a log or a caller still has the
            // whole answer when its structure could not be understood.
            QCOMPARE(e.body(), xml);
            QCOMPARE(e.message(), u"UnknownZonePlayerException: "_s + xml);
            return;
        }
        QFAIL("no UnknownZonePlayerException");
    }

    void filterIllegalXmlChars_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The _s literal carries its own length, so the U+0000 does not end the string and really
        // reaches the filter.
        QTest::newRow("controls") << u"a\u0000\u0008\u000B\u000C\u000E\u001Fb"_s << u"ab"_s;
        QTest::newRow("tab, line feed, carriage return kept") << u"a\t\n\rb"_s << u"a\t\n\rb"_s;
        // XML 1.0 would allow these characters, so the filter is stricter than the standard here;
        // U+0085 is the one in this row that stays.
        QTest::newRow("C1 range but NEL") << u"\u007F\u0084\u0085\u0086\u009F"_s << u"\u0085"_s;
        QTest::newRow("non-characters") << u"x\uFDD0\uFDDF\uFFFE\uFFFFy"_s << u"xy"_s;
        QTest::newRow("surrogate pair kept") << u"🎵"_s << u"🎵"_s;
        // The surrogates are added as QChar values because a C++ literal cannot contain a lone
        // one. Each stands next to ordinary letters, which must survive.
        QTest::newRow("lone surrogates dropped")
            << u"a"_s + QChar(0xD800) + u"b"_s + QChar(0xDC00) + u"c"_s << u"abc"_s;
        // The filter must not look for the second half of the pair beyond the end of the text.
        QTest::newRow("high surrogate at the end") << u"a"_s + QChar(0xDBFF) << u"a"_s;
    }
    void filterIllegalXmlChars()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(mirelune::filterIllegalXmlChars(text), expected);
    }

    void prettify()
    {
        // Children are indented by two spaces, an element holding nothing but text stays on one
        // line, and the result ends with a line feed.
        QCOMPARE(mirelune::prettify(u"<a x=\"1\"><b>t</b><c/></a>"_s), u"<a x=\"1\">\n  <b>t</b>\n  <c/>\n</a>\n"_s);
        // Text that cannot be parsed is returned as it was, so the function can be used on any
        // body.
        QCOMPARE(mirelune::prettify(u"<a><b>"_s), u"<a><b>"_s);
    }

    void serialisationKeepsEveryValue_data()
    {
        QTest::addColumn<QString>("xml");
        // The character references matter: a parser turns a literal tab or line feed in an
        // attribute into a space, and a literal carriage return into a line feed. The serialiser
        // has to write them as references again for the values to survive.
        QTest::newRow("markup in values")
            << u"<a x=\"&quot;&amp;&lt;&gt;'\" y=\"tab&#9;line&#10;cr&#13;\">]]&gt; &amp; &lt;b&gt;&#13;</a>"_s;
        // The default namespace applies to b but not to attributes, and k belongs to urn:p through
        // its prefix alone.
        QTest::newRow("namespaces and prefixes")
            << u"<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\"><b p:k=\"v\"/><p:c>t</p:c></p:a>"_s;
        QTest::newRow("mixed content and CDATA") << u"<a>x<b/>y<![CDATA[<z>]]></a>"_s;
        QTest::newRow("non-ASCII") << u"<a n=\"東京 🎵\">Ça va</a>"_s;
    }
    void serialisationKeepsEveryValue()
    {
        QFETCH(QString, xml);
        const auto first = parseSpeakerXml(xml);
        const QString written = serializeXml(*first);
        const auto second = parseSpeakerXml(written);
        // Writing the reparsed tree must give the same text again. That does not show a loss in
        // the first writing, which is why the two trees are compared below.
        QCOMPARE(serializeXml(*second), written);
        // A std::function, because the lambda calls itself by name. A failed QCOMPARE returns from
        // the current call of the lambda, not from the whole slot.
        const std::function<void(const XmlElement &, const XmlElement &)> same = [&](const XmlElement &a,
                                                                                     const XmlElement &b) {
            QCOMPARE(b.namespaceUri, a.namespaceUri);
            QCOMPARE(b.qualifiedName, a.qualifiedName);
            // Comparing the sizes first protects the indexing in the loop: on a mismatch QCOMPARE
            // returns before b is read out of range. The child elements are handled the same way.
            QCOMPARE(b.attributes.size(), a.attributes.size());
            for (qsizetype i = 0; i < a.attributes.size(); ++i) {
                QCOMPARE(b.attributes[i].namespaceUri, a.attributes[i].namespaceUri);
                QCOMPARE(b.attributes[i].value, a.attributes[i].value);
            }
            QCOMPARE(b.text(), a.text());
            const auto ac = a.childElements();
            const auto bc = b.childElements();
            QCOMPARE(bc.size(), ac.size());
            for (size_t i = 0; i < ac.size(); ++i)
                same(*ac[i], *bc[i]);
        };
        same(*first, *second);
    }

    void cacheKey()
    {
        // The names come out sorted, Channel before DesiredVolume before InstanceID, so the same
        // arguments in another order give the same key. Numbers stay unquoted, which keeps 30
        // apart from the text "30".
        QCOMPARE(TimedCache::makeKey({u"SetVolume"_s},
                                     {{u"InstanceID"_s, 0}, {u"Channel"_s, u"Master"_s}, {u"DesiredVolume"_s, 30}}),
                 uR"({"args":["SetVolume"],"kwargs":{"Channel":"Master","DesiredVolume":30,"InstanceID":0}})"_s);
        QCOMPARE(TimedCache::makeKey({u"Play"_s}, {}), uR"({"args":["Play"],"kwargs":{}})"_s);
        // Code-unit order puts capitals first; texts are JSON-escaped.
        QCOMPARE(TimedCache::makeKey({u"A\"b"_s}, {{u"b"_s, u"x"_s}, {u"B"_s, u"é\n"_s}}),
                 u"{\"args\":[\"A\\\"b\"],\"kwargs\":{\"B\":\"é\\n\",\"b\":\"x\"}}"_s);
    }

    void cacheServesOnlyLiveEntries()
    {
        // The test moves this clock itself, so expiry can be checked to the millisecond without
        // waiting.
        auto clock = std::make_shared<ManualClock>();
        TimedCache cache(clock, 1000ms);
        const ActionArguments args{{u"InstanceID"_s, 0}};
        QVERIFY(!cache.get({u"GetTransportInfo"_s}, args));
        cache.put(u"first"_s, {u"GetTransportInfo"_s}, args);
        // The entry was stored at 0 ms and expires at 1000 ms, so at 999 ms it is still served.
        clock->advance(999ms);
        QCOMPARE(cache.get({u"GetTransportInfo"_s}, args), QVariant(u"first"_s));
        // Another call is another entry.
        QVERIFY(!cache.get({u"GetTransportInfo"_s}, {{u"InstanceID"_s, 1}}));
        // The expiry must be strictly later than now.
        clock->advance(1ms);
        QVERIFY(!cache.get({u"GetTransportInfo"_s}, args));
        // After the failed lookup the expired entry no longer counts towards the size.
        QCOMPARE(cache.size(), 0);
        cache.put(u"second"_s, {u"GetTransportInfo"_s}, args);
        cache.setEnabled(false);
        QVERIFY(!cache.get({u"GetTransportInfo"_s}, args));
        // The clock has not moved since "second" was stored, so that entry would still be live.
        // The miss after re-enabling shows that neither it nor "third", put while the cache was
        // off, is left.
        cache.put(u"third"_s, {u"GetTransportInfo"_s}, args);
        cache.setEnabled(true);
        QVERIFY(!cache.get({u"GetTransportInfo"_s}, args));
    }

    void zeroLifetimeNeverServesNorGrows()
    {
        // This is the cache the player's service really uses, not one made for the test. With a
        // lifetime of 0 ms an entry expires at the moment it is stored, which is not later than
        // now, so it cannot be served.
        TimedCache &cache = m_player->avTransport().cache();
        QCOMPARE(cache.defaultLifetime(), 0ms);
        for (int volume = 0; volume < 50; ++volume) {
            // Each volume makes a different key, so entries that were kept would pile up to 50
            // instead of replacing one another.
            const ActionArguments args{{u"DesiredVolume"_s, volume}};
            cache.put(u"x"_s, {u"SetVolume"_s}, args);
            QVERIFY(!cache.get({u"SetVolume"_s}, args));
        }
        QCOMPARE(cache.size(), 0);
    }
};

// Runs the slots with a QCoreApplication and no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSoap)
#include "tst_soap.moc"
