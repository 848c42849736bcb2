// What plays for a live station, on a hand-moved clock and a recording HTTP client: the transport choice, the
// fresh token, the mirror and its fallbacks, and a resolve that a later one overtook.
#include "core/apperror.h"
#include "playback/livecontext.h"
#include "playback/livesourceresolver.h"
#include "playback/skiplists.h"
#include "recordinghttpclient.h"
#include "services/proxyapi.h"
#include "support/awaittask.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using namespace mirelune;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// The name is part of the contract here: the warning about a failed mirror is matched with "Test
// FM" in it.
RadioStation station(const QString &url)
{
    RadioStation s;
    s.stationuuid = u"s1"_s;
    s.name = u"Test FM"_s;
    s.url = url;
    return s;
}

// The answer of a successful mirror start. resolve() is expected to return playlistUrl, and
// hlsKey() to hold the stationKey. There is no now-playing address, so the mirror gives the
// transport nothing to poll.
const QByteArray kMirror = R"({"stationKey":"k1","playlistUrl":"http://127.0.0.1:9/api/radio/hls/k1/index.m3u8",)"
                           R"("nowPlayingUrl":null})";

// Two fields, because an overtaken resolve finishes without an address: done tells that it ended,
// and an empty url that it has nothing to play.
struct Result {
    bool done = false;
    std::optional<QString> url;
};

// Lets a test start a resolve and go on while it is held up. A QCoro task runs at once up to its
// first real wait, so when collect() returns, the resolve has got as far as it can. The result is
// shared by value, so it lives on in the coroutine even if the test function has ended.
QCoro::Task<> collect(QCoro::Task<std::optional<QString>> task, std::shared_ptr<Result> result)
{
    result->url = co_await std::move(task);
    result->done = true;
}

} // namespace

// The test answers for the controller and the account.
class TestLiveSourceResolver : public QObject, public LiveContext, public LiveAccount {
    Q_OBJECT

    std::shared_ptr<ManualClock> m_clock;
    std::shared_ptr<RecordingHttpClient> m_http;
    SkipLists m_skips;
    std::unique_ptr<LiveSourceResolver> m_resolver;

    PlayerState m_player;
    // The tests change this directly to sign in or out, or to let a token expire; credentials()
    // hands out whatever it holds at that moment.
    StreamCredentials m_account;
    // What a renewal brings. Left empty, as init() sets it, it stands for a renewal that failed.
    std::optional<QString> m_renewed;
    // Mutable because renewAccessToken() is const.
    mutable int m_renewals = 0;
    // While set, renewals wait for it.
    std::shared_ptr<SharedOutcome<void>> m_renewalGate;

    const PlayerState &playerState() const override { return m_player; }
    void setStreamTitle(const QString &title) override { m_player.streamTitle = title; }
    // Recovering and reopening do nothing here, as these tests look only at what a resolve
    // chooses.
    void recoverLive(const QString &) override {}
    QCoro::Task<> reopenLive(QString) override { co_return; }
    StreamCredentials credentials() const override { return m_account; }
    // The call is counted before it waits, so a test can see that a renewal has begun while the
    // gate still holds it. The answer is read after the wait.
    QCoro::Task<std::optional<QString>> renewAccessToken() const override
    {
        ++m_renewals;
        // The local copy keeps the gate alive while this coroutine is suspended, even though the
        // test empties m_renewalGate before it opens the gate.
        if (std::shared_ptr<SharedOutcome<void>> gate = m_renewalGate) {
            QCoro::Task<> waiting = gate->wait(gate);
            co_await std::move(waiting);
        }
        co_return m_renewed;
    }
    // Built anew at each call with the token held at that moment, and sent through m_http, where
    // the tests read the requests back.
    std::shared_ptr<ProxyApi> proxyApi() const override
    {
        return std::make_shared<ProxyApi>(u"http://127.0.0.1:9"_s, m_http, m_account.accessToken);
    }

