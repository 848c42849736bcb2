// Episode positions on a hand-moved clock, through the podcast client over a recording HTTP client: where an
// episode resumes, what a save sends and when it sends nothing, and the save every 15 seconds.
#include "playback/episodepositions.h"
#include "recordinghttpclient.h"
#include "services/podcastapi.h"
#include "support/awaittask.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace mirelune;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Makes setState callable from the tests, so they can play the part of the player whose state the
// positions object reads.
class Player final : public StateOwner<PlayerState> {
public:
    Player() : StateOwner<PlayerState>(PlayerState{}) {}
    using StateOwner<PlayerState>::setState;
};

// A position or duration left as nullopt means not known, which differs from zero: a save treats
// the two differently.
PlayerState playing(const QString &episodeId, std::optional<std::chrono::milliseconds> position,
                    std::optional<std::chrono::milliseconds> duration = std::nullopt)
{
    PlayerState state;
    PodcastEpisode episode;
    episode.episodeId = episodeId;
    state.episode = episode;
    state.podcast = Podcast();
    state.status = PlayStatus::playing;
    state.position = position;
    state.duration = duration;
    return state;
}

// The account callback captures `this`, so a Rig must stay where it was built. The clock, player,
// client and flags come before `positions`, which is given or reads them.
struct Rig {
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(QDateTime(QDate(2024, 3, 1), QTime(12, 0), QTimeZone(3600)));
    std::shared_ptr<RecordingHttpClient> http = std::make_shared<RecordingHttpClient>();
    Player player;
    bool signedIn = true;
    bool accountFails = false;
    EpisodePositions positions{
        clock, player, [this]() -> std::optional<PositionsAccount> {
            // The callback has three outcomes: it throws, it reports that nobody is signed in, or
            // it hands out an account. The flags are read at each call, so a test can change them
            // halfway.
            if (accountFails)
                throw AppError(u"no client"_s);
            if (!signedIn)
                return std::nullopt;
            // The address is never contacted, because the recording client answers in place of the
            // network.
            return PositionsAccount{std::make_shared<PodcastApi>(u"http://127.0.0.1:9"_s, http, u"tok"_s), u"tok"_s};
        }};

    QList<QJsonObject> saves() const
    {
        QList<QJsonObject> bodies;
        // Only PUT requests count as saves. A body that isn't a JSON object would appear as an
        // empty object, so the count still matches the requests.
        for (const HttpRequest &r : http->sent)
            if (r.method == "PUT")
                bodies.append(QJsonDocument::fromJson(r.body).object());
        return bodies;
    }
};

} // namespace

