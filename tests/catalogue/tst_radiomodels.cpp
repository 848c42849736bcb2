/*
 * Checks how the radio models read server JSON, write it back, label places and parse browse
 * routes. Each test builds its own values and shares nothing with the others, so order does not
 * matter. A slot whose name ends in _data fills a table, and Qt Test runs the slot of the same
 * name once per row. The JSON literals go through object() and then a model's fromJson, where a
 * value of the wrong type is expected to throw DecodingError while a missing or null one falls
 * back to a default.
 */
#include "core/json.h"
#include "models/placenode.h"
#include "models/placeref.h"
#include "models/radiocountry.h"
#include "models/radiostation.h"
#include "models/radiotag.h"

#include <QJsonDocument>
#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

using OptText = std::optional<QString>;
// Table cells travel through Qt's meta-type system, so the optional text used as a column type in
// routeNames_data is declared to it here.
Q_DECLARE_METATYPE(OptText)

namespace {

// Text that does not parse, or whose top level is not an object, gives an empty object and no
// error. A slip in a test literal therefore shows up as missing fields, not as a parse failure.
QJsonObject object(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Sets just the three fields that the placeLabel rows vary and leaves the rest of the station at
// its defaults.
RadioStation place(const QString &city, const QString &region, const QString &country)
{
    RadioStation s;
    s.city = city;
    s.region = region;
    s.country = country;
    return s;
}

} // namespace

// Qt Test finds the private slots through moc and runs them in the order they are declared. A new
// data-driven test needs its _data slot under exactly the matching name, or QFETCH finds no table.
class TestRadioModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stationDecodesEveryField()
    {
        const auto s = RadioStation::fromJson(object(R"({"stationuuid":"u1","name":"N","url":"a-url",
            "url_resolved":"b-url","favicon":"f","homepage":"h","country":"Germany","countrycode":"DE",
            "city":"Munich","region":"Bavaria","iso_3166_2":"DE-BY","tags":"a,b","codec":"MP3","bitrate":128,
            "description":"d","version":"3"})"));
        QCOMPARE(s.stationuuid, u"u1"_s);
        QCOMPARE(s.urlResolved, u"b-url"_s);
        QCOMPARE(s.iso31662, u"DE-BY"_s);
        QCOMPARE(s.bitrate, 128);
        QCOMPARE(s.version, OptText(u"3"_s));
        // Null and absent are treated alike: name and bitrate are null here and version is
        // missing. Text falls back to empty and the number to 0, while version stays an unset
        // optional, so "no version" can be told from an empty one.
        const auto bare = RadioStation::fromJson(object(R"({"name":null,"bitrate":null})"));
        QCOMPARE(bare.name, QString());
        QCOMPARE(bare.bitrate, 0);
        QVERIFY(!bare.version);
    }

