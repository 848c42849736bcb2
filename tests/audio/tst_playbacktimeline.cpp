/*
 * Checks the playback timeline and its companions: clock texts, ruler steps, waveform sampling,
 * mouse input, painting and the moving playhead. The pure functions are fed from tables: a slot
 * ending in _data fills the rows that its namesake fetches. The mouse tests share a helper that
 * builds a timeline with a known pixel scale and records its callbacks. The playhead tests set the
 * time by hand through a variable, so they need no waiting. The last test joins a scrub bar, a
 * registry and a fake engine, following engine reports to the labels and a click back to an engine
 * call.
 */
#include "components/playback/clockformat.h"
#include "components/playback/interpolatedplayhead.h"
#include "components/playback/playbacktimeline.h"
#include "components/playback/scrubbar.h"
#include "components/playback/timelabel.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "providers/audioproviders.h"
#include "providers/radioproviders.h"
#include "services/radioapi.h"
#include "support/fakeaudioengine.h"
#include "support/testplatform.h"
#include "theme/neucolors.h"

#include <QApplication>
#include <QImage>
#include <QTest>

using namespace mirelune;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

using OptMs = std::optional<std::chrono::milliseconds>;
// Lets QTest store the type in a table column and QFETCH read it back. It has to stand at global
// scope, since the macro specialises a Qt template.
Q_DECLARE_METATYPE(OptMs)

namespace {

// Values in seconds, in the order the timeline reported them. The callbacks keep a reference to
// this object, so a test declares it before the timeline and it is destroyed after it.
struct Calls {
    QList<double> seeks;
    QList<double> drags;
    QList<double> dragEnds;
};

// 640 px over 0…600 s: one pixel is 0.9375 s.
std::unique_ptr<PlaybackTimeline> timeline640(Calls &calls, bool withSeek, double markerAt, bool draggable)
{
    auto t = std::make_unique<PlaybackTimeline>();
    t->resize(640, 40);
    t->setRange(0, 600);
    // Left unset when withSeek is false, which lets a test check that the timeline copes with
    // having no seek handler.
    if (withSeek)
        t->setOnSeek([&calls](double v) { calls.seeks.append(v); });
    // The marker sits at markerAt / 0.9375 pixels: 300 s is x = 320, the middle of the widget.
    TimelineMarker marker;
    marker.at = markerAt;
    marker.style = MarkerStyle::playhead;
    marker.draggable = draggable;
    marker.onDrag = [&calls](double v) { calls.drags.append(v); };
    marker.onDragEnd = [&calls](double v) { calls.dragEnds.append(v); };
    t->setMarkers({marker});
    return t;
}

} // namespace

