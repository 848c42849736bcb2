// Keeping a transcript in step with its audio: the active paragraph for a transcript time (the binary search held
// against the scan it replaces), and the anchors that syncing adds when the audio carries ad breaks the
// transcript does not.
#include "services/transcriptalignment.h"
#include "services/transcripttimeline.h"

#include <QRandomGenerator>
#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

TranscriptCue cueAt(std::optional<qint64> startMs)
{
    TranscriptCue cue;
    if (startMs)
        cue.start = milliseconds(*startMs);
    cue.text = u"text"_s;
    return cue;
}

// An episode whose transcript has a paragraph every 30 s, and audio with ad breaks the transcript does not have:
// (transcript time the break comes at, its length).
struct Episode {
    QList<TranscriptCue> paragraphs;
    QList<std::pair<seconds, seconds>> breaks;

    // The transcript time really heard at an audio position; during a break the paragraph before it stays.
    milliseconds heard(milliseconds position) const
    {
        milliseconds ads(0);
        for (const auto &[at, length] : breaks) {
            if (position < at + ads)
                break;
            if (position < at + ads + length)
                return at - milliseconds(1);
            ads += length;
        }
        return position - ads;
    }
    // Where a transcript time is heard.
    milliseconds audioOf(milliseconds transcriptTime) const
    {
        milliseconds ads(0);
        for (const auto &[at, length] : breaks)
            if (transcriptTime >= at)
                ads += length;
        return transcriptTime + ads;
    }
};

Episode episodeWithBreaks(QList<std::pair<seconds, seconds>> breaks)
{
    Episode e;
    for (int i = 0; i < 24; ++i)
        e.paragraphs << cueAt(i * 30'000);
    e.breaks = std::move(breaks);
    return e;
}

// Positions (every 5 s over the whole audio) where the highlighted paragraph is not the one heard.
QList<qint64> wrongPositions(const Episode &e, const TranscriptAlignment &alignment)
{
    const TranscriptTimeline timeline(e.paragraphs);
    QList<qint64> wrong;
    const milliseconds end = e.audioOf(seconds(24 * 30));
    for (milliseconds p(0); p < end; p += seconds(5)) {
        const int shown = timeline.activeIndex(alignment.transcriptTime(p));
        const int heard = timeline.activeIndex(e.heard(p));
        if (shown != heard)
            wrong << p.count() / 1000;
    }
    return wrong;
}

} // namespace

class TestTranscriptSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void findsTheActiveParagraph_data()
    {
        QTest::addColumn<QList<qint64>>("starts");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<int>("active");
        // -1 in `starts` is a cue without a start.
        const QList<qint64> ordered{0, 10'000, 20'000, 30'000};
        QTest::newRow("before the first") << QList<qint64>{5'000, 10'000} << qint64(1'000) << -1;
        QTest::newRow("on a start") << ordered << qint64(20'000) << 2;
        QTest::newRow("between starts") << ordered << qint64(29'999) << 2;
        QTest::newRow("after the last") << ordered << qint64(99'000) << 3;
        QTest::newRow("untimed cues are skipped") << QList<qint64>{-1, 0, -1, 10'000, -1} << qint64(15'000) << 3;
        QTest::newRow("nothing timed") << QList<qint64>{-1, -1} << qint64(0) << -1;
        QTest::newRow("out of order: the scan stops at the first later start")
            << QList<qint64>{0, 50'000, 10'000, 20'000} << qint64(30'000) << 0;
        QTest::newRow("out of order: an earlier start after it counts")
            << QList<qint64>{10'000, 5'000, 40'000} << qint64(12'000) << 1;
        QTest::newRow("a negative time") << ordered << qint64(-5'000) << -1;
    }
    void findsTheActiveParagraph()
    {
        QFETCH(QList<qint64>, starts);
        QFETCH(qint64, time);
        QFETCH(int, active);
        QList<TranscriptCue> cues;
        for (qint64 s : starts)
            cues << cueAt(s < 0 ? std::nullopt : std::optional<qint64>(s));
        QCOMPARE(TranscriptTimeline(cues).activeIndex(milliseconds(time)), active);
        QCOMPARE(TranscriptTimeline::scanActiveIndex(cues, milliseconds(time)), active);
    }

    void theSearchAnswersAsTheScanDoes()
    {
        QRandomGenerator random(7);
        for (int round = 0; round < 300; ++round) {
            QList<TranscriptCue> cues;
            const int count = random.bounded(40);
            const bool ordered = round % 2 == 0;
            qint64 t = 0;
            for (int i = 0; i < count; ++i) {
                t = ordered ? t + random.bounded(5) * 1000 : random.bounded(30) * 1000;
                cues << cueAt(random.bounded(6) == 0 ? std::nullopt : std::optional<qint64>(t));
            }
            const TranscriptTimeline timeline(cues);
            for (qint64 at = -1000; at < 45'000; at += 500)
                QCOMPARE(timeline.activeIndex(milliseconds(at)),
                         TranscriptTimeline::scanActiveIndex(cues, milliseconds(at)));
        }
    }

    void oneSyncMovesTheWholeTranscript()
    {
        TranscriptAlignment alignment;
        QCOMPARE(alignment.transcriptTime(seconds(70)), seconds(70));
        QVERIFY(alignment.isZero());
        // The paragraph starting at 60 s is heard at 70 s: the audio runs 10 s ahead, before and after it.
        alignment.align(seconds(60), seconds(70));
        QVERIFY(!alignment.isZero());
        QCOMPARE(alignment.transcriptTime(seconds(70)), seconds(60));
        QCOMPARE(alignment.transcriptTime(seconds(15)), seconds(5));
        QCOMPARE(alignment.transcriptTime(seconds(500)), seconds(490));
        QCOMPARE(alignment.audioPosition(seconds(0)), seconds(10));
        QCOMPARE(alignment.offsetAt(seconds(300)), seconds(10));
        // Syncing the same paragraph again replaces the anchor.
        alignment.align(seconds(60), seconds(75));
        QCOMPARE(alignment.anchors().size(), size_t(1));
        QCOMPARE(alignment.transcriptTime(seconds(75)), seconds(60));
    }

    // One sync per break keeps the highlight right over the whole episode, in whatever order they are made; with
    // fewer syncs, what follows an unsynced break is wrong.
    void oneSyncPerAdBreak_data()
    {
        QTest::addColumn<QList<qint64>>("breakAt");
        QTest::addColumn<QList<qint64>>("breakLength");
        // Paragraph starts (seconds) synced, in order, each while it is heard.
        QTest::addColumn<QList<qint64>>("synced");
        QTest::newRow("a pre-roll and two mid-rolls")
            << QList<qint64>{0, 300, 450} << QList<qint64>{30, 60, 45} << QList<qint64>{0, 300, 450};
        QTest::newRow("three mid-rolls, and a paragraph before the first synced as well")
            << QList<qint64>{150, 300, 450} << QList<qint64>{30, 60, 45} << QList<qint64>{150, 300, 450, 0};
        QTest::newRow("synced out of order")
            << QList<qint64>{0, 300, 450} << QList<qint64>{30, 60, 45} << QList<qint64>{450, 0, 300};
        QTest::newRow("back-to-back breaks")
            << QList<qint64>{0, 30, 60} << QList<qint64>{20, 20, 20} << QList<qint64>{0, 30, 60};
    }
    void oneSyncPerAdBreak()
    {
        QFETCH(QList<qint64>, breakAt);
        QFETCH(QList<qint64>, breakLength);
        QFETCH(QList<qint64>, synced);
        QList<std::pair<seconds, seconds>> breaks;
        for (qsizetype i = 0; i < breakAt.size(); ++i)
            breaks << std::pair{seconds(breakAt.at(i)), seconds(breakLength.at(i))};
        const Episode e = episodeWithBreaks(breaks);

        TranscriptAlignment alignment;
        QVERIFY(!wrongPositions(e, alignment).isEmpty());
        for (qsizetype i = 0; i < synced.size(); ++i) {
            const seconds start(synced.at(i));
            alignment.align(start, e.audioOf(start));
            if (i + 1 < breaks.size() && synced == breakAt)
                QVERIFY2(!wrongPositions(e, alignment).isEmpty(), "an unsynced break should still be off");
        }
        QCOMPARE(wrongPositions(e, alignment), QList<qint64>());
        // A tap leads to where each paragraph is heard.
        for (const TranscriptCue &paragraph : e.paragraphs)
            QCOMPARE(alignment.audioPosition(*paragraph.start), e.audioOf(*paragraph.start));
    }

    void aSyncDropsTheAnchorsItContradicts()
    {
        using Anchors = std::vector<TranscriptAlignment::Anchor>;
        TranscriptAlignment alignment;
        alignment.align(seconds(300), seconds(390));
        alignment.align(seconds(600), seconds(720));
        // 150 s heard at 400 s cannot be true if 300 s was heard at 390 s: the newest sync wins.
        alignment.align(seconds(150), seconds(400));
        QCOMPARE(alignment.anchors(), (Anchors{{seconds(150), seconds(250)}, {seconds(600), seconds(120)}}));
        // Nor can 600 s heard at 720 s if 700 s is heard at 700 s.
        alignment.align(seconds(700), seconds(700));
        QCOMPARE(alignment.anchors(), (Anchors{{seconds(150), seconds(250)}, {seconds(700), seconds(0)}}));
    }

    void audioShorterThanItsTranscript()
    {
        TranscriptAlignment alignment;
        alignment.align(seconds(0), seconds(0));
        // 50 s of the transcript never made it into the audio.
        alignment.align(seconds(100), seconds(50));
        QCOMPARE(alignment.transcriptTime(seconds(49)), seconds(49));
        QCOMPARE(alignment.transcriptTime(seconds(50)), seconds(100));
        // A tap on text that was never heard leads to where the next paragraph is.
        QCOMPARE(alignment.audioPosition(seconds(80)), seconds(50));
        QCOMPARE(alignment.audioPosition(seconds(120)), seconds(70));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptSync)
#include "tst_transcriptsync.moc"
