// The live rewind timeline: what it shows for this device's seekable window and for a speaker, where a drag or a
// tap seeks, and the widget driven by the playback controller with a scripted engine.
#include "components/playback/dvrtimeline.h"
#include "components/playback/playbacktimeline.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "support/fakeaudioengine.h"
#include "support/testplatform.h"

#include <QTest>

using namespace mirelune;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

using Mode = DvrTimeline::Mode;
// Lets the view type be stored in a QVariant, which the data table's columns and QFETCH rely on.
// The macro specialises a template, so it has to stand at global scope, outside the anonymous
// namespace below.
Q_DECLARE_METATYPE(DvrTimeline::View)

namespace {

using OptMs = std::optional<std::chrono::milliseconds>;

// Builds the state for this device's own stream. Duration stands for the seekable window and
// position for the place in it, so behind live is duration minus position; either may be nullopt,
// as it is before the engine has reported.
PlayerState liveState(bool seekable, OptMs duration, OptMs position)
{
    PlayerState s;
    RadioStation station;
    station.stationuuid = u"1"_s;
    s.station = station;
    s.liveSeekable = seekable;
    s.duration = duration;
    s.position = position;
    return s;
}

// Builds the state for playback on a speaker. It reuses liveState with nothing seekable and no
// times, so whatever the view shows must come from the speaker fields. The rows below expect 18 s
// to come off both values: back 78 and window 318 give 60 s behind in a 300 s window.
PlayerState speakerState(int back, int window)
{
    PlayerState s = liveState(false, std::nullopt, std::nullopt);
    s.sonosDvrActive = true;
    s.sonosDvrBackSec = back;
    s.sonosDvrWindowSec = window;
    return s;
}

// Expected active view. The axis runs from 0 to 600 with live at 600, so the handle normally sits
// at 600 minus the seconds behind.
DvrTimeline::View active(int window, int behind, double handleAt, bool speaker = false)
{
    return {Mode::active, speaker, window, behind, handleAt};
}

} // namespace

