// DIDL-Lite metadata: the document a speaker is handed with a title, and how titles are escaped in it.
#include "speaker/didl.h"
#include "speaker/soap.h"
#include "speaker/speakererrors.h"

#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

using namespace mirelune;
using namespace Qt::StringLiterals;

namespace {

// Compares whole documents from toDidlString, character for character, with strings put together
// from kRoot and item(), so element order, attribute order and the absence of whitespace are
// pinned as well. readTitle() then parses a document to show that the escaped title decodes to the
// text that went in. The slots build their own objects and share nothing but these constants and
// helpers.
const QString kRoot = u"<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
                      "xmlns:r=\"urn:schemas-rinconnetworks-com:metadata-1-0/\">"_s;

// Inserts escapedTitle as it stands, so the caller passes text that is already escaped. Whatever
// is in extra follows desc, which is where extraFields() expects the additional fields.
QString item(const QString &escapedTitle, const QString &extra = {})
{
    return u"<item id=\"R:0/0/0\" parentID=\"R:0/0\" restricted=\"true\"><dc:title>"_s + escapedTitle +
           u"</dc:title><upnp:class>object.item.audioItem.audioBroadcast</upnp:class><desc id=\"cdudn\" "
           "nameSpace=\"urn:schemas-rinconnetworks-com:metadata-1-0/\">SA_RINCON65031_</desc>"_s +
           extra + u"</item>"_s;
}

// The dc:title a namespace-aware reader finds in the document.
QString readTitle(const QString &didl)
{
    QXmlStreamReader reader(didl);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"title" &&
            reader.namespaceUri() == u"http://purl.org/dc/elements/1.1/")
            return reader.readElementText();
    }
    // A parse error also ends the loop, because atEnd() is then true. Returning the reason as text
    // makes it show up in the failed comparison.
    return reader.hasError() ? u"<error: "_s + reader.errorString() + u'>' : u"<none>"_s;
}

} // namespace

