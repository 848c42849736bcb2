// The user's own stations: the client's exact requests against the scripted peer, and the notifier's loads,
// changes and failures.
#include "app/shellfixture.h"
#include "net/httpclientplain.h"
#include "providers/mystationsproviders.h"
#include "services/mystationsapi.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"

#include <QJsonDocument>
#include <QTest>

using namespace mirelune;
using namespace shelltest;

namespace {

RadioStation own(const QString &id, const QString &name)
{
    RadioStation s;
    s.stationuuid = id;
    s.name = name;
    s.url = QStringLiteral("http://radio.example/") + id;
    s.urlResolved = s.url;
    s.bitrate = 128;
    s.version = QStringLiteral("1");
    return s;
}

// Turns a failure into a value that can be compared. A normal return gives an empty string, so
// callers expecting a failure test for non-empty text and callers expecting success compare with
// QString(). Exceptions other than AppError pass through and end the test function.
QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const AppError &error) {
        return error.message();
    }
    return {};
}

} // namespace

class TestMyStations : public QObject {
    Q_OBJECT

    ScriptedHttpPeer m_peer;

    // Makes a new client with its own HTTP client on each call, all aimed at the one peer. An
    // empty optional means no token at all, which is a different case from an empty token text.
    MyStationsApi api(std::optional<QString> token) const
    {
        return MyStationsApi(m_peer.baseUrl(), std::make_shared<PlainHttpClient>(), std::move(token));
    }

private Q_SLOTS:
    // The peer lives as long as the test object, and Qt Test calls init before each data row as
    // well as each plain test, so request counts start from zero every time.
    void init() { m_peer.clearRequests(); }

