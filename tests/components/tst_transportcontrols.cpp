// The transport block both now-playing screens share: the buttons stay centred whatever a screen adds, added
// controls land in their places and in the Tab order, and the step buttons ask for their step.
#include "components/neuiconbutton.h"
#include "components/playback/playpausebutton.h"
#include "components/playback/skipbutton.h"
#include "components/playback/transportcontrols.h"
#include "components/playback/volumedevicebar.h"
#include "components/playback/volumeslider.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/audioproviders.h"
#include "support/fakeaudioengine.h"
#include "theme/neutheme.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace mirelune;
using Place = TransportControls::Place;

namespace {

// Drives a TransportControls widget in a real, shown window and checks its layout, Tab order, step
// signals and skip buttons. Rig supplies a registry whose clock, stores and audio engine are
// replaced by manual, in-memory or fake ones, and Shown puts the widget on that registry. A test
// therefore builds Rig first and Shown second, adds its controls, and calls show before it asks
// for geometry or focus. Nothing plays until playTwoStations has walked the fake engine from a
// pending load to playing.
RadioStation station(const QString &id)
{
    RadioStation s;
    s.stationuuid = id;
    s.name = QStringLiteral("Station ") + id;
    s.url = QStringLiteral("http://127.0.0.1:9/") + id;
    return s;
}

// A registry whose player plays on a scripted engine.
struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Borrowed, and null until the factory below runs; the unique_ptr the factory returns is the
    // owner, so this is valid only while that owner keeps the engine.
    FakeAudioEngine *engine = nullptr;
    // Declared last so that it is destroyed first, while the engine pointer that its factory
    // writes to still exists.
    std::unique_ptr<ServiceRegistry> registry;

    Rig()
    {
        // The factory captures this Rig's address, so a Rig has to stay where it was built.
        registry = std::make_unique<ServiceRegistry>(std::vector<Override>{
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock)),
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            overrideWithValue(preferencesStoreProvider,
                              std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([this]() {
                                  auto fake = std::make_unique<FakeAudioEngine>();
                                  // Taken before the move, because fake is null afterwards.
                                  engine = fake.get();
                                  return std::unique_ptr<AudioEngine>(std::move(fake));
                              })),
        });
    }

    // Plays the first of two stations, so that there is somewhere to skip to.
    void playTwoStations()
    {
        const QList<RadioStation> list{station(QStringLiteral("a")), station(QStringLiteral("b"))};
        registry->owner(audioPlayerProvider)->play(list.first(), list);
        // The engine may not exist yet when play returns, so this waits for the engine and then
        // for its load; the null check comes first because it is polled from the start.
        QTRY_VERIFY(engine && engine->hasPendingLoad());
        engine->completeLoad();
        // The fake does nothing by itself: the load has to be completed and the playing state
        // reported by hand before the player's status can become playing.
        engine->report(true, ProcessingState::ready);
        QTRY_COMPARE(registry->read(audioPlayerProvider).status, PlayStatus::playing);
    }
};

TransportControls::Options optionsWith(int step, int playPauseSize = 40, bool filled = false)
{
    TransportControls::Options options;
    options.stepSeconds = step;
    options.playPauseSize = playPauseSize;
    options.filledPlayPause = filled;
    return options;
}

// The button comes back without a parent, so it has no owner until it is added to the transport.
// Its text doubles as the object name, which lets a failing Tab step say where the focus went.
QPushButton *control(const QString &text, int width)
{
    auto *button = new QPushButton(text);
    button->setObjectName(text);
    button->setFixedWidth(width);
    return button;
}

// The transport is a child of the window and is deleted with it. It is built on the rig's
// registry, so the Rig must be declared before the Shown and outlive it.
struct Shown {
    QWidget window;
    TransportControls *transport;

    Shown(Rig &rig, TransportControls::Options options = {})
    {
        transport = new TransportControls(*rig.registry, options, &window);
        buildNeuTheme(NeuTokens::builtIn(), Brightness::light).applyTo(&window);
    }
    // The window has no layout, so the transport is sized by hand. The height is read from the
    // size hint at this moment, which is why controls are added before the call.
    void show(int width = 600)
    {
        transport->resize(width, transport->sizeHint().height());
        window.resize(width, transport->sizeHint().height());
        window.show();
        // Focus and Tab keys work only in the active window, so a window that stays inactive ends
        // the run instead of giving misleading focus failures.
        QApplication::setActiveWindow(&window);
        if (!QTest::qWaitForWindowActive(&window))
            qFatal("the window did not become active");
    }
    // Pixels from the transport's centre to the play button's centre, positive to the right. QRect
    // rounds centres down: 760 pixels run from 0 to 759 and have their centre at 379, so a button
    // centred at 381 gives 2. That rounding is why the tests accept a difference of 1.
    int offCentre() const
    {
        const QWidget *play = transport->playPauseButton();
        return play->mapTo(transport, play->rect().center()).x() - transport->rect().center().x();
    }
};

} // namespace

