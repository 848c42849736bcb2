// The podcast records: what they read from the backend's replies, what they refuse, and the exact text they
// write back (key order included, since the backend and the stored downloads registry read it).
#include "core/json.h"
#include "core/orderedjsonobject.h"
#include "models/episodeprogress.h"
#include "models/nowplayingitem.h"
#include "models/podcast.h"
#include "models/podcastcategory.h"
#include "models/podcastepisode.h"
#include "models/podcastpreview.h"
#include "models/transcriptref.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

using OptText = std::optional<QString>;
using OptNumber = std::optional<double>;
// Needed for the optional columns of the tables below. An empty optional there means that the
// record gives no label or no fraction at all, as opposed to "0m" or 0.0.
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(OptNumber)

namespace {

// Parses a text that must be a JSON object. It serves for the fixtures and also for text written
// by OrderedJsonObject, so invalid output stops the run here too.
QJsonObject object(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // Without this check a mistyped fixture would come back as an empty object and look like a
    // record with all its keys missing. qFatal ends the whole program, not just the current test.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad fixture: %s", text.constData());
    return doc.object();
}

// Single quotes for double quotes, so JSON reads in C++ without escapes.
QByteArray sq(const char *text)
{
    // Replaces every single quote, so a fixture cannot contain an apostrophe. A text that needs a
    // double quote inside a value has to be escaped by hand.
    return QByteArray(text).replace('\'', '"');
}

} // namespace