    void stationRejectsWrongTypes_data()
    {
        // Each row carries one bad field and leaves the others out, so the exception can only come
        // from that field. Nothing is converted on the way: "128" is not accepted as a bitrate,
        // nor 2 as a version.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("number name") << QByteArray(R"({"name":5})");
        QTest::newRow("bitrate as text") << QByteArray(R"({"bitrate":"128"})");
        // 12.5 is a valid JSON number but not a whole one, so it is refused and not cut down to
        // 12.
        QTest::newRow("fractional bitrate") << QByteArray(R"({"bitrate":12.5})");
        QTest::newRow("list tags") << QByteArray(R"({"tags":["a"]})");
        QTest::newRow("numeric version") << QByteArray(R"({"version":2})");
        QTest::newRow("bool url_resolved") << QByteArray(R"({"url_resolved":true})");
    }
    void stationRejectsWrongTypes()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(DecodingError, RadioStation::fromJson(object(json.constData())));
    }

    void toJsonWritesKeysInWireOrderAndOmitsEmptyPlaces()
    {
        RadioStation s;
        s.stationuuid = u"id"_s;
        s.name = u"Say \"hi\""_s;
        s.bitrate = 64;
        // Compares exact bytes, so key order and escaping count too. An unset url is still written
        // as "", whereas city, region, iso_3166_2 and version disappear when they are unset, which
        // leaves 12 keys.
        QCOMPARE(s.toJsonText(),
                 QByteArray("{\"stationuuid\":\"id\",\"name\":\"Say \\\"hi\\\"\",\"url\":\"\",\"url_resolved\":\"\","
                            "\"favicon\":\"\",\"homepage\":\"\",\"country\":\"\",\"countrycode\":\"\",\"tags\":\"\","
                            "\"codec\":\"\",\"bitrate\":64,\"description\":\"\"}"));
        const QJsonObject o = s.toJson();
        // The object form has to leave out the same four keys as the text form. The key is passed
        // as the failure message so that a failing run names it.
        for (const char *absent : {"city", "region", "iso_3166_2", "version"})
            QVERIFY2(!o.contains(QLatin1StringView(absent)), absent);
        // Region stays empty on purpose: city and iso_3166_2 must appear without it, giving 12 + 3
        // = 15 keys once version is set as well.
        s.city = u"C"_s;
        s.iso31662 = u"DE-BE"_s;
        s.version = u"7"_s;
        QStringList keys;
        // The order is read from the field list because a QJsonObject keeps its keys sorted and
        // could not show it.
        for (const auto &field : s.toJsonFields())
            keys.append(field.first);
        QCOMPARE(keys, (QStringList{u"stationuuid"_s, u"name"_s, u"url"_s, u"url_resolved"_s, u"favicon"_s,
                                    u"homepage"_s, u"country"_s, u"countrycode"_s, u"city"_s, u"iso_3166_2"_s,
                                    u"tags"_s, u"codec"_s, u"bitrate"_s, u"description"_s, u"version"_s}));
        // isDouble is Qt's test for a JSON number of either kind, so this says that bitrate is not
        // written as text.
        QVERIFY(s.toJson().value(u"bitrate").isDouble());
        // and it reads back
        const auto back = RadioStation::fromJson(QJsonDocument::fromJson(s.toJsonText()).object());
        // The name holds quote marks, so this also proves that escaping survives the round trip.
        QCOMPARE(back.name, s.name);
        QCOMPARE(back.version, s.version);
        QCOMPARE(back.city, s.city);
    }

    void copyWithKeepsIdentityAndPlaceFields()
    {
        RadioStation s;
        s.stationuuid = u"id"_s;
        s.city = u"c"_s;
        s.region = u"r"_s;
        s.iso31662 = u"DE-BY"_s;
        s.version = u"1"_s;
        s.name = u"old"_s;
        // Designated initialisers must follow the order in which the parameter struct declares its
        // members, so swapping name and bitrate there would stop this line compiling. What is not
        // named here keeps the value it has in s.
        const auto t = s.copyWith({.name = u"new"_s, .bitrate = 96});
        QCOMPARE(t.name, u"new"_s);
        QCOMPARE(t.bitrate, 96);
        QCOMPARE(t.stationuuid, u"id"_s);
        QCOMPARE(t.city, u"c"_s);
        QCOMPARE(t.iso31662, u"DE-BY"_s);
        QCOMPARE(t.version, OptText(u"1"_s));
    }

    void playUrlPrefersTheResolvedUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("expected");
        QTest::newRow("resolved") << u"a"_s << u"b"_s << u"b"_s;
        // An empty resolved address counts as none, so playUrl falls back to url.
        QTest::newRow("no resolved") << u"a"_s << QString() << u"a"_s;
        QTest::newRow("neither") << QString() << QString() << QString();
    }
    void playUrlPrefersTheResolvedUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, resolved);
        QFETCH(QString, expected);
        RadioStation s;
        s.url = url;
        s.urlResolved = resolved;
        QCOMPARE(s.playUrl(), expected);
    }

    void tagListTrimsAndDropsEmptyPieces()
    {
        RadioStation s;
        // Splitting at the commas gives six pieces: " jazz", "", "  blues ", "pop", "" and "".
        // Trimming and dropping the three empty ones leaves three tags in their original order.
        s.tags = u" jazz,,  blues ,pop,,"_s;
        QCOMPARE(s.tagList(), (QStringList{u"jazz"_s, u"blues"_s, u"pop"_s}));
        s.tags.clear();
        // Splitting an empty string normally yields one empty piece; the list must have no entries
        // at all.
        QVERIFY(s.tagList().isEmpty());
    }

    void placeLabel_data()
    {
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QStringList>("omit");
        QTest::addColumn<QString>("expected");
        // The omit list is matched without regard to case: "bavaria" removes Bavaria and "Germany"
        // removes the country, so the city stands alone.
        QTest::newRow("omit region and country")
            << u"Munich"_s << u"Bavaria"_s << u"Germany"_s << QStringList{u"bavaria"_s, u"Germany"_s} << u"Munich"_s;
        // A part that repeats an earlier one is dropped, again ignoring case, and the first
        // spelling is the one kept.
        QTest::newRow("region repeats city")
            << u"Berlin"_s << u"berlin"_s << u"Germany"_s << QStringList{} << u"Berlin, Germany"_s;
        QTest::newRow("all three, trimmed")
            << u" Lyon "_s << u"Rhône"_s << u"France "_s << QStringList{} << u"Lyon, Rhône, France"_s;
        // A region of blanks trims to nothing and must not leave a stray comma in front of Chile.
        QTest::newRow("empty parts dropped") << QString() << u"  "_s << u"Chile"_s << QStringList{} << u"Chile"_s;
        QTest::newRow("omit text is trimmed")
            << u"Oslo"_s << QString() << u"Norway"_s << QStringList{u" NORWAY "_s} << u"Oslo"_s;
        // Omitting can remove the last remaining part; the label is then empty.
        QTest::newRow("everything omitted") << u"A"_s << QString() << QString() << QStringList{u"a"_s} << QString();
    }
    void placeLabel()
    {
        QFETCH(QString, city);
        QFETCH(QString, region);
        QFETCH(QString, country);
        QFETCH(QStringList, omit);
        QFETCH(QString, expected);
        QCOMPARE(place(city, region, country).placeLabelOmitting(omit), expected);
        // placeLabel() has to agree with an empty omit list, so just the rows that omit nothing
        // can check it.
        if (omit.isEmpty())
            QCOMPARE(place(city, region, country).placeLabel(), expected);
    }

    void countriesAndTagsReadLenientCounts_data()
    {
        // The cell holds raw JSON that is pasted into the object, so the quotes inside it decide
        // whether the count arrives as a number or as text.
        QTest::addColumn<QByteArray>("count");
        QTest::addColumn<int>("expected");
        QTest::newRow("number") << QByteArray("1234") << 1234;
        QTest::newRow("numeric text") << QByteArray("\"1234\"") << 1234;
        // A fraction reads as 0, neither cut to 12 nor refused. This differs from a station's
        // bitrate, where 12.5 throws.
        QTest::newRow("fraction") << QByteArray("12.5") << 0;
        // The text form must look like a whole number: "12.0" gives 0 although its value is whole.
        QTest::newRow("fraction text") << QByteArray("\"12.0\"") << 0;
        QTest::newRow("empty text") << QByteArray("\"\"") << 0;
        QTest::newRow("null") << QByteArray("null") << 0;
    }
    void countriesAndTagsReadLenientCounts()
    {
        QFETCH(QByteArray, count);
        QFETCH(int, expected);
        const QByteArray country = "{\"name\":\"Germany\",\"countrycode\":\"de\",\"stationcount\":" + count + "}";
        const auto c = RadioCountry::fromJson(QJsonDocument::fromJson(country).object());
        // The reply says "de"; the country model turns the code into upper case while decoding.
        QCOMPARE(c.countrycode, u"DE"_s);
        QCOMPARE(c.stationcount, expected);
        const QByteArray tag = "{\"name\":\"jazz\",\"stationcount\":" + count + "}";
        QCOMPARE(RadioTag::fromJson(QJsonDocument::fromJson(tag).object()).stationcount, expected);
    }

    void countryAndTagRejectNonTextNames()
    {
        // The leniency covers counts alone. A name or country code of the wrong type still throws.
        QVERIFY_THROWS_EXCEPTION(DecodingError, RadioCountry::fromJson(object(R"({"name":1})")));
        QVERIFY_THROWS_EXCEPTION(DecodingError, RadioCountry::fromJson(object(R"({"countrycode":false})")));
        QVERIFY_THROWS_EXCEPTION(DecodingError, RadioTag::fromJson(object(R"({"name":[]})")));
    }

    void placeNodeDecodesChildren()
    {
        // Mixes counts given as text ("40", "2") and as a number (20), because nodes read both.
        // The first child carries a code and the second a city, which is how the checks below
        // expect isRegion to tell them apart.
        const auto node = PlaceNode::fromJson(object(R"({"name":"Germany","countrycode":"DE","stationcount":"40",
            "other":3,"children":[{"code":"DE-BY","name":"Bavaria","type":"State","stationcount":20},
            {"city":"bonn","name":"Bonn","stationcount":"2"}]})"));
        QCOMPARE(node.name, u"Germany"_s);
        QCOMPARE(node.stationcount, 40);
        QCOMPARE(node.other, 3);
        QCOMPARE(node.children.size(), 2);
        QVERIFY(node.children[0].isRegion());
        QCOMPARE(node.children[0].type, OptText(u"State"_s));
        QVERIFY(!node.children[1].isRegion());
        QCOMPARE(node.children[1].city, OptText(u"bonn"_s));
        QCOMPARE(node.children[1].stationcount, 2);
        // Null children become an empty list and a missing "other" becomes 0.
        const auto empty = PlaceNode::fromJson(object(R"({"children":null})"));
        QVERIFY(empty.children.isEmpty());
        QCOMPARE(empty.other, 0);
    }

    void placeNodeRejectsWrongTypes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("numeric code") << QByteArray(R"({"code":7})");
        QTest::newRow("numeric countrycode") << QByteArray(R"({"countrycode":7})");
        // Null is accepted for children, but an object is not.
        QTest::newRow("children object") << QByteArray(R"({"children":{}})");
        QTest::newRow("child not object") << QByteArray(R"({"children":[1]})");
        // An error inside a child has to come out of the parent's fromJson, so one bad child fails
        // the whole tree.
        QTest::newRow("child numeric name") << QByteArray(R"({"children":[{"name":1}]})");
        QTest::newRow("child numeric city") << QByteArray(R"({"children":[{"city":1}]})");
    }
    void placeNodeRejectsWrongTypes()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(DecodingError, PlaceNode::fromJson(object(json.constData())));
    }

    void routeNames_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("isPlace");
        QTest::addColumn<QString>("cc");
        QTest::addColumn<OptText>("region");
        QTest::addColumn<OptText>("city");
        // A streamed cell must have exactly its column's type, so an empty OptText is used and not
        // std::nullopt.
        const OptText none;
        QTest::newRow("lower-case country") << u"/browse/de"_s << true << u"DE"_s << none << none;
        // Country and region are put into upper case, while the city is percent-decoded and keeps
        // its own case: %C3%BC is ü in UTF-8 and %20 a space.
        QTest::newRow("region and encoded city") << u"/browse/de/de-by/M%C3%BCnchen%20Nord"_s << true << u"DE"_s
                                                 << OptText(u"DE-BY"_s) << OptText(u"München Nord"_s);
        // A lone dash is accepted in the region position, so that a city can follow without a
        // region code.
        QTest::newRow("no-region bucket with city")
            << u"/browse/FR/-/Paris"_s << true << u"FR"_s << OptText(u"-"_s) << OptText(u"Paris"_s);
        QTest::newRow("without leading slash")
            << u"browse/se/SE-AB"_s << true << u"SE"_s << OptText(u"SE-AB"_s) << none;
        // Bavaria is a name and not a code like DE-BY. The whole route is refused; it does not
        // fall back to the country.
        QTest::newRow("bad region") << u"/browse/DE/Bavaria"_s << false << QString() << none << none;
        QTest::newRow("three-letter country") << u"/browse/DEU"_s << false << QString() << none << none;
        QTest::newRow("not browse") << u"/station/DE"_s << false << QString() << none << none;
        QTest::newRow("browse alone") << u"/browse"_s << false << QString() << none << none;
        // Country, region and city are the most that may follow "browse"; this route has a fourth
        // segment.
        QTest::newRow("too many segments") << u"/browse/DE/DE-BY/a/b"_s << false << QString() << none << none;
        QTest::newRow("digit in country") << u"/browse/D1"_s << false << QString() << none << none;
    }
    void routeNames()
    {
        QFETCH(QString, route);
        QFETCH(bool, isPlace);
        const auto placeRef = PlaceRef::fromRoute(route);
        QCOMPARE(placeRef.has_value(), isPlace);
        // For a refused route the optional is empty and must not be dereferenced below.
        if (!isPlace)
            return;
        QFETCH(QString, cc);
        QFETCH(OptText, region);
        QFETCH(OptText, city);
        QCOMPARE(placeRef->cc, cc);
        QCOMPARE(placeRef->region, region);
        QCOMPARE(placeRef->city, city);
    }

    void placeRefDrillingAndChildren()
    {
        const PlaceRef country{u"DE"_s, std::nullopt, std::nullopt};
        QVERIFY(country.canDrill());
        QVERIFY(!country.isRegion());
        // The dash fills the region slot, yet it neither counts as a region nor can be drilled
        // into.
        const PlaceRef noRegion = country.child(u"-"_s);
        QVERIFY(!noRegion.isRegion());
        QVERIFY(!noRegion.canDrill());
        const PlaceRef region = country.child(u"DE-BY"_s);
        QVERIFY(region.isRegion());
        QVERIFY(region.canDrill());
        // Passing no region keeps the one already set, so the city is added beneath DE-BY.
        const PlaceRef city = region.child(std::nullopt, u"munich"_s);
        QCOMPARE(city.region, OptText(u"DE-BY"_s));
        QCOMPARE(city.city, OptText(u"munich"_s));
        QVERIFY(!city.canDrill());
        QCOMPARE(city.child().city, OptText()); // no city given: none
        QCOMPARE(city.toString(), u"PlaceRef(DE, DE-BY, munich)"_s);
        // The order is country, region, city, and unset parts are left out. The comparison is on a
        // list, so a change of order fails.
        QCOMPARE(city.queryParams(), (QList<std::pair<QString, QString>>{
                                         {u"cc"_s, u"DE"_s}, {u"region"_s, u"DE-BY"_s}, {u"city"_s, u"munich"_s}}));
        // The dash is sent as it stands, for the region as well as for the city, and is not
        // treated as unset.
        QCOMPARE(noRegion.child(std::nullopt, u"-"_s).queryParams(),
                 (QList<std::pair<QString, QString>>{{u"cc"_s, u"DE"_s}, {u"region"_s, u"-"_s}, {u"city"_s, u"-"_s}}));
        QCOMPARE(country.queryParams(), (QList<std::pair<QString, QString>>{{u"cc"_s, u"DE"_s}}));
    }

    void placeRefEqualityAndHashAreByValue()
    {
        const PlaceRef a{u"DE"_s, u"DE-BY"_s, std::nullopt};
        // Builds the same place by another way, so equality cannot depend on how a value came
        // about.
        const PlaceRef b = PlaceRef{u"DE"_s, std::nullopt, std::nullopt}.child(u"DE-BY"_s);
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        // an empty region is not the same as no region
        const PlaceRef c{u"DE"_s, QString(), std::nullopt};
        const PlaceRef d{u"DE"_s, std::nullopt, std::nullopt};
        QVERIFY(!(c == d));
        // Equal hashes for unequal values would be legal, but this asks for more: the hash must
        // take in whether the region is set, as the text is empty either way.
        QVERIFY(qHash(c) != qHash(d));
        // The same text as a region and as a city makes two different places.
        QVERIFY(!(a == PlaceRef{u"DE"_s, std::nullopt, u"DE-BY"_s}));
    }
};

// A core application without a GUI is enough, because these tests create no widgets or pixmaps.
QTEST_GUILESS_MAIN(TestRadioModels)
#include "tst_radiomodels.moc"
