// The speaker controller against simulated speakers: what goes on the wire for each operation, how every kind of
// failure reaches the caller, and a URI played, paused, sought and turned up end to end.
#include "core/clock.h"
#include "speaker/speakererrors.h"
#include "speaker/speakerservices.h"
#include "speaker/zonegroupstate.h"
#include "speaker/zoneplayer.h"
#include "speaker/zoneplayercache.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"
#include "support/simhousehold.h"
#include "support/simspeaker.h"
#include "support/simspeakerstream.h"

#include "speakertestutil.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The request body is compared as one whole string, so the single spaces, the attribute order and
// the missing line breaks here are part of what the test demands. The same pair also wraps the
// deeply nested answer that the simulated speaker sends back.
const QString kHead = u"<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"_s;
const QString kTail = u"</s:Body></s:Envelope>"_s;

// Inserts the arguments unescaped, so a caller passes text that is already valid XML. The service
// version is fixed at 1, and the action name appears in both the opening and the closing tag.
QString envelope(const QString &service, const QString &action, const QString &arguments)
{
    return kHead + u"<u:"_s + action + u" xmlns:u=\"urn:schemas-upnp-org:service:"_s + service + u":1\">"_s +
           arguments + u"</u:"_s + action + u'>' + kTail;
}

// `seconds` of MPEG-1 Layer III frames at 128 kbit/s, 44.1 kHz: 16,000 bytes a second.
QByteArray mp3(int seconds)
{
    // A Layer III frame at these rates is 144 * 128000 / 44100 bytes long, which is 417 once
    // rounded down and without a padding byte. The three bytes set below form the start of the
    // frame header; the rest stays zero.
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    // The division rounds down, so one more frame is added to be sure of enough bytes. For 30
    // seconds, 480000 / 417 gives 1151 frames or 479967 bytes, which is too short; 1152 frames
    // give 480384.
    QByteArray out = frame.repeated(seconds * 16000 / 417 + 1);
    // Cuts the last frame short so that the length is exactly 16,000 bytes a second. The playback
    // test depends on this when it expects 160000 bytes after ten seconds and a duration of 30
    // seconds.
    out.truncate(seconds * 16000);
    return out;
}

// Names the catch clause a failure is expected to end in. Here `transport` stands for an AppError
// that none of the more specific clauses took.
enum class Raised { upnp, unknown, http, zonePlayer, transport, timeout };

} // namespace

// QTest columns can only hold types declared to Qt's meta-type system. The macro has to stand at
// global scope, outside the unnamed namespace, and ahead of the addColumn and QFETCH calls that
// use the type.
Q_DECLARE_METATYPE(Raised)
Q_DECLARE_METATYPE(mirelune::SimFailure)

class TestZonePlayer : public QObject {
    Q_OBJECT
    std::shared_ptr<ManualClock> m_clock;
    // Built on the same clock as the household, so one advance() moves the client's time limits
    // and the speaker's playback together.
    std::shared_ptr<ZonePlayerCache> m_cache;
    std::unique_ptr<SimHousehold> m_home;
    // A plain pointer handed out by the household and not deleted here. init() sets it afresh for
    // each test, so it must not be used once cleanup() has reset the household.
    SimSpeaker *m_sim = nullptr;
    std::shared_ptr<ZonePlayer> m_player;

