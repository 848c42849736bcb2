// End-to-end tests of the station catalogue of mirelune-server ("/api/radio").
#include "support/serverlauncher.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <QUuid>

using namespace mirelune;

namespace {

// Percent-encodes a key so that it can stand as one path segment or query value: "hip hop" becomes
// "hip%20hop", and a letter such as ü becomes its UTF-8 bytes. The result is plain ASCII, so
// fromLatin1 loses nothing.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Keeps the order of the reply and gives one entry per station, even when the id is absent (an
// empty string). The paging and seed tests rely on that order when they compare lists position by
// position.
QStringList uuids(const QJsonArray &stations)
{
    QStringList out;
    for (const auto &station : stations)
        out << station.toObject().value(QStringLiteral("stationuuid")).toString();
    return out;
}

// Breaks the comma-separated tags into lower-case names without surrounding blanks, so "Jazz, Hip
// Hop" gives "jazz" and "hip hop". Callers must look up lower-case text, since the list itself
// compares case-sensitively. Empty tags give a list with one empty entry, because split keeps
// empty parts.
QStringList tagsOf(const QJsonObject &station)
{
    QStringList tags;
    for (const QString &tag : station.value(QStringLiteral("tags")).toString().split(QLatin1Char(',')))
        tags << tag.trimmed().toLower();
    return tags;
}

} // namespace

// The tests share one running server and speak to it over HTTP, either through list() when only
// the array matters or through m_server when the status or the headers do. Expectations are mostly
// relations between replies (order, sums, overlaps, differences) instead of fixed records, so they
// hold for any catalogue of the right shape. Functions ending in _data supply the rows that the
// test of the same name fetches with QFETCH.
class TestServerCatalogue : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase and kept for the whole class, so a change such as a click count
    // carries over into the tests that follow.
    ServerLauncher m_server;

    // A status other than 200 is only logged here, because the QtTest check macros leave the
    // function with a plain return and so don't fit one that returns a value. The caller has to
    // check the size or the content of the array to notice a failed request.
    QJsonArray list(const QString &pathAndQuery)
    {
        const ServerReply reply = m_server.request("GET", pathAndQuery);
        if (reply.status != 200)
            qWarning("%s answered %d: %s", qPrintable(pathAndQuery), reply.status, reply.body.constData());
        return reply.array();
    }