    // The expiry is counted from the hand-moved clock, so a token made for 59 s has exactly 59 s
    // left when the resolver looks at it. The default of an hour is long enough that no renewal is
    // due.
    void signIn(std::chrono::seconds validFor = 3600s)
    {
        m_account = {u"tok"_s, m_clock->now().addSecs(validFor.count()), true};
    }
    // The status applies to the start of a mirror alone; any other path gets an empty 200. With a
    // status other than 200 the body carries an error text, which the warning about the fallback
    // must repeat. The status is captured by value because the handler runs long after this
    // function has returned.
    void mirrorAnswers(int status)
    {
        m_http->answer = [status](const HttpRequest &request) {
            if (request.url.path() != u"/api/radio/hls/start"_s)
                return RecordingHttpClient::reply(200, "{}");
            return status == 200 ? RecordingHttpClient::reply(200, kMirror)
                                 : RecordingHttpClient::reply(status, R"({"error":"the station answered HTTP 503"})");
        };
    }
    // Method and path, such as "POST /api/radio/hls/start"; the query is left out.
    QStringList sentPaths() const
    {
        QStringList out;
        for (const HttpRequest &r : m_http->sent)
            out.append(QString::fromLatin1(r.method) + u' ' + r.url.path());
        return out;
    }

private Q_SLOTS:
    // Runs before each test and each data row. Qt Test uses one object for them all, so whatever a
    // test may have changed is set back here. The clock and the client come first because the
    // resolver is built from them.
    void init()
    {
        m_clock = std::make_shared<ManualClock>();
        m_http = std::make_shared<RecordingHttpClient>();
        m_player = PlayerState();
        m_account = StreamCredentials();
        m_renewed.reset();
        m_renewals = 0;
        m_renewalGate.reset();
        m_skips.clear();
        m_resolver = std::make_unique<LiveSourceResolver>(m_clock, m_http, *this, *this, m_skips);
        mirrorAnswers(200);
    }
    // The resolver works with this object as its context and account, so it goes while both are
    // still whole.
    void cleanup() { m_resolver.reset(); }

