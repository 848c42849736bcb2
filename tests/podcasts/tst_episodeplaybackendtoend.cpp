// An episode through the real engine (libmpv on the null output) and the reference backend's spoken sample show:
// the stored position is saved on stop and resumed on the next start, the end of the episode is stored as
// completed, and a faster speed plays faster through the pitch-keeping tempo filter.
#include "app/shellfixture.h"
#include "net/httpclientplain.h"
#include "platform/audioenginempv.h"
#include "providers/audioproviders.h"
#include "services/podcastapi.h"
#include "support/awaittask.h"
#include "support/enginetest.h"
#include "support/serverlauncher.h"

#include <QElapsedTimer>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

class TestEpisodePlaybackEndToEnd : public QObject {
    Q_OBJECT
private:
    ServerLauncher m_server;
    DevTokens m_alice;
    Podcast m_show;
    QList<PodcastEpisode> m_episodes;
    MpvAudioEngine *m_engine = nullptr;

    PodcastApi api() const
    {
        return PodcastApi(m_server.baseUrl().toString(QUrl::StripTrailingSlash), std::make_shared<PlainHttpClient>(),
                          m_alice.accessToken);
    }

    // The program's registry against the server, signed in as alice, playing through libmpv.
    std::unique_ptr<Fixture> signedInFixture()
    {
        auto f = std::make_unique<Fixture>(m_server.baseUrl().toString(QUrl::StripTrailingSlash),
                                           AudioEngineFactory([this]() {
                                               auto engine = std::make_unique<MpvAudioEngine>(enginetest::nullOutput());
                                               m_engine = engine.get();
                                               return std::unique_ptr<AudioEngine>(std::move(engine));
                                           }));
        f->hydrate();
        UserState user;
        user.username = u"alice"_s;
        f->store()->setUser(user);
        f->store()->setOidcTokens(m_alice.accessToken, QDateTime::currentDateTime().addSecs(m_alice.expiresIn));
        return f;
    }

    QJsonObject stored(const QString &episodeId) const { return awaitTask(api().getPosition(episodeId, {})); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_alice = m_server.signIn(u"alice"_s);
        QVERIFY2(m_alice.isValid(), qPrintable(m_alice.error));
        const QList<Podcast> found = awaitTask(api().shows(5, 0, u"Lighthouse Hour"_s));
        QVERIFY(!found.isEmpty());
        m_show = found.first();
        m_episodes = awaitTask(api().episodes(m_show.showId, 5));
        QVERIFY(m_episodes.size() >= 2);
        // The server speaks an episode on its first request; that is no part of what is measured here.
        for (int i = 0; i < 2; ++i) {
            const QUrl audio(m_episodes.at(i).audioUrl);
            QVERIFY2(audio.host() == u"127.0.0.1"_s, qPrintable(audio.toString()));
            const ServerReply reply = m_server.request("GET", audio.path());
            QVERIFY2(reply.status == 200, qPrintable(m_server.output().right(2000)));
        }
    }

    void stopSavesAndTheNextStartResumes()
    {
        const PodcastEpisode episode = m_episodes.at(0);
        auto f = signedInFixture();
        auto player = f->registry->owner(audioPlayerProvider);
        player->playEpisode(episode, m_show);
        QTRY_COMPARE_WITH_TIMEOUT(player->state().status, PlayStatus::playing, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(player->state().duration > 20s, 10000);

        player->seek(12s);
        QTRY_VERIFY_WITH_TIMEOUT(player->state().position >= 13s, 10000);
        const std::chrono::milliseconds before = *player->state().position;
        auto stopping = enginetest::launch(player->stop());
        QTRY_VERIFY_WITH_TIMEOUT(stopping->done, 10000);
        QVERIFY(!stopping->error);
        QCOMPARE(player->state().status, PlayStatus::stopped);
        const QJsonObject saved = stored(episode.episodeId);
        const qint64 savedSeconds = saved.value(u"position_seconds"_s).toInteger();
        QCOMPARE(savedSeconds, before.count() / 1000);
        QCOMPARE(saved.value(u"completed"_s).toBool(), false);
        QVERIFY(saved.value(u"duration_seconds"_s).toInteger() > 20);

        // Started again, it goes on from there, not from the beginning.
        player->playEpisode(episode, m_show);
        QTRY_COMPARE_WITH_TIMEOUT(player->state().status, PlayStatus::playing, 20000);
        QVERIFY(player->state().position >= std::chrono::seconds(savedSeconds));
        QTRY_VERIFY_WITH_TIMEOUT(player->state().position > std::chrono::seconds(savedSeconds), 5000);
        QVERIFY(player->state().position < std::chrono::seconds(savedSeconds + 5));

        // Faster: the tempo filter keeps the pitch, and the position moves at the new speed.
        player->setSpeed(1.5);
        QCOMPARE(m_engine->audioFilters(), u"scaletempo2"_s);
        QCOMPARE(f->prefs->value(u"playbackSpeed"_s).value_or(QVariant()).toDouble(), 1.5);
        const std::chrono::milliseconds from = *player->state().position;
        QElapsedTimer wall;
        wall.start();
        QTRY_VERIFY_WITH_TIMEOUT(player->state().position >= from + 3s, 10000);
        const double rate = double((*player->state().position - from).count()) / double(wall.elapsed());
        QVERIFY2(rate > 1.2 && rate < 1.9, qPrintable(u"played %1 × real time"_s.arg(rate)));
        player->setSpeed(1.0);
        QCOMPARE(m_engine->audioFilters(), QString());
        auto ending = enginetest::launch(player->stop());
        QTRY_VERIFY_WITH_TIMEOUT(ending->done, 10000);
    }

    void theEndIsStoredAsCompleted()
    {
        const PodcastEpisode episode = m_episodes.at(1);
        auto f = signedInFixture();
        auto player = f->registry->owner(audioPlayerProvider);
        player->playEpisode(episode, m_show);
        QTRY_COMPARE_WITH_TIMEOUT(player->state().status, PlayStatus::playing, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(player->state().duration > 5s, 10000);
        player->seek(*player->state().duration - 2s);
        QTRY_COMPARE_WITH_TIMEOUT(player->state().status, PlayStatus::paused, 15000);
        // Still loaded where it ended; nothing else started.
        QCOMPARE(player->state().episode->episodeId, episode.episodeId);
        QTRY_COMPARE_WITH_TIMEOUT(stored(episode.episodeId).value(u"completed"_s).toBool(), true, 10000);

        // Started again, a completed episode begins at the start.
        player->playEpisode(episode, m_show);
        QTRY_COMPARE_WITH_TIMEOUT(player->state().status, PlayStatus::playing, 20000);
        QVERIFY(player->state().position.value_or(0ms) < 3s);
        auto stopping = enginetest::launch(player->stop());
        QTRY_VERIFY_WITH_TIMEOUT(stopping->done, 10000);
    }
};

QTEST_MAIN(TestEpisodePlaybackEndToEnd)
#include "tst_episodeplaybackendtoend.moc"
