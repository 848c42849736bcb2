// What the controller makes of each output report, given what it shows and whether its start got as far as
// playing.
#include "playback/statuschange.h"

#include <QTest>

using namespace mirelune;

// Lets StatusChange be a test data column. The macro has to stand outside any namespace and before
// the first use of the type as a column.
Q_DECLARE_METATYPE(mirelune::StatusChange)

namespace {

enum class Item { none, station, episode };

// Default-built items are enough for these rows, which differ only in whether a station, an
// episode or neither is present.
PlayerState holding(Item item, PlayStatus status)
{
    PlayerState state;
    if (item == Item::station)
        state.station = RadioStation();
    if (item == Item::episode)
        state.episode = PodcastEpisode();
    state.status = status;
    return state;
}

const StatusChange kNothing{};
// No new status is given, so what the player shows stays as it is; only the recover flag is set.
const StatusChange kRecover{std::nullopt, true};

StatusChange shows(PlayStatus status)
{
    return {status};
}

// The values are positional: status, the flag kRecover sets, the item having ended, and whether it
// ran to completion. Reordering the fields of StatusChange would silently change what is expected
// here.
StatusChange itemEnds(bool completed)
{
    return {PlayStatus::paused, false, true, completed};
}

} // namespace

class TestStatusChange : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The same ended report reads four ways: recover for a playing station, stopped for a paused
    // one, nothing while a start is still loading, and an ended item for a playing episode.
    void reports_data()
    {
        QTest::addColumn<OutputState>("reported");
        QTest::addColumn<Item>("item");
        QTest::addColumn<PlayStatus>("status");
        QTest::addColumn<bool>("started");
        QTest::addColumn<StatusChange>("expected");
        using O = OutputState;
        using S = PlayStatus;
        QTest::newRow("buffering") << O::loading << Item::station << S::playing << true << shows(S::loading);
        QTest::newRow("playing") << O::playing << Item::station << S::loading << true << shows(S::playing);
        QTest::newRow("paused") << O::paused << Item::station << S::playing << true << shows(S::paused);
        // A source that opened before the start told the output to play is no pause.
        QTest::newRow("opened, not yet playing") << O::paused << Item::station << S::loading << false << kNothing;
        // A false started flag does not silence a report by itself. It does so in the rows where
        // the status is still loading; here the status is playing, so the pause is shown.
        QTest::newRow("paused with no start under way")
            << O::paused << Item::station << S::playing << false << shows(S::paused);
        QTest::newRow("live stream broke") << O::ended << Item::station << S::playing << true << kRecover;
        QTest::newRow("live stream ended") << O::completed << Item::station << S::loading << true << kRecover;
        QTest::newRow("broke while paused") << O::ended << Item::station << S::paused << true << shows(S::stopped);
        QTest::newRow("ended while stopped") << O::ended << Item::none << S::stopped << false << shows(S::stopped);
        // An end before the start told the output to play is the start failing, which it reports itself.
        QTest::newRow("failed start") << O::ended << Item::station << S::loading << false << kNothing;
        QTest::newRow("failed episode start") << O::ended << Item::episode << S::loading << false << kNothing;
        QTest::newRow("episode played to its end")
            << O::completed << Item::episode << S::playing << true << itemEnds(true);
        // Differs from the row above only in the report: ended instead of completed, so the item
        // still ends but is not marked as completed.
        QTest::newRow("episode let go") << O::ended << Item::episode << S::playing << true << itemEnds(false);
        QTest::newRow("episode ended while paused")
            << O::completed << Item::episode << S::paused << false << itemEnds(true);
    }
    void reports()
    {
        QFETCH(OutputState, reported);
        QFETCH(Item, item);
        QFETCH(PlayStatus, status);
        QFETCH(bool, started);
        QFETCH(StatusChange, expected);
        // A plain comparison inside QVERIFY prints no values on failure, so the row name is what
        // tells which case broke.
        QVERIFY(statusChangeFor(reported, holding(item, status), started) == expected);
    }
};

QTEST_GUILESS_MAIN(TestStatusChange)
#include "tst_statuschange.moc"
