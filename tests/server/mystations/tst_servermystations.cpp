// End-to-end tests of "/api/my-stations" on mirelune-server: each user's own list, creation by PUT (with its
// retry and conflict), update by POST with a rising version, deletion, validation, and that another user's station
// is never visible or reachable.
#include "support/serverlauncher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

using namespace mirelune;

namespace {

// A complete station that the server accepts, so a test can change one field and know that this
// field caused the outcome. The country code is in lower case on purpose:
// createsUpdatesListsAndDeletes() expects it back as "NO". There is no "version" in it, since the
// server assigns that.
QJsonObject station(const QString &id, const QString &name)
{
    return QJsonObject{
        {QStringLiteral("stationuuid"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:8000/stream/mp3")},
        {QStringLiteral("url_resolved"), QString()},
        {QStringLiteral("favicon"), QStringLiteral("https://radio.example/icon.png")},
        {QStringLiteral("homepage"), QStringLiteral("https://radio.example/")},
        {QStringLiteral("country"), QStringLiteral("Norway")},
        {QStringLiteral("countrycode"), QStringLiteral("no")},
        {QStringLiteral("tags"), QStringLiteral("jazz, blues")},
        {QStringLiteral("codec"), QStringLiteral("MP3")},
        {QStringLiteral("bitrate"), 128},
        {QStringLiteral("description"), QStringLiteral("A station of my own")},
    };
}

// QJsonObject keeps its keys sorted, so equal stations give equal bytes, whatever order the fields
// were set in.
QByteArray body(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Alice and bob share one server, which is what makes the checks on separate lists meaningful.
// Several tests leave stations behind, so the shared lists grow during a run. A test must
// therefore take its ids from freshId() and look for its own entries or compare with a list read
// beforehand; it must not expect an empty list or a fixed length.
class TestServerMyStations : public QObject {
    Q_OBJECT

    ServerLauncher m_server;
    QByteArray m_alice;
    QByteArray m_bob;
    // Number of the last id given out. It is not reset between tests, which keeps the ids apart
    // for the whole run.
    int m_next = 0;

    // Just builds headers from the token it is given, so it also serves tokens of another server,
    // as in accountDeletionRemovesTheStations().
    ServerLauncher::Headers as(const QByteArray &token) const
    {
        return {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    }

    // Always talks to the shared server and returns any status unchecked. The payload defaults to
    // empty for GET and DELETE.
    ServerReply call(const QByteArray &method, const QString &path, const QByteArray &token,
                     const QByteArray &payload = {})
    {
        return m_server.request(method, path, payload, as(token));
    }

    // Counts up first and pads the number to 12 digits, so the first id ends in "-000000000001"
    // and has the shape of a UUID.
    QString freshId() { return QStringLiteral("6f1c9a52-0d3e-4b7a-9c11-%1").arg(++m_next, 12, 10, QLatin1Char('0')); }

    // Keeps the server's order and any duplicates, because listsInTheOrderOfCreation() compares
    // the order and repeatedCreationIsIdempotentButNeverOverwrites() counts how often an id
    // occurs.
    QStringList idsOf(const QByteArray &token)
    {
        QStringList ids;
        const ServerReply list = call("GET", QStringLiteral("/api/my-stations"), token);
        for (const QJsonValue &value : list.array())
            ids << value.toObject().value(QStringLiteral("stationuuid")).toString();
        return ids;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        const DevTokens alice = m_server.signIn(QStringLiteral("alice"));
        const DevTokens bob = m_server.signIn(QStringLiteral("bob"));
        QVERIFY2(alice.isValid(), qPrintable(alice.error));
        QVERIFY2(bob.isValid(), qPrintable(bob.error));
        m_alice = alice.accessToken.toUtf8();
        m_bob = bob.accessToken.toUtf8();
    }

    // Follows one station through its whole life. The steps build on each other: the updates need
    // the created station, the list is compared with the reply to the last update, and the final
    // requests need the station to be gone.
    void createsUpdatesListsAndDeletes()
    {
        const QString id = freshId();
        const QString path = QStringLiteral("/api/my-stations/") + id;
        // The spaces around the name are there to be trimmed: the reply must say "Fjord FM".
        const ServerReply created = call("PUT", path, m_alice, body(station(id, QStringLiteral("  Fjord FM  "))));
        QCOMPARE(created.status, 201);
        QJsonObject stored = created.object();
        QCOMPARE(stored.value(QStringLiteral("stationuuid")).toString(), id);
        QCOMPARE(stored.value(QStringLiteral("name")).toString(), QStringLiteral("Fjord FM"));
        QCOMPARE(stored.value(QStringLiteral("countrycode")).toString(), QStringLiteral("NO"));
        QCOMPARE(stored.value(QStringLiteral("bitrate")).toInt(), 128);
        // The version is text in the JSON and has to be converted before it is compared as a
        // number.
        QVERIFY(stored.value(QStringLiteral("version")).isString());
        const QString firstVersion = stored.value(QStringLiteral("version")).toString();

        // Every update gives a new, greater version, whatever the body says about it.
        QString previous = firstVersion;
        // The second round sends exactly the same body again, so an update that changes nothing
        // must raise the version too. It also catches a server that stores the "999" it was sent:
        // the first round would pass with 999 after 1, the second would fail with 999 after 999.
        for (const QString &name : {QStringLiteral("Fjord FM 2"), QStringLiteral("Fjord FM 2")}) {
            QJsonObject edited = station(id, name);
            edited[QStringLiteral("url_resolved")] = QStringLiteral("http://127.0.0.1:8000/stream/aac");
            edited[QStringLiteral("version")] = QStringLiteral("999");
            const ServerReply updated = call("POST", path, m_alice, body(edited));
            QCOMPARE(updated.status, 200);
            stored = updated.object();
            QCOMPARE(stored.value(QStringLiteral("name")).toString(), name);
            QCOMPARE(stored.value(QStringLiteral("url_resolved")).toString(),
                     QStringLiteral("http://127.0.0.1:8000/stream/aac"));
            const QString version = stored.value(QStringLiteral("version")).toString();
            // Compared as numbers, since as text "10" would come before "9".
            QVERIFY2(version.toLongLong() > previous.toLongLong(),
                     qPrintable(version + QStringLiteral(" after ") + previous));
            previous = version;
        }

        const ServerReply list = call("GET", QStringLiteral("/api/my-stations"), m_alice);
        QCOMPARE(list.status, 200);
        // Stays empty if the id is not in the list, and the comparison below then fails. That
        // comparison covers the whole object, so the list must show the same fields and the same
        // version as the reply to the last update.
        QJsonObject listed;
        for (const QJsonValue &value : list.array())
            if (value.toObject().value(QStringLiteral("stationuuid")).toString() == id)
                listed = value.toObject();
        QCOMPARE(listed, stored);

        // The first deletion answers 204 without a body, the second 404 because nothing is left.
        // The update after it gets 404 as well: POST does not bring a station back, creating one
        // takes a PUT.
        QCOMPARE(call("DELETE", path, m_alice).status, 204);
        QVERIFY(!idsOf(m_alice).contains(id));
        QCOMPARE(call("DELETE", path, m_alice).status, 404);
        QCOMPARE(call("POST", path, m_alice, body(station(id, QStringLiteral("Back")))).status, 404);
    }

    // Editing never moves a station: the list keeps the order of creation.
    void listsInTheOrderOfCreation()
    {
        // Earlier tests may have left stations, so the expected list is whatever was there plus
        // the new ones.
        const QStringList before = idsOf(m_alice);
        QStringList added;
        for (int i = 0; i < 3; ++i) {
            added << freshId();
            QCOMPARE(call("PUT", QStringLiteral("/api/my-stations/") + added.last(), m_alice,
                          body(station(added.last(), QStringLiteral("Ordered %1").arg(i))))
                         .status,
                     201);
        }
        // Edits the oldest of the three because that is where a wrong order shows: a list sorted
        // by the last change would move it from first to last.
        QCOMPARE(call("POST", QStringLiteral("/api/my-stations/") + added.first(), m_alice,
                      body(station(added.first(), QStringLiteral("Edited first"))))
                     .status,
                 200);
        // Compares the whole list, so new stations must come at the end and the older ones must
        // not move either.
        QCOMPARE(idsOf(m_alice), before + added);
    }

    // A retried creation answers the stored station; a different one under a taken id is refused.
    void repeatedCreationIsIdempotentButNeverOverwrites()
    {
        const QString id = freshId();
        const QString path = QStringLiteral("/api/my-stations/") + id;
        const QByteArray payload = body(station(id, QStringLiteral("Once")));
        QCOMPARE(call("PUT", path, m_alice, payload).status, 201);
        // Sends the same bytes as the creation. 200 in place of 201 tells the client that the
        // station was already there, and version "1" shows that the retry did not count as an
        // update.
        const ServerReply again = call("PUT", path, m_alice, payload);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.object().value(QStringLiteral("version")).toString(), QStringLiteral("1"));
        // Same id, other name: this is no retry, so it gets 409.
        const ServerReply other = call("PUT", path, m_alice, body(station(id, QStringLiteral("Someone else"))));
        QCOMPARE(other.status, 409);
        QVERIFY(!other.error().isEmpty());
        QCOMPARE(idsOf(m_alice).count(id), 1);
    }

    void anotherUsersStationIsInvisible()
    {
        const QString id = freshId();
        const QString path = QStringLiteral("/api/my-stations/") + id;
        QCOMPARE(call("PUT", path, m_alice, body(station(id, QStringLiteral("Alice's own")))).status, 201);

        QVERIFY(!idsOf(m_bob).contains(id));
        // Searches the raw body and not just the ids, so the name would be noticed in whatever
        // field it turned up.
        QCOMPARE(call("GET", QStringLiteral("/api/my-stations"), m_bob).body.contains("Alice's own"), false);
        const ServerReply update = call("POST", path, m_bob, body(station(id, QStringLiteral("Taken over"))));
        // 404 and not 403: the answer does not tell bob that the id exists for somebody else.
        QCOMPARE(update.status, 404);
        QCOMPARE(call("DELETE", path, m_bob).status, 404);
        // Bob may use the same id for a station of his own; Alice's stays as it was.
        QCOMPARE(call("PUT", path, m_bob, body(station(id, QStringLiteral("Bob's own")))).status, 201);
        // Both users now hold a station under this id, and bob deletes his. The checks on alice's
        // list below show that hers was neither replaced nor removed along with it.
        QCOMPARE(call("DELETE", path, m_bob).status, 204);

        const ServerReply list = call("GET", QStringLiteral("/api/my-stations"), m_alice);
        // Finding the name here also proves that the server writes it in this form, apostrophe
        // included, which gives the same search in bob's list its meaning.
        QVERIFY(list.body.contains("Alice's own"));
        QVERIFY(!list.body.contains("Taken over"));
        QVERIFY(!list.body.contains("Bob's own"));
        QVERIFY(idsOf(m_alice).contains(id));
    }

    // One row for each kind of request. No station "x1" has been created, so a server that looked
    // it up before checking the caller would answer an update or deletion with 404 and not with
    // 401.
    void needsASignedInCaller_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("list") << QByteArray("GET") << QStringLiteral("/api/my-stations");
        QTest::newRow("create") << QByteArray("PUT") << QStringLiteral("/api/my-stations/x1");
        QTest::newRow("update") << QByteArray("POST") << QStringLiteral("/api/my-stations/x1");
        QTest::newRow("delete") << QByteArray("DELETE") << QStringLiteral("/api/my-stations/x1");
    }

    void needsASignedInCaller()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // A valid station whose id fits the path, so that a 400 cannot get in before the 401. It
        // is sent along with GET and DELETE too, where it has no meaning.
        const QByteArray payload = body(station(QStringLiteral("x1"), QStringLiteral("Anon")));
        const ServerReply anonymous = m_server.request(method, path, payload, {{"Content-Type", "application/json"}});
        QCOMPARE(anonymous.status, 401);
        QVERIFY(!anonymous.error().isEmpty());
        // A token that was never issued must be treated like no token at all.
        const ServerReply unknown = call(method, path, "not-a-token", payload);
        QCOMPARE(unknown.status, 401);
    }

    // The program sends its token as the "session" query value when its client has none of its own.
    void acceptsTheSessionQueryValue()
    {
        // Sent without any headers, so the query value alone identifies alice. The token is
        // encoded because a "+" or "&" in it would otherwise change its meaning in a query.
        const ServerReply list =
            m_server.request("GET", QStringLiteral("/api/my-stations?session=") +
                                        QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(m_alice))));
        QCOMPARE(list.status, 200);
        // A list is an array even when it is empty, so this does not depend on which tests ran
        // before.
        QVERIFY(QJsonDocument::fromJson(list.body).isArray());
    }