class TestPlaybackTimeline : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatClock_data()
    {
        QTest::addColumn<OptMs>("duration");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << OptMs() << u"0:00"_s;
        // Whole seconds are cut off, not rounded: 245.999 s stays 245 s, which is 4 min 5 s.
        QTest::newRow("4:05") << OptMs(245'999ms) << u"4:05"_s;
        QTest::newRow("last second below an hour") << OptMs(3'599s) << u"59:59"_s;
        QTest::newRow("one hour") << OptMs(3'600s) << u"1:00:00"_s;
        QTest::newRow("1:02:03") << OptMs(3'723s) << u"1:02:03"_s;
        QTest::newRow("negative") << OptMs(-5s) << u"0:00"_s;
        // A million hours is 3.6e9 s, but the text stops at 596523 h 14 min 8 s, which is
        // 2147483648 s or 2 to the power 31.
        QTest::newRow("clamped") << OptMs(std::chrono::hours(1'000'000)) << u"596523:14:08"_s;
    }
    void formatClock()
    {
        QFETCH(OptMs, duration);
        QFETCH(QString, text);
        // The namespace is needed: inside the class the plain name finds this slot, which hides
        // the free function and takes no arguments.
        QCOMPARE(mirelune::formatClock(duration), text);
    }

    void formatClockTenths_data()
    {
        QTest::addColumn<OptMs>("duration");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << OptMs() << u"0:00.0"_s;
        QTest::newRow("65.43 s") << OptMs(65'430ms) << u"1:05.4"_s;
        QTest::newRow("never hours") << OptMs(3'723s) << u"62:03.0"_s;
        // Unlike the text in whole seconds, tenths are rounded: 59.96 s is 599.6 tenths, which
        // becomes 600. The rounding has to come before the split into minutes, or the result would
        // read 0:60.0.
        QTest::newRow("rounds up across a minute") << OptMs(59'960ms) << u"1:00.0"_s;
        QTest::newRow("negative") << OptMs(-1s) << u"0:00.0"_s;
    }
    void formatClockTenths()
    {
        QFETCH(OptMs, duration);
        QFETCH(QString, text);
        QCOMPARE(mirelune::formatClockTenths(duration), text);
    }

    void timeLabelTexts()
    {
        TimeLabel label;
        QCOMPARE(label.text(), u"--:--"_s);
        label.setDuration(65'430ms);
        QCOMPARE(label.text(), u"1:05"_s);
        label.setTenths(true);
        QCOMPARE(label.text(), u"1:05.4"_s);
        // A label without a duration shows dashes, even with tenths on, whereas formatClock turns
        // an empty duration into 0:00.
        label.setDuration(std::nullopt);
        QCOMPARE(label.text(), u"--:--"_s);
    }

    void rulerIntervals_data()
    {
        QTest::addColumn<double>("span");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("interval");
        // Ten steps of 64 px each.
        QTest::newRow("640 px over 10 min") << 600.0 << 640.0 << 60.0;
        QTest::newRow("narrow: at least 2 labels") << 600.0 << 50.0 << 300.0;
        // A step of 1 s gives 10 intervals; half a second would give 20 and break the limit of 16,
        // however much room there is.
        QTest::newRow("wide: at most 16 labels") << 10.0 << 5000.0 << 1.0;
        QTest::newRow("tiny span") << 0.5 << 640.0 << 0.1;
        // The step stays at one hour however long the span is, so the limit on labels no longer
        // holds here: 200000 / 3600 is about 55 steps.
        QTest::newRow("beyond the table") << 200000.0 << 640.0 << 3600.0;
    }
    void rulerIntervals()
    {
        QFETCH(double, span);
        QFETCH(double, width);
        QFETCH(double, interval);
        QCOMPARE(PlaybackTimeline::majorInterval(span, width), interval);
    }

    void tickLabels_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("interval");
        QTest::addColumn<QString>("label");
        QTest::newRow("minute") << 60.0 << 60.0 << u"1:00"_s;
        QTest::newRow("zero") << 0.0 << 60.0 << u"0:00"_s;
        // The interval, not the time, decides on tenths: a step of half a second needs them, while
        // a step of 60 s gets the plain clock text.
        QTest::newRow("tenths") << 5.5 << 0.5 << u"0:05.5"_s;
        QTest::newRow("tenths past a minute") << 65.5 << 0.5 << u"1:05.5"_s;
        QTest::newRow("hours") << 3723.0 << 60.0 << u"1:02:03"_s;
    }
    void tickLabels()
    {
        QFETCH(double, t);
        QFETCH(double, interval);
        QFETCH(QString, label);
        QCOMPARE(PlaybackTimeline::tickLabel(t, interval), label);
    }

    void peakSampling()
    {
        const std::vector<double> peaks{0.0, 1.0, 0.5, 0.5};
        // Wide enough for whole samples: the mean of samples 0 and 1.
        QCOMPARE(PlaybackTimeline::peakAt(peaks, 0.0, 0.5), 0.5);
        // Narrower than a sample: interpolation between neighbours (c = 0.5 → halfway between 0 and 1).
        QCOMPARE(PlaybackTimeline::peakAt(peaks, 0.24, 0.26), 0.5);
        // An empty range at the very end has to stay on the last sample rather than read past it.
        QCOMPARE(PlaybackTimeline::peakAt(peaks, 1.0, 1.0), 0.5);
        QCOMPARE(PlaybackTimeline::barCount(10), 8);
        QCOMPARE(PlaybackTimeline::barCount(100000), 4096);
    }

    void tapNearADraggableMarkerGrabsIt()
    {
        Calls calls;
        auto t = timeline640(calls, true, 300, true); // marker at x = 320
        // The press lands 10 px from the marker, near enough to grab it, and at once reports the
        // pointer's own time, 330 * 0.9375 = 309.375 s, instead of keeping the 10 px offset.
        QTest::mousePress(t.get(), Qt::LeftButton, {}, QPoint(330, 20));
        QTest::mouseMove(t.get(), QPoint(340, 20));
        QTest::mouseRelease(t.get(), Qt::LeftButton, {}, QPoint(340, 20));
        QCOMPARE(calls.seeks.size(), 0);
        // The release adds no third drag; it only reports the final value through onDragEnd. The
        // factor 0.9375 is 15/16, which a double holds exactly, so the expected values carry no
        // rounding error.
        QCOMPARE(calls.drags, (QList<double>{330 * 0.9375, 340 * 0.9375}));
        QCOMPARE(calls.dragEnds, QList<double>{340 * 0.9375});
    }

    void tapFarFromMarkersSeeks_data()
    {
        QTest::addColumn<bool>("draggable");
        QTest::addColumn<int>("x");
        QTest::newRow("30 px away") << true << 350;
        // Only 5 px from the marker, so here it is the draggable flag and not the distance that
        // makes the click a seek.
        QTest::newRow("marker not draggable") << false << 325;
    }
    void tapFarFromMarkersSeeks()
    {
        QFETCH(bool, draggable);
        QFETCH(int, x);
        Calls calls;
        auto t = timeline640(calls, true, 300, draggable);
        QTest::mouseClick(t.get(), Qt::LeftButton, {}, QPoint(x, 20));
        QCOMPARE(calls.drags.size(), 0);
        // A click is a press and a release, yet it seeks once: x = 350 gives 328.125 s.
        QCOMPARE(calls.seeks, QList<double>{x * 0.9375});
        QCOMPARE(calls.dragEnds.size(), 0);
    }

    void dragsAreClampedToTheRange()
    {
        Calls calls;
        auto t = timeline640(calls, true, 0, false);
        QTest::mousePress(t.get(), Qt::LeftButton, {}, QPoint(600, 20));
        QTest::mouseMove(t.get(), QPoint(900, 20));
        QTest::mouseMove(t.get(), QPoint(-50, 20));
        QTest::mouseRelease(t.get(), Qt::LeftButton, {}, QPoint(-50, 20));
        // The press gives 600 * 0.9375 = 562.5 s. The moves would give 843.75 s and -46.875 s and
        // are held to the ends of the range. The release repeats nothing.
        QCOMPARE(calls.seeks, (QList<double>{562.5, 600.0, 0.0}));
    }

    void withoutSeekOrMarkerNothingHappens()
    {
        Calls calls;
        auto t = timeline640(calls, false, 0, true);
        // The marker is draggable but lies at x = 0, 400 px away, so the click can neither grab it
        // nor seek.
        QTest::mouseClick(t.get(), Qt::LeftButton, {}, QPoint(400, 20));
        QVERIFY(calls.seeks.isEmpty() && calls.drags.isEmpty() && calls.dragEnds.isEmpty());
    }

    void regionsArePaintedWhereTheirTimesAre()
    {
        PlaybackTimeline t;
        t.resize(600, 40);
        // The range does not start at zero, so the start has to be subtracted: one pixel is one
        // second and x = t - 100. The region covers x = 0 to 300, with x = 150 (250 s) inside it
        // and x = 450 (550 s) outside.
        t.setRange(100, 700);
        t.setRegions({TimelineRegion{100, 400, QColor(255, 0, 0)}});
        QImage image(t.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        t.render(&image);
        QCOMPARE(image.pixelColor(150, 20), QColor(255, 0, 0));
        QVERIFY(image.pixelColor(450, 20) != QColor(255, 0, 0));
        // A waveform and a ruler paint without touching outside the widget.
        t.setPeaks({0.1, 0.9, 0.4}, 100, 400);
        t.setShowRuler(true);
        // 60 px is the height of the whole widget with the ruler shown; the ruler is not added on
        // top.
        t.setTimelineHeight(60);
        t.setSelection(200, 300);
        QImage again(t.size(), QImage::Format_ARGB32);
        t.render(&again);
        QCOMPARE(again.height(), 60);
    }

    void playheadMovesOnAndIgnoresLateReports()
    {
        // Milliseconds of the ticker. Like built, it is captured by reference and declared before
        // the playhead, so that it outlives it.
        qint64 now = 0;
        std::optional<double> built;
        auto *content = new QWidget;
        InterpolatedPlayhead head(content, [&built](std::optional<double> h) { built = h; });
        head.setTickerSource([&now]() { return now; });

        head.setInputs(10'000ms, true, 1.0);
        QVERIFY(head.tickerRunning());
        now = 300;
        QCOMPARE(*head.headPosition(), 10.3);
        // A late report a little behind the head: the head keeps going.
        head.setInputs(9'700ms, true, 1.0);
        // The report is 0.6 s behind the head and leaves the old anchor in place: 10 s at tick 0.
        // That is why the limit checked below is 10 + 1.5 = 11.5 s and not counted from tick 300.
        QCOMPARE(*head.headPosition(), 10.3);
        now = 500;
        head.frame();
        QCOMPARE(*built, 10.5);
        // Extrapolation stops 1.5 s after the anchor.
        now = 5'000;
        QCOMPARE(*head.headPosition(), 11.5);
        // A real seek back moves the head at once.
        head.setInputs(5'000ms, true, 1.0);
        // 5 s is 6.5 s behind the head, too far to pass for a late report.
        QCOMPARE(*head.headPosition(), 5.0);
        // A report ahead of the head re-anchors.
        now = 5'100;
        head.setInputs(7'000ms, true, 1.0);
        QCOMPARE(*head.headPosition(), 7.0);
        // Speed scales the extrapolation.
        head.setInputs(7'001ms, true, 2.0);
        now = 5'600;
        // Anchored at 7.001 s at tick 5100; 500 ms later at double speed the head is 1 s further
        // on.
        QCOMPARE(*head.headPosition(), 8.001);
    }

    void pausedPlayheadStaysOnTheReport()
    {
        qint64 now = 0;
        InterpolatedPlayhead head(new QWidget, [](std::optional<double>) {});
        head.setTickerSource([&now]() { return now; });
        head.setInputs(42'123ms, false, 1.0);
        QVERIFY(!head.tickerRunning());
        now = 10'000;
        // Ten seconds pass on the ticker, but a paused head is not extrapolated.
        QCOMPARE(*head.headPosition(), 42.123);
        head.setInputs(std::nullopt, false, 1.0);
        QVERIFY(!head.headPosition());
    }

    void scrubBarFollowsThePlayerAndSeeks()
    {
        // Only borrowed: the factory below fills it in when the registry builds the engine and
        // hands the ownership over. It must not be used before that, nor after the registry is
        // gone.
        FakeAudioEngine *engine = nullptr;
        // Playing reads the account and the saved speed: every platform service as a fake.
        TestPlatform platform;
        ServiceRegistry registry(platform.overrides({
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(std::make_shared<ManualClock>())),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([&engine]() {
                                  auto e = std::make_unique<FakeAudioEngine>();
                                  engine = e.get();
                                  return std::unique_ptr<AudioEngine>(std::move(e));
                              })),
            // Clicks go nowhere: nothing listens on port 1.
            overrideWithValue(radioApiProvider,
                              std::make_shared<RadioApi>(u"http://127.0.0.1:1"_s, std::make_shared<PlainHttpClient>())),
        }));
        ScrubBar bar(registry);
        bar.resize(800, 40);
        QCOMPARE(bar.findChildren<TimeLabel *>().at(0)->text(), u"0:00"_s);
        QCOMPARE(bar.findChildren<TimeLabel *>().at(1)->text(), u"--:--"_s);

        RadioStation s;
        s.stationuuid = u"1"_s;
        s.url = u"http://127.0.0.1:1/x.m3u8"_s;
        auto notifier = registry.owner(audioPlayerProvider);
        notifier->play(s);
        engine->completeLoad();
        // Without a known total the bar does not seek.
        QTest::mouseClick(bar.timeline(), Qt::LeftButton, {}, QPoint(10, 20));
        QVERIFY(!engine->calls.join(u' ').contains(u"seek"_s));

        engine->reportDuration(600s);
        engine->reportPosition(65s);
        QCOMPARE(bar.findChildren<TimeLabel *>().at(0)->text(), u"1:05"_s);
        QCOMPARE(bar.findChildren<TimeLabel *>().at(1)->text(), u"10:00"_s);
        // The marker follows the reported position in seconds, while the engine's seek call takes
        // milliseconds.
        QCOMPARE(bar.timeline()->markers().first().at, 65.0);
        const int width = bar.timeline()->width();
        QTest::mouseClick(bar.timeline(), Qt::LeftButton, {}, QPoint(width / 2, 20));
        // The integer division must match the clicked pixel. With a width of 701 the click is at x
        // = 350, so the seek goes to 299572 ms and not to 300000.
        const qint64 expected = std::llround(static_cast<double>(width / 2) / width * 600.0 * 1000.0);
        QCOMPARE(engine->calls.last(), u"seek "_s + QString::number(expected));
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestPlaybackTimeline)
#include "tst_playbacktimeline.moc"