class TestEpisodePositions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resumesWhereTheServiceSays_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<qint64>("seconds");
        // Fractions are cut off, not rounded: 125.9 resumes at 125 and 0.99 at 0. A finished
        // episode starts over whatever its stored position, and a number sent as a string counts
        // as none.
        QTest::newRow("whole seconds of the stored position")
            << 200 << QByteArray(R"({"position_seconds": 125.9, "completed": false})") << qint64(125);
        QTest::newRow("under a second") << 200 << QByteArray(R"({"position_seconds": 0.99})") << qint64(0);
        QTest::newRow("finished") << 200 << QByteArray(R"({"position_seconds": 3000, "completed": true})") << qint64(0);
        QTest::newRow("negative") << 200 << QByteArray(R"({"position_seconds": -12})") << qint64(0);
        QTest::newRow("not a number") << 200 << QByteArray(R"({"position_seconds": "12"})") << qint64(0);
        QTest::newRow("server error") << 500 << QByteArray(R"({"error": "boom"})") << qint64(0);
    }
    void resumesWhereTheServiceSays()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, stored);
        QFETCH(qint64, seconds);
        Rig rig;
        rig.http->answer = [status, stored](const HttpRequest &) { return RecordingHttpClient::reply(status, stored); };
        // Only the failing request is logged. An expected message that never appears fails the
        // test too, so it is announced for that row alone.
        if (status != 200)
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^No stored position, starting at 0: "_s));
        QCOMPARE(awaitTask(rig.positions.resumePosition(u"ep 1"_s)), seconds);
        QCOMPARE(rig.http->sent.size(), 1);
        // The space in the id must be escaped as %20, and FullyEncoded keeps it visible in the
        // comparison.
        QCOMPARE(rig.http->sent.at(0).url.path(QUrl::FullyEncoded), u"/api/podcasts/episodes/ep%201/position"_s);
    }

    void resumesAtTheStartWithoutAnAccount()
    {
        Rig rig;
        // Being signed out is an ordinary case and passes without a message, while the callback
        // that throws is logged; both start at 0 without a request.
        rig.signedIn = false;
        QCOMPARE(awaitTask(rig.positions.resumePosition(u"A"_s)), qint64(0));
        rig.accountFails = true;
        QTest::ignoreMessage(QtInfoMsg, "No stored position, starting at 0: no client");
        QCOMPARE(awaitTask(rig.positions.resumePosition(u"A"_s)), qint64(0));
        QVERIFY(rig.http->sent.isEmpty());
    }

    void aSaveSendsWholeSecondsAndTheTime()
    {
        Rig rig;
        // Moves the clock to 12:00:01.500, so a timestamp sent without its milliseconds wouldn't
        // match below.
        rig.clock->advance(1500ms);
        awaitTask(rig.positions.save(playing(u"A"_s, 12'900ms, 3'600'500ms), false));
        QCOMPARE(rig.saves().size(), 1);
        const QJsonObject body = rig.saves().at(0);
        QCOMPARE(body.value(u"position_seconds"_s).toInteger(), 12);
        QCOMPARE(body.value(u"duration_seconds"_s).toInteger(), 3600);
        // The default of true makes a missing field fail, as only an explicit false passes.
        QCOMPARE(body.value(u"completed"_s).toBool(true), false);
        // QDateTime compares moments in time, so the sent text may use another time zone than the
        // clock's UTC+1.
        QCOMPARE(QDateTime::fromString(body.value(u"client_updated_at"_s).toString(), Qt::ISODateWithMs),
                 rig.clock->now());
        QCOMPARE(rig.http->sent.at(0).url.path(), u"/api/podcasts/episodes/A/position"_s);
    }

    // The value -1 has two meanings here: in positionMs the position is unknown, in sentPosition
    // nothing may be sent.
    void whatASaveSends_data()
    {
        QTest::addColumn<bool>("episode");
        QTest::addColumn<int>("positionMs");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<int>("sentPosition");
        // Before the output has said where it is, a save would put 0 over the position stored before.
        QTest::newRow("position not known yet") << true << -1 << false << -1;
        // A finished episode is worth saving even without a position: it goes out as 0 with
        // completed set.
        QTest::newRow("finished before the position was known") << true << -1 << true << 0;
        QTest::newRow("finished") << true << 59'000 << true << 59;
        QTest::newRow("no episode") << false << 5'000 << false << -1;
    }
    void whatASaveSends()
    {
        QFETCH(bool, episode);
        QFETCH(int, positionMs);
        QFETCH(bool, completed);
        QFETCH(int, sentPosition);
        Rig rig;
        std::optional<std::chrono::milliseconds> position;
        if (positionMs >= 0)
            position = std::chrono::milliseconds(positionMs);
        PlayerState now = playing(u"A"_s, position);
        if (!episode)
            now.episode.reset();
        awaitTask(rig.positions.save(now, completed));
        if (sentPosition < 0) {
            QVERIFY(rig.http->sent.isEmpty());
            return;
        }
        QCOMPARE(rig.saves().size(), 1);
        QCOMPARE(rig.saves().at(0).value(u"position_seconds"_s).toInteger(), sentPosition);
        QCOMPARE(rig.saves().at(0).value(u"completed"_s).toBool(), completed);
        // An unknown duration is left out of the body rather than sent as 0.
        QVERIFY(!rig.saves().at(0).contains(u"duration_seconds"_s));
    }

    void aFailedSaveIsDropped()
    {
        Rig rig;
        rig.http->answer = [](const HttpRequest &) { return RecordingHttpClient::reply(503, R"({"error":"later"})"); };
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Position not saved: "_s));
        awaitTask(rig.positions.save(playing(u"A"_s, 5s), false));
        rig.signedIn = false;
        awaitTask(rig.positions.save(playing(u"A"_s, 6s), false));
        // The one request is the save answered with 503: it is not tried again, and the save after
        // signing out sends nothing.
        QCOMPARE(rig.http->sent.size(), 1);
    }

    void savesThePlayersEpisodeEvery15Seconds()
    {
        Rig rig;
        rig.player.setState(playing(u"A"_s, 1s));
        rig.positions.startSaving();
        QVERIFY(rig.positions.saving());
        // One millisecond short of the interval nothing may be sent; the next millisecond
        // completes the 15 seconds. The client answers at once, so a save is recorded by the time
        // advance() returns.
        rig.clock->advance(14'999ms);
        QVERIFY(rig.http->sent.isEmpty());
        rig.clock->advance(1ms);
        // Set after the first save, so the second has to read the player's current state: the
        // saves carry 1 and then 20.
        rig.player.setState(playing(u"A"_s, 20s).copyWith({.status = PlayStatus::paused}));
        // Paused or not, the position is worth keeping.
        rig.clock->advance(15s);
        QCOMPARE(rig.saves().size(), 2);
        QCOMPARE(rig.saves().at(0).value(u"position_seconds"_s).toInteger(), 1);
        QCOMPARE(rig.saves().at(1).value(u"position_seconds"_s).toInteger(), 20);
        // A second start replaces the timer rather than adding one.
        rig.positions.startSaving();
        rig.clock->advance(15s);
        // With two timers running, these 15 seconds would have added two saves and made four.
        QCOMPARE(rig.saves().size(), 3);
        rig.positions.stopSaving();
        QVERIFY(!rig.positions.saving());
        // Sixty seconds would hold four more saves if the timer were still running.
        rig.clock->advance(60s);
        QCOMPARE(rig.saves().size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestEpisodePositions)
#include "tst_episodepositions.moc"