    // Each row puts one bad value into an otherwise valid station and gives the exact message
    // expected for it, the same for creation and update.
    void rejectsInvalidStations_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("no name") << QStringLiteral("name") << QJsonValue() << QStringLiteral("\"name\" is required");
        // Names are trimmed, so three spaces leave nothing and count as no name.
        QTest::newRow("blank name") << QStringLiteral("name") << QJsonValue(QStringLiteral("   "))
                                    << QStringLiteral("\"name\" is required");
        QTest::newRow("name not text") << QStringLiteral("name") << QJsonValue(5)
                                       << QStringLiteral("\"name\" must be a string");
        // One past the limit: 401 ASCII letters are 401 bytes. The limit counts bytes, so a name
        // with other letters reaches it with fewer characters.
        QTest::newRow("long name") << QStringLiteral("name") << QJsonValue(QString(401, QLatin1Char('n')))
                                   << QStringLiteral("\"name\" is longer than 400 bytes");
        QTest::newRow("no url") << QStringLiteral("url") << QJsonValue(QString())
                                << QStringLiteral("\"url\" is required");
        QTest::newRow("ftp url") << QStringLiteral("url") << QJsonValue(QStringLiteral("ftp://radio.example/live"))
                                 << QStringLiteral("\"url\" must be an http or https address");
        // User information in the address gets the same message as a wrong scheme, although http
        // itself is fine.
        QTest::newRow("url with user") << QStringLiteral("url")
                                       << QJsonValue(QStringLiteral("http://me:pw@radio.example/live"))
                                       << QStringLiteral("\"url\" must be an http or https address");
        // The icon address follows the same rule as the stream address, so other schemes are
        // refused there too.
        QTest::newRow("javascript favicon")
            << QStringLiteral("favicon") << QJsonValue(QStringLiteral("javascript:alert(1)"))
            << QStringLiteral("\"favicon\" must be an http or https address");
        QTest::newRow("negative bitrate") << QStringLiteral("bitrate") << QJsonValue(-1)
                                          << QStringLiteral("\"bitrate\" must be a whole number from 0 to 100000");
        QTest::newRow("fractional bitrate") << QStringLiteral("bitrate") << QJsonValue(128.5)
                                            << QStringLiteral("\"bitrate\" must be a whole number from 0 to 100000");
        // Text is not converted, even if it holds a number within the range.
        QTest::newRow("bitrate as text") << QStringLiteral("bitrate") << QJsonValue(QStringLiteral("128"))
                                         << QStringLiteral("\"bitrate\" must be a whole number from 0 to 100000");
        QTest::newRow("long country code") << QStringLiteral("countrycode") << QJsonValue(QStringLiteral("NOR"))
                                           << QStringLiteral("\"countrycode\" is longer than 2 bytes");
        // The hyphen is what this value lacks; "NO-03" would fit the rule.
        QTest::newRow("subdivision") << QStringLiteral("iso_3166_2") << QJsonValue(QStringLiteral("NO03"))
                                     << QStringLiteral(
                                            "\"iso_3166_2\" must be a country code, a hyphen and one to three letters "
                                            "or digits");
        // The path carries an id from freshId(), so this one contradicts it.
        QTest::newRow("other id") << QStringLiteral("stationuuid") << QJsonValue(QStringLiteral("another-id"))
                                  << QStringLiteral("\"stationuuid\" must be the id in the path");
    }

    void rejectsInvalidStations()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, message);
        const QString id = freshId();
        QJsonObject invalid = station(id, QStringLiteral("Valid name"));
        if (value.isUndefined())
            invalid.remove(key);
        else
            invalid[key] = value;
        // PUT has to come first, while the id is still free. The valid creation in the second
        // round then expects 201, which also proves that the refused PUT stored nothing: otherwise
        // the id would be taken and the answer 200 or 409.
        for (const QByteArray &method : {QByteArray("PUT"), QByteArray("POST")}) {
            // An update is checked against an existing station, so make one first.
            if (method == "POST")
                QCOMPARE(call("PUT", QStringLiteral("/api/my-stations/") + id, m_alice,
                              body(station(id, QStringLiteral("Valid name"))))
                             .status,
                         201);
            const ServerReply reply = call(method, QStringLiteral("/api/my-stations/") + id, m_alice, body(invalid));
            QCOMPARE(reply.status, 400);
            QCOMPARE(reply.error(), message);
        }
        // The 204 shows that the refused update did not remove the station, and it clears the
        // shared list for the next row.
        QCOMPARE(call("DELETE", QStringLiteral("/api/my-stations/") + id, m_alice).status, 204);
    }

    void rejectsMalformedRequests()
    {
        const QString path = QStringLiteral("/api/my-stations/") + freshId();
        QCOMPARE(call("PUT", path, m_alice, "not json").status, 400);
        // Valid JSON, but an array where an object is needed.
        QCOMPARE(call("PUT", path, m_alice, "[]").status, 400);
        // "%20" is a space in the path, and the body repeats the same id. The two agree, so the
        // refusal is about the id itself and not about a mismatch between them.
        const ServerReply badId = call("PUT", QStringLiteral("/api/my-stations/bad%20id"), m_alice,
                                       body(station(QStringLiteral("bad id"), QStringLiteral("x"))));
        QCOMPARE(badId.status, 400);
        QVERIFY(!badId.error().isEmpty());
    }

    // Deleting the account takes the user's stations with it.
    void accountDeletionRemovesTheStations()
    {
        // Uses its own server because deleting bob's account on the shared one would affect the
        // tests that rely on m_bob.
        ServerLauncher own;
        QVERIFY2(own.start(), qPrintable(own.output()));
        const DevTokens bob = own.signIn(QStringLiteral("bob"));
        QVERIFY2(bob.isValid(), qPrintable(bob.error));
        const QByteArray token = bob.accessToken.toUtf8();
        const ServerLauncher::Headers headers = as(token);
        QCOMPARE(own.request("POST", QStringLiteral("/api/register-oidc"), "{}", headers).status, 200);
        QCOMPARE(own.request("PUT", QStringLiteral("/api/my-stations/keep-1"),
                             body(station(QStringLiteral("keep-1"), QStringLiteral("Bob's"))), headers)
                     .status,
                 201);
        QCOMPARE(own.request("DELETE", QStringLiteral("/api/account"), {}, headers).status, 200);

        // Signs in under the same name again, so the new account is the one that could inherit the
        // old stations if they were still stored.
        const DevTokens again = own.signIn(QStringLiteral("bob"));
        QVERIFY2(again.isValid(), qPrintable(again.error));
        const ServerReply list =
            own.request("GET", QStringLiteral("/api/my-stations"), {}, as(again.accessToken.toUtf8()));
        // Checked before the size, since a failed request might look like an empty list too.
        QCOMPARE(list.status, 200);
        QCOMPARE(list.array().size(), 0);
    }
};

// Gives this test a program of its own, without a GUI, so its servers and users are not shared
// with the discovery tests.
QTEST_GUILESS_MAIN(TestServerMyStations)
#include "tst_servermystations.moc"