class TestTransportControls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row lists the widths of the controls put at the end; the last one also hides and shows
    // its control while the window is up.
    void theButtonsStayCentredWhateverEndsTheRow_data()
    {
        QTest::addColumn<QList<int>>("endWidths");
        QTest::addColumn<bool>("hideEnd");
        QTest::newRow("nothing at the end") << QList<int>{} << false;
        QTest::newRow("one control") << QList<int>{90} << false;
        QTest::newRow("two controls") << QList<int>{90, 40} << false;
        QTest::newRow("a control that hides") << QList<int>{90} << true;
    }
    void theButtonsStayCentredWhateverEndsTheRow()
    {
        QFETCH(QList<int>, endWidths);
        QFETCH(bool, hideEnd);
        Rig rig;
        Shown shown(rig, optionsWith(30, 56, true));
        QList<QWidget *> ends;
        for (int width : endWidths) {
            ends << control(QStringLiteral("end%1").arg(ends.size()), width);
            shown.transport->addControl(ends.last(), Place::rowEnd);
        }
        shown.show(760);
        // Polled, because the layout may settle only once events have been handled.
        QTRY_VERIFY2(std::abs(shown.offCentre()) <= 1, qPrintable(QString::number(shown.offCentre())));
        if (hideEnd) {
            // Hiding takes the control's 90 pixels out of the row and showing it brings them back;
            // the buttons may not move off centre either time.
            ends.first()->hide();
            QTRY_VERIFY(std::abs(shown.offCentre()) <= 1);
            ends.first()->show();
            QTRY_VERIFY(std::abs(shown.offCentre()) <= 1);
        }
        // Centring must not be won by overlap: each end control has to start beyond the right edge
        // of the next button.
        for (QWidget *end : ends)
            QVERIFY(end->x() > shown.transport->nextButton()->geometry().right());
    }

    void addedControlsTakeTheirPlacesAndTheTabOrder()
    {
        Rig rig;
        // Without stations to skip to, the skip buttons are disabled, and a disabled button takes
        // no focus, so it would be missing from the Tab order checked below.
        rig.playTwoStations();
        Shown shown(rig);
        QWidget *afterA = control(QStringLiteral("afterA"), 40);
        QWidget *end = control(QStringLiteral("end"), 60);
        QWidget *volume = control(QStringLiteral("volume"), 50);
        QWidget *afterB = control(QStringLiteral("afterB"), 40);
        // Added in an order unlike where they go.
        shown.transport->addControl(afterA, Place::afterButtons);
        shown.transport->addControl(end, Place::rowEnd);
        shown.transport->addControl(volume, Place::volumeBar);
        shown.transport->addControl(afterB, Place::afterButtons);
        shown.show(760);
        TransportControls *t = shown.transport;
        QTRY_VERIFY(afterA->x() > t->nextButton()->x());
        QVERIFY(afterB->x() > afterA->x());
        QVERIFY(end->x() > afterB->x());
        QCOMPARE(volume->parentWidget(), t->volumeBar());
        QVERIFY(volume->x() > t->volumeBar()->slider()->x());

        // The order follows the places, not the calls: afterB was added last but comes before end.
        // Within one place the order of adding holds, so afterA precedes afterB.
        const QList<QWidget *> expected{t->previousButton(),
                                        t->backButton(),
                                        t->playPauseButton(),
                                        t->forwardButton(),
                                        t->nextButton(),
                                        afterA,
                                        afterB,
                                        end,
                                        t->volumeBar()->muteButton(),
                                        t->volumeBar()->slider(),
                                        volume};
        t->previousButton()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), t->previousButton());
        for (qsizetype i = 1; i < expected.size(); ++i) {
            // The key goes to whichever widget has the focus now, so each step starts from where
            // the last one landed, and the first wrong stop ends the test.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(QApplication::focusWidget() == expected.at(i),
                     qPrintable(QStringLiteral("step %1 is on %2")
                                    .arg(i)
                                    .arg(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                                     : QString())));
        }
        // Space on play/pause pauses what plays.
        t->playPauseButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(t->playPauseButton(), Qt::Key_Space);
        QTRY_VERIFY(rig.engine->calls.contains(QStringLiteral("pause")));
    }

    void theStepButtonsAskForTheirStep_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("30 s") << 30;
        QTest::newRow("15 s") << 15;
    }
    // Nothing is playing here, so the signal has to come from the click alone. It carries signed
    // seconds: with a step of 30, back sends -30 and forward sends 30.
    void theStepButtonsAskForTheirStep()
    {
        QFETCH(int, step);
        Rig rig;
        Shown shown(rig, optionsWith(step));
        shown.show();
        QSignalSpy steps(shown.transport, &TransportControls::stepRequested);
        QTest::mouseClick(shown.transport->backButton(), Qt::LeftButton);
        QTest::mouseClick(shown.transport->forwardButton(), Qt::LeftButton);
        QCOMPARE(steps.size(), 2);
        QCOMPARE(steps.at(0).at(0).toInt(), -step);
        QCOMPARE(steps.at(1).at(0).toInt(), step);
        QCOMPARE(shown.transport->backButton()->seconds(), step);
    }

    void skippingNeedsSomewhereToGo()
    {
        Rig rig;
        // Built before anything plays, so the buttons have to follow the player's later change and
        // not just its state at construction.
        Shown shown(rig);
        shown.show();
        QVERIFY(!shown.transport->previousButton()->isEnabled());
        QVERIFY(!shown.transport->nextButton()->isEnabled());
        rig.playTwoStations();
        QTRY_VERIFY(shown.transport->nextButton()->isEnabled());
        QVERIFY(shown.transport->playPauseButton()->playing());
        QTest::mouseClick(shown.transport->nextButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.registry->read(audioPlayerProvider).station->stationuuid, QStringLiteral("b"));
    }
};

QTEST_MAIN(TestTransportControls)
#include "tst_transportcontrols.moc"