    // Every call in its exact form: method, path, body (the station's keys in the backend's order) and where the
    // token goes.
    void requests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("body");
        // The slash and the space in the id are there to prove that it stays one path segment:
        // "a/b c" has to arrive as a%2Fb%20c. A bare slash would address a different path.
        const RadioStation s = own(QStringLiteral("a/b c"), QStringLiteral("Mine"));
        QTest::newRow("list") << QByteArray("GET") << u"/api/my-stations"_qs << stationsJson({s}) << QByteArray();
        // Create and update share path and body, so the method alone tells them apart: PUT creates
        // and POST updates. The reply echoes the station, which lets the returned object be
        // checked too.
        QTest::newRow("create") << QByteArray("PUT") << u"/api/my-stations/a%2Fb%20c"_qs << s.toJsonText()
                                << s.toJsonText();
        QTest::newRow("update") << QByteArray("POST") << u"/api/my-stations/a%2Fb%20c"_qs << s.toJsonText()
                                << s.toJsonText();
        QTest::newRow("delete") << QByteArray("DELETE") << u"/api/my-stations/a%2Fb%20c"_qs << QByteArray("{}")
                                << QByteArray();
        QTest::newRow("discover") << QByteArray("POST") << u"/api/radio/discover-stream"_qs
                                  << QByteArray("{\"streams\":[]}")
                                  << QByteArray("{\"url\":\"https://radio.example/\"}");
    }
    void requests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, body);
        // Has to match the station built in requests_data(), because the expected body and the
        // encoded path in each row come from that one.
        const RadioStation s = own(QStringLiteral("a/b c"), QStringLiteral("Mine"));
        for (const std::optional<QString> &token : {std::optional<QString>(u"t+k"_qs), std::optional<QString>()}) {
            // Needed although init() has run: each row makes two passes, with and without a token,
            // and the second would otherwise find two recorded requests where one is expected.
            m_peer.clearRequests();
            m_peer.route(method, path, ScriptedReply::json(200, reply));
            const MyStationsApi client = api(token);
            // The row's tag picks the call. The last branch takes every tag not named before it,
            // so a new row needs its own branch or it will run discoverStream().
            const QString test = QString::fromLatin1(QTest::currentDataTag());
            if (test == u"list")
                QCOMPARE(awaitTask(client.list()).at(0).name, u"Mine"_qs);
            else if (test == u"create")
                QCOMPARE(awaitTask(client.create(s)).version, std::optional<QString>(u"1"_qs));
            else if (test == u"update")
                QCOMPARE(awaitTask(client.update(s)).name, u"Mine"_qs);
            else if (test == u"delete")
                awaitTask(client.deleteStation(s.stationuuid));
            else
                QVERIFY(awaitTask(client.discoverStream(u"https://radio.example/"_qs)).contains(u"streams"_qs));
            QCOMPARE(m_peer.requests().size(), 1);
            const RecordedRequest &r = m_peer.requests().at(0);
            QCOMPARE(r.method, method);
            QCOMPARE(r.path, path);
            QCOMPARE(r.body, body);
            if (token) {
                // The token belongs in the header and not in the URL, hence no query at all. The
                // plus sign in "t+k" must arrive unescaped.
                QVERIFY(!r.hasQuery);
                QCOMPARE(r.header("authorization"), std::optional<QByteArray>("Bearer t+k"));
            } else {
                // Built without a token, the client has no session to send either.
                QVERIFY(!r.header("authorization"));
            }
        }
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        // For HTTP errors the message comes from the status; the "error" text in the reply body
        // does not show up in it.
        QTest::newRow("not found") << 404 << QByteArray("{\"error\":\"no such station\"}") << u"HTTP 404"_qs;
        QTest::newRow("server error") << 500 << QByteArray("oops") << u"HTTP 500"_qs;
        // An empty expected message means that any non-empty error will do. Here the status is
        // 200, so the failure has to come from the shape of the body: an object where an array is
        // required.
        QTest::newRow("not a list") << 200 << QByteArray("{\"stations\":[]}") << QString();
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        m_peer.route("GET", u"/api/my-stations"_qs, ScriptedReply::json(status, reply));
        // The client is a temporary that lives until the end of the full expression, so waiting in
        // the same expression keeps it alive while the task runs.
        const QString error = errorOf([&] { awaitTask(api(u"t"_qs).list()); });
        QVERIFY(!error.isEmpty());
        if (!message.isEmpty())
            QCOMPARE(error, message);
    }

    void discoveryMustBeAnObject()
    {
        // The reply is valid JSON with status 200; it is refused only because its top level is an
        // array.
        m_peer.route("POST", u"/api/radio/discover-stream"_qs, ScriptedReply::json(200, "[]"));
        QVERIFY(!errorOf([&] { awaitTask(api(u"t"_qs).discoverStream(u"http://x"_qs)); }).isEmpty());
    }

    // Without a token the list is empty and no request goes out; changes do nothing.
    void signedOutDoesNothing()
    {
        Fixture f;
        auto notifier = f.registry->owner(myStationsProvider);
        // The state holds an empty list before load() is ever called, so a reader sees a value and
        // not a loading state.
        QVERIFY(notifier->state().hasValue() && notifier->state().requireValue().isEmpty());
        awaitTask(notifier->load());
        awaitTask(notifier->add(own(u"1"_qs, u"One"_qs)));
        awaitTask(notifier->remove(u"1"_qs));
        QVERIFY(f.peer.requests().isEmpty());
        QVERIFY(notifier->state().requireValue().isEmpty());
    }

    void loadAddAndRemove()
    {
        Fixture f;
        // Without the sign-in the notifier would send nothing, as signedOutDoesNothing() shows,
        // and the request counts below would not hold.
        f.signIn();
        auto notifier = f.registry->owner(myStationsProvider);
        f.peer.route("GET", u"/api/my-stations"_qs, ScriptedReply::json(200, stationsJson({own(u"1"_qs, u"One"_qs)})));

        // Two loads at once make one request.
        QCoro::Task<> first = notifier->load();
        // Checked before anything is awaited: load() has already started when it returns its task,
        // so the second call meets a load in flight and joins it.
        QVERIFY(notifier->state().isLoading());
        QCoro::Task<> second = notifier->load();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(f.peer.requests().size(), 1);
        QCOMPARE(notifier->state().requireValue().at(0).name, u"One"_qs);

        // A change is sent, then the list reloads.
        f.peer.route("PUT", u"/api/my-stations/2"_qs, ScriptedReply::json(200, own(u"2"_qs, u"Two"_qs).toJsonText()));
        // Replaces the earlier answer for the same path before the change is made. With the old
        // one, the reload would bring back "One" alone and the size check would fail.
        f.peer.route("GET", u"/api/my-stations"_qs,
                     ScriptedReply::json(200, stationsJson({own(u"1"_qs, u"One"_qs), own(u"2"_qs, u"Two"_qs)})));
        awaitTask(notifier->add(own(u"2"_qs, u"Two"_qs)));
        QCOMPARE(f.peer.requests().at(1).method, QByteArray("PUT"));
        QCOMPARE(f.peer.requests().at(2).method, QByteArray("GET"));
        QCOMPARE(notifier->state().requireValue().size(), 2);

        // A failed change reaches the caller and leaves the list as it was, without a reload.
        f.peer.route("DELETE", u"/api/my-stations/1"_qs, ScriptedReply::json(500, "{}"));
        QCOMPARE(errorOf([&] { awaitTask(notifier->remove(u"1"_qs)); }), u"HTTP 500"_qs);
        // The requests add up over the whole test: GET, PUT, GET, DELETE. A reload after the
        // failed delete would be a fifth.
        QCOMPARE(f.peer.requests().size(), 4);
        QCOMPARE(notifier->state().requireValue().size(), 2);
    }

    // A failed reload after a successful change does not fail the change; the list shows the error.
    void reloadFailureAfterASave()
    {
        Fixture f;
        f.signIn();
        auto notifier = f.registry->owner(myStationsProvider);
        f.peer.route("POST", u"/api/my-stations/1"_qs, ScriptedReply::json(200, own(u"1"_qs, u"New"_qs).toJsonText()));
        f.peer.route("GET", u"/api/my-stations"_qs, ScriptedReply::json(503, "{}"));
        // An empty result means that update() finished without an error, although the GET that
        // follows its POST was answered with 503.
        QCOMPARE(errorOf([&] { awaitTask(notifier->update(own(u"1"_qs, u"New"_qs))); }), QString());
        QVERIFY(notifier->state().hasError());
        QCOMPARE(notifier->state().errorMessage(), u"HTTP 503"_qs);
    }
};

QTEST_MAIN(TestMyStations)
#include "tst_mystations.moc"