private Q_SLOTS:
    // QtTest calls this before the first test and skips the others if it fails, so none of them
    // runs without a server.
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.output())); }

    void topVotedGivesFiftyStationsInVoteOrder()
    {
        const ServerReply reply = m_server.request("GET", QStringLiteral("/api/radio/stations/topvote/50"));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.header("Content-Type").startsWith("application/json"));
        const QJsonArray stations = reply.array();
        QCOMPARE(stations.size(), 50);
        // Starting at the largest value lets the first station pass whatever its votes are. From
        // then on each count may equal the one before it but not exceed it.
        qint64 previous = std::numeric_limits<qint64>::max();
        for (const auto &value : stations) {
            const QJsonObject station = value.toObject();
            const qint64 votes = station.value(QStringLiteral("votes")).toInteger();
            QVERIFY(votes <= previous);
            previous = votes;
        }
        const QStringList ids = uuids(stations);
        // A set drops duplicates, so it reaches 50 only if no station is listed twice.
        QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), 50);
    }

    void stationRecordsHaveTheCatalogueFields()
    {
        const QJsonArray stations = list(QStringLiteral("/api/radio/stations/search?limit=300&offset=0"));
        QCOMPARE(stations.size(), 300);
        // Each counter adds up true-or-false results over the 300 stations. The ranges after the
        // loop then show that the sample mixes stations with and without each property.
        int withoutFavicon = 0, https = 0, withoutResolved = 0;
        for (const auto &value : stations) {
            const QJsonObject s = value.toObject();
            // isString() is false for a missing key as well as for a number or null, so every one
            // of these keys must be sent, even when its text is empty.
            for (const char *key : {"stationuuid", "name", "url", "url_resolved", "favicon", "homepage", "country",
                                    "countrycode", "city", "region", "iso_3166_2", "tags", "codec", "description"})
                QVERIFY2(s.value(QLatin1String(key)).isString(), key);
            QVERIFY(s.value(QStringLiteral("bitrate")).isDouble());
            QVERIFY(!s.contains(QStringLiteral("version")));
            // QUuid::fromString gives the null UUID for text it can't parse, so this rejects
            // malformed ids.
            QCOMPARE(QUuid::fromString(s.value(QStringLiteral("stationuuid")).toString()).isNull(), false);
            const QString iso = s.value(QStringLiteral("iso_3166_2")).toString();
            // A region code may be empty, but if present it must belong to the station's own
            // country: DE-BY goes with the country code DE.
            if (!iso.isEmpty())
                QVERIFY(iso.startsWith(s.value(QStringLiteral("countrycode")).toString() + QLatin1Char('-')));
            withoutFavicon += s.value(QStringLiteral("favicon")).toString().isEmpty();
            https += s.value(QStringLiteral("url")).toString().startsWith(QLatin1String("https://"));
            // Every station plays from this server: the URL it plays is a plain http stream on loopback.
            const QString resolved = s.value(QStringLiteral("url_resolved")).toString();
            withoutResolved += resolved.isEmpty();
            // An empty url_resolved means that url itself is played. A station whose url is https
            // therefore needs a resolved address, or the scheme check below fails.
            const QUrl play(resolved.isEmpty() ? s.value(QStringLiteral("url")).toString() : resolved);
            QCOMPARE(play.scheme(), QStringLiteral("http"));
            QVERIFY(QHostAddress(play.host()).isLoopback());
            QCOMPARE(play.port(), m_server.baseUrl().port());
            QVERIFY(play.path().startsWith(QLatin1String("/stream/")));
        }
        // Both ends matter: none at all would mean the case is absent from the catalogue, and too
        // many would mean it is no longer the exception.
        QVERIFY(withoutFavicon > 0 && withoutFavicon < 150);
        QVERIFY(https > 0 && https < 300);
        QVERIFY(withoutResolved > 0 && withoutResolved < 100);
    }

    void countriesCoverTheWorld()
    {
        const QJsonArray countries = list(QStringLiteral("/api/radio/countries"));
        QVERIFY(countries.size() >= 190);
        qint64 total = 0;
        // These flags record whether the list holds at least one country without stations and at
        // least one entry without a code; both must occur.
        bool zeroCount = false, noCode = false;
        for (const auto &value : countries) {
            const QJsonObject c = value.toObject();
            const QString code = c.value(QStringLiteral("countrycode")).toString();
            // An entry either has no code or has exactly two characters in upper case.
            QVERIFY(code.isEmpty() || (code.size() == 2 && code == code.toUpper()));
            noCode |= code.isEmpty();
            zeroCount |= c.value(QStringLiteral("stationcount")).toInteger() == 0;
            total += c.value(QStringLiteral("stationcount")).toInteger();
        }
        QVERIFY(zeroCount);
        QVERIFY(noCode);
        // The sum of the station counts over all countries has to fall within a band, not on an
        // exact number. The total is printed when it falls outside.
        QVERIFY2(total >= 28000 && total <= 32000, qPrintable(QString::number(total)));
    }

    void tagsAreManyWithCounts()
    {
        const QJsonArray tags = list(QStringLiteral("/api/radio/tags"));
        QVERIFY(tags.size() >= 1000);
        // Only the two ends of the list are checked: the first tag must be on more than 1000
        // stations, and the last must still be on at least one, so a tag without stations may not
        // close the list.
        const QJsonObject first = tags.first().toObject();
        QVERIFY(first.value(QStringLiteral("stationcount")).toInteger() > 1000);
        QVERIFY(tags.last().toObject().value(QStringLiteral("stationcount")).toInteger() >= 1);
    }

    // Three ways to name the same country. Each must lead to the stations whose code is DE.
    void byCountryPagesAreDisjointAndFiltered_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("code") << "DE";
        QTest::newRow("lower-case code") << "de";
        QTest::newRow("name") << "Germany";
    }

    void byCountryPagesAreDisjointAndFiltered()
    {
        QFETCH(QString, key);
        const QString path = QStringLiteral("/api/radio/stations/bycountry/") + encoded(key);
        // Two neighbouring pages, rows 0 to 99 and 100 to 199. Both must be full, so the country
        // needs at least 200 stations.
        const QJsonArray first = list(path + QStringLiteral("?limit=100&offset=0"));
        const QJsonArray second = list(path + QStringLiteral("?limit=100&offset=100"));
        QCOMPARE(first.size(), 100);
        QCOMPARE(second.size(), 100);
        const QStringList a = uuids(first), b = uuids(second);
        for (const QString &id : b)
            QVERIFY(!a.contains(id));
        for (const auto &value : first)
            QCOMPARE(value.toObject().value(QStringLiteral("countrycode")).toString(), QStringLiteral("DE"));
        // This page straddles the border between the two: offset 95 with limit 10 covers rows 95
        // to 104. Its first five must be the last five of the first page and its other five the
        // first five of the second, which holds only if the order stays the same between requests.
        const QJsonArray overlapping = list(path + QStringLiteral("?limit=10&offset=95"));
        QCOMPARE(uuids(overlapping).mid(0, 5), a.mid(95, 5));
        QCOMPARE(uuids(overlapping).mid(5, 5), b.mid(0, 5));
    }

    // Entries without a country code can't be asked for by code, so the name takes its place in
    // the path. The empty QString matches an empty code.
    void countryWithoutCodeIsFoundByName()
    {
        const QJsonArray stations =
            list(QStringLiteral("/api/radio/stations/bycountry/International?limit=100&offset=0"));
        QVERIFY(!stations.isEmpty());
        for (const auto &value : stations)
            QCOMPARE(value.toObject().value(QStringLiteral("countrycode")).toString(), QString());
    }

    void byTagMatchesWholeTagsIgnoringCase_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::newRow("simple") << "jazz";
        QTest::newRow("upper case") << "JAZZ";
        QTest::newRow("with a blank") << "hip hop";
    }

    // The lookup is in a list of separate tags, so a station tagged only "acid jazz" would not
    // satisfy a search for "jazz". The wanted tag is put in lower case because tagsOf() returns
    // lower case.
    void byTagMatchesWholeTagsIgnoringCase()
    {
        QFETCH(QString, tag);
        const QJsonArray stations =
            list(QStringLiteral("/api/radio/stations/bytag/") + encoded(tag) + QStringLiteral("?limit=100&offset=0"));
        QVERIFY(!stations.isEmpty());
        for (const auto &value : stations)
            QVERIFY(tagsOf(value.toObject()).contains(tag.toLower()));
    }

    void placeTreeCountsAddUp()
    {
        const ServerReply countryReply = m_server.request("GET", QStringLiteral("/api/radio/places/DE"));
        QCOMPARE(countryReply.status, 200);
        const QJsonObject country = countryReply.object();
        QCOMPARE(country.value(QStringLiteral("name")).toString(), QStringLiteral("Germany"));
        const QJsonArray regions = country.value(QStringLiteral("children")).toArray();
        QCOMPARE(regions.size(), 16);
        // The sum starts with the stations that the country counts under "other" instead of under
        // one of its regions. Adding the 16 regions must then give the country's own count
        // exactly, with no station lost or counted twice.
        qint64 sum = country.value(QStringLiteral("other")).toInteger();
        QVERIFY(sum > 0);
        for (const auto &value : regions) {
            const QJsonObject region = value.toObject();
            QVERIFY(region.value(QStringLiteral("code")).toString().startsWith(QLatin1String("DE-")));
            QCOMPARE(region.value(QStringLiteral("type")).toString(), QStringLiteral("Land"));
            sum += region.value(QStringLiteral("stationcount")).toInteger();
        }
        QCOMPARE(sum, country.value(QStringLiteral("stationcount")).toInteger());

        // The path is in lower case on purpose; the reply must still carry the code as DE-BY.
        const QJsonObject bavaria = m_server.request("GET", QStringLiteral("/api/radio/places/de/de-by")).object();
        QCOMPARE(bavaria.value(QStringLiteral("name")).toString(), QStringLiteral("Bayern"));
        QCOMPARE(bavaria.value(QStringLiteral("code")).toString(), QStringLiteral("DE-BY"));
        const QJsonArray cities = bavaria.value(QStringLiteral("children")).toArray();
        QVERIFY(cities.size() >= 2);
        qint64 citySum = bavaria.value(QStringLiteral("other")).toInteger();
        for (const auto &value : cities) {
            const QJsonObject city = value.toObject();
            QVERIFY(!city.contains(QStringLiteral("code")));
            // A city has no code, so its lower-case key identifies it in queries, while "name"
            // keeps the spelling that the station records use.
            const QString key = city.value(QStringLiteral("city")).toString();
            QCOMPARE(key, key.toLower());
            const qint64 count = city.value(QStringLiteral("stationcount")).toInteger();
            citySum += count;
            // The city's station list holds exactly the counted stations.
            const QJsonArray stations = list(QStringLiteral("/api/radio/stations/byplace?cc=DE&region=DE-BY&city=") +
                                             encoded(key) + QStringLiteral("&limit=1000&offset=0"));
            // The page limit of 1000 has to be no smaller than the largest city's count, or a
            // correct list would be cut short and fail here.
            QCOMPARE(stations.size(), count);
            for (const auto &station : stations)
                QCOMPARE(station.toObject().value(QStringLiteral("city")).toString(),
                         city.value(QStringLiteral("name")).toString());
        }
        QCOMPARE(citySum, bavaria.value(QStringLiteral("stationcount")).toInteger());
    }

    // In a query, "-" asks for the stations that have no region or no city. In the expected
    // columns, "*" means the field is not checked, while an empty string means it must be empty.
    void byPlaceBuckets_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("city");
        QTest::newRow("whole country") << "cc=DE"
                                       << "*"
                                       << "*";
        QTest::newRow("no region") << "cc=DE&region=-"
                                   << ""
                                   << "*";
        QTest::newRow("region") << "cc=DE&region=DE-NW"
                                << "DE-NW"
                                << "*";
        QTest::newRow("region without city") << "cc=DE&region=DE-NW&city=-"
                                             << "DE-NW"
                                             << "";
        // The query holds München as percent-encoded UTF-8 with a capital letter. The expected
        // city is in lower case because the test lowers the station's city before comparing.
        QTest::newRow("city with capital letters") << "cc=de&region=de-by&city=M%C3%BCnchen"
                                                   << "DE-BY"
                                                   << "münchen";
    }

    // The query column is already encoded, so it is joined to the path as it stands; passing it
    // through encoded() would also escape its "&" and "=".
    void byPlaceBuckets()
    {
        QFETCH(QString, query);
        QFETCH(QString, region);
        QFETCH(QString, city);
        const QJsonArray stations =
            list(QStringLiteral("/api/radio/stations/byplace?") + query + QStringLiteral("&limit=100&offset=0"));
        QVERIFY(!stations.isEmpty());
        for (const auto &value : stations) {
            const QJsonObject s = value.toObject();
            QCOMPARE(s.value(QStringLiteral("countrycode")).toString(), QStringLiteral("DE"));
            if (region != QLatin1String("*"))
                QCOMPARE(s.value(QStringLiteral("iso_3166_2")).toString(), region);
            if (city != QLatin1String("*"))
                QCOMPARE(s.value(QStringLiteral("city")).toString().toLower(), city);
        }
    }

    void searchMatchesNamesAndTagsIgnoringCase()
    {
        const QJsonArray byName = list(QStringLiteral("/api/radio/stations/search?limit=50&offset=0&q=ZENITH"));
        QVERIFY(!byName.isEmpty());
        for (const auto &value : byName) {
            const QJsonObject s = value.toObject();
            // The search covers both fields, so a match in either the name or the tags is enough.
            QVERIFY(s.value(QStringLiteral("name")).toString().contains(QLatin1String("zenith"), Qt::CaseInsensitive) ||
                    s.value(QStringLiteral("tags")).toString().contains(QLatin1String("zenith"), Qt::CaseInsensitive));
        }
        const QJsonArray byTag = list(QStringLiteral("/api/radio/stations/search?limit=50&offset=0&q=bossa"));
        QVERIFY(!byTag.isEmpty());
        // The encoded letter is a capital Ü, so ignoring case has to work beyond ASCII for this to
        // find anything.
        const QJsonArray accented = list(QStringLiteral("/api/radio/stations/search?limit=50&offset=0&q=M%C3%9CNCHEN"));
        QVERIFY(!accented.isEmpty());
        // "%25%25" decodes to two percent signs, so the server searches for "%%no-such-station"
        // and must find nothing.
        QVERIFY(list(QStringLiteral("/api/radio/stations/search?limit=50&offset=0&q=%25%25no-such-station")).isEmpty());
        // Without a search text the same address lists stations unfiltered, and the page must be
        // full.
        QCOMPARE(list(QStringLiteral("/api/radio/stations/search?limit=50&offset=0")).size(), 50);
    }

    void similarStationsShareTags()
    {
        // The seed is the station with the most votes, taken from the running catalogue so that no
        // id has to be fixed here.
        const QJsonObject seed = list(QStringLiteral("/api/radio/stations/topvote/50")).first().toObject();
        const QString id = seed.value(QStringLiteral("stationuuid")).toString();
        const QJsonArray similar =
            list(QStringLiteral("/api/radio/stations/") + id + QStringLiteral("/similar?limit=20&offset=0"));
        QCOMPARE(similar.size(), 20);
        const QStringList seedTags = tagsOf(seed);
        for (const auto &value : similar) {
            const QJsonObject s = value.toObject();
            QVERIFY(s.value(QStringLiteral("stationuuid")).toString() != id);
            // One tag in common is enough; the seed itself must not appear among its own similar
            // stations.
            bool shares = false;
            for (const QString &tag : tagsOf(s))
                shares |= seedTags.contains(tag);
            QVERIFY(shares);
        }
        // The id has the form of a valid UUID, so the 404 must come from its not being in the
        // catalogue and not from its format.
        const ServerReply unknown =
            m_server.request("GET", QStringLiteral("/api/radio/stations/00000000-0000-4000-8000-000000000000/similar"));
        QCOMPARE(unknown.status, 404);
    }

    void oneStationAndClicks()
    {
        const QJsonObject listed =
            list(QStringLiteral("/api/radio/stations/bytag/jazz?limit=1&offset=0")).first().toObject();
        const QString id = listed.value(QStringLiteral("stationuuid")).toString();
        const ServerReply one =
            m_server.request("GET", QStringLiteral("/api/radio/stations/") + id + QStringLiteral("?resolve=false"));
        QCOMPARE(one.status, 200);
        const QJsonObject station = one.object();
        QCOMPARE(station.value(QStringLiteral("name")), listed.value(QStringLiteral("name")));
        // The count is read before clicking and only the difference is compared, so the test
        // doesn't depend on what the catalogue starts with.
        const qint64 clicks = station.value(QStringLiteral("clickcount")).toInteger();

        const ServerReply click =
            m_server.request("POST", QStringLiteral("/api/radio/station/") + id + QStringLiteral("/click"));
        QCOMPARE(click.status, 200);
        QCOMPARE(click.object().value(QStringLiteral("ok")).toBool(), true);
        m_server.request("POST", QStringLiteral("/api/radio/station/") + id + QStringLiteral("/click"));
        const QJsonObject after = m_server.request("GET", QStringLiteral("/api/radio/stations/") + id).object();
        // Two clicks sent directly after each other must both count, and the new number must show
        // in the next read of the station.
        QCOMPARE(after.value(QStringLiteral("clickcount")).toInteger(), clicks + 2);

        const ServerReply unknown =
            m_server.request("GET", QStringLiteral("/api/radio/stations/no-such-id?resolve=false"));
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.object().value(QStringLiteral("error")).toString(), QStringLiteral("station not found"));
    }

    void iconsAndHomePagesAreServed()
    {
        // What each kind of icon holds is checked in tst_serverfavicons; here: records point at icons that answer.
        const QJsonArray stations = list(QStringLiteral("/api/radio/stations/topvote/20"));
        int icons = 0;
        for (const auto &value : stations) {
            const QJsonObject station = value.toObject();
            const QUrl home(station.value(QStringLiteral("homepage")).toString());
            // Only the path is used, since the request goes to the server under test whatever host
            // the address names.
            if (!home.isEmpty())
                QCOMPARE(m_server.request("GET", home.path()).status, 200);
            const QUrl favicon(station.value(QStringLiteral("favicon")).toString());
            // Stations without an icon are passed over, and so are those under /favicon/slow/,
            // which are not requested here at all.
            if (favicon.isEmpty() || favicon.path().startsWith(QLatin1String("/favicon/slow/")))
                continue;
            QVERIFY(QHostAddress(favicon.host()).isLoopback());
            QCOMPARE(favicon.port(), m_server.baseUrl().port());
            QVERIFY(favicon.path().startsWith(QLatin1String("/favicon/")));
            const int status = m_server.request("GET", favicon.path()).status;
            // The path missing.png is the one exception that may answer with something other than
            // 200.
            QVERIFY2(status == 200 || favicon.path() == QLatin1String("/favicon/missing.png"),
                     qPrintable(favicon.toString()));
            // Counts the icons that were really requested, so the test fails if the loop skipped
            // every station.
            ++icons;
        }
        QVERIFY(icons > 0);
    }

    // The first host is a loopback name and must come back in the URLs; the second is not, and
    // must be replaced by 127.0.0.1.
    void urlsFollowTheLoopbackHostOnly_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("expectedHost");
        QTest::newRow("localhost") << QByteArray("localhost") << "localhost";
        QTest::newRow("remote name") << QByteArray("radio.example.org") << "127.0.0.1";
    }

    void urlsFollowTheLoopbackHostOnly()
    {
        QFETCH(QByteArray, host);
        QFETCH(QString, expectedHost);
        // The Host header is set by hand, with the server's real port added as a client would send
        // it, for example "localhost:8080" for port 8080.
        const ServerReply reply =
            m_server.request("GET", QStringLiteral("/api/radio/stations/topvote/1"), {},
                             {{"Host", host + ':' + QByteArray::number(m_server.baseUrl().port())}});
        const QJsonObject station = reply.array().first().toObject();
        const QUrl url(station.value(QStringLiteral("url")).toString());
        QCOMPARE(url.host(), expectedHost);
        QCOMPARE(QUrl(station.value(QStringLiteral("homepage")).toString()).host(), expectedHost);
    }

    // Starts a second server beside the shared one and compares the first 30 French stations of
    // both. The lists must agree in ids and in order, so the catalogue may not depend on the run
    // that made it.
    void sameSeedSameCatalogue()
    {
        ServerLauncher other;
        QVERIFY2(other.start(), qPrintable(other.output()));
        const ServerReply mine =
            m_server.request("GET", QStringLiteral("/api/radio/stations/bycountry/FR?limit=30&offset=0"));
        const ServerReply theirs =
            other.request("GET", QStringLiteral("/api/radio/stations/bycountry/FR?limit=30&offset=0"));
        QCOMPARE(uuids(theirs.array()), uuids(mine.array()));
    }
};

// Supplies a main() with a QCoreApplication, so the tests run without a display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestServerCatalogue)
#include "tst_servercatalogue.moc"
