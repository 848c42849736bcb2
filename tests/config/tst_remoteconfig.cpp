/*
 * Pins down how RemoteConfig::fromJson turns loosely formed JSON into a usable config, and how
 * toJson, isStale, compareVersions, updateSeverity and colorToHex behave. Fixtures go through sq()
 * and, in many tests, decode(), which supplies the fixed time kNow; the data-driven tests then
 * compare one part of the config with the expected columns. The common rule is that a bad value
 * costs no more than itself: it is dropped or replaced by the built-in one, and its neighbours
 * survive. The exception is a newer schemaVersion, for which no config comes back at all.
 */
#include "models/copy.h"
#include "models/remoteconfig.h"
#include "models/updateseverity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace mirelune;

// severity_data() uses UpdateSeverity as a column type, which QTest handles through Qt's meta-type
// system.
Q_DECLARE_METATYPE(mirelune::UpdateSeverity)

namespace {

// Fixtures written with single quotes; a '#' inside a raw string literal trips the moc.
QByteArray sq(const char *json)
{
    // Every single quote is swapped, also inside values, so a fixture cannot hold an apostrophe as
    // text.
    return QByteArray(json).replace('\'', '"');
}

// One fixed instant for all tests, so that ages and fetch times compare exactly, to the
// millisecond.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

// Aborts the run on malformed JSON or a top level that is not an object. Without this a typo in a
// fixture would decode like an empty object and could pass as "gives defaults".
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad fixture: %s", json.constData());
    return doc.object();
}

// Passes no fetch time, so fetchedAt of the result is kNow. An empty result is fatal here, which
// is why newerSchemaYieldsNothing() calls RemoteConfig::fromJson itself.
RemoteConfig decode(const QByteArray &json)
{
    auto config = RemoteConfig::fromJson(parse(json), std::nullopt, kNow);
    if (!config)
        qFatal("fixture decoded to nothing: %s", json.constData());
    return *config;
}

} // namespace

class TestRemoteConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ttl_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("seconds");
        // A value below 60 is not raised to 60 but replaced by the default of 900 seconds, so 30
        // gives 900 while 60 stays 60.
        QTest::newRow("below minimum") << (sq("{'ttlSeconds':30}")) << qint64(900);
        QTest::newRow("minimum") << (sq("{'ttlSeconds':60}")) << qint64(60);
        QTest::newRow("fraction dropped") << (sq("{'ttlSeconds':3600.7}")) << qint64(3600);
        QTest::newRow("just under minimum") << (sq("{'ttlSeconds':59.9}")) << qint64(900);
        QTest::newRow("negative") << (sq("{'ttlSeconds':-600}")) << qint64(900);
        QTest::newRow("text") << (sq("{'ttlSeconds':'600'}")) << qint64(900);
        QTest::newRow("absent") << QByteArray("{}") << qint64(900);
        // 1e300 does not fit a 64-bit integer, and converting such a double is undefined in C++,
        // so the limit has to apply before the conversion. The cap equals 100 years of 365 days:
        // 36,500 * 86,400 = 3,153,600,000 seconds.
        QTest::newRow("absurdly large is capped") << (sq("{'ttlSeconds':1e300}")) << qint64(3153600000);
    }
    void ttl()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, seconds);
        QCOMPARE(qint64(decode(json.constData()).ttl.count()), seconds);
    }

    void flags_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("expected");
        // The names left in the flags map. This tells an ignored entry from one stored as true,
        // since flag() answers true for both.
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("boolean false switches off")
            << (sq("{'flags':{'podcasts':false}}")) << u"podcasts"_qs << false << QStringList{u"podcasts"_qs};
        QTest::newRow("text false is ignored")
            << (sq("{'flags':{'podcasts':'false'}}")) << u"podcasts"_qs << true << QStringList{};
        QTest::newRow("number zero is ignored")
            << (sq("{'flags':{'uploads':0}}")) << u"uploads"_qs << true << QStringList{};
        // The unknown name is dropped even though its value is a proper boolean, so it reads as
        // on; the known one beside it is kept.
        QTest::newRow("unknown name is ignored") << (sq("{'flags':{'teleport':false,'alarms':true}}")) << u"teleport"_qs
                                                 << true << QStringList{u"alarms"_qs};
        QTest::newRow("absent flag is on") << (sq("{'flags':{}}")) << u"sonosCast"_qs << true << QStringList{};
        QTest::newRow("flags not an object")
            << (sq("{'flags':['podcasts']}")) << u"podcasts"_qs << true << QStringList{};
    }
    void flags()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, flag);
        QFETCH(bool, expected);
        QFETCH(QStringList, stored);
        const RemoteConfig config = decode(json.constData());
        QCOMPARE(config.flag(flag), expected);
        QCOMPARE(config.flags.keys(), stored);
    }

    void copyTexts()
    {
        // Three cases in one object: a known key with text, a known key with a number, and a key
        // that Copy::all() does not list.
        const RemoteConfig config =
            decode(sq("{'copy':{'about.tagline':'Radio, simply.','about.notice':7,'home.title':'x'}}"));
        QCOMPARE(config.text(u"about.tagline"_qs), u"Radio, simply."_qs);
        QCOMPARE(config.text(u"about.notice"_qs), QString()); // non-text value: built-in ""
        QCOMPARE(config.text(u"home.title"_qs), QString());   // unknown key
        QCOMPARE(config.copy.keys(), QStringList{u"about.tagline"_qs});
        QCOMPARE(decode("{}").text(u"about.tagline"_qs), u"An audio player with a focus on internet radio."_qs);
        // The parentheses around QStringList keep the comma in the braced list from splitting the
        // macro's arguments.
        QCOMPARE(Copy::all(), (QStringList{u"about.tagline"_qs, u"about.notice"_qs}));
    }

    void navLists_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("homeTabs");
        QTest::addColumn<QStringList>("drawer");
        // Taken from NavConfig rather than spelled out, so these rows test the fallback and not
        // the content of the built-in lists.
        const QStringList builtInTabs = NavConfig::builtIn().homeTabs;
        const QStringList builtInDrawer = NavConfig::builtIn().drawer;
        // First occurrences keep their order: the second 'recordings' goes as a repeat and
        // 'podcasts' because it is no home tab, which leaves recordings, browse. The drawer is
        // absent and so built-in.
        QTest::newRow("repeats and unknown names dropped")
            << (sq("{'nav':{'homeTabs':['recordings','browse','recordings','podcasts']}}"))
            << QStringList{u"recordings"_qs, u"browse"_qs} << builtInDrawer;
        QTest::newRow("empty list gives built-in") << (sq("{'nav':{'homeTabs':[]}}")) << builtInTabs << builtInDrawer;
        // The two lists fall back independently. Nothing valid remains in homeTabs, so it becomes
        // the built-in list, while the drawer keeps its two good names and loses the number and
        // the null.
        QTest::newRow("only unknown names gives built-in")
            << (sq("{'nav':{'homeTabs':['home'],'drawer':['radio',3,null,'about']}}")) << builtInTabs
            << QStringList{u"radio"_qs, u"about"_qs};
        QTest::newRow("not a list") << (sq("{'nav':{'homeTabs':'browse','drawer':{}}}")) << builtInTabs
                                    << builtInDrawer;
        QTest::newRow("nav not an object") << (sq("{'nav':[1]}")) << builtInTabs << builtInDrawer;
    }
    void navLists()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, homeTabs);
        QFETCH(QStringList, drawer);
        const NavConfig nav = decode(json.constData()).nav;
        QCOMPARE(nav.homeTabs, homeTabs);
        QCOMPARE(nav.drawer, drawer);
    }

    void browseSections_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("titles");
        // The ids expected when no section survives. A section's id is its kind, followed by a
        // colon and the source if there is one, as in "country:DE".
        const QStringList builtIn{u"topVoted"_qs, u"countries"_qs, u"tags"_qs};
        QTest::newRow("tag with blank source dropped")
            << (sq("{'nav':{'browseSections':[{'kind':'tag','source':'   '},{'kind':'tags'}]}}"))
            << QStringList{u"tags"_qs} << QStringList{QString()};
        // Source and title are trimmed before repeats are looked for, so 'DE' and ' DE ' both give
        // country:DE and the later title 'Again' is lost. FR has another id and stays.
        QTest::newRow("repeated country keeps the first")
            << sq("{'nav':{'browseSections':[{'kind':'country','source':'DE','title':' German '},"
                  "{'kind':'country','source':' DE ','title':'Again'},{'kind':'country','source':'FR'}]}}")
            << QStringList{u"country:DE"_qs, u"country:FR"_qs} << QStringList{u"German"_qs, QString()};
        // A country needs a source, just as a tag does in the row above, whereas topVoted stands
        // without one.
        QTest::newRow("country without source, unknown kind, non-object dropped")
            << sq("{'nav':{'browseSections':[{'kind':'country'},{'kind':'nearby'},'tags',"
                  "{'kind':'topVoted','title':''}]}}")
            << QStringList{u"topVoted"_qs} << QStringList{QString()};
        QTest::newRow("all dropped gives built-in") << (sq("{'nav':{'browseSections':[{'kind':'tag'}]}}")) << builtIn
                                                    << QStringList{QString(), QString(), QString()};
        // The ids tags:x and tags differ, so the second entry is not a repeat and both are kept in
        // order.
        QTest::newRow("source on a plain kind is part of the id")
            << (sq("{'nav':{'browseSections':[{'kind':'tags','source':'x'},{'kind':'tags'}]}}"))
            << QStringList{u"tags:x"_qs, u"tags"_qs} << QStringList{QString(), QString()};
    }
    void browseSections()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, titles);
        QStringList gotIds;
        QStringList gotTitles;
        for (const BrowseSection &s : decode(json.constData()).nav.browseSections) {
            gotIds << s.id();
            // An absent title and an empty one look the same here; an empty string in the titles
            // column stands for either.
            gotTitles << s.title.value_or(QString());
        }
        QCOMPARE(gotIds, ids);
        QCOMPARE(gotTitles, titles);
    }

    void themeTokens_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QVariant>("expected"); // invalid: not kept
        QTest::newRow("three-digit colour ignored")
            << (sq("{'theme':{'tokens':{'accent':'#FFF'}}}")) << u"accent"_qs << QVariant();
        // The first pair of digits is alpha: 80 is the alpha and FF0000 the red, green and blue,
        // which gives 0x80FF0000.
        QTest::newRow("eight digits are AARRGGBB") << (sq("{'theme':{'tokens':{'accent':'#80FF0000'}}}"))
                                                   << u"accent"_qs << QVariant::fromValue(Argb(0x80FF0000));
        // Alpha FF is put in front of six digits, so 1a2b3c becomes 0xFF1A2B3C.
        QTest::newRow("six digits are opaque, lower case accepted")
            << (sq("{'theme':{'tokens':{'error':'#1a2b3c'}}}")) << u"error"_qs << QVariant::fromValue(Argb(0xFF1A2B3C));
        QTest::newRow("missing hash ignored")
            << (sq("{'theme':{'tokens':{'accent2':'FF0000'}}}")) << u"accent2"_qs << QVariant();
        QTest::newRow("non-hex digit ignored")
            << (sq("{'theme':{'tokens':{'accent3':'#GG0000'}}}")) << u"accent3"_qs << QVariant();
        // 16777215 equals 0xFFFFFF, yet colours are read from text alone, so the number is not
        // taken as white.
        QTest::newRow("colour as number ignored")
            << (sq("{'theme':{'tokens':{'onAccent':16777215}}}")) << u"onAccent"_qs << QVariant();
        // Sizes have a range per token, and a value outside it is dropped, not clamped: 9 does not
        // turn into 8. The next row shows that the upper edge itself is allowed.
        QTest::newRow("borderWidth 9 out of range")
            << (sq("{'theme':{'tokens':{'borderWidth':9}}}")) << u"borderWidth"_qs << QVariant();
        QTest::newRow("borderWidth 8 at the edge")
            << (sq("{'theme':{'tokens':{'borderWidth':8}}}")) << u"borderWidth"_qs << QVariant(8.0);
        QTest::newRow("radius 40 accepted")
            << (sq("{'theme':{'tokens':{'radius':40}}}")) << u"radius"_qs << QVariant(40.0);
        QTest::newRow("radiusLarge 60.5 rejected")
            << (sq("{'theme':{'tokens':{'radiusLarge':60.5}}}")) << u"radiusLarge"_qs << QVariant();
        QTest::newRow("negative shadow rejected")
            << (sq("{'theme':{'tokens':{'shadowOffset':-1}}}")) << u"shadowOffset"_qs << QVariant();
        QTest::newRow("number as text rejected")
            << (sq("{'theme':{'tokens':{'radius':'4'}}}")) << u"radius"_qs << QVariant();
        QTest::newRow("unknown token ignored")
            << (sq("{'theme':{'tokens':{'glow':'#FFFFFFFF'}}}")) << u"glow"_qs << QVariant();
    }
    void themeTokens()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, token);
        QFETCH(QVariant, expected);
        const ThemeOverride theme = decode(json.constData()).theme;
        if (!expected.isValid()) {
            QVERIFY(!theme.tokens.contains(token));
            // The fixture holds a single token, so dropping it must leave the whole override
            // empty, with nothing stored under another name or in a palette.
            QVERIFY(theme.isEmpty());
            return;
        }
        QVERIFY(theme.tokens.contains(token));
        const ThemeOverride::TokenValue value = theme.tokens.value(token);
        // The type of the expected value picks the alternative to read. std::get throws if the
        // token holds the other one, so a colour stored as a number would fail the test too.
        if (expected.typeId() == QMetaType::Double)
            QCOMPARE(std::get<double>(value), expected.toDouble());
        else
            QCOMPARE(std::get<Argb>(value), expected.value<Argb>());
    }

    void themePalettes()
    {
        // The literals join in the middle of the name 'dark', whose opening quote ends the first
        // one. In the light palette 'glow' is unknown and '#12' is malformed, so just ink is left;
        // paper in the dark palette is judged separately and kept.
        const ThemeOverride theme = decode(sq("{'theme':{'light':{'ink':'#FF112233','glow':'#FF000000','paper':'#12'},'"
                                              "dark':{'paper':'#000000'}}}"))
                                        .theme;
        QCOMPARE(theme.light.keys(), QStringList{u"ink"_qs});
        QCOMPARE(theme.light.value(u"ink"_qs), Argb(0xFF112233));
        QCOMPARE(theme.dark.keys(), QStringList{u"paper"_qs});
        QCOMPARE(theme.dark.value(u"paper"_qs), Argb(0xFF000000));
        QVERIFY(decode(sq("{'theme':'dark'}")).theme.isEmpty());
    }

    void colorToHexIsPaddedUpperCase()
    {
        // Eight digits are written whatever the value, alpha included, so 0x0000000A keeps its
        // seven leading zeros and can be read back as the same colour.
        QCOMPARE(colorToHex(0x0000000A), u"#0000000A"_qs);
        QCOMPARE(colorToHex(0xFFffd54f), u"#FFFFD54F"_qs);
    }

    // A version text is one to four groups of ASCII digits with single dots between them. Anything
    // else is treated as absent as a whole; no valid beginning such as the 1.2 of '1.2-beta' is
    // salvaged.
    void versionTexts_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("kept"); // empty: absent
        QTest::newRow("plain") << (sq("'2.0'")) << u"2.0"_qs;
        QTest::newRow("one group") << (sq("'7'")) << u"7"_qs;
        QTest::newRow("four groups") << (sq("'1.2.3.4'")) << u"1.2.3.4"_qs;
        QTest::newRow("five groups") << (sq("'1.2.3.4.5'")) << QString();
        QTest::newRow("leading v") << (sq("'v2.0'")) << QString();
        QTest::newRow("empty group") << (sq("'1..2'")) << QString();
        QTest::newRow("trailing dot") << (sq("'1.2.'")) << QString();
        // The JSON escape turns into a real newline when parsed. In a regular expression a plain $
        // also matches before a final newline, so the pattern has to be anchored at the very end.
        QTest::newRow("trailing newline") << (sq("'1.2\\n'")) << QString();
        QTest::newRow("suffix") << (sq("'1.2-beta'")) << QString();
        // Digits in the Unicode sense, which a general digit test would let through.
        QTest::newRow("non-ASCII digits") << (sq("'\\u0661.\\u0662'")) << QString();
        QTest::newRow("number") << QByteArray("2") << QString();
        QTest::newRow("empty") << (sq("''")) << QString();
    }
    void versionTexts()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, kept);
        // The value is spliced in as raw JSON and brings its own quotes, so the "number" row can
        // supply a bare 2: {"version":{"minimum":2,"recommended":2}}. Both fields get the same
        // value because both follow the same rule.
        const QByteArray json = sq("{'version':{'minimum':") + value + sq(",'recommended':") + value + "}}";
        const VersionGate gate = decode(json.constData()).version;
        QCOMPARE(gate.minimum.value_or(QString()), kept);
        QCOMPARE(gate.recommended.value_or(QString()), kept);
    }

    void versionGateParts()
    {
        // The ios entry is a number and is dropped without harming the linux one.
        const VersionGate gate =
            decode(sq("{'version':{'message':'Please update','storeUrl':{'linux':'https://example.org/l','ios':5}}}"))
                .version;
        QCOMPARE(gate.message, std::optional<QString>(u"Please update"_qs));
        QCOMPARE(gate.storeUrl.keys(), QStringList{u"linux"_qs});
        QCOMPARE(gate.storeUrlFor(u"linux"_qs), std::optional<QString>(u"https://example.org/l"_qs));
        QVERIFY(gate.storeUrlFor(u"windows"_qs).has_value()); // built-in
        QVERIFY(gate.storeUrlFor(u"android"_qs).has_value());
        // There is no built-in address for ios, so after its bad entry is dropped nothing is left
        // to fall back on; web was never given one either.
        QVERIFY(!gate.storeUrlFor(u"ios"_qs).has_value());
        QVERIFY(!gate.storeUrlFor(u"web"_qs).has_value());
        QCOMPARE(decode(sq("{'version':{'message':3}}")).version, VersionGate());
        QCOMPARE(decode(sq("{'version':'2.0'}")).version, VersionGate());
    }

    // The result is exactly -1, 0 or 1, not just a sign.
    void compare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("result");
        QTest::newRow("missing group is zero") << u"1.2"_qs << u"1.2.0"_qs << 0;
        // Groups compare as numbers: 10 is above 9, although as text "1.10" sorts before "1.9".
        QTest::newRow("numeric, not textual") << u"1.10"_qs << u"1.9"_qs << 1;
        QTest::newRow("lower") << u"1.9.9"_qs << u"2.0"_qs << -1;
        QTest::newRow("longer and higher") << u"2.0.0.1"_qs << u"2"_qs << 1;
        // compareVersions accepts text that the gate would refuse. The group x counts as 0, so 1.x
        // equals 1.0.
        QTest::newRow("unparsable group is zero") << u"1.x"_qs << u"1.0"_qs << 0;
        QTest::newRow("first difference decides") << u"3.0"_qs << u"2.99"_qs << 1;
    }
    void compare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, result);
        QCOMPARE(compareVersions(a, b), result);
        // Swapping the arguments must flip the sign, so each row also covers the opposite order.
        QCOMPARE(compareVersions(b, a), -result);
    }

    void severity_data()
    {
        QTest::addColumn<QByteArray>("gate");
        QTest::addColumn<QString>("app");
        QTest::addColumn<UpdateSeverity>("severity");
        QTest::newRow("below minimum") << (sq("{'minimum':'2.0'}")) << u"1.9.9"_qs << UpdateSeverity::required;
        QTest::newRow("equal to minimum") << (sq("{'minimum':'2.0'}")) << u"2"_qs << UpdateSeverity::none;
        // The minimum is refused while the gate is decoded, so there is no limit left to fall
        // below.
        QTest::newRow("minimum with v ignored") << (sq("{'minimum':'v2.0'}")) << u"1.0"_qs << UpdateSeverity::none;
        QTest::newRow("below recommended")
            << (sq("{'minimum':'1.0','recommended':'3.1.0'}")) << u"3.0.9"_qs << UpdateSeverity::recommended;
        // 1.0 is below both limits, and the stronger answer wins.
        QTest::newRow("below both is required")
            << (sq("{'minimum':'2.0','recommended':'3.1.0'}")) << u"1.0"_qs << UpdateSeverity::required;
        QTest::newRow("at recommended") << (sq("{'recommended':'3.1'}")) << u"3.1.0"_qs << UpdateSeverity::none;
        // An app version that is not a valid version text gives none, although 0.1.0 would be
        // below 9.0. Development builds are therefore not told to update.
        QTest::newRow("app version not valid") << (sq("{'minimum':'9.0'}")) << u"0.1.0-dev"_qs << UpdateSeverity::none;
        QTest::newRow("empty gate") << QByteArray("{}") << u"0.1"_qs << UpdateSeverity::none;
    }
    void severity()
    {
        QFETCH(QByteArray, gate);
        QFETCH(QString, app);
        QFETCH(UpdateSeverity, severity);
        // VersionGate::fromJson takes the content of the 'version' part itself, without the
        // surrounding config object.
        const VersionGate g = VersionGate::fromJson(QJsonDocument::fromJson(gate).object());
        QCOMPARE(updateSeverity(g, app), severity);
    }

    void newerSchemaYieldsNothing_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("schema 2") << (sq("{'schemaVersion':2,'flags':{'podcasts':false}}")) << false;
        QTest::newRow("schema 1") << (sq("{'schemaVersion':1}")) << true;
        QTest::newRow("schema absent") << QByteArray("{}") << true;
        // Neither 2.5 nor the text '2' is an integer, so they do not count as a newer schema and
        // decoding goes on.
        QTest::newRow("schema not an integer") << (sq("{'schemaVersion':2.5}")) << true;
        QTest::newRow("schema as text") << (sq("{'schemaVersion':'2'}")) << true;
    }
    void newerSchemaYieldsNothing()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // Even a valid flag next to schemaVersion 2 is not used: the result is empty as a whole.
        QCOMPARE(RemoteConfig::fromJson(parse(json.constData()), std::nullopt, kNow).has_value(), decodes);
    }

    void everyPartMalformedGivesDefaults()
    {
        const RemoteConfig config =
            decode(sq("{'flags':1,'copy':[],'ttlSeconds':'x','version':true,'theme':2,'nav':'x'}"));
        // Apart from the fetch time the config must equal a default one, so six wrong types
        // together still give a value and not an empty result.
        RemoteConfig expected;
        expected.fetchedAt = kNow;
        QCOMPARE(config, expected);
    }

    void fetchedAtIsGivenTimeOrNow()
    {
        const QDateTime earlier = kNow.addSecs(-100);
        // An empty object decodes, so the result can be dereferenced. The given time wins over the
        // current one, which matters when a cached config is loaded later than it was fetched.
        QCOMPARE(RemoteConfig::fromJson({}, earlier, kNow)->fetchedAt, std::optional<QDateTime>(earlier));
        QCOMPARE(RemoteConfig::fromJson({}, std::nullopt, kNow)->fetchedAt, std::optional<QDateTime>(kNow));
        QVERIFY(!RemoteConfig().fetchedAt.has_value());
    }

    void writtenFormOfDefault()
    {
        const QJsonObject written = RemoteConfig().toJson();
        // Flags, ttlSeconds and version are written even at their defaults, while copy, theme and
        // nav are left out. The fetch time is not part of the written form, so it has to be stored
        // beside it.
        QCOMPARE(written, parse(sq("{'schemaVersion':1,'flags':{},'ttlSeconds':900,'version':{}}")));
    }

    void writtenFormLeavesOutBuiltInParts()
    {
        const RemoteConfig config =
            decode(sq("{'nav':{'homeTabs':['browse'],'drawer':['radio','podcasts','settings','about']},"
                      "'theme':{'dark':{'paper':'#000000'}},'version':{'minimum':'1.0','storeUrl':{}}}"));
        const QJsonObject written = config.toJson();
        QCOMPARE(written.value(u"nav"_qs).toObject(), parse(sq("{'homeTabs':['browse']}")));
        // An empty tokens object is still written once the theme has a palette, but an empty light
        // palette is not. Colours come out with eight digits, so #000000 returns as #FF000000.
        QCOMPARE(written.value(u"theme"_qs).toObject(), parse(sq("{'tokens':{},'dark':{'paper':'#FF000000'}}")));
        QCOMPARE(written.value(u"version"_qs).toObject(), parse(sq("{'minimum':'1.0'}")));
        QVERIFY(!written.contains(u"copy"_qs));
    }

    void writtenFormRoundTrips()
    {
        const RemoteConfig config = decode(sq(
            "{"
            "'schemaVersion':1,"
            "'flags':{'podcasts':false,'uploads':true},"
            "'copy':{'about.notice':'Maintenance tonight'},"
            "'ttlSeconds':120,"
            "'version':{'minimum':'1.0','recommended':'1.4.2','message':'New!','storeUrl':{'linux':'https://x.test'}},"
            "'theme':{'tokens':{'accent':'#FF2196F3','borderWidth':3.5},'light':{'tabStrip':'#FFDDDDDD'}},"
            "'nav':{'drawer':['about','radio'],'browseSections':[{'kind':'tag','source':'jazz','title':'Jazz'}]}"
            "}"));
        const QByteArray text = QJsonDocument(config.toJson()).toJson(QJsonDocument::Compact);
        // Goes through actual text, as a stored config would. The fetch time is passed in
        // separately since the JSON does not carry it; without it the comparison would depend on
        // kNow.
        const auto again = RemoteConfig::fromJson(QJsonDocument::fromJson(text).object(), config.fetchedAt, kNow);
        QVERIFY(again.has_value());
        QCOMPARE(*again, config);
        QCOMPARE(config.toJson().value(u"theme"_qs).toObject().value(u"tokens"_qs).toObject().value(u"accent"_qs),
                 QJsonValue(u"#FF2196F3"_qs));
    }

    void staleness_data()
    {
        QTest::addColumn<qint64>("ageMs"); // -1: never fetched
        QTest::addColumn<bool>("stale");
        QTest::newRow("never fetched") << qint64(-1) << true;
        QTest::newRow("fresh") << qint64(0) << false;
        QTest::newRow("just inside ttl") << qint64(899'999) << false;
        // The default ttl is 900 s, or 900,000 ms. At that very age the config is already stale;
        // one millisecond less, in the row above, is still fresh.
        QTest::newRow("at ttl") << qint64(900'000) << true;
        // A fetch time in the future, as after the clock was set back, counts as stale. Otherwise
        // the config would stay fresh until the clock had caught up and the ttl had passed as
        // well.
        QTest::newRow("fetch time ahead of now") << qint64(-60'000) << true;
    }
    void staleness()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, stale);
        RemoteConfig config;
        // -1 leaves fetchedAt empty and so cannot mean an age of minus one millisecond.
        if (ageMs != -1)
            config.fetchedAt = kNow.addMSecs(-ageMs);
        QCOMPARE(config.isStale(kNow), stale);
    }
};

QTEST_GUILESS_MAIN(TestRemoteConfig)
#include "tst_remoteconfig.moc"
