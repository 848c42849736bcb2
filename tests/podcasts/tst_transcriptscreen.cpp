// The transcript page in the window, on a scripted backend and a scripted engine, with time moved by hand: how it
// opens from the episode's now-playing page, its loading, error and empty faces, how it follows playback and stops
// following when the user scrolls, what a click, a right click and a long press do, the inserted-ads banner, one
// sync per ad break, and the keys. Also writes its screenshots.
#include "app/orvaneapp.h"
#include "app/shellfixture.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neubanner.h"
#include "components/neuiconbutton.h"
#include "components/neusnackbar.h"
#include "providers/audioproviders.h"
#include "providers/transcriptproviders.h"
#include "screens/episodenowplayingscreen.h"
#include "screens/homescreen.h"
#include "screens/placetitle.h"
#include "screens/playerbar.h"
#include "screens/transcriptcuemodel.h"
#include "screens/transcriptlinebreaker.h"
#include "screens/transcriptlistview.h"
#include "screens/transcriptscreen.h"
#include "support/fakeaudioengine.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>

using namespace mirelune;
using namespace shelltest;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using OptSeconds = std::optional<qint64>;
// Test data columns hold their values by metatype, so the optional needs one before the banner
// test can use it as a column type and fetch it back.
Q_DECLARE_METATYPE(OptSeconds)

namespace {

// The default script in Rig and withVtt() share this URL, so a test changes what the page receives
// by replacing the reply stored under it.
const QString kVttUrl = u"https://media.example/ep1.vtt"_s;

// Paragraphs every 30 s, each long enough to wrap, with two speakers taking turns.
QByteArray vtt(int paragraphs = 24)
{
    QByteArray out = "WEBVTT\n\n";
    for (int i = 0; i < paragraphs; ++i) {
        const int s = i * 30;
        out += QStringLiteral("%1:%2.000 --> %1:%3.000\n<v %4>Paragraph %5. ")
                   .arg(s / 60, 2, 10, QLatin1Char('0'))
                   .arg(s % 60, 2, 10, QLatin1Char('0'))
                   .arg(s % 60 + 20, 2, 10, QLatin1Char('0'))
                   .arg(i % 2 ? u"Bob"_s : u"Ann"_s)
                   .arg(i)
                   .toUtf8();
        out += "We talk about the tides, the light over the water at night and what the fishing boats see when the "
               "plankton glows; then about the winter storms and the long way home.\n\n";
    }
    return out;
}

// The audio URL is built from the id, so episodes with different ids also differ in their audio.
// Leaving out the transcripts gives an episode that has none.
PodcastEpisode episode(const QString &id, QList<TranscriptRef> transcripts = {})
{
    PodcastEpisode e;
    e.episodeId = id;
    e.showId = u"show-1"_s;
    e.title = u"Folge 112: Warum die Nordsee im Winter leuchtet — Meeresleuchten, Algen und was Fischer erzählen"_s;
    e.audioUrl = u"http://127.0.0.1:9/audio/"_s + id + u".mp3"_s;
    e.transcripts = std::move(transcripts);
    return e;
}

// Two episodes made here with different ids still point at the same transcript, so a test can play
// one and open the other with only the episode's identity differing.
PodcastEpisode withVtt(const QString &id = u"ep1"_s)
{
    return episode(id, {TranscriptRef{kVttUrl, u"text/vtt"_s, u"en"_s}});
}

Podcast show()
{
    Podcast p;
    p.showId = u"show-1"_s;
    p.title = u"Küstenfunk"_s;
    return p;
}

// One window with its scripted surroundings. Members are destroyed in reverse order, so app, which
// is built on the fixture's registry, goes before f. Keep f declared first.
struct Rig {
    Fixture f;
    std::unique_ptr<OrvaneApp> app;
    // Bodies by transcript URL; an unknown URL gets 502 as the backend answers a feed it cannot reach.
    std::shared_ptr<QHash<QString, ScriptedReply>> transcripts = std::make_shared<QHash<QString, ScriptedReply>>();

    // The route and the fallback are set before the app is built, so whatever it requests while
    // starting already meets a scripted answer.
    explicit Rig(QSize size = QSize(760, 860))
    {
        // The handler holds its own reference to the shared table and looks the URL up at each
        // request. A test can therefore swap a reply after the rig is built, and the next fetch
        // gets the new one.
        auto bodies = transcripts;
        f.peer.route("GET", u"/api/podcasts/transcript"_s, [bodies](const RecordedRequest &r) {
            return bodies->value(r.queryValue(u"url"_s).value_or(QString()),
                                 ScriptedReply::json(502, R"({"error":"unreachable"})"));
        });
        f.peer.setFallback(ScriptedReply::json(404, R"({"error":"none"})"));
        (*transcripts)[kVttUrl] = ScriptedReply::text(200, vtt());
        app = std::make_unique<OrvaneApp>(*f.registry);
        app->resize(size);
        app->show();
        // Qt reports a focus widget only for an active window, and several tests compare
        // QApplication::focusWidget().
        QApplication::setActiveWindow(app.get());
    }