class TestDidl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void audioBroadcast()
    {
        // No id, flag or desc is passed in, so the values checked below are the ones the class
        // itself supplies.
        const DidlAudioBroadcast show({}, u"Morning Show"_s);
        QCOMPARE(show.tag(), u"item"_s);
        QCOMPARE(show.itemId(), u"R:0/0/0"_s);
        QCOMPARE(show.parentId(), u"R:0/0"_s);
        QVERIFY(show.restricted());
        QCOMPARE(show.desc(), u"SA_RINCON65031_"_s);
        QVERIFY(show.resources().isEmpty());
        QCOMPARE(toDidlString({&show}), kRoot + item(u"Morning Show"_s) + u"</DIDL-Lite>"_s);
    }

    void titlesAreEscaped_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("ampersand and angle brackets") << u"Tom & Jerry <live>"_s << u"Tom &amp; Jerry &lt;live&gt;"_s;
        QTest::newRow("quotes stay in text") << u"\"Quoted\" 'single'"_s << u"\"Quoted\" 'single'"_s;
        // The title is plain text, so an ampersand that already looks like an entity is escaped
        // again.
        QTest::newRow("an entity is text") << u"&amp;"_s << u"&amp;amp;"_s;
        QTest::newRow("non-ASCII") << u"Ça va — Žluťoučký kůň, 東京, مرحبا 🎵"_s
                                   << u"Ça va — Žluťoučký kůň, 東京, مرحبا 🎵"_s;
        QTest::newRow("characters XML forbids") << u"Bad\u0001\u000Btitle\uFFFF"_s << u"Badtitle"_s;
        // XML does not allow a bare ]]> in character data, so the closing angle bracket has to be
        // escaped as well as the opening one.
        QTest::newRow("markup lookalike") << u"]]></dc:title><x>"_s << u"]]&gt;&lt;/dc:title&gt;&lt;x&gt;"_s;
    }
    void titlesAreEscaped()
    {
        QFETCH(QString, title);
        QFETCH(QString, escaped);
        const DidlAudioBroadcast show({}, title);
        const QString didl = toDidlString({&show});
        QCOMPARE(didl, kRoot + item(escaped) + u"</DIDL-Lite>"_s);
        QString readable = title;
        // Dropped characters cannot come back, so they leave the expected title too. The pattern
        // names just the three that the rows use; a row with another forbidden character must
        // extend it.
        readable.remove(QRegularExpression(u"[\\x{1}\\x{B}\\x{FFFF}]"_s));
        QCOMPARE(readTitle(didl), readable);

        // Inside the SOAP argument the document is escaped once more, and reads back as the same title.
        const QString wrapped = wrapSoapArguments({{u"CurrentURIMetaData"_s, didl}});
        QVERIFY(!wrapped.contains(u"<dc:title>"_s));
        QXmlStreamReader outer(u"<a>"_s + wrapped + u"</a>"_s);
        // The first call enters the a element, the second the argument. readElementText() takes
        // off the outer escaping and readTitle() the inner one: an ampersand travels as &amp;amp;
        // and comes back as &.
        outer.readNextStartElement();
        outer.readNextStartElement();
        QCOMPARE(readTitle(outer.readElementText()), readable);
    }

    void extraFields()
    {
        DidlAudioBroadcast show({}, u"T"_s);
        show[u"write_status"_s] = u"NOT_WRITABLE"_s;
        show[u"mood"_s] = u"ignored"_s;
        show[u"creator"_s] = u"Ann & Bo"_s;
        QCOMPARE(std::as_const(show)[u"creator"_s], u"Ann & Bo"_s);
        QCOMPARE(std::as_const(show)[u"missing"_s], QString());
        // write_status and creator turn into elements with their own prefixes, while mood is
        // accepted by the object but leaves no element in the document.
        QCOMPARE(toDidlString({&show}),
                 kRoot +
                     item(u"T"_s,
                          u"<upnp:writeStatus>NOT_WRITABLE</upnp:writeStatus><dc:creator>Ann &amp; Bo</dc:creator>"_s) +
                     u"</DIDL-Lite>"_s);
    }

    void severalAndNone()
    {
        const DidlAudioBroadcast a({}, u"A"_s);
        const DidlAudioBroadcast b({}, u"B"_s);
        QCOMPARE(toDidlString({&a, &b}), kRoot + item(u"A"_s) + item(u"B"_s) + u"</DIDL-Lite>"_s);
        // An empty list still gives the root element, with separate start and end tags.
        QCOMPARE(toDidlString({}), kRoot + u"</DIDL-Lite>"_s);
    }

    void classChain()
    {
        const DidlItem plain({}, u"x"_s);
        const DidlAudioItem audio({}, u"x"_s);
        const DidlAudioBroadcast broadcast({}, u"x"_s);
        QCOMPARE(plain.upnpClass(), u"object.item"_s);
        QCOMPARE(audio.upnpClass(), u"object.item.audioItem"_s);
        QCOMPARE(broadcast.upnpClass(), u"object.item.audioItem.audioBroadcast"_s);
        const DidlObject &asObject = broadcast;
        // Called through the base reference, toString() must still name the derived class. The
        // address differs from run to run, so it is matched by pattern.
        QVERIFY(
            QRegularExpression(u"^<DidlAudioBroadcast 'x' at 0x[0-9a-f]+>$"_s).match(asObject.toString()).hasMatch());
    }

    void namespaces()
    {
        QCOMPARE(didlNamespace(QString()), u"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"_s);
        QCOMPARE(didlNamespace(u"dc"_s), u"http://purl.org/dc/elements/1.1/"_s);
        QCOMPARE(didlNamespace(u"upnp"_s), u"urn:schemas-upnp-org:metadata-1-0/upnp/"_s);
        QCOMPARE(didlNamespace(u"r"_s), u"urn:schemas-rinconnetworks-com:metadata-1-0/"_s);
        try {
            didlNamespace(u"xx"_s);
            // Reached when nothing was thrown; QFAIL records the failure and returns from the
            // slot.
            QFAIL("accepted");
        } catch (const ArgumentError &e) {
            QCOMPARE(e.message(), u"Unknown namespace ID: xx"_s);
        }
    }
};

QTEST_GUILESS_MAIN(TestDidl)
#include "tst_didl.moc"