    // Turns the operation names of the data table into calls, since a table row can carry a string
    // but not a coroutine. This is not a coroutine itself: it passes on the task it gets. A name
    // that matches nothing yields a task that sends no request, which requestsOnTheWire() then
    // reports as a failure.
    QCoro::Task<> run(const QString &op)
    {
        if (op == u"play")
            return m_player->play();
        if (op == u"pause")
            return m_player->pause();
        if (op == u"stop")
            return m_player->stop();
        if (op == u"seek")
            return m_player->seek(u"1:02:03"_s);
        // The prefix with its space is seven characters long, so mid(7) leaves the number with its
        // sign: "volume -5" becomes -5. Clamping is left to setVolume(), because that is what the
        // rows test.
        if (op.startsWith(u"volume "))
            return m_player->setVolume(op.mid(7).toInt());
        // These calls have results of various types, which the wrapper drops so that run() can
        // return a plain task. The player and the name are parameters and not captures: parameters
        // are copied into the coroutine frame, while captures would die with the temporary lambda
        // as soon as run() returns.
        return [](std::shared_ptr<ZonePlayer> p, QString o) -> QCoro::Task<> {
            if (o == u"transport info")
                co_await p->getCurrentTransportInfo();
            else if (o == u"track info")
                co_await p->getCurrentTrackInfo();
            else if (o == u"group")
                co_await p->group();
            else if (o == u"play uri")
                co_await p->playUri(u"http://127.0.0.1:9/a.mp3?x=1&y=2"_s);
            else if (o == u"play uri with title")
                co_await p->playUri(u"http://127.0.0.1:9/a.mp3"_s, u"Tom & Jerry"_s);
            else if (o == u"force radio")
                co_await p->playUri(u"https://a/b"_s, {}, true);
            else if (o == u"force radio, no scheme")
                co_await p->playUri(u"nocolon"_s, {}, true);
            else if (o == u"force radio, colon first")
                co_await p->playUri(u":odd"_s, {}, true);
        }(m_player, op);
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and again before every data row, so no recorded
    // request, scripted failure or clock position carries over from one row to the next.
    void init()
    {
        m_clock = std::make_shared<ManualClock>();
        m_cache = ZonePlayerCache::create(m_clock);
        m_home = std::make_unique<SimHousehold>(m_clock);
        m_sim = m_home->addSpeaker(u"Kitchen"_s);
        // A failed check here makes Qt Test skip the test function, so a speaker that could not
        // open its port is reported as such and not as a string of connection errors.
        QVERIFY(m_sim->isListening());
        m_player = m_cache->zonePlayer(m_sim->ipAddress());
    }
    void cleanup()
    {
        // Lets go of the player before the speaker it talks to and the cache it came from. The
        // clock is left alone, as init() replaces it.
        m_player.reset();
        m_home.reset();
        m_cache.reset();
    }

    // Compares the shared pointers themselves, so equal means the same object. Both pointers of a
    // comparison are alive at once, so nothing is said here about how long the cache keeps a
    // player that nobody holds.
    void oneObjectPerAddress()
    {
        QCOMPARE(m_cache->zonePlayer(u"192.168.1.20"_s), m_cache->zonePlayer(u"192.168.1.20"_s));
        QVERIFY(m_cache->zonePlayer(u"192.168.1.20"_s) != m_cache->zonePlayer(u"192.168.1.21"_s));
        QCOMPARE(m_cache->zonePlayer(u"192.168.1.20"_s)->toString(), u"<ZonePlayer object at ip 192.168.1.20>"_s);
        // init() has already made a player for this speaker, so an empty list shows that creating
        // one sends nothing.
        QVERIFY(m_sim->calls().isEmpty());
    }

    void invalidAddresses_data()
    {
        QTest::addColumn<QString>("address");
        // Each address breaks the dotted form in its own way: a part above 255, too few or too
        // many parts, a leading zero, surrounding blanks, a sign, IPv6, a host name, a port. The
        // empty one gets a readable row name.
        for (const char *a : {"192.168.1.256", "1.2.3", "1.2.3.4.5", "01.2.3.4", "", "a.b.c.d", " 1.2.3.4", "1.2.3.4 ",
                              "1..2.3", "-1.2.3.4", "::1", "speaker.local", "1.2.3.4:1400"})
            QTest::newRow(*a ? a : "(empty)") << QString::fromLatin1(a);
    }
    void invalidAddresses()
    {
        QFETCH(QString, address);
        try {
            // The address is checked on the spot, with no task to await. QFAIL does not throw; it
            // records the failure and returns, so it cannot be mistaken for the expected
            // exception.
            m_cache->zonePlayer(address);
            QFAIL("accepted");
        } catch (const ArgumentError &e) {
            QCOMPARE(e.message(), u"Not a valid IPv4 address string: "_s + address);
        }
    }

    // `op` is a name that run() understands, `path` the request target, `soapAction` the header
    // value without its common prefix and quotes, and `body` the complete envelope.
    void requestsOnTheWire_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("soapAction");
        QTest::addColumn<QString>("body");
        const QString av = u"/MediaRenderer/AVTransport/Control"_s;
        const QString rc = u"/MediaRenderer/RenderingControl/Control"_s;
        const auto avt = [](const char *action, const QString &args) {
            return envelope(u"AVTransport"_s, QString::fromLatin1(action), args);
        };
        // Pause and Stop are expected to carry the Speed argument as well as Play, so all three
        // rows share one argument string.
        const QString speed = u"<InstanceID>0</InstanceID><Speed>1</Speed>"_s;
        QTest::newRow("play") << u"play"_s << av << u"AVTransport:1#Play"_s << avt("Play", speed);
        QTest::newRow("pause") << u"pause"_s << av << u"AVTransport:1#Pause"_s << avt("Pause", speed);
        QTest::newRow("stop") << u"stop"_s << av << u"AVTransport:1#Stop"_s << avt("Stop", speed);
        QTest::newRow("seek") << u"seek"_s << av << u"AVTransport:1#Seek"_s
                              << avt("Seek", u"<InstanceID>0</InstanceID><Unit>REL_TIME</Unit><Target>1:02:03"
                                             "</Target>"_s);
        const auto volume = [](int v) {
            return envelope(
                u"RenderingControl"_s, u"SetVolume"_s,
                u"<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredVolume>%1</DesiredVolume>"_s.arg(v));
        };
        QTest::newRow("volume 30") << u"volume 30"_s << rc << u"RenderingControl:1#SetVolume"_s << volume(30);
        // The limits are applied before sending: 130 goes out as 100 and -5 as 0, so the speaker
        // is not asked for a volume outside 0 to 100.
        QTest::newRow("volume 130 is 100") << u"volume 130"_s << rc << u"RenderingControl:1#SetVolume"_s << volume(100);
        QTest::newRow("volume -5 is 0") << u"volume -5"_s << rc << u"RenderingControl:1#SetVolume"_s << volume(0);
        QTest::newRow("transport info") << u"transport info"_s << av << u"AVTransport:1#GetTransportInfo"_s
                                        << avt("GetTransportInfo", u"<InstanceID>0</InstanceID>"_s);
        QTest::newRow("track info") << u"track info"_s << av << u"AVTransport:1#GetPositionInfo"_s
                                    << avt("GetPositionInfo", u"<InstanceID>0</InstanceID>"_s);
        // This action takes no arguments, so nothing stands between its opening and closing tags.
        // An empty element in the short form would not match.
        QTest::newRow("group") << u"group"_s << u"/ZoneGroupTopology/Control"_s
                               << u"ZoneGroupTopology:1#GetZoneGroupState"_s
                               << envelope(u"ZoneGroupTopology"_s, u"GetZoneGroupState"_s, QString());
        // Both values are placed in the envelope as they are, so the rows below spell out the
        // escaped form that should appear on the wire.
        const auto setUri = [&](const QString &uri, const QString &metadata) {
            return avt("SetAVTransportURI", u"<InstanceID>0</InstanceID><CurrentURI>"_s + uri +
                                                u"</CurrentURI><CurrentURIMetaData>"_s + metadata +
                                                u"</CurrentURIMetaData>"_s);
        };
        // The ampersand in the query string is escaped once, for the envelope. Without a title the
        // metadata element is present but empty.
        QTest::newRow("play uri") << u"play uri"_s << av << u"AVTransport:1#SetAVTransportURI"_s
                                  << setUri(u"http://127.0.0.1:9/a.mp3?x=1&amp;y=2"_s, QString());
        // The metadata is an XML document carried as text inside another, so the title is escaped
        // twice: & becomes &amp; in the inner document, and that becomes &amp;amp; in the
        // envelope. Escaping only once would leave the speaker with a malformed inner document.
        QTest::newRow("play uri with title")
            << u"play uri with title"_s << av << u"AVTransport:1#SetAVTransportURI"_s
            << setUri(u"http://127.0.0.1:9/a.mp3"_s,
                      u"&lt;DIDL-Lite xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot; "
                      "xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot; "
                      "xmlns:upnp=&quot;urn:schemas-upnp-org:metadata-1-0/upnp/&quot; "
                      "xmlns:r=&quot;urn:schemas-rinconnetworks-com:metadata-1-0/&quot;&gt;&lt;item "
                      "id=&quot;R:0/0/0&quot; parentID=&quot;R:0/0&quot; restricted=&quot;true&quot;&gt;"
                      "&lt;dc:title&gt;Tom &amp;amp; Jerry&lt;/dc:title&gt;&lt;upnp:class&gt;"
                      "object.item.audioItem.audioBroadcast&lt;/upnp:class&gt;&lt;desc id=&quot;cdudn&quot; "
                      "nameSpace=&quot;urn:schemas-rinconnetworks-com:metadata-1-0/&quot;&gt;SA_RINCON65031_"
                      "&lt;/desc&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;"_s);
        // Forcing radio replaces everything before the first colon: "https" goes and "://a/b"
        // stays behind the new scheme.
        QTest::newRow("force radio") << u"force radio"_s << av << u"AVTransport:1#SetAVTransportURI"_s
                                     << setUri(u"x-rincon-mp3radio://a/b"_s, QString());
        // With no colon there is no scheme to replace, so the text is sent unchanged. The next row
        // covers a colon in first place, where the scheme would be empty, with the same result.
        QTest::newRow("force radio, no scheme")
            << u"force radio, no scheme"_s << av << u"AVTransport:1#SetAVTransportURI"_s
            << setUri(u"nocolon"_s, QString());
        QTest::newRow("force radio, colon first")
            << u"force radio, colon first"_s << av << u"AVTransport:1#SetAVTransportURI"_s
            << setUri(u":odd"_s, QString());
    }
    void requestsOnTheWire()
    {
        QFETCH(QString, op);
        QFETCH(QString, path);
        QFETCH(QString, soapAction);
        QFETCH(QString, body);
        // A stopped speaker refuses these; what matters here is what was sent.
        if (op == u"play" || op == u"pause" || op == u"seek")
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(u"^Error sending command \\w+: Transition not available$"_s));
        // The outcome of the operation does not matter here, so an AppError is dropped. Any other
        // exception type still escapes and fails the test.
        try {
            awaitTask(run(op));
        } catch (const AppError &) {
        }
        QVERIFY(!m_sim->requests().isEmpty());
        // Some operations may send more than one request, so only the first is examined.
        const SimRequest &request = m_sim->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(QString::fromLatin1(request.target), path);
        QCOMPARE(request.header("Host"), m_sim->ipAddress().toLatin1() + ":1400");
        QCOMPARE(request.header("Content-Type"), QByteArray("text/xml; charset=\"utf-8\""));
        QCOMPARE(request.header("SOAPACTION"), "\"urn:schemas-upnp-org:service:"_ba + soapAction.toLatin1() + '"');
        // The length counts the encoded bytes of the body, not the characters of the string it was
        // made from.
        QCOMPARE(request.header("Content-Length"), QByteArray::number(request.body.size()));
        QCOMPARE(QString::fromUtf8(request.body), body);
        // The answer is read as it is, never inflated.
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    }

    void contentDirectoryNamesItsAgent()
    {
        // The simulated speaker does not offer Browse and answers with UPnP error 401. That does
        // no harm, because the request is recorded all the same and its headers are what is
        // checked.
        QTest::ignoreMessage(QtWarningMsg, "Error sending command Browse: Invalid Action");
        try {
            awaitTask(m_player->contentDirectory().sendCommand(u"Browse"_s, {{u"ObjectID"_s, u"A:ARTIST"_s}}));
        } catch (const ZonePlayerUPnPException &e) {
            QCOMPARE(e.errorCode(), 401);
        }
        QCOMPARE(m_sim->requests().size(), 1);
        QCOMPARE(m_sim->requests()[0].header("User-Agent"), QByteArray("Sonos/83.1-61210"));
        // header() gives back one value, so a second User-Agent line would go unnoticed. Counting
        // over the raw list, whatever the letter case, shows that the service's own agent replaces
        // a default one and is not added to it.
        int agents = 0;
        for (const auto &[name, value] : m_sim->requests()[0].headers)
            agents += name.compare("user-agent", Qt::CaseInsensitive) == 0;
        QCOMPARE(agents, 1);
    }

    // The accepted form has one or two digits for the hours and exactly two each for minutes and
    // seconds, with nothing before or after. "1:2:03" and "1:02:3" lack a digit, "100:00:00" has
    // one too many, and "1:02:03 " ends in a blank.
    void seekChecksTheTimestamp_data()
    {
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<bool>("sent");
        QTest::newRow("1:02:03") << u"1:02:03"_s << true;
        QTest::newRow("12:00:00") << u"12:00:00"_s << true;
        QTest::newRow("0:00:00") << u"0:00:00"_s << true;
        for (const char *bad : {"100:00:00", "1:2:03", "1:02:3", "", "a:bc:de", "1:02:03 ", "1:02:03:04", "1:02"})
            QTest::newRow(*bad ? bad : "(empty)") << QString::fromLatin1(bad) << false;
    }
    void seekChecksTheTimestamp()
    {
        QFETCH(QString, timestamp);
        QFETCH(bool, sent);
        // A bad timestamp has to be stopped in the client: the caller gets an ArgumentError and
        // the speaker sees no call at all.
        if (!sent) {
            try {
                awaitTask(m_player->seek(timestamp));
                QFAIL("sent");
            } catch (const ArgumentError &e) {
                QCOMPARE(e.message(), u"invalid timestamp, use HH:MM:SS format"_s);
            }
            QVERIFY(m_sim->calls().isEmpty());
            return;
        }
        QTest::ignoreMessage(QtWarningMsg, "Error sending command Seek: Transition not available");
        // The refusal serves as proof of arrival: only a request that reached the stopped speaker
        // can come back as this UPnP error. The target must also arrive exactly as given, so
        // "1:02:03" is not padded to two hour digits.
        QVERIFY_THROWS_EXCEPTION(ZonePlayerUPnPException, awaitTask(m_player->seek(timestamp)));
        QCOMPARE(m_sim->callsOf(u"Seek"_s).size(), 1);
        QCOMPARE(m_sim->calls()[0].argument(u"Target"_s), timestamp);
    }

    void failuresReachTheCaller_data()
    {
        QTest::addColumn<SimFailure>("failure");
        QTest::addColumn<Raised>("raised");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("code");

        // For codes in the table the message must come from the client's own text. The fault
        // carries a different description on purpose, so passing the device's words through would
        // fail these rows.
        for (const auto &[code, text] : speakertest::kUpnpErrors)
            QTest::newRow(qPrintable(u"UPnP %1"_s.arg(code))) << SimFailure::fault(code, u"whatever the device says"_s)
                                                              << Raised::upnp << QString::fromLatin1(text) << code;
        // A code the table does not know falls back to the description in the fault.
        QTest::newRow("UPnP 701, outside the table") << SimFailure::fault(701, u"Transition not available"_s)
                                                     << Raised::upnp << u"Transition not available"_s << 701;
        // A 500 answer that is not a SOAP fault is reported with its raw body. Only the beginning
        // is given here, since the test compares such messages by prefix.
        QTest::newRow("HTTP 500 with a page")
            << SimFailure::html500() << Raised::unknown << u"UnknownZonePlayerException: <html>"_s << 0;
        QTest::newRow("HTTP 500, empty") << SimFailure::answer(SimResponse::text(500, {})) << Raised::unknown
                                         << u"UnknownZonePlayerException: "_s << 0;
        QTest::newRow("HTTP 404") << SimFailure::status(404) << Raised::http << u"HTTP 404: Not Found"_s << 0;
        QTest::newRow("HTTP 503") << SimFailure::status(503) << Raised::http << u"HTTP 503: Service Unavailable"_s << 0;
        // Only 200 counts as an answer. A 204 is a success in HTTP terms but has no envelope to
        // read, so it is reported like any other unexpected status.
        QTest::newRow("HTTP 204") << SimFailure::status(204, "No Content") << Raised::http << u"HTTP 204: No Content"_s
                                  << 0;
        QTest::newRow("redirect not followed")
            << SimFailure::status(302, "Found") << Raised::http << u"HTTP 302: Found"_s << 0;
        // Nested entities that grow with every level when expanded. The expected message names the
        // document type declaration, so the answer is refused for having one at all and not for
        // its size after expansion.
        const QByteArray entities = "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaaaaaaaa\">"
                                    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><s>&c;</s>";
        QTest::newRow("entity expansion")
            << SimFailure::body(200, entities) << Raised::zonePlayer
            << u"Unreadable answer to GetTransportInfo: XML with a document type declaration refused"_s << 0;
        // With status 500 the same document is first looked at as a possible fault. As it cannot
        // be read as one, the raw text is reported, and the entities stay unexpanded in it.
        QTest::newRow("entity expansion in a fault")
            << SimFailure::body(500, entities) << Raised::unknown << u"UnknownZonePlayerException: <?xml"_s << 0;
        // The XML is well formed and sits in a proper envelope, so nothing but the depth limit of
        // 64 can reject it.
        QTest::newRow("10,000 nested elements")
            << SimFailure::body(200, kHead.toUtf8() + QByteArray("<a>").repeated(10000) +
                                         QByteArray("</a>").repeated(10000) + kTail.toUtf8())
            << Raised::zonePlayer << u"Unreadable answer to GetTransportInfo: XML nested deeper than 64 levels"_s << 0;
        SimResponse huge = SimResponse::text(200, kHead.toUtf8(), {{"Content-Type", "text/xml"}});
        // 50 * 1024 * 1024 is 52428800 bytes, against a limit of 1048576. The %1 in the expected
        // messages is filled in by the test function, because the speaker's address is not known
        // while the rows are built.
        huge.fillerBytes = 50 * 1024 * 1024;
        QTest::newRow("50 MB announced") << SimFailure::answer(huge) << Raised::zonePlayer
                                         << u"Answer from %1 larger than 1048576 bytes refused"_s << 0;
        // Now no length is announced, so the limit has to be applied to the bytes as they arrive
        // and not to a header. The `huge` object is altered step by step between rows, so the
        // order of these lines matters.
        huge.announceFiller = false;
        QTest::newRow("50 MB until the connection closes")
            << SimFailure::answer(huge) << Raised::zonePlayer << u"Answer from %1 larger than 1048576 bytes refused"_s
            << 0;
        // The size limit comes before the status is judged: an oversized 500 is a
        // ZonePlayerException about its size, not an unknown error carrying the whole body.
        huge.status = 500;
        QTest::newRow("50 MB fault") << SimFailure::answer(huge) << Raised::zonePlayer
                                     << u"Answer from %1 larger than 1048576 bytes refused"_s << 0;
        // An otherwise correct answer whose envelope is in the SOAP 1.2 namespace. The element
        // names alone are not enough to be accepted.
        QTest::newRow("wrong namespace") << SimFailure::body(
                                                200, speakertest::soapAnswer(u"AVTransport"_s, u"GetTransportInfo"_s)
                                                         .replace(u"schemas.xmlsoap.org/soap/envelope/"_s,
                                                                  u"www.w3.org/2003/05/soap-envelope"_s)
                                                         .toUtf8())
                                         << Raised::zonePlayer << u"Answer to GetTransportInfo is not a SOAP envelope"_s
                                         << 0;
        // A valid envelope with the response of a different action. The expected message shows the
        // name found as {namespace}name, so a wrong service would be visible there too.
        QTest::newRow("an answer to another action")
            << SimFailure::body(
                   200, speakertest::soapAnswer(u"AVTransport"_s, u"GetPositionInfo"_s, {{u"RelTime"_s, u"0:00:01"_s}})
                            .toUtf8())
            << Raised::zonePlayer
            << u"Answer to GetTransportInfo of AVTransport is {urn:schemas-upnp-org:service:AVTransport:1}"
               "GetPositionInfoResponse instead"_s
            << 0;
        QTest::newRow("malformed") << SimFailure::body(200, "<s:Envelope><unclosed>") << Raised::zonePlayer
                                   << u"Unreadable answer to GetTransportInfo: XML syntax error"_s << 0;
        SimResponse truncated =
            SimResponse::text(200, speakertest::soapAnswer(u"AVTransport"_s, u"GetTransportInfo"_s).toUtf8().left(100),
                              {{"Content-Type", "text/xml"}});
        // 100 bytes are sent where 400 are announced. The shortfall must be reported as a
        // broken-off answer and not be left to surface as an XML error.
        truncated.announcedLength = 400;
        QTest::newRow("truncated") << SimFailure::answer(truncated) << Raised::zonePlayer
                                   << u"Answer from %1 broken off"_s << 0;
        // Without any HTTP answer there is nothing the speaker can be said to have replied, so the
        // error is a general AppError and not a ZonePlayerException.
        SimResponse closed;
        closed.closeWithoutReply = true;
        QTest::newRow("closed without an answer")
            << SimFailure::answer(closed) << Raised::transport << u"Connection closed"_s << 0;
        // No message text is expected for this row, so only the kind of exception is tested.
        SimResponse garbage;
        garbage.raw = "SPEAKER READY\r\n\r\n";
        QTest::newRow("not HTTP") << SimFailure::answer(garbage) << Raised::transport << QString() << 0;
    }
    void failuresReachTheCaller()
    {
        QFETCH(SimFailure, failure);
        QFETCH(Raised, raised);
        QFETCH(QString, message);
        QFETCH(int, code);
        // Only some messages hold the placeholder, and arg() on a string without one would print a
        // warning of its own.
        if (message.contains(u"%1"_s))
            message = message.arg(m_sim->ipAddress());
        // Every call fails until cleared, in case the client tries again on a broken connection.
        m_sim->failNext(u"GetTransportInfo"_s, failure, -1);
        // An announced message that does not arrive fails the test, so this also demands that each
        // failure is logged. The text is escaped because it may contain characters such as ? and {
        // that mean something in a pattern.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Error sending command GetTransportInfo: "_s +
                                                              QRegularExpression::escape(message)));
        // The first matching clause wins, so the specific types stand before ZonePlayerException
        // and AppError comes last. Moving a general clause up would make it swallow the failures
        // meant for the others, and the check of `raised` would fail.
        try {
            awaitTask(m_player->getCurrentTransportInfo());
            QFAIL("no error");
        } catch (const ZonePlayerUPnPException &e) {
            QCOMPARE(raised, Raised::upnp);
            QCOMPARE(e.message(), message);
            QCOMPARE(e.errorCode(), code);
        } catch (const UnknownZonePlayerException &e) {
            QCOMPARE(raised, Raised::unknown);
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
            // The message is the fixed prefix plus the whole body, and body() gives the body
            // alone.
            QCOMPARE(u"UnknownZonePlayerException: "_s + e.body(), e.message());
        } catch (const SpeakerHttpError &e) {
            QCOMPARE(raised, Raised::http);
            QCOMPARE(e.message(), message);
            // The error carries the full address that was called, so a caller can tell which
            // service of which speaker failed.
            QCOMPARE(e.url().toString(), u"http://%1:1400/MediaRenderer/AVTransport/Control"_s.arg(m_sim->ipAddress()));
        } catch (const ZonePlayerException &e) {
            QCOMPARE(raised, Raised::zonePlayer);
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
        } catch (const TimeoutError &) {
            QFAIL("timed out");
        } catch (const AppError &e) {
            QCOMPARE(raised, Raised::transport);
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
        }
        // The speaker answers the next call normally: nothing stuck.
        m_sim->clearFailures();
        QCOMPARE(awaitTask(m_player->getCurrentTransportInfo())[u"current_transport_state"_s], u"STOPPED"_s);
    }

    // The limit is 20 seconds on the manual clock. The rows take an answer just inside it, one due
    // after it, and none at all, which is marked by -1.
    void timeLimit_data()
    {
        QTest::addColumn<int>("answerAfterMs");
        QTest::addColumn<bool>("timesOut");
        QTest::newRow("19.9 s") << 19900 << false;
        QTest::newRow("25 s") << 25000 << true;
        QTest::newRow("never") << -1 << true;
    }
    void timeLimit()
    {
        QFETCH(int, answerAfterMs);
        QFETCH(bool, timesOut);
        if (answerAfterMs < 0) {
            SimResponse hang;
            hang.hang = true;
            m_sim->failNext(u"Play"_s, SimFailure::answer(hang));
        } else {
            m_sim->failNext(u"Play"_s, SimFailure::slow(std::chrono::milliseconds(answerAfterMs)));
        }
        // The call is started but not awaited yet. The test waits until the speaker has received
        // it before moving the clock; advancing earlier could spend the time before the delayed
        // answer had been scheduled.
        auto call = m_player->play();
        QTRY_COMPARE(m_sim->callsOf(u"Play"_s).size(), 1);
        if (timesOut)
            QTest::ignoreMessage(
                QtWarningMsg,
                qPrintable(u"Error sending command Play: No answer from %1 within 20 s"_s.arg(m_sim->ipAddress())));
        else
            QTest::ignoreMessage(QtWarningMsg, "Error sending command Play: Transition not available");
        // Moves to the answer or to the limit, whichever comes first: 19900 stays 19900, while
        // 25000 and -1 both become 20000. So the late answer is not yet due when the limit
        // strikes.
        m_clock->advance(std::chrono::milliseconds(std::min(answerAfterMs < 0 ? 20000 : answerAfterMs, 20000)));
        if (timesOut)
            QVERIFY_THROWS_EXCEPTION(TimeoutError, awaitTask(std::move(call)));
        else // the slow answer is the real one: nothing to play yet
            QVERIFY_THROWS_EXCEPTION(ZonePlayerUPnPException, awaitTask(std::move(call)));
    }

    void connectionRefused()
    {
        // Nothing listens at this address, so the connection is refused at once and no clock needs
        // to move.
        const auto absent = m_cache->zonePlayer(SimHousehold::unusedAddress().toString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Error sending command Play: Connection refused"_s));
        try {
            awaitTask(absent->play());
            QFAIL("reached");
        } catch (const ZonePlayerException &) {
            // Catching this type first makes the distinction explicit: "could not be reached" must
            // not arrive as the type used for what a speaker answered.
            QFAIL("a transport failure is not a speaker's answer");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), u"Connection refused"_s);
        }
        // The same player object is used while its speaker goes away and comes back. The last call
        // ending in a UPnP refusal shows that the speaker was reached again and that the earlier
        // failure left nothing behind in the player.
        m_sim->setListening(false);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Error sending command Play: Connection refused"_s));
        QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(m_player->play()));
        m_sim->setListening(true);
        QTest::ignoreMessage(QtWarningMsg, "Error sending command Play: Transition not available");
        QVERIFY_THROWS_EXCEPTION(ZonePlayerUPnPException, awaitTask(m_player->play()));
    }

    void everyCallReachesTheSpeaker()
    {
        awaitTask(m_player->getCurrentTransportInfo());
        awaitTask(m_player->getCurrentTransportInfo());
        // Several at once, on one speaker.
        auto a = m_player->getCurrentTransportInfo();
        // All three tasks are started before the first is awaited, so the requests overlap. Each
        // result is then checked for a value only its own action returns, which would reveal
        // answers handed to the wrong caller.
        auto b = m_player->getCurrentTrackInfo();
        auto c = m_player->setVolume(44);
        QCOMPARE(awaitTask(std::move(a))[u"current_transport_state"_s], u"STOPPED"_s);
        QCOMPARE(awaitTask(std::move(b))[u"position"_s], u"0:00:00"_s);
        awaitTask(std::move(c));
        // Two calls in a row and one of the overlapping three make 3. A smaller number would mean
        // an answer was reused without asking the speaker.
        QCOMPARE(m_sim->callsOf(u"GetTransportInfo"_s).size(), 3);
        QCOMPARE(m_sim->volume(), 44);
    }

    void debugLinesOnlyWhenAskedFor()
    {
        // Debug lines are switched on for as long as this object lives, so it has to stay in scope
        // until the last call is done.
        const speakertest::SpeakerDebugLines debug;
        // Expected messages have to be announced before the code that logs them runs.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(u"Created ZonePlayer instance for ip: "_s + m_sim->ipAddress()));
        // The cache from init() already holds a player for this address and would hand it out
        // again without logging its creation, so a new cache is needed.
        m_cache = ZonePlayerCache::create(m_clock);
        m_player = m_cache->zonePlayer(m_sim->ipAddress());
        QTest::ignoreMessage(QtDebugMsg, "Sending command: GetTransportInfo with args: [InstanceID=0]");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(u"^Body: <\\?xml|^Body: <s:Envelope"_s));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(u"^Received: 200 - <\\?xml"_s));
        awaitTask(m_player->getCurrentTransportInfo());
    }

    // `warns` says whether the metadata should be logged as unreadable. Values that merely mean
    // "nothing known" leave the title empty without a warning.
    void trackMetadataAsReported_data()
    {
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("warns");
        QTest::newRow("not implemented") << u"NOT_IMPLEMENTED"_s << QString() << false;
        QTest::newRow("empty") << QString() << QString() << false;
        QTest::newRow("malformed") << u"<DIDL-Lite><item>"_s << QString() << true;
        // The title is an entity defined in the document itself. The declaration is refused, so
        // the title stays empty and does not become the entity's text.
        QTest::newRow("with a document type")
            << u"<!DOCTYPE d [<!ENTITY t \"Evil\">]><DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\""
               " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><item><dc:title>&t;</dc:title></item></DIDL-Lite>"_s
            << QString() << true;
        QTest::newRow("a title")
            << u"<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/"
               "elements/1.1/\"><item><dc:title>Episode 4</dc:title></item></DIDL-Lite>"_s
            << u"Episode 4"_s << false;
    }
    void trackMetadataAsReported()
    {
        QFETCH(QString, metadata);
        QFETCH(QString, title);
        QFETCH(bool, warns);
        m_sim->setReportedMetadata(metadata);
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Failed to parse track metadata XML: "_s));
        const TrackInfo info = awaitTask(m_player->getCurrentTrackInfo());
        // The metadata is handed on unchanged even when it could not be parsed, and a parse
        // failure costs only the title, not the whole call.
        QCOMPARE(info[u"metadata"_s], metadata);
        QCOMPARE(info[u"title"_s], title);
        QCOMPARE(info[u"playlist_position"_s], u"0"_s);
        QCOMPARE(info[u"duration"_s], u"0:00:00"_s);

        // An answer without the optional arguments fills in the defaults.
        m_sim->failNext(
            u"GetPositionInfo"_s,
            SimFailure::body(200, speakertest::soapAnswer(u"AVTransport"_s, u"GetPositionInfo"_s).toUtf8()));
        // The whole map is compared, so it also matters which keys are missing: when the answer
        // has no metadata argument, there is no "metadata" entry, whereas the other entries get
        // default values.
        const TrackInfo bare = awaitTask(m_player->getCurrentTrackInfo());
        QCOMPARE(bare, (TrackInfo{{u"title"_s, QString()},
                                  {u"artist"_s, QString()},
                                  {u"album"_s, QString()},
                                  {u"album_art"_s, QString()},
                                  {u"position"_s, u"0:00:00"_s},
                                  {u"playlist_position"_s, u"0"_s},
                                  {u"duration"_s, u"0:00:00"_s},
                                  {u"uri"_s, QString()}}));
    }

    void playsAUriEndToEnd()
    {
        ScriptedHttpPeer stream;
        ScriptedReply file = ScriptedReply::empty(200).withHeader("Content-Type", "audio/mpeg");
        // 30 seconds make 480000 bytes, from which the speaker is expected to work out the
        // duration.
        file.body = mp3(30);
        stream.route("GET", u"/episode.mp3"_s, file);
        const QString uri = stream.baseUrl() + u"/episode.mp3"_s;
        // Holds markup characters and letters outside ASCII, so it only comes back intact if both
        // levels of escaping and the UTF-8 encoding are undone in the right order.
        const QString title = u"Morning & <Show> — Ça va"_s;

        QVERIFY(awaitTask(m_player->playUri(uri, title)));
        QCOMPARE(m_sim->currentUri(), uri);
        QCOMPARE(m_sim->currentTitle(), title);
        // The speaker fetches the stream over a real socket, so its state changes only as events
        // are processed. Hence the polling checks wherever playback is involved.
        QTRY_COMPARE(m_sim->transportState(), u"PLAYING"_s);
        QCOMPARE(stream.requests().size(), 1);
        QCOMPARE(stream.requests()[0].path, u"/episode.mp3"_s);
        QCOMPARE(m_sim->player().bitrate(), 128000);

        // Ten seconds of the test's clock read ten seconds of the stream, no more.
        m_clock->advance(10s);
        // 10 seconds at 16,000 bytes each. An exact match also shows that the speaker does not
        // read ahead of the clock.
        QTRY_COMPARE(m_sim->player().bytesRead(), 160000);
        TrackInfo track = awaitTask(m_player->getCurrentTrackInfo());
        QCOMPARE(track[u"position"_s], u"0:00:10"_s);
        QCOMPARE(track[u"duration"_s], u"0:00:30"_s);
        QCOMPARE(track[u"uri"_s], uri);
        QCOMPARE(track[u"title"_s], title);
        QCOMPARE(track[u"playlist_position"_s], u"1"_s);
        QCOMPARE(awaitTask(m_player->getCurrentTransportInfo()),
                 (TransportInfo{{u"current_transport_state"_s, u"PLAYING"_s},
                                {u"current_transport_status"_s, u"OK"_s},
                                {u"current_transport_speed"_s, u"1"_s}}));

        awaitTask(m_player->pause());
        QCOMPARE(m_sim->transportState(), u"PAUSED_PLAYBACK"_s);
        // Time goes on but the position must not, so a paused speaker is expected to stay at ten
        // seconds.
        m_clock->advance(5s);
        QCOMPARE(awaitTask(m_player->getCurrentTrackInfo())[u"position"_s], u"0:00:10"_s);

        // The seek is made while paused and must hold when playback resumes: 20 seconds plus the 5
        // that follow give 25.
        awaitTask(m_player->seek(u"0:00:20"_s));
        awaitTask(m_player->play());
        QTRY_COMPARE(m_sim->transportState(), u"PLAYING"_s);
        m_clock->advance(5s);
        QTRY_VERIFY(m_sim->positionSeconds() >= 25);
        QCOMPARE(awaitTask(m_player->getCurrentTrackInfo())[u"position"_s], u"0:00:25"_s);

        awaitTask(m_player->setVolume(35));
        QCOMPARE(m_sim->volume(), 35);

        // At the end of the file the speaker stops and reports the start again.
        m_clock->advance(6s);
        // From 25 seconds another 6 lead to 31, just past the 30 seconds of the file.
        QTRY_COMPARE(m_sim->transportState(), u"STOPPED"_s);
        track = awaitTask(m_player->getCurrentTrackInfo());
        QCOMPARE(track[u"position"_s], u"0:00:00"_s);
        QCOMPARE(awaitTask(m_player->getCurrentTransportInfo())[u"current_transport_state"_s], u"STOPPED"_s);
    }

    void anUnreachableUriDoesNotPlay()
    {
        // Listening briefly obtains a free port from the system. Once closed again, it is a port
        // where a connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString uri = u"http://127.0.0.1:%1/gone.mp3"_s.arg(closed.serverPort());
        closed.close();
        // True only means that the speaker accepted the URI and the play command. That the stream
        // cannot be fetched shows later, in the transport status, and not as an exception.
        QVERIFY(awaitTask(m_player->playUri(uri)));
        QTRY_COMPARE(m_sim->transportState(), u"STOPPED"_s);
        const TransportInfo info = awaitTask(m_player->getCurrentTransportInfo());
        QCOMPARE(info[u"current_transport_state"_s], u"STOPPED"_s);
        QCOMPARE(info[u"current_transport_status"_s], u"ERROR_OCCURRED"_s);

        // A speaker given an address off this machine never reaches it.
        QVERIFY(awaitTask(m_player->playUri(u"http://192.0.2.1/stream"_s)));
        QTRY_COMPARE(m_sim->transportStatus(), u"ERROR_OCCURRED"_s);
        // This text comes from the simulated player, which declines hosts other than loopback, so
        // the test does not depend on a network.
        QCOMPARE(m_sim->player().error(), u"refusing non-loopback host 192.0.2.1"_s);
    }

    void playsALiveHlsMirror()
    {
        ScriptedHttpPeer server;
        int reloads = 0;
        // Counts the reloads and shifts the window by one segment each time. The first load has
        // sequence 0 and segments 100000 to 100002, the second has sequence 1 and segments 100001
        // to 100003. There is no end tag, which is what marks the playlist as live.
        server.route("GET", u"/api/radio/hls/k1/index.m3u8"_s, [&reloads](const RecordedRequest &) {
            ++reloads;
            QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                                  QByteArray::number(reloads - 1) + "\n";
            for (int i = reloads - 1; i < reloads + 2; ++i)
                playlist += "#EXTINF:2.000,\nseg" + QByteArray::number(100000 + i) + ".ts\n";
            return ScriptedReply::text(200, playlist).withHeader("Content-Type", "application/vnd.apple.mpegurl");
        });
        for (int i = 0; i < 20; ++i) {
            ScriptedReply segment = ScriptedReply::empty(200).withHeader("Content-Type", "video/mp2t");
            // Two seconds at 16,000 bytes each, matching the duration the playlist gives for a
            // segment. The twenty segments served last well beyond the eight seconds played.
            segment.body = QByteArray(2 * 16000, 'G');
            server.route("GET", u"/api/radio/hls/k1/seg%1.ts"_s.arg(100000 + i), segment);
        }
        // The radio scheme is put in front of the complete address, so the base address keeps its
        // own scheme inside the URI.
        const QString uri = u"hls-radio://"_s + server.baseUrl() + u"/api/radio/hls/k1/index.m3u8"_s;
        QVERIFY(awaitTask(m_player->playUri(uri)));
        QTRY_COMPARE(m_sim->transportState(), u"PLAYING"_s);
        // Time moves one second at a time, and each step waits for the speaker to catch up,
        // because reloads and segments travel over real sockets while the clock stands still.
        for (int i = 0; i < 8; ++i) {
            m_clock->advance(1s);
            QTRY_VERIFY(m_sim->positionSeconds() >= i + 1);
        }
        // A live stream has no known end, so its duration is reported as zero.
        QCOMPARE(awaitTask(m_player->getCurrentTrackInfo())[u"duration"_s], u"0:00:00"_s);
        // One playlist covers three segments of two seconds, that is 6 seconds. Playing 8 is not
        // possible without at least one reload.
        QVERIFY(reloads >= 2);
        // 8 seconds need four segments of 32000 bytes. More may have been read, so this is a lower
        // limit.
        QVERIFY(m_sim->player().bytesRead() >= 4 * 32000);
        QCOMPARE(ZonePlayer::musicSourceFromUri(m_sim->currentUri()), u"RADIO"_s);
    }

    void findsTheCoordinator()
    {
        SimSpeaker *living = m_home->addSpeaker(u"Living Room"_s);
        SimSpeaker *bath = m_home->addSpeaker(u"Bath"_s);
        // The first argument is the coordinator, the list holds the speakers that join it. The
        // player under test is thus a plain member and has to find its coordinator elsewhere.
        m_home->group(living, {m_sim, bath});
        const auto g = awaitTask(m_player->group());
        QVERIFY(g);
        // Must be the very object the cache gives out for that address, not just one with the same
        // address, so that callers share a single player per speaker.
        QCOMPARE(g->coordinator(), m_cache->zonePlayer(living->ipAddress()));
        QCOMPARE(g->members().size(), 3);
        QVERIFY(g->contains(*m_player));
        QCOMPARE(awaitTask(m_player->playerName()), u"Kitchen"_s);
        // info() is read directly without awaiting anything, so it stands after the awaited calls
        // above.
        QCOMPARE(m_player->info().isCoordinator, false);
        // Three speakers in one group make a single entry, while the visible zones below still
        // count each speaker.
        QCOMPARE(awaitTask(m_player->allGroups()).size(), 1);
        QCOMPARE(awaitTask(m_player->visibleZones()).size(), 3);
    }
};

// Supplies a main() with a core application, enough for the event loop that sockets and coroutines
// need, without a display. The moc include after it is required because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestZonePlayer)
#include "tst_zoneplayer.moc"