    // The mirror needs both an account and an address that is http or https; if either is missing,
    // the station is played directly.
    void transportFor_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("url");
        QTest::addColumn<LiveTransportKind>("expected");
        QTest::newRow("signed out") << false << u"http://st.example/live"_s << LiveTransportKind::direct;
        QTest::newRow("signed in, http") << true << u"http://st.example/live"_s << LiveTransportKind::hls;
        QTest::newRow("signed in, https") << true << u"https://st.example/live"_s << LiveTransportKind::hls;
        // The service could not reach a file on this device.
        QTest::newRow("signed in, a file") << true << u"file:///music/live.mp3"_s << LiveTransportKind::direct;
    }
    void transportFor()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, url);
        QFETCH(LiveTransportKind, expected);
        // No token is set, only the flag: the choice of transport does not depend on having a
        // token. What happens when there is none shows later, in
        // withoutATokenNoMirrorIsAskedFor().
        m_account.signedIn = signedIn;
        QCOMPARE(m_resolver->transportFor(url), expected);
    }

    // A token is used as it is while at least 60 s remain, and renewed from 59 s down. An expiry
    // that is not known counts as too old, because the token might run out while the stream is
    // being opened.
    void freshStreamToken_data()
    {
        QTest::addColumn<int>("validForSec");
        QTest::addColumn<bool>("renews");
        QTest::newRow("good for 61 s") << 61 << false;
        QTest::newRow("good for exactly a minute") << 60 << false;
        QTest::newRow("good for 59 s") << 59 << true;
        QTest::newRow("expired") << -10 << true;
        QTest::newRow("expiry unknown") << 0 << true;
    }
    void freshStreamToken()
    {
        QFETCH(int, validForSec);
        QFETCH(bool, renews);
        signIn(std::chrono::seconds(validForSec));
        // In the table 0 stands for an unknown expiry, so the one signIn() has just set is taken
        // away again.
        if (validForSec == 0)
            m_account.tokenExpiry.reset();
        m_renewed = u"renewed"_s;
        const std::optional<QString> token = awaitTask(m_resolver->freshStreamToken());
        QCOMPARE(token, std::optional<QString>(renews ? u"renewed"_s : u"tok"_s));
        // The count shows that a token still good is returned without asking for another.
        QCOMPARE(m_renewals, renews ? 1 : 0);
    }

    // The resolved address wins over the one the station was listed with. Without an account
    // neither the service nor a renewal may be asked, so the empty list of requests matters as
    // much as the address.
    void signedOutPlaysTheStationWithoutAnyCall()
    {
        RadioStation s = station(u"http://st.example/live"_s);
        s.urlResolved = u"http://st.example/resolved"_s;
        QCOMPARE(awaitTask(m_resolver->resolve(s)), std::optional<QString>(u"http://st.example/resolved"_s));
        QVERIFY(m_http->sent.isEmpty());
        QCOMPARE(m_renewals, 0);
    }

    void signedInPlaysTheMirror()
    {
        signIn();
        const std::optional<QString> url = awaitTask(m_resolver->resolve(station(u"http://st.example/live"_s)));
        QCOMPARE(url, std::optional<QString>(u"http://127.0.0.1:9/api/radio/hls/k1/index.m3u8"_s));
        // The whole list is compared, so a second request of any kind would fail here.
        QCOMPARE(sentPaths(), QStringList{u"POST /api/radio/hls/start"_s});
        // The service is sent the station's own address, while the player gets the playlist of the
        // mirror.
        QCOMPARE(QJsonDocument::fromJson(m_http->sent.at(0).body).object().value(u"url"_s).toString(),
                 u"http://st.example/live"_s);
        QCOMPARE(m_resolver->transport().hlsKey(), std::optional<QString>(u"k1"_s));
        // The next station starts from nothing: the mirror session of this one is forgotten.
        m_account.signedIn = false;
        // Signed out, this resolve plays the station directly and cannot bring a key of its own.
        // An empty key afterwards therefore shows that the old session was dropped.
        awaitTask(m_resolver->resolve(station(u"http://st.example/other"_s)));
        QVERIFY(!m_resolver->transport().hlsKey());
    }

    // Only a plain http station goes through the relay when its mirror fails. An https one is
    // played from its own address, with no relay session.
    void aFailedMirrorFallsBack_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("relayed");
        QTest::newRow("plain http: the relay") << u"http://st.example/live"_s << true;
        QTest::newRow("https: the station itself") << u"https://st.example/live"_s << false;
    }
    void aFailedMirrorFallsBack()
    {
        QFETCH(QString, url);
        QFETCH(bool, relayed);
        signIn();
        mirrorAnswers(503);
        // Has to be registered before the resolve. The pattern asks for the status as well as the
        // error text from the answer's body, so a warning that lost the reason would fail the
        // test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^HLS start failed for Test FM, falling back: "
                                                              u"HTTP 503: .*the station answered HTTP 503"_s));
        const std::optional<QString> played = awaitTask(m_resolver->resolve(station(url)));
        QVERIFY(played);
        QVERIFY(!m_resolver->transport().hlsKey());
        if (!relayed) {
            QCOMPARE(*played, url);
            QVERIFY(!m_resolver->transport().relaySessionId());
            return;
        }
        // The station's address sits percent-encoded in the relay's query, hence the full decoding
        // before it is compared. The token goes along as the session, since the player opens this
        // address itself.
        const QUrl relay(*played);
        QCOMPARE(relay.path(), u"/api/radio/relay"_s);
        const QUrlQuery query(relay);
        QCOMPARE(query.queryItemValue(u"url"_s, QUrl::FullyDecoded), url);
        QCOMPARE(query.queryItemValue(u"session"_s), u"tok"_s);
        // The id in the address must be the one the transport remembers. If it remembers none, the
        // "?" makes the comparison fail instead of reading an empty optional.
        QCOMPARE(query.queryItemValue(u"sid"_s), m_resolver->transport().relaySessionId().value_or(u"?"_s));
    }

    // The account is signed in, so the mirror would be chosen, but init() left m_renewed empty and
    // the one renewal brings nothing. The station is then played directly: although it is plain
    // http, the relay is out too, because its address has to carry a token.
    void withoutATokenNoMirrorIsAskedFor()
    {
        // Signed in a moment ago, but the token expired and cannot be renewed.
        m_account = {std::nullopt, std::nullopt, true};
        const std::optional<QString> played = awaitTask(m_resolver->resolve(station(u"http://st.example/live"_s)));
        QCOMPARE(played, std::optional<QString>(u"http://st.example/live"_s));
        QCOMPARE(m_renewals, 1);
        QVERIFY(m_http->sent.isEmpty());
        QVERIFY(!m_resolver->transport().relaySessionId());
    }

    void aResolveOvertakenWhileTheTokenRenewsStartsNothing_data()
    {
        QTest::addColumn<bool>("resolverGone");
        QTest::newRow("by forget()") << false;
        QTest::newRow("by the resolver going away") << true;
    }
    void aResolveOvertakenWhileTheTokenRenewsStartsNothing()
    {
        QFETCH(bool, resolverGone);
        // Thirty seconds are less than the minute a token must have left, so the resolve has to
        // renew first and stops at the gate.
        signIn(30s);
        m_renewed = u"renewed"_s;
        m_renewalGate = std::make_shared<SharedOutcome<void>>();
        auto first = std::make_shared<Result>();
        collect(m_resolver->resolve(station(u"http://st.example/live"_s)), first);
        // Proves that the resolve is already waiting in the renewal; otherwise overtaking it would
        // test nothing.
        QCOMPARE(m_renewals, 1);
        if (resolverGone)
            m_resolver.reset();
        else
            m_resolver->forget();
        // The member is emptied before the gate opens, so a renewal asked for from here on would
        // not wait. The pointer returned by exchange keeps the gate alive while setDone() runs.
        std::exchange(m_renewalGate, nullptr)->setDone();
        QTRY_VERIFY(first->done);
        // The renewal succeeded, and the resolve still ends without an address and without
        // starting a mirror. That must hold with the resolver already destroyed, when the waiting
        // coroutine can no longer use any of its members.
        QVERIFY(!first->url);
        QVERIFY(m_http->sent.isEmpty());
    }

    // Here the resolve is overtaken one step later, with the mirror request already sent. The
    // answers are told apart by the station address in the request body, so it does not matter in
    // which order they arrive.
    void aResolveOvertakenWhileTheMirrorStartsKeepsNoSession()
    {
        signIn();
        // The first station's mirror starts, the second one's fails.
        m_http->answer = [](const HttpRequest &request) {
            return request.body.contains("one") ? RecordingHttpClient::reply(200, kMirror)
                                                : RecordingHttpClient::reply(503, R"({"error":"down"})");
        };
        // Holds back the answers of the client. A request is recorded before it waits here, which
        // the count of one a few lines below relies on.
        m_http->gate = std::make_shared<SharedOutcome<void>>();
        auto first = std::make_shared<Result>();
        collect(m_resolver->resolve(station(u"http://st.example/one"_s)), first);
        QCOMPARE(m_http->sent.size(), 1);
        // A second station while the first mirror is still starting; it falls back to its own stream.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^HLS start failed for Test FM"_s));
        auto second = std::make_shared<Result>();
        // An https station, so its fallback is its own address and no relay with a keepalive of
        // its own comes into play.
        collect(m_resolver->resolve(station(u"https://st.example/two"_s)), second);
        // Both requests are answered from here on, and the first resolve learns that it is no
        // longer wanted.
        m_http->open();
        QTRY_VERIFY(first->done && second->done);
        QVERIFY(!first->url);
        QCOMPARE(second->url, std::optional<QString>(u"https://st.example/two"_s));
        // The first mirror answered after all, and still no keepalive runs for it.
        QVERIFY(!m_resolver->transport().hlsKey());
        // Two full keepalive periods. The count stays at the two start requests, so no timer was
        // left running for the first mirror.
        m_clock->advance(LiveTransport::kHlsKeepaliveInterval * 2);
        QCOMPARE(m_http->sent.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestLiveSourceResolver)
#include "tst_livesourceresolver.moc"
