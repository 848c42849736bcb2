// The recording editor's waveform view: handles, playhead, the cached picture and the strips a moving playhead
// repaints, by mouse and by keyboard.
#include "components/playback/waveformview.h"
#include "theme/neutheme.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

using namespace mirelune;
using Part = WaveformView::Part;

// Drives a shown WaveformView with mouse and key events and checks its markers, signals, repainted
// regions and colours. Each test builds its own Rig, whose constructor returns only once the
// window is active, so focus and input can follow at once. Tests speak in seconds and let the
// view's own xOf turn them into pixels. Signal spies record what the view asks for and PaintLog
// records what it repaints. The metatype declarations let the two enums travel through the data
// tables.
Q_DECLARE_METATYPE(mirelune::WaveformView::Part)
Q_DECLARE_METATYPE(mirelune::Brightness)

namespace {

// Used for the waveform's duration, the view's total and the expected limits, so these agree; the
// number of peaks in sample is written out separately and has to match it.
constexpr double kTotal = 100;

QString outputPath(const QString &name)
{
    // The directory is made if it is missing, since saving an image does not create one.
    QDir dir(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/components"));
    dir.mkpath(QStringLiteral("."));
    return dir.filePath(name);
}

// A hundred seconds of loudness that swells and falls, at the server's 100 peaks a second.
RecordingWaveform sample()
{
    RecordingWaveform waveform;
    // The values stay between 0.1 and 0.9: the slow sine is taken as an absolute value and the
    // fast factor runs from 0.2 to 1. The first peak, where both sines are 0, is 0.1.
    for (int i = 0; i < 100 * 100; ++i)
        waveform.peaks.push_back(float(0.1 + 0.8 * std::abs(std::sin(i / 150.0)) * (0.6 + 0.4 * std::sin(i / 7.0))));
    waveform.durationSeconds = kTotal;
    return waveform;
}

// Collects the regions the view is asked to repaint.
class PaintLog final : public QObject {
public:
    // The union of all regions since the filter was installed, in the view's coordinates; it is
    // never reset, so a test that wants a fresh start makes a new log.
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent *>(event)->region();
            ++paints;
        }
        // False passes the event on, so the view still paints itself while it is being watched.
        return false;
    }
};

// A view 500 wide over 100 seconds with 30..70 selected and the playhead at 50, between two fields that show
// where the keyboard goes in and out.
struct Rig {
    QWidget window;
    // The three children are made in this order because Qt's default Tab order follows
    // construction; the keyboard tests count on before, view, after.
    QLineEdit *before = new QLineEdit(&window);
    WaveformView *view = new WaveformView(&window);
    QLineEdit *after = new QLineEdit(&window);

    explicit Rig(Brightness brightness = Brightness::light)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(view);
        layout->addWidget(after);
        buildNeuTheme(NeuTokens::builtIn(), brightness).applyTo(&window);
        view->setWaveform(sample());
        view->setTotal(kTotal);
        view->setSelection(30, 70);
        view->setPlayhead(50);
        // A page, as every screen is.
        window.setProperty("neuPage", true);
        window.setAttribute(Qt::WA_StyledBackground);
        window.resize(540, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        if (!QTest::qWaitForWindowActive(&window))
            qFatal("the window did not become active");
    }
    // The middle of the view's height, at the nearest whole pixel, so the time under the point can
    // differ from the one asked for by up to half a pixel.
    QPoint at(double seconds) const { return QPoint(qRound(view->xOf(seconds)), view->height() / 2); }
    void drag(const QPoint &from, const QPoint &to)
    {
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        // Built by hand to show the left button as held during the move: no button changes, hence
        // NoButton, but the state says left, which is how a drag differs from hovering.
        QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    }
};

} // namespace