    std::shared_ptr<AudioNotifier> player() { return f.registry->owner(audioPlayerProvider); }
    // Walks the engine through a start in the order a real one would take: a load is pending, it
    // completes, play is called, and the engine reports itself ready and playing. Only then is a
    // duration reported, if the test gives one. The checks return from this helper alone when they
    // fail, so the test is marked failed but its own body runs on.
    void play(const PodcastEpisode &e, std::optional<std::chrono::milliseconds> duration = std::nullopt)
    {
        player()->playEpisode(e, show());
        QTRY_VERIFY(f.engine && f.engine->hasPendingLoad());
        f.engine->completeLoad();
        QTRY_VERIFY(f.engine->calls.contains(u"play"_s));
        f.engine->report(true, ProcessingState::ready);
        QTRY_COMPARE(player()->state().status, PlayStatus::playing);
        if (duration)
            f.engine->reportDuration(*duration);
    }
    // Tests compare the active row on the line right after this call, without waiting, so a
    // reported position has to reach the screen synchronously.
    void at(std::chrono::milliseconds position) { f.engine->reportPosition(position); }

    // The navigator destroys a page some time after it is popped, so the returned pointer must not
    // be used after that. Tests that watch a page go hold it in a QPointer.
    TranscriptScreen *open(const PodcastEpisode &e)
    {
        auto *screen = new TranscriptScreen(*f.registry, e);
        app->navigator()->push(screen);
        return screen;
    }
    // Opens the transcript and waits for its rows.
    TranscriptScreen *openLoaded(const PodcastEpisode &e)
    {
        TranscriptScreen *screen = open(e);
        // QTRY_COMPARE returns without a value when it fails, which does not compile in a function
        // returning a pointer. The lambda gives that return somewhere to go, and the screen is
        // returned either way.
        [&]() { QTRY_COMPARE(screen->pages()->currentWidget()->objectName(), u"transcriptContent"_s); }();
        return screen;
    }
    // Gives an empty string both when there is no notice and when it is hidden, so a test can wait
    // for its disappearance with one comparison.
    QString snack() const
    {
        NeuSnackBar *bar = app->messenger()->currentSnackBar();
        return bar && bar->isVisible() ? bar->message() : QString();
    }
    // The engine logs a seek as the word, a space and the milliseconds, as in "seek 60000".
    // Comparing the count before and after an action shows whether it sought at all.
    qsizetype seeksSoFar() const { return f.engine->calls.filter(u"seek "_s).size(); }
    QString lastSeek() const
    {
        const QStringList seeks = f.engine->calls.filter(u"seek "_s);
        return seeks.isEmpty() ? QString() : seeks.last();
    }
};

// Brings a row into view and returns its centre in viewport coordinates, ready for a mouse event.
// The wait gives up after 2 s with a warning instead of a failure, because this helper has a point
// to return in any case.
QPoint rowCentre(TranscriptScreen *screen, int row)
{
    TranscriptListView *list = screen->list();
    // A follow scroll under way would move the row from under the pointer.
    QCoreApplication::processEvents();
    if (!QTest::qWaitFor([screen]() { return !screen->scrollTarget(); }, 2000))
        qWarning("a follow scroll did not end");
    list->scrollTo(screen->model()->index(row));
    return list->visualRect(screen->model()->index(row)).center();
}

void click(TranscriptScreen *screen, int row, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(screen->list()->viewport(), button, {}, rowCentre(screen, row));
}

// Where following puts a row: 30 % down the list, or as near as the list's ends allow.
int followedScroll(TranscriptScreen *screen, int row)
{
    // visualRect() is relative to the viewport, so the scroll value is added to get the row's
    // place in the whole content. With a row top at 1000, a height of 100 and a viewport of 600,
    // the target is 1000 - 0.3 * 500 = 850, which leaves the row 150 px below the top. For the
    // first rows the result would be negative, and the clamp makes it the minimum.
    TranscriptListView *list = screen->list();
    QScrollBar *bar = list->verticalScrollBar();
    const QRect r = list->visualRect(screen->model()->index(row));
    const int top = r.top() + bar->value();
    return std::clamp(static_cast<int>(std::lround(top - 0.3 * (list->viewport()->height() - r.height()))),
                      bar->minimum(), bar->maximum());
}

// A scroll still under way does not count even if it is passing the right place, so this is used
// inside QTRY_VERIFY. One pixel of difference is allowed for rounding.
bool followed(TranscriptScreen *screen, int row)
{
    return !screen->scrollTarget() &&
           std::abs(screen->list()->verticalScrollBar()->value() - followedScroll(screen, row)) <= 1;
}

// One notch of a wheel is 120 units, and a negative delta scrolls down, so 6 steps send -720.
// sendEvent() delivers at once, so the effect on following can be checked on the next line.
void wheel(TranscriptScreen *screen, int steps)
{
    QWidget *viewport = screen->list()->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

// A failed save marks the running test as failed but returns only from here, so the remaining
// screenshots are still attempted.
void save(QWidget *window, const QString &name)
{
    // Layouts of what changed since the last frame (a banner that went) happen first, as before a real frame.
    QCoreApplication::processEvents();
    QVERIFY(window->grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/podcasts/") + name));
}

} // namespace

// The slots share no members. Each one that needs the window builds its own Rig, so a test can be
// run alone and leaves no page or scripted reply behind for the next.
class TestTranscriptScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Saving an image does not create missing directories, so the folder has to exist before the
    // first screenshot.
    void initTestCase() { QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/podcasts")); }

    // Rows are wrapped by measuring words, not by laying each paragraph out whole: every line must still fit, hold
    // as much as fits, and together the lines must be the whole text.
    void linesFitAndFillTheColumn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        const QString prose = QString::fromUtf8(vtt(1)).section(u'>', 1).trimmed();
        QTest::newRow("prose, reading width") << prose << 720;
        QTest::newRow("prose, narrow") << prose << 180;
        QTest::newRow("several spaces and a tab") << u"one  two \tthree    four five six seven"_s << 90;
        QTest::newRow("a word longer than the line")
            << u"see https://media.example/very/long/path/without/any/break/in/it/at/all.mp3 now"_s << 120;
        QTest::newRow("text without spaces") << u"東京の夜は長くて静かで、海の光がゆっくりと揺れている。"_s << 100;
        QTest::newRow("hyphens and accents") << u"well-known économie, Nordsee-Küste: naïve café-au-lait"_s << 110;
    }
    // Runs in two text styles, since the breaker measures with the font it is given. Three
    // properties are checked for each text: no line is too wide, no line stops early, and nothing
    // is lost between lines.
    void linesFitAndFillTheColumn()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        for (const NeuTextRole role : {NeuTextRole::bodyLarge, NeuTextRole::listTitle}) {
            TranscriptLineBreaker breaker(neuFont(role));
            const QFontMetricsF metrics(breaker.font());
            const QList<TranscriptLineBreaker::Line> lines = breaker.lines(text, width);
            QString joined;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QString line = text.sliced(lines.at(i).start, lines.at(i).length);
                joined += line;
                const QString shown = line.trimmed();
                // One grapheme wider than the line is all a line may overflow by.
                QVERIFY2(metrics.horizontalAdvance(shown) <= width + 1 || shown.size() <= 2, qPrintable(shown));
                if (i + 1 < lines.size()) {
                    // The first word of the next line is put back onto this one and must not fit,
                    // or the break came too early. Leading spaces are skipped when finding that
                    // word. A next line without any space is exempt, because it may be a piece of
                    // a long unbroken run instead of a whole word.
                    const QString next = text.sliced(lines.at(i + 1).start, lines.at(i + 1).length);
                    const QString more = line + next.section(u' ', 0, 0, QString::SectionSkipEmpty);
                    QVERIFY2(metrics.horizontalAdvance(more.trimmed()) > width - 1 || !next.contains(u' '),
                             qPrintable(u"room left on: "_s + shown));
                }
            }
            // Joining the untrimmed slices must give back the exact input, so the lines may
            // neither overlap nor leave gaps. Spaces at a break therefore have to belong to one of
            // the two lines.
            QCOMPARE(joined, text);
        }
    }

    void opensFromTheNowPlayingPageWithThePreferredTranscript()
    {
        Rig rig;
        const QString jsonUrl = u"https://media.example/ep1.json"_s;
        (*rig.transcripts)[jsonUrl] =
            ScriptedReply::json(200, R"({"segments":[{"startTime":0,"body":"Hello from JSON","speaker":"Ann"}]})");
        // The HTML transcript comes first in the list and has no scripted body, so taking the
        // first entry would end in a 502. The single row from the JSON body and the URL of the
        // last request prove that the choice went by type and not by position.
        const PodcastEpisode e =
            episode(u"ep1"_s, {TranscriptRef{u"https://media.example/ep1.html"_s, u"text/html"_s, {}},
                               TranscriptRef{jsonUrl, u"application/json"_s, {}}});
        rig.play(e);
        QTest::mouseClick(rig.app->findChild<HomeScreen *>()->findChild<PlayerBar *>()->openArea(), Qt::LeftButton);
        auto *nowPlaying = qobject_cast<EpisodeNowPlayingScreen *>(rig.app->navigator()->top());
        QVERIFY(nowPlaying);
        NeuIconButton *action = nowPlaying->transcriptButton();
        QVERIFY(action->isVisible());
        QCOMPARE(action->toolTip(), u"Transcript"_s);
        QCOMPARE(action->iconName(), u"subtitles"_s);
        QTest::mouseClick(action, Qt::LeftButton);
        auto *screen = qobject_cast<TranscriptScreen *>(rig.app->navigator()->top());
        QVERIFY(screen);
        QCOMPARE(screen->title()->title(), e.title);
        QTRY_COMPARE(screen->model()->rowCount(), 1);
        QCOMPARE(screen->model()->cue(0).text, u"Hello from JSON"_s);
        QCOMPARE(rig.f.peer.requests().last().queryValue(u"url"_s), jsonUrl);

        // Back on the now-playing page, an episode without transcripts offers none.
        rig.app->navigator()->pop();
        // The same now-playing page stays open while the episode changes, so its button has to
        // react to the new episode and not just be set when the page is built.
        rig.play(episode(u"ep2"_s));
        QTRY_VERIFY(!nowPlaying->transcriptButton()->isVisible());
    }

    void anEpisodeWithoutTranscriptSaysSo()
    {
        Rig rig;
        // Counted after the app has started, so the comparison at the end covers only what opening
        // the page sends. An episode with no transcript must show its message at once and without
        // a request.
        const qsizetype before = rig.f.peer.requests().size();
        TranscriptScreen *screen = rig.open(episode(u"ep1"_s));
        QCOMPARE(screen->title()->title(), u"Transcript"_s);
        QCOMPARE(screen->pages()->currentWidget(), screen->messagePage());
        QCOMPARE(screen->messageLabel()->text(), u"No transcript for this episode"_s);
        QCOMPARE(rig.f.peer.requests().size(), before);
    }

    void loadsFailsRetriesAndMayBeEmpty()
    {
        Rig rig;
        (*rig.transcripts)[kVttUrl] = ScriptedReply::hanging();
        // The reply that hangs keeps the page in its loading state for as long as the test needs.
        // Popping it in that state also checks that a page can go while its fetch is unanswered.
        QPointer<TranscriptScreen> slow = rig.open(withVtt());
        QCOMPARE(slow->pages()->currentWidget()->objectName(), u"transcriptLoading"_s);
        rig.app->navigator()->pop();
        // Once the page is gone nothing watches the transcript, and it is dropped.
        QTRY_VERIFY(slow.isNull());
        QTRY_VERIFY(!transcriptCuesProvider.cached(withVtt().transcripts.first()));

        (*rig.transcripts)[kVttUrl] = ScriptedReply::json(502, R"({"error":"unreachable"})");
        QPointer<TranscriptScreen> screen = rig.open(withVtt());
        QTRY_COMPARE(screen->pages()->currentWidget()->objectName(), u"transcriptError"_s);
        QVERIFY(screen->findChild<QLabel *>(u"transcriptErrorText"_s)->isVisible());
        QCOMPARE(screen->findChild<QLabel *>(u"transcriptErrorText"_s)->text(), u"Could not load the transcript"_s);
        QVERIFY(screen->retryButton()->isVisible());

        // Retrying fetches again; a document without any text is an empty transcript.
        (*rig.transcripts)[kVttUrl] = ScriptedReply::text(200, "WEBVTT\n\nNOTE nothing was said\n");
        // Taken after the failed fetch has been answered, so the later check for one more request
        // counts the retry and nothing else.
        const qsizetype before = rig.f.peer.requests().size();
        // The keyboard is on Retry.
        QTRY_COMPARE(QApplication::focusWidget(), screen->retryButton());
        QTest::keyClick(screen->retryButton(), Qt::Key_Space);
        QTRY_COMPARE(screen->pages()->currentWidget(), screen->messagePage());
        QCOMPARE(screen->messageLabel()->text(), u"Transcript is empty"_s);
        QCOMPARE(rig.f.peer.requests().size(), before + 1);

        // Closing discards the cues; reopening fetches them again.
        rig.app->navigator()->pop();
        QTRY_VERIFY(!transcriptCuesProvider.cached(withVtt().transcripts.first()));
        (*rig.transcripts)[kVttUrl] = ScriptedReply::text(200, vtt(3));
        TranscriptScreen *again = rig.openLoaded(withVtt());
        QCOMPARE(again->model()->rowCount(), 3);
    }

    // A new access token makes a new API client, and the transcript is fetched again into the open page.
    void aRefetchedTranscriptIsMeasuredAnew()
    {
        Rig rig;
        TranscriptScreen *screen = rig.openLoaded(withVtt());
        // Measured while the long, wrapped paragraph is still shown. If row heights were kept from
        // the first document, the one-word paragraph fetched later would come out just as tall and
        // the last check would fail.
        const int tall = screen->list()->visualRect(screen->model()->index(0)).height();
        (*rig.transcripts)[kVttUrl] = ScriptedReply::text(200, "WEBVTT\n\n00:00.000 --> 00:01.000\nShort.\n");
        // The new body is already scripted at this point, since signing in is what sets off the
        // second fetch. Waiting for a row count of 1 then tells the new document from the old one
        // with 24 rows.
        rig.f.signIn();
        QTRY_COMPARE(screen->model()->rowCount(), 1);
        QTRY_COMPARE(screen->pages()->currentWidget()->objectName(), u"transcriptContent"_s);
        QVERIFY(screen->list()->visualRect(screen->model()->index(0)).height() < tall);
    }

    void followsTheParagraphBeingSpoken()
    {
        Rig rig;
        rig.play(withVtt());
        TranscriptScreen *screen = rig.openLoaded(withVtt());
        QVERIFY(screen->episodeIsCurrent());
        QVERIFY(screen->follow());
        rig.at(0ms);
        QCOMPARE(screen->activeIndex(), 0);
        QVERIFY(screen->model()->index(0).data(TranscriptCueModel::ActiveRole).toBool());
        QCOMPARE(screen->model()->index(1).data(TranscriptCueModel::HeaderRole).toString(), u"Bob · 00:30"_s);

        // 95 s lies in the paragraph starting at 90 s, which is row 3. The later positions work
        // the same way: 605 s gives row 20 and 31 s gives row 1.
        rig.at(95s);
        QCOMPARE(screen->activeIndex(), 3);
        QTRY_VERIFY(followed(screen, 3));
        rig.at(10min + 5s);
        QCOMPARE(screen->activeIndex(), 20);
        QTRY_VERIFY(followed(screen, 20));
        // Guards the check above it. A list that could not scroll would satisfy followed() without
        // moving, so this proves that it really left the top.
        QVERIFY(screen->list()->verticalScrollBar()->value() > 0);
        // A seek back moves the highlight back at once.
        rig.at(31s);
        QCOMPARE(screen->activeIndex(), 1);
        QTRY_VERIFY(followed(screen, 1));
    }

    // At 95 s row 3 would be highlighted if the position were taken without asking whose it is.
    // With another episode playing, the page has no active row, and neither a click nor a right
    // click may act: no seek goes to the foreign audio and no anchor is added.
    void anotherEpisodePlayingLeavesTheTranscriptStill()
    {
        Rig rig;
        rig.play(episode(u"other"_s));
        rig.at(95s);
        TranscriptScreen *screen = rig.openLoaded(withVtt());
        QVERIFY(!screen->episodeIsCurrent());
        QCOMPARE(screen->activeIndex(), -1);
        QVERIFY(!screen->model()->isInteractive(0));
        const qsizetype seeks = rig.seeksSoFar();
        click(screen, 2);
        click(screen, 2, Qt::RightButton);
        QCOMPARE(rig.seeksSoFar(), seeks);
        QVERIFY(screen->alignment().isEmpty());
        QVERIFY(!screen->followButton()->isVisible());
    }

    void scrollingStopsFollowingUntilFollowIsPressed()
    {
        Rig rig;
        rig.play(withVtt());
        TranscriptScreen *screen = rig.openLoaded(withVtt());
        rig.at(0ms);
        QTRY_VERIFY(followed(screen, 0));
        wheel(screen, 6);
        QVERIFY(!screen->follow());
        QVERIFY(screen->followButton()->isVisible());
        QCOMPARE(screen->followButton()->text(), u"Follow"_s);
        // The place the user scrolled to is remembered, so the check after the jump to 301 s can
        // show that the highlight went to row 10 while the list stayed exactly where it was.
        const int scrolled = screen->list()->verticalScrollBar()->value();
        QVERIFY(scrolled > 0);
        // The highlight still moves, the list does not.
        rig.at(5min + 1s);
        QCOMPARE(screen->activeIndex(), 10);
        QVERIFY(!screen->scrollTarget());
        QCOMPARE(screen->list()->verticalScrollBar()->value(), scrolled);

        QTest::mouseClick(screen->followButton(), Qt::LeftButton);
        QVERIFY(screen->follow());
        QVERIFY(!screen->followButton()->isVisible());
        QTRY_VERIFY(followed(screen, 10));

        // Dragging the scroll bar is the user's scroll too.
        screen->list()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        QVERIFY(!screen->follow());
    }

    void aClickPlaysFromAParagraph()
    {
        Rig rig;
        rig.play(withVtt());
        TranscriptScreen *screen = rig.openLoaded(withVtt());
        rig.at(0ms);
        wheel(screen, 3);
        QVERIFY(!screen->follow());
        // Nothing has been synced, so transcript time and audio time are equal and row 2 is sought
        // at 2 * 30 s = 60000 ms. Playing from a paragraph also turns following back on after the
        // wheel had stopped it.
        click(screen, 2);
        QCOMPARE(rig.lastSeek(), u"seek 60000"_s);
        QVERIFY(screen->follow());
    }

    void aRightClickSyncsAndTheNextSecondsTapIsIgnored()
    {
        Rig rig;
        rig.play(withVtt());
        TranscriptScreen *screen = rig.openLoaded(withVtt());
        // The audio runs 15 s ahead: the paragraph starting at 60 s is heard at 75 s.
        rig.at(75s);
        QCOMPARE(screen->activeIndex(), 2);
        click(screen, 2, Qt::RightButton);
        QCOMPARE(rig.snack(), u"Transcript synced to this paragraph"_s);
        QCOMPARE(screen->transcriptTime(), 60s);
        // The sync put 60 s of transcript at 75 s of audio, an offset of 15 s. So 88 s maps to 73
        // s and 91 s to 76 s, both in row 2, where without the sync 91 s would already be row 3.
        // At 106 s the transcript time is 91 s and row 3 begins.
        rig.at(88s);
        QCOMPARE(screen->activeIndex(), 2);
        rig.at(91s);
        QCOMPARE(screen->activeIndex(), 2);
        rig.at(106s);
        QCOMPARE(screen->activeIndex(), 3);

        const qsizetype seeks = rig.seeksSoFar();
        // The clock moves only by hand, so the waits inside click() do not use up the second. At
        // 900 ms after the sync a click is dropped; at 1100 ms it counts and seeks to 120 s + 15 s
        // = 135000 ms.
        rig.f.clock->advance(900ms);
        click(screen, 4);
        QCOMPARE(rig.seeksSoFar(), seeks);
        rig.f.clock->advance(200ms);
        click(screen, 4);
        QCOMPARE(rig.lastSeek(), u"seek 135000"_s);

        // The notice goes after 2 seconds.
        rig.f.clock->advance(1s);
        QTRY_COMPARE(rig.snack(), QString());
    }

    void aLongPressSyncsWithoutSeeking()
    {
        Rig rig;
        rig.play(withVtt());
        TranscriptScreen *screen = rig.openLoaded(withVtt());
        rig.at(40s);
        const QPoint centre = rowCentre(screen, 0);
        const qsizetype seeks = rig.seeksSoFar();
        QTest::mousePress(screen->list()->viewport(), Qt::LeftButton, {}, centre);
        // Stops one millisecond short of the threshold and then crosses it, which pins the exact
        // moment. The sync happens while the button is still down, and the release that follows
        // must not be taken for a click, hence the seek count afterwards.
        rig.f.clock->advance(TranscriptListView::kLongPress - 1ms);
        QVERIFY(screen->alignment().isEmpty());
        rig.f.clock->advance(1ms);
        QCOMPARE(screen->alignment().anchors().size(), size_t(1));
        // The offset is audio time minus transcript time: row 0 starts at 0 s and is heard at 40
        // s. The same position that belonged to row 1 before the sync now maps to 0 s and row 0.
        QCOMPARE(screen->alignment().offsetAt(0ms), 40s);
        QTest::mouseRelease(screen->list()->viewport(), Qt::LeftButton, {}, centre);
        QCOMPARE(rig.seeksSoFar(), seeks);
        QCOMPARE(screen->activeIndex(), 0);

        // A press that moves away is a drag, not a long press.
        const QPoint other = rowCentre(screen, 1);
        QTest::mousePress(screen->list()->viewport(), Qt::LeftButton, {}, other);
        QTest::mouseMove(screen->list()->viewport(), other + QPoint(0, 30));
        rig.f.clock->advance(1s);
        QCOMPARE(screen->alignment().anchors().size(), size_t(1));
        QTest::mouseRelease(screen->list()->viewport(), Qt::LeftButton, {}, other + QPoint(0, 30));
    }

    void theInsertedAdsBanner_data()
    {
        QTest::addColumn<OptSeconds>("declaredSeconds");
        QTest::addColumn<qint64>("reportedSeconds");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("shown");
        // How a shown banner goes: its own button, or a sync.
        QTest::addColumn<bool>("bySync");
        QTest::newRow("25 s longer") << OptSeconds(3600) << qint64(3625) << true << true << false;
        QTest::newRow("25 s longer, then synced") << OptSeconds(3600) << qint64(3625) << true << true << true;
        // The banner needs more than 20 s of surplus. Exactly 20 s does not show it and 21 s does,
        // so these two rows hold the limit from both sides.
        QTest::newRow("20 s longer is within the slack") << OptSeconds(3600) << qint64(3620) << true << false << false;
        QTest::newRow("21 s longer") << OptSeconds(3600) << qint64(3621) << true << true << false;
        QTest::newRow("no declared length") << OptSeconds() << qint64(5000) << true << false << false;
        // A declared length of 0 is treated like a missing one. Otherwise the whole 5000 s would
        // count as surplus.
        QTest::newRow("a declared length of 0") << OptSeconds(0) << qint64(5000) << true << false << false;
        QTest::newRow("another episode playing") << OptSeconds(3600) << qint64(3625) << false << false << false;
    }
    void theInsertedAdsBanner()
    {
        QFETCH(OptSeconds, declaredSeconds);
        QFETCH(qint64, reportedSeconds);
        QFETCH(bool, current);
        QFETCH(bool, shown);
        QFETCH(bool, bySync);
        Rig rig;
        PodcastEpisode e = withVtt();
        e.durationSeconds = declaredSeconds;
        // The other episode shares the transcript but not the id, so its reported length must not
        // be compared with the length this page's episode declares.
        PodcastEpisode playing = current ? e : withVtt(u"other"_s);
        rig.play(playing, std::chrono::seconds(reportedSeconds));
        TranscriptScreen *screen = rig.openLoaded(e);
        QCOMPARE(screen->adsBanner()->isVisible(), shown);
        if (!shown)
            return;
        QCOMPARE(screen->adsBanner()->message(), TranscriptScreen::kAdsBanner);
        auto *dismiss = screen->adsBanner()->findChild<QPushButton *>();
        QCOMPARE(dismiss->text(), u"Dismiss"_s);
        if (bySync) {
            // Row 1 starts at 30 s and is synced at 35 s. Once the user has synced, the hint has
            // served its purpose and goes without its button being pressed.
            rig.at(35s);
            click(screen, 1, Qt::RightButton);
        } else {
            QTest::mouseClick(dismiss, Qt::LeftButton);
        }
        QVERIFY(!screen->adsBanner()->isVisible());
        // For the rest of the page's life.
        rig.at(65s);
        QVERIFY(!screen->adsBanner()->isVisible());
    }

    // A pre-roll and two mid-rolls the transcript knows nothing about; one sync after each break keeps the
    // highlight on the paragraph heard, over the whole episode.
    void threeAdBreaksStayInStepAfterThreeSyncs()
    {
        Rig rig;
        PodcastEpisode e = withVtt();
        e.durationSeconds = 720;
        // The 24 paragraphs cover 720 s, and the breaks add 30 + 60 + 45 = 135 s of audio. The
        // surplus is over the slack, so the banner is expected before any sync.
        rig.play(e, 720s + 135s);
        TranscriptScreen *screen = rig.openLoaded(e);
        // Heard: the pre-roll until 30 s, then the transcript from 0; a 60 s break at its 300 s (heard at 330 s),
        // a 45 s break at its 450 s (heard at 540 s).
        auto heardRow = [](std::chrono::seconds audio) -> int {
            const qint64 a = audio.count();
            if (a < 30)
                return -1;
            if (a < 330)
                return static_cast<int>((a - 30) / 30);
            if (a < 390)
                return 9;
            if (a < 540)
                return static_cast<int>((a - 90) / 30);
            if (a < 585)
                return 14;
            return static_cast<int>((a - 135) / 30);
        };
        // Steps through the whole audio every 5 s and collects the positions with a wrong
        // highlight, so a failure names the seconds at fault. Each call starts again at 0, so the
        // alignment also has to answer for positions before the latest sync.
        auto wrongRows = [&]() {
            QList<qint64> wrong;
            for (std::chrono::seconds a(0); a < 850s; a += 5s) {
                rig.at(a);
                if (screen->activeIndex() != heardRow(a))
                    wrong << a.count();
            }
            return wrong;
        };
        QVERIFY(screen->adsBanner()->isVisible());
        // Shows that the breaks do put the highlight wrong, so that the empty list after the syncs
        // means something.
        QVERIFY(!wrongRows().isEmpty());

        // Each pair is the first paragraph after a break and the moment it is heard: 0 s at 30 s,
        // 300 s at 390 s and 450 s at 585 s. The offsets are 30, 90 and 135 s, the running total
        // of the ads so far.
        const std::pair<int, std::chrono::seconds> syncs[] = {{0, 30s}, {10, 390s}, {15, 585s}};
        for (const auto &[row, heardAt] : syncs) {
            rig.at(heardAt);
            click(screen, row, Qt::RightButton);
            // Clicks in the second after a sync are ignored. Moving the clock on keeps the click
            // on row 16 below from being dropped.
            rig.f.clock->advance(2s);
        }
        QCOMPARE(wrongRows(), QList<qint64>());
        // A click plays a paragraph where it is heard.
        click(screen, 16);
        // Row 16 lies after all three breaks, so its 480 s are heard at 480 + 135 = 615 s.
        QCOMPARE(rig.lastSeek(), u"seek "_s + QString::number((16 * 30 + 135) * 1000));
    }

    void worksByKeyboard()
    {
        Rig rig;
        rig.play(withVtt());
        TranscriptScreen *screen = rig.openLoaded(withVtt());
        rig.at(0ms);
        TranscriptListView *list = screen->list();
        // The rows take the keyboard once they arrive.
        QTRY_COMPARE(QApplication::focusWidget(), list);
        QCOMPARE(list->currentIndex().row(), 0);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 2);
        // Moving through the rows is the user's scroll.
        QVERIFY(!screen->follow());
        // Return does what a click does: it plays from the current row, here row 2 at 60 s, and
        // following resumes.
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(rig.lastSeek(), u"seek 60000"_s);
        QVERIFY(screen->follow());

        rig.at(70s);
        QTest::keyClick(list, Qt::Key_Down);
        // Shift with Return syncs instead of seeking. Row 3 starts at 90 s and is heard at 70 s,
        // so the offset is 70 - 90 = -20 s; it may be negative. The position of 70 s then maps to
        // 90 s, which is row 3.
        QTest::keyClick(list, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(screen->alignment().anchors().size(), size_t(1));
        QCOMPARE(screen->alignment().offsetAt(0ms), -20s);
        QCOMPARE(screen->activeIndex(), 3);

        QTest::keyClick(list, Qt::Key_Up);
        QVERIFY(!screen->follow());
        // Tab reaches the Follow button, and F follows from the list.
        QTest::keyClick(list, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), screen->followButton());
        // Tab has moved the focus to the Follow button, so the list has to take it back before F
        // can be tried there.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_F);
        QVERIFY(screen->follow());
        QTRY_VERIFY(followed(screen, 3));

        // The menu key syncs the keyboard's row as a right click does.
        rig.at(100s);
        rig.f.clock->advance(2s);
        // The keyboard is on row 2, while the highlight at 100 s is already further on, so the
        // offset of 100 s - 60 s shows which row was synced. The earlier anchor put 90 s of
        // transcript at 70 s of audio, which cannot hold if 60 s is heard at 100 s. It is dropped,
        // and the count stays at 1.
        QTest::keyClick(list, Qt::Key_Menu);
        QCOMPARE(screen->alignment().anchors().size(), size_t(1));
        QCOMPARE(screen->alignment().offsetAt(0ms), 100s - 60s);

        QTest::keyClick(list, Qt::Key_Escape);
        QTRY_VERIFY(!qobject_cast<TranscriptScreen *>(rig.app->navigator()->top()));
    }

    void screenshots()
    {
        Rig rig;
        (*rig.transcripts)[u"https://media.example/broken.vtt"_s] = ScriptedReply::json(502, "{}");
        (*rig.transcripts)[u"https://media.example/empty.vtt"_s] = ScriptedReply::text(200, "WEBVTT\n");
        PodcastEpisode e = withVtt();
        e.durationSeconds = 720;
        // 760 s against a declared 720 s is 40 s too long, so the first picture of each mode has
        // the banner. Dismissing it in light mode does not carry over, because dark mode opens a
        // new page.
        rig.play(e, 760s);
        for (const QString &mode : {u"light"_s, u"dark"_s}) {
            if (mode == u"dark"_s) {
                rig.f.store()->setThemeMode(ThemeMode::dark);
                // The change of theme reaches the window later than the call that sets it, so the
                // palette in use is compared with the built-in dark one before any picture is
                // taken.
                QTRY_COMPARE(NeuColors::of(rig.app.get()).paper,
                             NeuColors::of(NeuTokens::builtIn(), Brightness::dark).paper);
            }
            TranscriptScreen *screen = rig.openLoaded(e);
            rig.at(3min + 40s);
            QTRY_VERIFY(followed(screen, 7));
            save(rig.app.get(), u"transcript-banner-"_s + mode + u".png"_s);
            QTest::mouseClick(screen->adsBanner()->findChild<QPushButton *>(), Qt::LeftButton);
            rig.at(3min + 41s);
            save(rig.app.get(), u"transcript-following-"_s + mode + u".png"_s);
            wheel(screen, 4);
            screen->list()->setFocus();
            // Puts the keyboard on a row, so the picture shows that state along with the Follow
            // button.
            QTest::keyClick(screen->list(), Qt::Key_Down);
            QVERIFY(screen->followButton()->isVisible());
            save(rig.app.get(), u"transcript-not-following-"_s + mode + u".png"_s);
            rig.app->navigator()->pop();

            PodcastEpisode broken = e;
            broken.transcripts = {TranscriptRef{u"https://media.example/broken.vtt"_s, u"text/vtt"_s, {}}};
            TranscriptScreen *error = rig.open(broken);
            QTRY_COMPARE(error->pages()->currentWidget()->objectName(), u"transcriptError"_s);
            save(rig.app.get(), u"transcript-error-"_s + mode + u".png"_s);
            rig.app->navigator()->pop();

            PodcastEpisode empty = e;
            empty.transcripts = {TranscriptRef{u"https://media.example/empty.vtt"_s, u"text/vtt"_s, {}}};
            TranscriptScreen *nothing = rig.open(empty);
            QTRY_COMPARE(nothing->pages()->currentWidget(), nothing->messagePage());
            save(rig.app.get(), u"transcript-empty-"_s + mode + u".png"_s);
            rig.app->navigator()->pop();

            rig.open(episode(u"none"_s));
            save(rig.app.get(), u"transcript-none-"_s + mode + u".png"_s);
            rig.app->navigator()->pop();
        }
    }
};

// Provides a main() with a QApplication, which widgets need. The moc output is included below it
// because the test class is declared in a source file and not in a header.
QTEST_MAIN(TestTranscriptScreen)
#include "tst_transcriptscreen.moc"
