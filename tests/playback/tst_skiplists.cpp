// The skip lists: which list is kept for a start, and what next and previous move to in each kind of list.
#include "playback/skiplists.h"

#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// Without a url the address is built from the id, so two calls with the same id give stations that
// match in both id and address.
RadioStation station(const QString &id, const QString &url = {})
{
    RadioStation s;
    s.stationuuid = id;
    s.url = url.isEmpty() ? u"http://127.0.0.1:9/"_s + id : url;
    return s;
}

PodcastEpisode episode(const QString &id)
{
    PodcastEpisode e;
    e.episodeId = id;
    return e;
}

Recording recording(const QString &id)
{
    Recording r;
    r.id = id;
    return r;
}

// The caller passes the function that reads an id, so one helper serves each entry type. List
// order is kept, which lets a test compare order as well as content.
template <class T, class Id> QStringList idsOf(const QList<T> &items, Id id)
{
    QStringList out;
    for (const T &item : items)
        out.append(id(item));
    return out;
}

// What a skip by `step` starts, as "<kind> <id>", or "nothing".
QString skipped(const SkipLists &lists, int step)
{
    // The target is a variant, and get_if gives null for each alternative it does not hold. A
    // target that is none of the three kinds falls through to "nothing".
    const SkipTarget target = lists.target(step);
    if (const auto *s = std::get_if<StationSkip>(&target))
        return u"station "_s + s->station.stationuuid;
    // The show is part of the text because an episode skip carries its podcast along, and the
    // tests check that it is the right one.
    if (const auto *e = std::get_if<EpisodeSkip>(&target))
        return u"episode "_s + e->episode.episodeId + u" of "_s + e->podcast.showId;
    if (const auto *r = std::get_if<RecordingSkip>(&target))
        return u"recording "_s + r->recording.id;
    return u"nothing"_s;
}

} // namespace

