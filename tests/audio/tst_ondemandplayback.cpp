// Episodes and recordings on the playback controller, with a scripted engine, a hand-moved clock and a scripted
// backend for the stored listening positions.
#include "app/shellfixture.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "support/fakeaudioengine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

PodcastEpisode episode(const QString &id)
{
    PodcastEpisode e;
    e.episodeId = id;
    e.showId = u"show-1"_s;
    e.title = u"Episode "_s + id;
    e.audioUrl = u"http://127.0.0.1:9/audio/"_s + id + u".mp3"_s;
    return e;
}

Podcast show()
{
    Podcast p;
    p.showId = u"show-1"_s;
    p.title = u"The Show"_s;
    return p;
}

Recording recording(const QString &id)
{
    Recording r;
    r.id = id;
    r.trackTitle = u"Take "_s + id;
    return r;
}

QString positionPath(const QString &id)
{
    return u"/api/podcasts/episodes/"_s + id + u"/position"_s;
}

// The controller on a scripted engine and a scripted backend, signed in unless told otherwise.
struct Rig {
    Fixture f;

    explicit Rig(bool signedIn = true)
    {
        f.hydrate();
        if (signedIn)
            f.signIn();
        f.peer.route("PUT", positionPath(u"A"_s), ScriptedReply::empty(204));
        f.peer.route("PUT", positionPath(u"B"_s), ScriptedReply::empty(204));
        f.peer.route("PUT", positionPath(u"C"_s), ScriptedReply::empty(204));
        player();
    }

    std::shared_ptr<AudioNotifier> player() { return f.registry->owner(audioPlayerProvider); }
    const PlayerState &state() { return player()->state(); }
    FakeAudioEngine &engine() { return *f.engine; }

    void storePosition(const QString &id, const QByteArray &json)
    {
        f.peer.route("GET", positionPath(id), ScriptedReply::json(200, json));
    }

    // Starts an episode and lets the engine open it and report playing.
    void startEpisode(const QString &id, std::optional<QList<PodcastEpisode>> context = std::nullopt)
    {
        player()->playEpisode(episode(id), show(), std::move(context));
        QTRY_VERIFY(engine().hasPendingLoad());
        engine().completeLoad();
        QTRY_VERIFY(engine().calls.contains(u"play"_s));
        engine().report(true, ProcessingState::ready);
        QTRY_COMPARE(state().status, PlayStatus::playing);
    }

    // The bodies of the position saves received so far.
    QList<QJsonObject> saves() const
    {
        QList<QJsonObject> bodies;
        for (const RecordedRequest &r : f.peer.requests())
            if (r.method == "PUT" && r.path.endsWith(u"/position"_s))
                bodies.append(QJsonDocument::fromJson(r.body).object());
        return bodies;
    }
    int positionReads() const
    {
        return static_cast<int>(std::count_if(f.peer.requests().cbegin(), f.peer.requests().cend(),
                                              [](const RecordedRequest &r) { return r.method == "GET"; }));
    }
};

} // namespace

