// A listener's afternoon against the reference backend, with libmpv on the null output: browse the top-voted
// stations, play one from its row, watch its song title change, skip to the next station of the list, rewind
// the live mirror 30 seconds with the now-playing screen's buttons and return to live.
#include "app/shellfixture.h"
#include "components/elidedlabel.h"
#include "components/navigator.h"
#include "components/neuiconbutton.h"
#include "components/playback/skipbutton.h"
#include "components/stationtile.h"
#include "platform/audioenginempv.h"
#include "screens/homescreen.h"
#include "screens/nowplayingscreen.h"
#include "screens/playerbar.h"
#include "support/serverlauncher.h"

#include <QListView>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace std::chrono_literals;

namespace {

AudioEngineFactory nullOutputEngine()
{
    return []() {
        MpvAudioEngine::Options options;
        options.audioOutput = "null";
        return std::unique_ptr<AudioEngine>(std::make_unique<MpvAudioEngine>(options));
    };
}

} // namespace

class TestListenEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // One-second segments fill the rewind window quickly; titles change every three seconds.
        QVERIFY2(m_server.start({QStringLiteral("--hls-segment-seconds"), QStringLiteral("1"),
                                 QStringLiteral("--title-interval"), QStringLiteral("3")}),
                 qPrintable(m_server.output()));
        m_alice = m_server.signIn(QStringLiteral("alice"));
        QVERIFY2(m_alice.isValid(), qPrintable(m_alice.error));
    }

    void browsePlaySkipRewind()
    {
        Fixture f(m_server.baseUrl().toString(QUrl::StripTrailingSlash), nullOutputEngine());
        f.hydrate();
        UserState user;
        user.username = QStringLiteral("alice");
        f.store()->setUser(user);
        f.store()->setOidcTokens(m_alice.accessToken, QDateTime::currentDateTime().addSecs(m_alice.expiresIn));
        OrvaneApp app(*f.registry);
        app.resize(900, 800);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        auto player = f.registry->owner(audioPlayerProvider);

        // The top-voted list: two neighbouring stations on the server's own plain-http streams.
        auto *list = app.findChild<QListView *>(QStringLiteral("topVotedStations"));
        QVERIFY(list);
        QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount() > 10, 20000);
        QList<RadioStation> stations;
        for (int i = 0; i < list->model()->rowCount(); ++i)
            stations << list->model()->index(i, 0).data(StationTile::kStationRole).value<RadioStation>();
        const QString local = m_server.baseUrl().toString(QUrl::StripTrailingSlash);
        int row = -1;
        for (int i = 0; i + 1 < stations.size() && row < 0; ++i)
            if (stations[i].playUrl().startsWith(local) && stations[i + 1].playUrl().startsWith(local))
                row = i;
        QVERIFY2(row >= 0, "no two neighbouring stations on the server's own streams");

        // Play from the row's button; the list becomes what skipping moves through.
        list->scrollTo(list->model()->index(row, 0));
        const QRect rowRect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, StationTile::buttonRect(rowRect).center());
        QTRY_COMPARE_WITH_TIMEOUT(player->state().status, PlayStatus::playing, 20000);
        QCOMPARE(player->state().station->stationuuid, stations[row].stationuuid);
        QVERIFY(player->state().liveSeekable);
        QVERIFY(player->canSkip());

        // The player bar names the station and opens the live screen.
        PlayerBar *bar = app.homeScreen()->findChild<PlayerBar *>();
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->title(), stations[row].name);
        QTest::mouseClick(bar->openArea(), Qt::LeftButton);
        auto *screen = qobject_cast<NowPlayingScreen *>(app.navigator()->top());
        QVERIFY(screen);

        // The song title shows and follows the stream.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->streamTitleLabel()->text().isEmpty(), 20000);
        const QString first = screen->streamTitleLabel()->text();
        QTRY_VERIFY_WITH_TIMEOUT(
            screen->streamTitleLabel()->text() != first && !screen->streamTitleLabel()->text().isEmpty(), 20000);
        QCOMPARE(bar->subtitle(), screen->streamTitleLabel()->text());

        // Next station: the list's next row plays.
        QVERIFY(screen->nextButton()->isEnabled());
        QTest::mouseClick(screen->nextButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(player->state().station->stationuuid, stations[row + 1].stationuuid, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(player->state().status, PlayStatus::playing, 20000);
        QTRY_COMPARE(screen->nameLabel()->text(), stations[row + 1].name);
        QVERIFY(screen->backButton()->isVisible());

        // Rewind once the mirror holds 20 seconds: the back button moves well behind live, forward returns.
        const auto behindLive = [&player]() {
            const PlayerState &s = player->state();
            return (s.duration.value_or(0ms) - s.position.value_or(0ms)).count() / 1000.0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(screen->backButton()->isEnabled(), 60000);
        // Room for a whole 30 seconds back, so that forward lands inside the window again.
        QTRY_VERIFY_WITH_TIMEOUT(player->state().duration > 36s, 60000);
        // A mirror prefetched for skipping may start behind live: forward first brings it there.
        qInfo("joined %.1f s behind live", behindLive());
        QTest::mouseClick(screen->forwardButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(behindLive() < 5.0, 10000);
        QTest::mouseClick(screen->backButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(behindLive() > 25.0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(player->state().status, PlayStatus::playing, 10000);
        qInfo("rewound to %.1f s behind live", behindLive());
        QTest::mouseClick(screen->forwardButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(behindLive() < 5.0, 10000);

        player->stop();
        QTRY_VERIFY(!qobject_cast<NowPlayingScreen *>(app.navigator()->top()));
    }

    void cleanupTestCase() { m_server.stop(); }

private:
    ServerLauncher m_server;
    DevTokens m_alice;
};

QTEST_MAIN(TestListenEndToEnd)
#include "tst_listenendtoend.moc"