class TestSkipLists : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With three stations, next adds one to the index and wraps: from 2 it goes to 0, station a.
    // Previous from 0 wraps to 2, station c.
    void stationsMoveForwardRoundTheList_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("previous");
        QTest::newRow("middle") << 1 << u"station c"_s << u"station a"_s;
        QTest::newRow("last") << 2 << u"station a"_s << u"station b"_s;
        QTest::newRow("first") << 0 << u"station b"_s << u"station c"_s;
    }
    void stationsMoveForwardRoundTheList()
    {
        QFETCH(int, current);
        QFETCH(QString, next);
        QFETCH(QString, previous);
        const QList<RadioStation> list{station(u"a"_s), station(u"b"_s), station(u"c"_s)};
        SkipLists lists;
        lists.setStations(list, list.at(current));
        QVERIFY(lists.canSkip());
        QCOMPARE(lists.stationIndex(), current);
        QCOMPARE(skipped(lists, +1), next);
        QCOMPARE(skipped(lists, -1), previous);
        // The list itself goes along, for the skip after this one.
        const auto target = std::get<StationSkip>(lists.target(+1));
        // Expects the full list in its original order, not just the entries after the target.
        QCOMPARE(idsOf(target.list, [](const RadioStation &s) { return s.stationuuid; }),
                 (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    }

    // Episodes and recordings are listed newest first: next is the older entry above.
    void episodesAndRecordingsMoveTheOtherWay_data()
    {
        QTest::addColumn<bool>("episodes");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("previous");
        // Here next lowers the index: from B at 1 it goes to A at 0. From the top, 0 wraps to 2,
        // which is C, and previous goes to 1, which is B.
        QTest::newRow("episode in the middle") << true << 1 << u"episode A of show"_s << u"episode C of show"_s;
        QTest::newRow("episode at the top") << true << 0 << u"episode C of show"_s << u"episode B of show"_s;
        QTest::newRow("recording in the middle") << false << 1 << u"recording A"_s << u"recording C"_s;
        // From index 2, next is B at 1, and previous wraps round to A at 0.
        QTest::newRow("recording at the bottom") << false << 2 << u"recording B"_s << u"recording A"_s;
    }
    void episodesAndRecordingsMoveTheOtherWay()
    {
        QFETCH(bool, episodes);
        QFETCH(int, current);
        QFETCH(QString, next);
        QFETCH(QString, previous);
        SkipLists lists;
        // One flag picks the kind of list, so both kinds are held to the same direction rule by
        // the same two checks at the end.
        if (episodes) {
            const QList<PodcastEpisode> list{episode(u"A"_s), episode(u"B"_s), episode(u"C"_s)};
            Podcast show;
            // This id is what appears after "of" in the expected episode texts.
            show.showId = u"show"_s;
            lists.setEpisodes(list, list.at(current), show);
        } else {
            const QList<Recording> list{recording(u"A"_s), recording(u"B"_s), recording(u"C"_s)};
            lists.setRecordings(list, list.at(current));
        }
        QCOMPARE(skipped(lists, +1), next);
        QCOMPARE(skipped(lists, -1), previous);
    }

    void noListIsKeptWithoutTheItem_data()
    {
        // The column is an optional list, so a start with no list and a start whose list lacks the
        // item can be told apart in the rows while giving the same result.
        QTest::addColumn<std::optional<QList<RadioStation>>>("context");
        QTest::newRow("none") << std::optional<QList<RadioStation>>();
        QTest::newRow("not in the list") << std::optional<QList<RadioStation>>(
            QList<RadioStation>{station(u"x"_s), station(u"y"_s)});
        // Opened addresses share the empty catalogue id; only the address tells them apart.
        QTest::newRow("same id, other address") << std::optional<QList<RadioStation>>(
            QList<RadioStation>{station(u"a"_s, u"http://127.0.0.1:9/other"_s), station(u"y"_s)});
    }
    void noListIsKeptWithoutTheItem()
    {
        QFETCH(std::optional<QList<RadioStation>>, context);
        SkipLists lists;
        // The started station is "a" with its default address. In the last row the list also has
        // an "a", but under another address, so matching on the id alone would wrongly keep that
        // list.
        lists.setStations(context, station(u"a"_s));
        QVERIFY(!lists.canSkip());
        // An index of -1 stands for no current station, in step with the missing list and the
        // refused skip.
        QCOMPARE(lists.stationIndex(), -1);
        QVERIFY(!lists.stationsOrNone());
        QCOMPARE(skipped(lists, +1), u"nothing"_s);
    }

    // Wrapping round a list of one would only land on the same entry, so canSkip() is false and
    // the target is empty, yet the list itself is kept.
    void aSingleEntryGivesNoSkipping()
    {
        SkipLists lists;
        lists.setRecordings(QList<Recording>{recording(u"A"_s)}, recording(u"A"_s));
        QVERIFY(!lists.canSkip());
        QCOMPARE(skipped(lists, +1), u"nothing"_s);
        // It is still the list a replay starts from.
        QVERIFY(lists.recordingsOrNone());
    }

    // At most one kind of list is held at a time. Setting episodes clears the stations and their
    // index, and setting recordings clears the episodes even when no new list is given.
    void aNewListReplacesEveryOther()
    {
        SkipLists lists;
        const QList<RadioStation> stations{station(u"a"_s), station(u"b"_s)};
        lists.setStations(stations, stations.at(0));
        const QList<PodcastEpisode> episodes{episode(u"A"_s), episode(u"B"_s)};
        lists.setEpisodes(episodes, episodes.at(1), Podcast());
        QVERIFY(!lists.stationsOrNone());
        QCOMPARE(lists.stationIndex(), -1);
        QCOMPARE(lists.episodesOrNone()->size(), 2);
        // The current episode is B at index 1, so next is A. The text ends in a space because the
        // default Podcast has an empty showId.
        QCOMPARE(skipped(lists, +1), u"episode A of "_s);
        // A start from no list at all forgets the episodes too.
        lists.setRecordings(std::nullopt, recording(u"R"_s));
        QVERIFY(!lists.episodesOrNone());
        QVERIFY(!lists.canSkip());
    }
};

QTEST_GUILESS_MAIN(TestSkipLists)
#include "tst_skiplists.moc"