// Most tests here take one record through fromJson, toJson or both. Order is checked on
// toJsonText() or keys(), because QJsonObject sorts its keys; toJsonObject() serves to read a
// written record back and compare it with the original.
class TestPodcastModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void podcastReadsEveryField()
    {
        const Podcast p = Podcast::fromJson(
            object(sq("{'show_id':'s1','feed_url':'https://f.example/rss','title':'T','author':'A','description':'D',"
                      "'image_url':'https://i.example/a.jpg','homepage':'https://h.example','categories':'News, Talk',"
                      "'episode_count':12.9,'last_published_at':'2024-05-01T10:00:00+02:00'}")));
        QCOMPARE(p.showId, u"s1"_s);
        QCOMPARE(p.feedUrl, u"https://f.example/rss"_s);
        QCOMPARE(p.categories, u"News, Talk"_s);
        // Read as a number: a fraction is cut off, not refused.
        QCOMPARE(p.episodeCount, 12);
        QVERIFY(p.lastPublishedAt);
        // 10:00 at +02:00 is 08:00 UTC. QDateTime compares moments in time, so this checks the
        // instant and not which zone is stored.
        QCOMPARE(*p.lastPublishedAt, QDateTime(QDate(2024, 5, 1), QTime(8, 0), QTimeZone::utc()));

        // One case each of a null text, missing keys and a date that cannot be read. All of them
        // fall back to an empty value; the bad date does not fail the record.
        const Podcast bare = Podcast::fromJson(object(sq("{'title':null,'last_published_at':'yesterday'}")));
        QCOMPARE(bare.title, QString());
        QCOMPARE(bare.showId, QString());
        QCOMPARE(bare.episodeCount, 0);
        QVERIFY(!bare.lastPublishedAt);
    }

    void podcastWritesAllKeysInOrder()
    {
        Podcast p;
        p.showId = u"s1"_s;
        p.title = u"Quote \" and \\ and é"_s;
        p.episodeCount = 3;
        QCOMPARE(p.toJson().toJsonText(),
                 QByteArray("{\"show_id\":\"s1\",\"feed_url\":\"\",\"title\":\"Quote \\\" and \\\\ and é\","
                            "\"author\":\"\",\"description\":\"\",\"image_url\":\"\",\"homepage\":\"\","
                            "\"categories\":\"\",\"episode_count\":3,\"last_published_at\":null}"));
        p.lastPublishedAt = QDateTime(QDate(2024, 5, 1), QTime(8, 0, 5), QTimeZone::utc());
        const QJsonObject written = p.toJson().toJsonObject();
        // Milliseconds are written even when they are zero, and UTC is marked with Z.
        QCOMPARE(written.value(u"last_published_at").toString(), u"2024-05-01T08:00:05.000Z"_s);
        QCOMPARE(Podcast::fromJson(written), p);
    }

    // Wrong JSON types fail the whole record; missing keys never do.
    void wrongTypesFail_data()
    {
        // `record` selects the class that reads the JSON in the test below; a name that matches
        // none of the branches there is read as a preview.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("podcast title as number") << u"podcast"_s << sq("{'title':5}");
        QTest::newRow("podcast count as text") << u"podcast"_s << sq("{'episode_count':'12'}");
        QTest::newRow("episode audio as list") << u"episode"_s << sq("{'audio_url':[]}");
        QTest::newRow("episode duration as text") << u"episode"_s << sq("{'duration_seconds':'60'}");
        QTest::newRow("episode transcripts as text") << u"episode"_s << sq("{'transcripts':'none'}");
        // An entry that is an object with a wrongly typed field fails the whole episode, whereas
        // an entry that is not an object is skipped, as transcriptsKeepOnlyUsableRefs shows.
        QTest::newRow("transcript url as number") << u"episode"_s << sq("{'transcripts':[{'url':7}]}");
        QTest::newRow("progress position as text") << u"progress"_s << sq("{'position_seconds':'30'}");
        // The type of the id is checked even though the record keeps only the name.
        QTest::newRow("category id as text") << u"category"_s << sq("{'id':'7','name':'News'}");
        QTest::newRow("category name as number") << u"category"_s << sq("{'id':7,'name':7}");
        // The show is required: leaving it out fails just as a list in its place does.
        QTest::newRow("preview without show") << u"preview"_s << sq("{'episodes':[]}");
        QTest::newRow("preview show as list") << u"preview"_s << sq("{'show':[]}");
        // Unlike the entries of a transcript list, an episode that is not an object is not
        // skipped.
        QTest::newRow("preview episode not object") << u"preview"_s << sq("{'show':{},'episodes':[1]}");
        QTest::newRow("preview episodes as object") << u"preview"_s << sq("{'show':{},'episodes':{}}");
    }
    void wrongTypesFail()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, json);
        const QJsonObject o = object(json);
        if (record == u"podcast")
            QVERIFY_THROWS_EXCEPTION(DecodingError, Podcast::fromJson(o));
        else if (record == u"episode")
            QVERIFY_THROWS_EXCEPTION(DecodingError, PodcastEpisode::fromJson(o));
        else if (record == u"progress")
            QVERIFY_THROWS_EXCEPTION(DecodingError, EpisodeProgress::fromJson(o));
        else if (record == u"category")
            QVERIFY_THROWS_EXCEPTION(DecodingError, PodcastCategory::fromJson(o));
        else
            QVERIFY_THROWS_EXCEPTION(DecodingError, PodcastPreview::fromJson(o));
    }

    void durationLabel_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<OptText>("label");
        // 3900 seconds are 65 minutes, so one hour and 5 minutes, with the minutes padded to two
        // digits after an hour.
        QTest::newRow("1h 05m") << sq("{'duration_seconds':3900}") << OptText(u"1h 05m"_s);
        QTest::newRow("42m") << sq("{'duration_seconds':2520}") << OptText(u"42m"_s);
        // Any positive whole number of seconds gets a label, even when it rounds down to no
        // minutes.
        QTest::newRow("under a minute") << sq("{'duration_seconds':59}") << OptText(u"0m"_s);
        // Cut to 3600 seconds first, which leaves exactly one hour and "00" minutes.
        QTest::newRow("fraction cut") << sq("{'duration_seconds':3600.7}") << OptText(u"1h 00m"_s);
        // 12 hours take 43200 of the 45296 seconds; the other 2096 are 34 minutes and 56 seconds,
        // and the seconds are dropped.
        QTest::newRow("long") << sq("{'duration_seconds':45296}") << OptText(u"12h 34m"_s);
        // Zero and negative lengths count as unknown, the same as null or a missing key, so there
        // is no label.
        QTest::newRow("zero") << sq("{'duration_seconds':0}") << OptText();
        QTest::newRow("negative") << sq("{'duration_seconds':-60}") << OptText();
        QTest::newRow("null") << sq("{'duration_seconds':null}") << OptText();
        QTest::newRow("absent") << sq("{}") << OptText();
    }
    void durationLabel()
    {
        QFETCH(QByteArray, json);
        QFETCH(OptText, label);
        QCOMPARE(PodcastEpisode::fromJson(object(json)).durationLabel(), label);
    }

    // Odd transcript entries are skipped rather than failing the episode.
    void transcriptsKeepOnlyUsableRefs()
    {
        // Five entries, two usable: the one with an empty URL, the number and the null are
        // dropped, and the others keep their order.
        const PodcastEpisode e = PodcastEpisode::fromJson(
            object(sq("{'episode_id':'e1','transcripts':[{'url':''},5,{'url':'u','type':'text/vtt'},null,"
                      "{'url':'v','type':'application/srt','language':'de'}]}")));
        QCOMPARE(e.transcripts.size(), 2);
        // The extra parentheses are needed because the macro would otherwise split its arguments
        // at the commas inside the braces.
        QCOMPARE(e.transcripts.at(0), (TranscriptRef{u"u"_s, u"text/vtt"_s, QString()}));
        // An empty language is left out of the written text rather than written as "". The same
        // holds for an empty type two lines below.
        QCOMPARE(e.transcripts.at(0).toJson().toJsonText(), sq("{'url':'u','type':'text/vtt'}"));
        QCOMPARE(e.transcripts.at(1).toJson().toJsonText(), sq("{'url':'v','type':'application/srt','language':'de'}"));
        QCOMPARE((TranscriptRef{u"u"_s, QString(), QString()}.toJson().toJsonText()), sq("{'url':'u'}"));
        QVERIFY(PodcastEpisode::fromJson(object(sq("{'transcripts':null}"))).transcripts.isEmpty());
    }

    void episodeWritesTheBackendsOrder()
    {
        PodcastEpisode e;
        e.episodeId = u"e1"_s;
        e.showId = u"s1"_s;
        e.title = u"T"_s;
        e.description = u"line\nbreak"_s;
        e.audioUrl = u"https://a.example/1.mp3"_s;
        e.imageUrl = u"i"_s;
        // With no transcripts their key is missing altogether, while an unknown duration and date
        // are written as null.
        QCOMPARE(e.toJson().toJsonText(),
                 sq("{'episode_id':'e1','show_id':'s1','title':'T','audio_url':'https://a.example/1.mp3',"
                    "'description':'line\\nbreak','duration_seconds':null,'image_url':'i','published_at':null}"));
        e.durationSeconds = 61;
        e.transcripts = {TranscriptRef{u"u"_s, u"text/vtt"_s, QString()}};
        e.publishedAt = QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
        // Once there are transcripts, their key stands between image_url and published_at. It is
        // not simply added at the end.
        QCOMPARE(e.toJson().keys(),
                 (QList<QString>{u"episode_id"_s, u"show_id"_s, u"title"_s, u"audio_url"_s, u"description"_s,
                                 u"duration_seconds"_s, u"image_url"_s, u"transcripts"_s, u"published_at"_s}));
        QCOMPARE(PodcastEpisode::fromJson(e.toJson().toJsonObject()), e);
    }

    void progress_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<OptNumber>("fraction");
        QTest::newRow("half") << sq("{'position_seconds':150,'duration_seconds':300,'completed':true}") << true
                              << OptNumber(0.5);
        // Only a real JSON true counts as completed. Text or a number there reads as false without
        // failing the record, unlike a position given as text.
        QTest::newRow("completed as text")
            << sq("{'position_seconds':1,'duration_seconds':4,'completed':'true'}") << false << OptNumber(0.25);
        QTest::newRow("completed as number") << sq("{'completed':1}") << false << OptNumber();
        // Without a positive duration there is nothing to divide by, so the result is no fraction
        // rather than 0.
        QTest::newRow("zero duration") << sq("{'position_seconds':30,'duration_seconds':0}") << false << OptNumber();
        // 400 of 300 seconds would be 1.33; the fraction is held between 0 and 1.
        QTest::newRow("past the end") << sq("{'position_seconds':400,'duration_seconds':300}") << false
                                      << OptNumber(1.0);
        QTest::newRow("negative position")
            << sq("{'position_seconds':-5,'duration_seconds':300}") << false << OptNumber(0.0);
        QTest::newRow("no duration") << sq("{'position_seconds':30,'duration_seconds':null}") << false << OptNumber();
        // Both values are cut before dividing: 10 / 20 is 0.5, whereas 10.9 / 20.5 would be about
        // 0.53.
        QTest::newRow("fractions cut") << sq("{'position_seconds':10.9,'duration_seconds':20.5}") << false
                                       << OptNumber(0.5);
    }
    void progress()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, completed);
        QFETCH(OptNumber, fraction);
        const EpisodeProgress p = EpisodeProgress::fromJson(object(json));
        QCOMPARE(p.completed, completed);
        QCOMPARE(p.fraction(), fraction);
        // Runs for every row, so values that were cut or replaced on reading must also be written
        // in a form that reads back unchanged.
        QCOMPARE(EpisodeProgress::fromJson(p.toJson().toJsonObject()), p);
    }

    void categoryKeepsTheNameOnly()
    {
        QCOMPARE(PodcastCategory::fromJson(object(sq("{'id':3,'name':'Comedy'}"))).name, u"Comedy"_s);
        // A fractional id passes, since any number will do, and a missing name becomes an empty
        // one.
        QCOMPARE(PodcastCategory::fromJson(object(sq("{'id':3.5}"))).name, QString());
        QCOMPARE(PodcastCategory{u"News"_s}.toJson().toJsonText(), sq("{'name':'News'}"));
    }

    void previewEpisodesMayBeNull()
    {
        const PodcastPreview p = PodcastPreview::fromJson(object(sq("{'show':{'title':'T'},'episodes':null}")));
        QCOMPARE(p.show.title, u"T"_s);
        QVERIFY(p.episodes.isEmpty());
        // The ids run b, a on purpose: the episodes must stay in the order of the reply and not be
        // sorted.
        const PodcastPreview two =
            PodcastPreview::fromJson(object(sq("{'show':{},'episodes':[{'episode_id':'b'},{'episode_id':'a'}]}")));
        QCOMPARE(two.episodes.size(), 2);
        QCOMPARE(two.episodes.at(0).episodeId, u"b"_s);
        QCOMPARE(PodcastPreview::fromJson(two.toJson().toJsonObject()), two);
    }

    void nowPlayingItemsAreWrittenInOrder()
    {
        RadioStation station;
        station.stationuuid = u"st"_s;
        station.name = u"Radio"_s;
        const QByteArray radio = NowPlayingItem::radio(station).toJson().toJsonText();
        // Only the beginning is compared as text, which fixes the order of the first keys. The
        // next check compares the station's whole content, where order plays no part.
        QVERIFY(radio.startsWith(sq("{'type':'radio','station':{'stationuuid':'st','name':'Radio',")));
        QCOMPARE(object(radio).value(u"station").toObject(), station.toJson());

        PodcastEpisode episode;
        episode.episodeId = u"e"_s;
        Podcast show;
        show.showId = u"s"_s;
        const OrderedJsonObject podcast = NowPlayingItem::podcast(episode, show).toJson();
        QCOMPARE(podcast.keys(), (QList<QString>{u"type"_s, u"episode"_s, u"show"_s}));
        // The expected text is put together from the records' own output, so the nested objects
        // must keep their key order as well.
        QCOMPARE(podcast.toJsonText(), sq("{'type':'podcast','episode':") + episode.toJson().toJsonText() +
                                           sq(",'show':") + show.toJson().toJsonText() + '}');
        const NowPlayingItem back = NowPlayingItem::fromJson(podcast.toJsonObject());
        // Has to come before the dereferences below: a failed QVERIFY leaves the test, so they are
        // reached only when both parts are present.
        QVERIFY(back.isPodcast());
        QCOMPARE(*back.episode, episode);
        QCOMPARE(*back.show, show);
    }

    // Reports from other devices may be of a kind this one does not know, or incomplete.
    void nowPlayingReadingIsLenient_data()
    {
        // The type is kept as it was sent even when the rest is unusable. isRadio and isPodcast
        // are stricter: they also need the matching content to have been read.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("radio");
        QTest::addColumn<bool>("podcast");
        QTest::newRow("radio") << sq("{'type':'radio','station':{'stationuuid':'x'}}") << u"radio"_s << true << false;
        QTest::newRow("unknown type") << sq("{'type':'audiobook','book':{}}") << u"audiobook"_s << false << false;
        QTest::newRow("no station") << sq("{'type':'radio'}") << u"radio"_s << false << false;
        QTest::newRow("no show") << sq("{'type':'podcast','episode':{}}") << u"podcast"_s << false << false;
        // A numeric title makes PodcastEpisode::fromJson throw. Here the error must not escape;
        // the item is just not a podcast.
        QTest::newRow("unreadable episode")
            << sq("{'type':'podcast','episode':{'title':3},'show':{}}") << u"podcast"_s << false << false;
        QTest::newRow("type not a text") << sq("{'type':7,'station':{}}") << QString() << false << false;
        QTest::newRow("empty") << QByteArray("{}") << QString() << false << false;
    }
    void nowPlayingReadingIsLenient()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, type);
        QFETCH(bool, radio);
        QFETCH(bool, podcast);
        const NowPlayingItem item = NowPlayingItem::fromJson(object(json));
        QCOMPARE(item.type, type);
        QCOMPARE(item.isRadio(), radio);
        QCOMPARE(item.isPodcast(), podcast);
    }

    // Whatever a text holds, the written document parses back to the same text.
    void orderedTextsEscape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes and backslashes") << u"say \"hi\" \\ bye"_s;
        QTest::newRow("control characters") << QString::fromUtf16(u"a\u0001b\u001fc\td\re\bf\fg");
        QTest::newRow("other scripts") << u"Ελληνικά 日本語 🎧"_s;
        QTest::newRow("line separator") << QString::fromUtf16(u"a\u2028b");
    }
    void orderedTextsEscape()
    {
        QFETCH(QString, text);
        OrderedJsonObject o;
        // The text is used as key and as value, since both have to be escaped.
        o.insert(text, text);
        o.insert(u"n"_s, 1.5);
        // This is 2^53 + 1, the first whole number a double cannot hold; passing through one would
        // turn it into 9007199254740992.
        o.insert(u"big"_s, qint64(9'007'199'254'740'993));
        const QJsonObject back = object(o.toJsonText());
        QCOMPARE(back.value(text).toString(), text);
        QCOMPARE(back.value(u"n").toDouble(), 1.5);
        // Checked in the written text, because reading it back as a double would hide the lost
        // digit.
        QVERIFY(o.toJsonText().contains("\"big\":9007199254740993"));
    }

    void transcriptRefsKeyACache()
    {
        const TranscriptRef a{u"u"_s, u"text/vtt"_s, u"en"_s};
        // As a hash key, TranscriptRef needs a qHash that agrees with its equality: equal refs
        // must give equal hashes.
        QHash<TranscriptRef, int> cache;
        cache.insert(a, 1);
        // Looked up with a second, separately built ref, so the match depends on content and not
        // on identity. A miss would return 0.
        QCOMPARE(cache.value(TranscriptRef{u"u"_s, u"text/vtt"_s, u"en"_s}), 1);
        // The same URL in another language, or in another format below, must be an entry of its
        // own; otherwise one transcript would be served in place of another.
        QVERIFY(!cache.contains(TranscriptRef{u"u"_s, u"text/vtt"_s, u"de"_s}));
        QVERIFY(!cache.contains(TranscriptRef{u"u"_s, u"application/srt"_s, u"en"_s}));
    }
};

// These tests need no window system, so only a QCoreApplication is created. The generated moc file
// has to be included below because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestPodcastModels)
#include "tst_podcastmodels.moc"