class TestWaveformView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The first two columns are the drag, the last two the selection expected from 30..70. A
    // handle stops at the other handle or at the ends of the recording: dragging the start from 30
    // to 90 leaves it at 70, and the end stays where it was.
    void handlesNeverPassEachOther_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::newRow("start inwards") << 30.0 << 40.0 << 40.0 << 70.0;
        QTest::newRow("start past the end") << 30.0 << 90.0 << 70.0 << 70.0;
        QTest::newRow("start before the beginning") << 30.0 << -20.0 << 0.0 << 70.0;
        QTest::newRow("end outwards") << 70.0 << 85.0 << 30.0 << 85.0;
        QTest::newRow("end before the start") << 70.0 << 10.0 << 30.0 << 30.0;
        QTest::newRow("end beyond the total") << 70.0 << 130.0 << 30.0 << kTotal;
    }
    void handlesNeverPassEachOther()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(double, start);
        QFETCH(double, end);
        Rig rig;
        QSignalSpy changed(rig.view, &WaveformView::selectionChanged);
        QSignalSpy seeks(rig.view, &WaveformView::seekRequested);
        rig.drag(rig.at(from), rig.at(to));
        // Within a pixel: the mouse moves in whole pixels.
        const double pixel = 1.0 / (rig.view->xOf(1) - rig.view->xOf(0));
        // The divisor is pixels per second, so its inverse is the time one pixel covers; at 5
        // pixels a second the tolerance is 0.2 s.
        QVERIFY2(std::abs(rig.view->selectionStart() - start) <= pixel,
                 qPrintable(QString::number(rig.view->selectionStart())));
        QVERIFY2(std::abs(rig.view->selectionEnd() - end) <= pixel,
                 qPrintable(QString::number(rig.view->selectionEnd())));
        // Equal is allowed: a handle dragged past the other leaves an empty selection.
        QVERIFY(rig.view->selectionStart() <= rig.view->selectionEnd());
        QVERIFY(!changed.isEmpty());
        // The last signal must carry both final ends, including the one that was not dragged, so a
        // listener never has to ask the view.
        QCOMPARE(changed.last().at(0).toDouble(), rig.view->selectionStart());
        QCOMPARE(changed.last().at(1).toDouble(), rig.view->selectionEnd());
        QVERIFY(seeks.isEmpty());
    }

    void aPressTakesTheNearestMarkerWithinReach_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<Part>("grabbed");
        // Offsets from the start handle at 30 s; the playhead at 50 s is some 100 pixels away.
        QTest::newRow("on the handle") << 0 << Part::start;
        QTest::newRow("10 px after") << 10 << Part::start;
        QTest::newRow("10 px before") << -10 << Part::start;
        QTest::newRow("30 px off: a seek") << -30 << Part::none;
    }
    void aPressTakesTheNearestMarkerWithinReach()
    {
        QFETCH(int, offset);
        QFETCH(Part, grabbed);
        Rig rig;
        QSignalSpy scrubbed(rig.view, &WaveformView::playheadDragged);
        QSignalSpy seeks(rig.view, &WaveformView::seekRequested);
        const QPoint press = rig.at(30) + QPoint(offset, 0);
        // Press and release are sent apart, so that the checks in between show what the press
        // alone does.
        QTest::mousePress(rig.view, Qt::LeftButton, {}, press);
        // A seek leaves the keys on the playhead.
        QCOMPARE(rig.view->activePart(), grabbed == Part::none ? Part::playhead : grabbed);
        QVERIFY(scrubbed.isEmpty());
        // A press out of reach seeks at once, not on release; the count after the release shows
        // that no second seek follows.
        QCOMPARE(seeks.size(), grabbed == Part::none ? 1 : 0);
        // Compared with the time under the pressed pixel and not with a fixed number of seconds,
        // since the press was rounded to a whole pixel.
        if (grabbed == Part::none)
            QVERIFY(std::abs(seeks.at(0).at(0).toDouble() - rig.view->timeAt(press.x())) < 1e-9);
        QTest::mouseRelease(rig.view, Qt::LeftButton, {}, press);
        QCOMPARE(seeks.size(), grabbed == Part::none ? 1 : 0);
    }

    // The start handle and the playhead both lie at 30, so the press is equally near to each. The
    // drag has to move the playhead and leave the selection alone.
    void onATieThePlayheadWins()
    {
        Rig rig;
        rig.view->setPlayhead(30);
        QSignalSpy changed(rig.view, &WaveformView::selectionChanged);
        QSignalSpy scrubbed(rig.view, &WaveformView::playheadDragged);
        rig.drag(rig.at(30), rig.at(35));
        QVERIFY(changed.isEmpty());
        QVERIFY(!scrubbed.isEmpty());
    }

    void theDraggedPlayheadShowsTheDragAndCommitsOnRelease()
    {
        Rig rig;
        QSignalSpy scrubbed(rig.view, &WaveformView::playheadDragged);
        QSignalSpy seeks(rig.view, &WaveformView::seekRequested);
        QTest::mousePress(rig.view, Qt::LeftButton, {}, rig.at(50));
        const QPoint to = rig.at(60);
        QMouseEvent move(QEvent::MouseMove, to, rig.view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(rig.view, &move);
        // The player still reports where it plays; the drag is what shows until it ends.
        rig.view->setPlayhead(51);
        // The report of 51 arrives in the middle of the drag and must not pull the playhead back
        // from 60.
        QVERIFY(std::abs(*rig.view->playhead() - 60) < 0.5);
        QVERIFY(seeks.isEmpty());
        QTest::mouseRelease(rig.view, Qt::LeftButton, {}, to);
        QCOMPARE(seeks.size(), 1);
        // Compared exactly: the release commits the last position the drag announced, not one
        // worked out anew.
        QCOMPARE(seeks.at(0).at(0).toDouble(), scrubbed.last().at(0).toDouble());
        QVERIFY(std::abs(seeks.at(0).at(0).toDouble() - 60) < 0.5);
        // Once the drag ends the view shows the player's last report, 51, until the player reports
        // a new position; the report was kept during the drag, not dropped.
        QCOMPARE(rig.view->playhead(), std::optional<double>(51));
    }

    void aMovingPlayheadRepaintsOnlyTheStripsItLeavesAndEnters()
    {
        Rig rig;
        // The picture has to exist before its key is noted and before the log is installed, so
        // that the first full paint is not counted.
        QTRY_VERIFY(!rig.view->picture().isNull());
        // QImage gives changed or new contents a new cache key, so an equal key means the picture
        // was not drawn again.
        const qint64 picture = rig.view->picture().cacheKey();
        PaintLog log;
        rig.view->installEventFilter(&log);
        rig.view->setPlayhead(60);
        QTRY_VERIFY(log.paints > 0);
        const QRect strips = log.painted.boundingRect();
        QVERIFY2(log.painted.contains(rig.at(50)) && log.painted.contains(rig.at(60)),
                 "both the old and the new place are repainted");
        // 55 lies between the old and the new place, so one rectangle spanning both would fail
        // here.
        QVERIFY2(!log.painted.contains(rig.at(20)) && !log.painted.contains(rig.at(80)) &&
                     !log.painted.contains(rig.at(55)),
                 "nothing away from them is");
        // The bounding box does include the gap from 50 to 60, a tenth of the recording, so it is
        // narrow but wider than the strips themselves.
        QVERIFY(strips.width() < rig.view->width() / 3);
        QCOMPARE(rig.view->picture().cacheKey(), picture);

        // The picture is drawn again only when what it shows changes.
        rig.view->setWindow(40, 60);
        QTRY_VERIFY(rig.view->picture().cacheKey() != picture);
        const qint64 zoomed = rig.view->picture().cacheKey();
        // Zooming changed the key above; a new width must change it too, because the picture fills
        // the view between its insets and would otherwise be stretched.
        rig.window.resize(700, 200);
        QTRY_VERIFY(rig.view->picture().cacheKey() != zoomed);
        QCOMPARE(rig.view->picture().deviceIndependentSize().width(),
                 qreal(rig.view->width() - 2 * WaveformView::kInset));
    }

    // Tab visits start, playhead and end inside the view before it leaves, and Shift+Tab goes back
    // the same way. Arrows move the active part by 1 s, or by 10 s with Shift, and Home and End
    // send a handle to the limits.
    void theKeyboardWalksTheHandlesAndThePlayhead()
    {
        Rig rig;
        QSignalSpy changed(rig.view, &WaveformView::selectionChanged);
        QSignalSpy seeks(rig.view, &WaveformView::seekRequested);
        rig.before->setFocus();
        QTest::keyClick(rig.before, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), rig.view);
        QCOMPARE(rig.view->activePart(), Part::start);
        QTest::keyClick(rig.view, Qt::Key_Right);
        QCOMPARE(rig.view->selectionStart(), 31.0);
        QCOMPARE(changed.size(), 1);

        QTest::keyClick(rig.view, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), rig.view);
        QCOMPARE(rig.view->activePart(), Part::playhead);
        // From 50 to 40. Unlike a report through setPlayhead, the key sends a seek, and the view
        // shows the new place without waiting for the player.
        QTest::keyClick(rig.view, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(seeks.size(), 1);
        QCOMPARE(seeks.at(0).at(0).toDouble(), 40.0);
        QCOMPARE(rig.view->playhead(), std::optional<double>(40));

        QTest::keyClick(rig.view, Qt::Key_Tab);
        QCOMPARE(rig.view->activePart(), Part::end);
        QTest::keyClick(rig.view, Qt::Key_End);
        QCOMPARE(rig.view->selectionEnd(), kTotal);
        // Already at the total, so another step changes nothing.
        QTest::keyClick(rig.view, Qt::Key_Right);
        QCOMPARE(rig.view->selectionEnd(), kTotal);

        QTest::keyClick(rig.view, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), rig.after);
        // Coming in backwards starts at the last part, so two more steps back reach the start
        // handle and a third leaves the view.
        QTest::keyClick(rig.after, Qt::Key_Backtab);
        QTRY_COMPARE(QApplication::focusWidget(), rig.view);
        QCOMPARE(rig.view->activePart(), Part::end);
        QTest::keyClick(rig.view, Qt::Key_Backtab);
        QTest::keyClick(rig.view, Qt::Key_Backtab);
        QCOMPARE(rig.view->activePart(), Part::start);
        QTest::keyClick(rig.view, Qt::Key_Home);
        QCOMPARE(rig.view->selectionStart(), 0.0);
        QTest::keyClick(rig.view, Qt::Key_Backtab);
        QTRY_COMPARE(QApplication::focusWidget(), rig.before);
    }

    void theFocusRingGoesWithTheKeys()
    {
        // The ring round a knob reaches past the knob; a repaint that leaves part of it behind leaves a stale ring.
        Rig rig;
        rig.before->setFocus();
        QTest::keyClick(rig.before, Qt::Key_Tab);
        QTRY_COMPARE(rig.view->activePart(), Part::start);
        // Lets the repaint caused by the arriving focus finish first; logged, it could cover the
        // old ring and make the check pass for the wrong reason.
        QCoreApplication::processEvents();
        PaintLog log;
        rig.view->installEventFilter(&log);
        QTest::keyClick(rig.view, Qt::Key_Tab);
        QCOMPARE(rig.view->activePart(), Part::playhead);
        QTRY_VERIFY(log.paints > 0);
        // Half the knob plus 4 pixels, measured from the handle's centre, so both points lie
        // outside the knob itself.
        const int ring = WaveformView::kKnob / 2 + 4;
        for (const QPoint &edge : {rig.at(30) - QPoint(ring, 0), rig.at(30) + QPoint(ring, 0)})
            QVERIFY2(log.painted.contains(edge), "the old ring is repainted whole");
    }

    // With no playhead, one Tab goes from the start handle straight to the end handle, without a
    // stop on a part that is not there.
    void withoutAPlayheadTheKeyboardSkipsIt()
    {
        Rig rig;
        rig.view->setPlayhead(std::nullopt);
        rig.before->setFocus();
        QTest::keyClick(rig.before, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), rig.view);
        QTest::keyClick(rig.view, Qt::Key_Tab);
        QCOMPARE(rig.view->activePart(), Part::end);
    }

    void looksRightInLightAndDark_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("light") << Brightness::light;
        QTest::newRow("dark") << Brightness::dark;
    }
    void looksRightInLightAndDark()
    {
        QFETCH(Brightness, brightness);
        Rig rig(brightness);
        rig.view->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(rig.view->hasFocus());
        const NeuColors colors = NeuColors::of(rig.view);
        // Grabbed from the window and not from the view, so that the page behind the view is in
        // the picture too.
        const QImage shot = rig.window.grab(rig.view->geometry()).toImage().convertToFormat(QImage::Format_ARGB32);
        QVERIFY(shot.save(
            outputPath(QStringLiteral("waveform-%1.png")
                           .arg(brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light")))));
        const int y = rig.view->height() / 2;
        // The knob of the start handle in the trim colour; the playhead's accent core; the paper beyond the ends.
        const QColor knob = shot.pixelColor(rig.at(30).x() + 5, y);
        QVERIFY2(std::abs(knob.red() - colors.tokens.accent2.red()) < 8 &&
                     std::abs(knob.green() - colors.tokens.accent2.green()) < 8,
                 qPrintable(knob.name()));
        // Rounded down to the pixel that contains the playhead's position: 269.5 falls in pixel
        // 269, where rounding to the nearest would pick 270.
        const QColor head = shot.pixelColor(int(std::floor(rig.view->xOf(50))), y + 20);
        QVERIFY2(std::abs(head.red() - colors.tokens.accent.red()) < 8 &&
                     std::abs(head.green() - colors.tokens.accent.green()) < 8,
                 qPrintable(head.name()));
        // Plain paper is compared exactly, while the marker colours above may differ by up to 7 in
        // red and green.
        QCOMPARE(shot.pixelColor(1, 2).rgb(), colors.paper.rgb());
    }
};

QTEST_MAIN(TestWaveformView)
#include "tst_waveformview.moc"