class TestDvrTimeline : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void viewOf_data()
    {
        QTest::addColumn<PlayerState>("state");
        QTest::addColumn<DvrTimeline::View>("view");
        QTest::newRow("direct stream: nothing") << liveState(false, 300s, 100s) << DvrTimeline::View{};
        QTest::newRow("window unknown") << liveState(true, std::nullopt, std::nullopt)
                                        << DvrTimeline::View{Mode::inactive};
        QTest::newRow("19.9 s window is too short")
            << liveState(true, 19'900ms, 19s) << DvrTimeline::View{Mode::inactive};
        // Together with the row before, this pins the limit: 19.9 s stays inactive, exactly 20 s
        // becomes active.
        QTest::newRow("20 s window") << liveState(true, 20s, 20s) << active(20, 0, 600);
        QTest::newRow("5 s behind counts as live") << liveState(true, 300s, 295s) << active(300, 0, 600);
        // With the row before, this brackets the tolerance for live: 5 s behind snaps to 0, while
        // 8 s is kept and puts the handle at 592.
        QTest::newRow("8 s behind") << liveState(true, 300s, 292s) << active(300, 8, 592);
        // Fractions are dropped, not rounded: the window of 300.9 s shows as 300, and 300.9 -
        // 250.1 = 50.8 s behind shows as 50.
        QTest::newRow("50 s behind") << liveState(true, 300'900ms, 250'100ms) << active(300, 50, 550);
        QTest::newRow("position unknown: live") << liveState(true, 300s, std::nullopt) << active(300, 0, 600);
        // Both values are capped at the axis length: the window of 900 s becomes 600, and 800 s
        // behind becomes 600, which puts the handle at 0.
        QTest::newRow("longer than the span") << liveState(true, 900s, 100s) << active(600, 600, 0);
        QTest::newRow("speaker at live") << speakerState(18, 318) << active(300, 0, 600, true);
        QTest::newRow("speaker 60 s behind") << speakerState(78, 318) << active(300, 60, 540, true);
        QTest::newRow("speaker without window") << speakerState(18, 18) << active(0, 0, 600, true);
        // Back exceeds the window here: 200 - 18 = 182 s behind in a window of 100 - 18 = 82 s.
        // The handle stops at the region's left edge, 600 - 82 = 518, yet the seconds behind stay
        // at 182.
        QTest::newRow("speaker handle kept in its region") << speakerState(200, 100) << active(82, 182, 518, true);
    }
    void viewOf()
    {
        QFETCH(PlayerState, state);
        QFETCH(DvrTimeline::View, view);
        const DvrTimeline::View got = DvrTimeline::viewOf(state);
        // Fields are compared one by one so that a failure names the one that differs; the mode
        // goes through int so that it prints as a number.
        QCOMPARE(static_cast<int>(got.mode), static_cast<int>(view.mode));
        QCOMPARE(got.speaker, view.speaker);
        QCOMPARE(got.window, view.window);
        QCOMPARE(got.behind, view.behind);
        QCOMPARE(got.handleAt, view.handleAt);
    }

    // Maps a place on the axis back to whole seconds behind live, in a 300 s window. 549.4 gives
    // 50.6, rounded to 51, and 100 would give 500 but is limited to the window's 300.
    void behindAt_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("behind");
        QTest::newRow("inside") << 550.0 << 50;
        QTest::newRow("rounded") << 549.4 << 51;
        QTest::newRow("left of the window") << 100.0 << 300;
        QTest::newRow("at live") << 600.0 << 0;
    }
    void behindAt()
    {
        QFETCH(double, t);
        QFETCH(int, behind);
        QCOMPARE(DvrTimeline::behindAt(active(300, 0, 600), t), behind);
    }

    void liveButtons_data()
    {
        QTest::addColumn<PlayerState>("state");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("direct") << liveState(false, std::nullopt, std::nullopt) << false << false;
        QTest::newRow("mirror, short window") << liveState(true, 10s, 10s) << true << false;
        QTest::newRow("mirror, window") << liveState(true, 60s, 60s) << true << true;
        // A speaker keeps its buttons enabled even though 18 - 18 leaves no window, unlike the
        // local stream with its short window above.
        QTest::newRow("speaker") << speakerState(18, 18) << true << true;
    }
    void liveButtons()
    {
        QFETCH(PlayerState, state);
        QFETCH(bool, shown);
        QFETCH(bool, enabled);
        QCOMPARE(DvrTimeline::showsLiveButtons(state), shown);
        QCOMPARE(DvrTimeline::enablesLiveButtons(state), enabled);
    }

    void widgetFollowsTheEngineAndSeeks()
    {
        // Filled in by the factory lambda, which captures it by reference, so it may be used only
        // once playing has created the engine. It does not own the engine.
        FakeAudioEngine *engine = nullptr;
        TestPlatform platform;
        ServiceRegistry registry(platform.overrides({
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(std::make_shared<ManualClock>())),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([&engine]() {
                                  auto e = std::make_unique<FakeAudioEngine>();
                                  engine = e.get();
                                  return std::unique_ptr<AudioEngine>(std::move(e));
                              })),
        }));
        QWidget host;
        host.resize(600, 40);
        // The host deletes this widget as its child. The host is declared after the registry and
        // so is destroyed first, which means the widget never outlives the registry it was given.
        auto *owned = new DvrTimeline(registry, &host);
        DvrTimeline &dvr = *owned;
        dvr.resize(600, 40);
        host.show();
        // isHidden() reports the widget's own hidden flag, so with the host shown this proves that
        // the timeline hid itself while nothing plays.
        QVERIFY(dvr.isHidden());

        RadioStation s;
        s.stationuuid = u"1"_s;
        s.url = u"http://127.0.0.1:1/live/index.m3u8"_s;
        registry.owner(audioPlayerProvider)->play(s);
        engine->completeLoad();
        QVERIFY(!dvr.isHidden());

        // A short window: inactive, one region over the whole span, nothing to grab or tap.
        engine->reportDuration(10s);
        engine->reportPosition(10s);
        QCOMPARE(dvr.timeline()->markers().size(), 0);
        QCOMPARE(dvr.timeline()->start(), 0.0);
        QCOMPARE(dvr.timeline()->end(), 600.0);
        QTest::mouseClick(dvr.timeline(), Qt::LeftButton, {}, QPoint(300, 20));
        // Joining the calls makes this a substring search; contains() on the list itself would
        // match only an entry that is exactly "seek" and miss one with a position.
        QVERIFY(!engine->calls.join(u' ').contains(u"seek"_s));

        // 300 s of window, 50 s behind live.
        engine->reportDuration(300s);
        engine->reportPosition(250s);
        QCOMPARE(dvr.timeline()->markers().size(), 1);
        QCOMPARE(dvr.timeline()->markers().first().at, 550.0);
        // The real width is read because the inner timeline may not fill the 600 pixels of the
        // widget around it.
        const int width = dvr.timeline()->width();
        const auto xOf = [width](double t) { return static_cast<int>(std::lround(t / 600.0 * width)); };

        // A tap far from the handle seeks 150 s behind live: position 150 s.
        QTest::mouseClick(dvr.timeline(), Qt::LeftButton, {}, QPoint(xOf(450), 20));
        QCOMPARE(engine->calls.last(), u"seek 150000"_s);

        // Dragging the handle seeks once, where it is let go.
        engine->calls.clear();
        // Pressing at 550 grabs the handle, which still stands there because the fake engine has
        // reported no new position since the tap.
        QTest::mousePress(dvr.timeline(), Qt::LeftButton, {}, QPoint(xOf(550), 20));
        QTest::mouseMove(dvr.timeline(), QPoint(xOf(520), 20));
        QTest::mouseMove(dvr.timeline(), QPoint(xOf(500), 20));
        QVERIFY(!engine->calls.join(u' ').contains(u"seek"_s));
        QTest::mouseRelease(dvr.timeline(), Qt::LeftButton, {}, QPoint(xOf(500), 20));
        const QStringList seeks = engine->calls.filter(u"seek"_s);
        QCOMPARE(seeks.size(), 1);
        // Works back from the pixel, since rounding to a pixel can shift the target. At a width of
        // 600 the release is at 500, so 100 s behind and a seek to 200000 ms; at a width of 200 it
        // is pixel 167, which means 501, 99 s behind and 201000 ms.
        const int behind = 600 - static_cast<int>(std::lround(xOf(500) * 600.0 / width));
        QCOMPARE(seeks.first(), u"seek "_s + QString::number((300 - behind) * 1000));
    }
};

QTEST_MAIN(TestDvrTimeline)
#include "tst_dvrtimeline.moc"