class TestOnDemandPlayback : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resumesFromTheStoredPosition_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("startMs");
        QTest::newRow("stored") << QByteArray(R"({"position_seconds": 125.9, "completed": false})") << 200
                                << qint64(125'000);
        QTest::newRow("under a second") << QByteArray(R"({"position_seconds": 0.8, "completed": false})") << 200
                                        << qint64(0);
        QTest::newRow("exactly one second")
            << QByteArray(R"({"position_seconds": 1, "completed": false})") << 200 << qint64(1'000);
        QTest::newRow("completed") << QByteArray(R"({"position_seconds": 3000, "completed": true})") << 200
                                   << qint64(0);
        QTest::newRow("no position") << QByteArray(R"({"completed": false})") << 200 << qint64(0);
        QTest::newRow("server error") << QByteArray(R"({"error": "boom"})") << 500 << qint64(0);
    }
    void resumesFromTheStoredPosition()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, status);
        QFETCH(qint64, startMs);
        Rig rig;
        rig.f.peer.route("GET", positionPath(u"A"_s), ScriptedReply::json(status, stored));
        rig.player()->playEpisode(episode(u"A"_s), show());
        QCOMPARE(rig.state().status, PlayStatus::loading);
        QVERIFY(rig.state().episode && rig.state().podcast);
        QTRY_VERIFY(rig.engine().hasPendingLoad());
        QCOMPARE(rig.engine().urls.last(), QUrl(episode(u"A"_s).audioUrl));
        rig.engine().completeLoad();
        QTRY_VERIFY(rig.engine().calls.contains(u"play"_s));
        const QStringList calls = rig.engine().calls;
        const qsizetype play = calls.lastIndexOf(u"play"_s);
        const qsizetype seek = calls.indexOf(QRegularExpression(u"seek .*"_s));
        if (startMs == 0) {
            QCOMPARE(seek, -1);
        } else {
            QVERIFY2(seek >= 0, qPrintable(calls.join(u", "_s)));
            QCOMPARE(calls.at(seek), u"seek "_s + QString::number(startMs));
            QVERIFY(seek < play);
            QCOMPARE(rig.state().position, std::optional<std::chrono::milliseconds>(startMs));
        }
    }

    void withoutAnAccountStartsAtTheBeginningAndSavesNothing()
    {
        Rig rig(false);
        rig.startEpisode(u"A"_s);
        QVERIFY(!rig.engine().calls.join(u'|').contains(u"seek"_s));
        rig.engine().reportPosition(40s);
        rig.player()->stop();
        rig.f.clock->advance(30s);
        QTest::qWait(50);
        QVERIFY(rig.f.peer.requests().isEmpty());
    }

    void aDownloadedEpisodePlaysFromItsFile()
    {
        Rig rig(false);
        // A registry of its own, with a download lookup that knows episode A.
        auto registry = std::make_unique<ServiceRegistry>(std::vector<Override>{
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(rig.f.clock)),
            overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(rig.f.prefs)),
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(rig.f.secure)),
            overrideWithValue(episodeFileProvider, LocalFileLookup([](const QString &id) -> std::optional<QString> {
                                  return id == u"A"_s ? std::optional(u"/tmp/episode A.mp3"_s) : std::nullopt;
                              })),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([&rig]() {
                                  auto fake = std::make_unique<FakeAudioEngine>();
                                  rig.f.engine = fake.get();
                                  return std::unique_ptr<AudioEngine>(std::move(fake));
                              })),
        });
        auto player = registry->owner(audioPlayerProvider);
        player->playEpisode(episode(u"A"_s), show());
        QTRY_VERIFY(rig.f.engine->hasPendingLoad());
        QCOMPARE(rig.f.engine->urls.last(), QUrl::fromLocalFile(u"/tmp/episode A.mp3"_s));
        player->playEpisode(episode(u"B"_s), show());
        QTRY_COMPARE(rig.f.engine->urls.last(), QUrl(episode(u"B"_s).audioUrl));
    }

    void skipsThroughTheEpisodeList_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("next");
        QTest::addColumn<QString>("to");
        // The list is newest first: next goes up the list, and wraps round at either end.
        QTest::newRow("next from B") << u"B"_s << true << u"A"_s;
        QTest::newRow("previous from B") << u"B"_s << false << u"C"_s;
        QTest::newRow("next from A") << u"A"_s << true << u"C"_s;
        QTest::newRow("previous from C") << u"C"_s << false << u"A"_s;
    }
    void skipsThroughTheEpisodeList()
    {
        QFETCH(QString, from);
        QFETCH(bool, next);
        QFETCH(QString, to);
        Rig rig(false);
        const QList<PodcastEpisode> list{episode(u"A"_s), episode(u"B"_s), episode(u"C"_s)};
        rig.startEpisode(from, list);
        QVERIFY(rig.player()->canSkip());
        next ? rig.player()->skipToNext() : rig.player()->skipToPrevious();
        QTRY_COMPARE(rig.state().episode ? rig.state().episode->episodeId : QString(), to);
        QCOMPARE(rig.state().podcast->title, show().title);
        QTRY_COMPARE(rig.engine().urls.last(), QUrl(episode(to).audioUrl));
        // The list goes along, so skipping again continues from there.
        QVERIFY(rig.player()->canSkip());
    }

    void aListWithoutMoreToSkipToGivesNoSkipping_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("single entry") << QStringList{u"A"_s};
        QTest::newRow("item not in the list") << QStringList{u"B"_s, u"C"_s};
        QTest::newRow("no list") << QStringList();
    }
    void aListWithoutMoreToSkipToGivesNoSkipping()
    {
        QFETCH(QStringList, ids);
        Rig rig(false);
        std::optional<QList<PodcastEpisode>> list;
        if (!ids.isEmpty()) {
            list.emplace();
            for (const QString &id : ids)
                list->append(episode(id));
        }
        rig.startEpisode(u"A"_s, list);
        QVERIFY(!rig.player()->canSkip());
        const qsizetype loads = rig.engine().urls.size();
        rig.player()->skipToNext();
        QTest::qWait(50);
        QCOMPARE(rig.engine().urls.size(), loads);
        QCOMPARE(rig.state().episode->episodeId, u"A"_s);
    }

    void skipsThroughTheRecordingList()
    {
        Rig rig;
        const QList<Recording> list{recording(u"r1"_s), recording(u"r2"_s), recording(u"r3"_s)};
        rig.player()->playRecording(list.at(1), u"http://127.0.0.1:9/r2.ogg"_s, list);
        QTRY_VERIFY(rig.engine().hasPendingLoad());
        rig.engine().completeLoad();
        QVERIFY(rig.player()->canSkip());
        rig.player()->skipToNext();
        QTRY_COMPARE(rig.state().recording ? rig.state().recording->id : QString(), u"r1"_s);
        // Played from the service with the session, since it is not on this device.
        const QUrl played = rig.engine().urls.last();
        QVERIFY2(played.path().contains(u"r1"_s), qPrintable(played.toString()));
        QVERIFY2(played.query().contains(u"session=access"_s), qPrintable(played.toString()));
        QCOMPARE(*rig.state().recordingUrl, played.toString());
        // Recordings keep no position.
        rig.engine().reportPosition(20s);
        rig.player()->stop();
        rig.f.clock->advance(30s);
        QTest::qWait(50);
        QCOMPARE(rig.positionReads(), 0);
        QVERIFY(rig.saves().isEmpty());
    }

    void aRecordingListWithoutAccountOrFileDoesNotSkip()
    {
        Rig rig(false);
        const QList<Recording> list{recording(u"r1"_s), recording(u"r2"_s)};
        rig.player()->playRecording(list.at(0), u"file:///tmp/r1.ogg"_s, list);
        QTRY_VERIFY(rig.engine().hasPendingLoad());
        rig.engine().completeLoad();
        QVERIFY(rig.player()->canSkip());
        rig.player()->skipToNext();
        QTest::qWait(50);
        QCOMPARE(rig.state().recording->id, u"r1"_s);
        QCOMPARE(rig.engine().urls.size(), 1);
    }

    void speedIsClampedAndRemembered_data()
    {
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("kept");
        QTest::newRow("too fast") << 5.0 << 3.0;
        QTest::newRow("too slow") << 0.1 << 0.25;
        QTest::newRow("in range") << 1.5 << 1.5;
    }
    void speedIsClampedAndRemembered()
    {
        QFETCH(double, asked);
        QFETCH(double, kept);
        Rig rig(false);
        rig.startEpisode(u"A"_s);
        rig.player()->setSpeed(asked);
        QCOMPARE(rig.state().speed, kept);
        QCOMPARE(rig.engine().speed, kept);
        QCOMPARE(rig.f.prefs->value(u"playbackSpeed"_s).value_or(QVariant()).toDouble(), kept);

        // A new run starts the next item at the kept speed.
        rig.f.start();
        QCOMPARE(rig.player()->savedSpeed(), kept);
        rig.player()->playRecording(recording(u"r1"_s), u"http://127.0.0.1:9/r1.ogg"_s);
        QCOMPARE(rig.state().speed, kept);
        QTRY_VERIFY(rig.engine().hasPendingLoad());
        QCOMPARE(rig.engine().speed, kept);
    }

    void liveRadioStaysAtNormalSpeed()
    {
        Rig rig(false);
        rig.player()->setSpeed(1.5);
        RadioStation s;
        s.stationuuid = u"s1"_s;
        s.name = u"Station"_s;
        s.url = u"http://127.0.0.1:9/s1"_s;
        rig.player()->play(s);
        QTRY_VERIFY(rig.engine().hasPendingLoad());
        QCOMPARE(rig.engine().speed, 1.0);
        QCOMPARE(rig.state().speed, 1.0);
        QCOMPARE(rig.player()->savedSpeed(), 1.5);
    }

    void savesEveryFifteenSecondsAndOnPause()
    {
        Rig rig;
        rig.storePosition(u"A"_s, R"({"position_seconds": 0})");
        rig.startEpisode(u"A"_s);
        rig.engine().reportDuration(600'400ms);
        rig.engine().reportPosition(14'900ms);
        rig.f.clock->advance(14s);
        QTest::qWait(50);
        QCOMPARE(rig.saves().size(), 0);
        rig.f.clock->advance(1s);
        QTRY_COMPARE(rig.saves().size(), 1);
        QJsonObject body = rig.saves().last();
        QCOMPARE(body.value(u"position_seconds"_s).toInteger(), 14);
        QCOMPARE(body.value(u"duration_seconds"_s).toInteger(), 600);
        QCOMPARE(body.value(u"completed"_s).toBool(), false);
        QVERIFY(body.value(u"client_updated_at"_s).toString().endsWith(u'Z'));

        rig.engine().reportPosition(20s);
        rig.player()->pause();
        QTRY_COMPARE(rig.saves().size(), 2);
        QCOMPARE(rig.saves().last().value(u"position_seconds"_s).toInteger(), 20);
        // It keeps going while paused.
        rig.f.clock->advance(15s);
        QTRY_COMPARE(rig.saves().size(), 3);
    }

    void stopSavesTheLastPosition()
    {
        Rig rig;
        rig.storePosition(u"A"_s, R"({"position_seconds": 0})");
        rig.startEpisode(u"A"_s);
        rig.engine().reportDuration(600s);
        rig.engine().reportPosition(42'700ms);
        rig.player()->stop();
        // The engine stops at once; the save follows.
        QCOMPARE(rig.engine().calls.last(), u"stop"_s);
        QCOMPARE(rig.state().status, PlayStatus::stopped);
        QVERIFY(!rig.state().episode);
        QTRY_COMPARE(rig.saves().size(), 1);
        QCOMPARE(rig.saves().last().value(u"position_seconds"_s).toInteger(), 42);
        QCOMPARE(rig.saves().last().value(u"duration_seconds"_s).toInteger(), 600);
        QCOMPARE(rig.saves().last().value(u"completed"_s).toBool(), false);
        // Nothing is saved after the stop.
        rig.f.clock->advance(60s);
        QTest::qWait(50);
        QCOMPARE(rig.saves().size(), 1);
    }

    void aStopBeforeTheEngineKnowsWhereItIsKeepsTheStoredPosition()
    {
        Rig rig;
        rig.f.peer.route("GET", positionPath(u"A"_s),
                         ScriptedReply::json(200, R"({"position_seconds": 600})").withDelay(200ms));
        rig.player()->playEpisode(episode(u"A"_s), show());
        rig.player()->pause();
        rig.player()->stop();
        QVERIFY(rig.f.peer.waitForRequests(1));
        QTest::qWait(300);
        QVERIFY(rig.saves().isEmpty());
    }

    void theNaturalEndSavesCompletedAndAdvancesNowhere()
    {
        Rig rig;
        rig.storePosition(u"B"_s, R"({"position_seconds": 0})");
        const QList<PodcastEpisode> list{episode(u"A"_s), episode(u"B"_s), episode(u"C"_s)};
        rig.startEpisode(u"B"_s, list);
        rig.engine().reportDuration(90s);
        rig.engine().reportPosition(89'950ms);
        const qsizetype loads = rig.engine().urls.size();
        rig.engine().report(false, ProcessingState::completed);
        QTRY_COMPARE(rig.saves().size(), 1);
        QCOMPARE(rig.saves().last().value(u"completed"_s).toBool(), true);
        QCOMPARE(rig.saves().last().value(u"position_seconds"_s).toInteger(), 89);
        QCOMPARE(rig.state().status, PlayStatus::paused);
        QCOMPARE(rig.state().episode->episodeId, u"B"_s);
        QCOMPARE(rig.state().position, std::optional<std::chrono::milliseconds>(89'950ms));
        // No periodic save after the end, and nothing else starts.
        rig.f.clock->advance(60s);
        QTest::qWait(50);
        QCOMPARE(rig.saves().size(), 1);
        QCOMPARE(rig.engine().urls.size(), loads);

        // Play again from the end: the item starts over.
        rig.storePosition(u"B"_s, R"({"position_seconds": 89, "completed": true})");
        rig.player()->resume();
        QTRY_COMPARE(rig.engine().urls.size(), loads + 1);
        QCOMPARE(rig.engine().urls.last(), QUrl(episode(u"B"_s).audioUrl));
        QVERIFY(rig.player()->canSkip());
    }

    void anIdleEngineAfterARecordingPausesIt()
    {
        Rig rig(false);
        rig.player()->playRecording(recording(u"r1"_s), u"http://127.0.0.1:9/r1.ogg"_s);
        QTRY_VERIFY(rig.engine().hasPendingLoad());
        rig.engine().completeLoad();
        QTRY_VERIFY(rig.engine().calls.contains(u"play"_s));
        rig.engine().report(true, ProcessingState::ready);
        QTRY_COMPARE(rig.state().status, PlayStatus::playing);
        rig.engine().report(false, ProcessingState::idle);
        QCOMPARE(rig.state().status, PlayStatus::paused);
        QVERIFY(rig.state().recording);
        // No live recovery for an on-demand item.
        rig.f.clock->advance(30s);
        QCOMPARE(rig.state().status, PlayStatus::paused);
    }

    void aFailedStartStopsWithoutNotice()
    {
        Rig rig(false);
        rig.player()->setSpeed(1.5);
        rig.player()->playEpisode(episode(u"A"_s), show());
        QTRY_VERIFY(rig.engine().hasPendingLoad());
        rig.engine().failLoad(
            std::make_exception_ptr(AudioSourceError(AudioSourceError::Kind::unreachable, u"connection refused"_s)));
        QTRY_COMPARE(rig.state().status, PlayStatus::stopped);
        QVERIFY(!rig.state().episode);
        QVERIFY(!rig.state().errorNotice);
        QCOMPARE(rig.state().speed, 1.0);
        // A failed start saves no position either.
        rig.f.clock->advance(30s);
        QVERIFY(rig.saves().isEmpty());
    }

    void aLaterStartWinsOverAStoredPositionStillOnItsWay()
    {
        Rig rig;
        rig.f.peer.route("GET", positionPath(u"A"_s),
                         ScriptedReply::json(200, R"({"position_seconds": 500})").withDelay(300ms));
        rig.storePosition(u"B"_s, R"({"position_seconds": 0})");
        rig.player()->playEpisode(episode(u"A"_s), show());
        rig.player()->playEpisode(episode(u"B"_s), show());
        QTRY_VERIFY(rig.engine().hasPendingLoad());
        rig.engine().completeLoad();
        QTRY_VERIFY(rig.engine().calls.contains(u"play"_s));
        QTest::qWait(400);
        QCOMPARE(rig.engine().urls.last(), QUrl(episode(u"B"_s).audioUrl));
        QCOMPARE(rig.engine().calls.count(u"play"_s), 1);
        QVERIFY(!rig.engine().calls.join(u'|').contains(u"seek"_s));
        QCOMPARE(rig.state().episode->episodeId, u"B"_s);
    }
};

QTEST_MAIN(TestOnDemandPlayback)
#include "tst_ondemandplayback.moc"
