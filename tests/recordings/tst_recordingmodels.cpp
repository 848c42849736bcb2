// The recordings records: decoding defaults, the written form and its member order, the derived texts, the
// sort orders and the folder tree (including cycles in the parent links).
#include "core/json.h"
#include "models/foldertree.h"
#include "models/recording.h"
#include "models/recordingsearchhit.h"
#include "models/recordingsort.h"
#include "models/uploadjob.h"

#include <QJsonDocument>
#include <QTest>

#include <algorithm>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// Goes through json::parseObject and then Recording::fromJson, so a test can state its input as
// the JSON text that would arrive.
Recording fromText(const QByteArray &text)
{
    return Recording::fromJson(json::parseObject(text));
}

// The hour sets startedAt on 1 January 2025 in UTC and also ends the id, so records with equal
// titles stay distinct as long as their hours differ. It must lie between 0 and 23, or QTime is
// invalid.
Recording rec(const QString &title, const QString &artist, int hour, const QString &album = {})
{
    Recording r;
    r.id = title + QString::number(hour);
    r.trackTitle = title;
    r.artist = artist;
    r.album = album;
    r.startedAt = QDateTime(QDate(2025, 1, 1), QTime(hour, 0), Qt::UTC);
    return r;
}

// Without a parent the folder sits at the top level of the tree.
RecordingFolder folder(const QString &id, const QString &name, std::optional<QString> parent = std::nullopt)
{
    return RecordingFolder{id, name, std::move(parent)};
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
QStringList names(const QList<RecordingFolder> &folders)
{
    QStringList out;
    for (const RecordingFolder &f : folders)
        out.append(f.name);
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot with a partner ending in _data runs once per
// row of that partner's table, and QFETCH reads the row by column name, so names and types must
// match in both. The slots share no state: each builds its own records.
class TestRecordingModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only id and startedAt carry a value here. The null stationName must decode like an absent
    // one, to empty text, and without endedAt there is no duration.
    void minimalRecordingDecodesWithDefaults()
    {
        const Recording r = fromText(R"({"id":"r","startedAt":"2025-03-01T10:00:00Z","stationName":null})");
        QCOMPARE(r.id, u"r"_s);
        QCOMPARE(r.stationName, QString());
        QVERIFY(r.tags.isEmpty());
        QCOMPARE(r.bitrate, 0);
        QCOMPARE(r.fileSize, 0);
        QCOMPARE(r.endedAt, std::nullopt);
        QCOMPARE(r.source, RecordingSource::stream);
        QCOMPARE(r.folderId, std::nullopt);
        QCOMPARE(r.filePath, std::nullopt);
        QCOMPARE(r.startedAt, QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
        QCOMPARE(r.duration(), std::nullopt);
    }

    // The values are raw JSON, quotes included, so that a bare null can be a row too. Names match
    // by exact case: "Upload" is unknown and falls back to stream, as null does.
    void sourceNames_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<RecordingSource>("source");
        QTest::newRow("upload") << QByteArray("\"upload\"") << RecordingSource::upload;
        QTest::newRow("mic") << QByteArray("\"mic\"") << RecordingSource::mic;
        QTest::newRow("other case") << QByteArray("\"Upload\"") << RecordingSource::stream;
        QTest::newRow("stream") << QByteArray("\"stream\"") << RecordingSource::stream;
        QTest::newRow("null") << QByteArray("null") << RecordingSource::stream;
    }
    void sourceNames()
    {
        QFETCH(QByteArray, value);
        QFETCH(RecordingSource, source);
        // The value is spliced in before the closing brace, so each row must be a complete JSON
        // value.
        QCOMPARE(fromText(R"({"id":"r","startedAt":"2025-03-01T10:00:00Z","source":)" + value + '}').source, source);
    }

    // Empty optional texts and absent values are left out; description, tags, codec and bitrate always go.
    void writtenFormLeavesOutEmptyOptionals()
    {
        Recording r;
        r.id = u"r"_s;
        // A local time is written without a zone suffix, and the 5 milliseconds are padded to
        // .005. The UTC time in fullRoundTrip ends in Z instead.
        r.startedAt = QDateTime(QDate(2025, 3, 1), QTime(10, 0, 0, 5), Qt::LocalTime);
        QCOMPARE(r.toJsonText(),
                 QByteArray(R"({"id":"r","stationName":"","stationuuid":"","trackTitle":"",)"
                            R"("description":"","tags":[],"codec":"","bitrate":0,)"
                            R"("startedAt":"2025-03-01T10:00:00.005","fileSize":0,"source":"stream"})"));
    }

    // Every member present, in the backend's order, and read back the same.
    void fullRoundTrip()
    {
        Recording r = rec(u"T"_s, u"A"_s, 10, u"B"_s);
        r.filePath = u"/tmp/x.ogg"_s;
        r.stationName = u"S"_s;
        r.stationuuid = u"u"_s;
        // The quotes inside the text make the round trip cover escaping.
        r.description = u"d \"q\""_s;
        r.tags = {u"x"_s, u"y"_s};
        r.codec = u"MP3"_s;
        r.streamContentType = u"audio/mpeg"_s;
        r.bitrate = 128;
        r.endedAt = r.startedAt.addSecs(90);
        r.fileSize = 1234;
        r.source = RecordingSource::mic;
        r.originalFilename = u"x.ogg"_s;
        r.folderId = u"f"_s;
        const QByteArray text = r.toJsonText();
        // The order is read from toJsonFields because a parsed QJsonObject sorts its keys and
        // would hide it.
        QStringList keys;
        for (const auto &[key, value] : r.toJsonFields())
            keys.append(key);
        QCOMPARE(keys, (QStringList{u"id"_s, u"filePath"_s, u"stationName"_s, u"stationuuid"_s, u"trackTitle"_s,
                                    u"artist"_s, u"album"_s, u"description"_s, u"tags"_s, u"codec"_s,
                                    u"streamContentType"_s, u"bitrate"_s, u"startedAt"_s, u"endedAt"_s, u"fileSize"_s,
                                    u"source"_s, u"originalFilename"_s, u"folderId"_s}));
        QVERIFY(text.contains(R"("startedAt":"2025-01-01T10:00:00.000Z")"));
        QVERIFY(QJsonDocument::fromJson(text).isObject());
        const Recording back = fromText(text);
        // Comparing the written texts covers every member at once, since each one is set above.
        QCOMPARE(back.toJsonText(), text);
        QCOMPARE(back.duration(), std::optional<std::chrono::milliseconds>(std::chrono::seconds(90)));
    }

    // The title falls back from track title to station to file name. The subtitle takes artist and
    // album, whichever are present, then the station, then the file name, but skips a text already
    // used as the title. With only station S and file f.mp3, the title is S and the subtitle
    // f.mp3.
    void displayTexts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("displayTitle");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("artist and album") << u"T"_s << u"S"_s << u"A"_s << u"B"_s << u"f"_s << u"T"_s << u"A · B"_s;
        QTest::newRow("album only") << u"T"_s << u"S"_s << QString() << u"B"_s << u"f"_s << u"T"_s << u"B"_s;
        QTest::newRow("station differs") << u"T"_s << u"S"_s << QString() << QString() << u"f"_s << u"T"_s << u"S"_s;
        QTest::newRow("station is the title, file")
            << QString() << u"S"_s << QString() << QString() << u"f.mp3"_s << u"S"_s << u"f.mp3"_s;
        QTest::newRow("station is the title, no file")
            << QString() << u"S"_s << QString() << QString() << QString() << u"S"_s << QString();
        QTest::newRow("file is the title")
            << QString() << QString() << QString() << QString() << u"f.mp3"_s << u"f.mp3"_s << QString();
    }
    void displayTexts()
    {
        QFETCH(QString, title);
        QFETCH(QString, station);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QString, file);
        QFETCH(QString, displayTitle);
        QFETCH(QString, subtitle);
        Recording r;
        r.trackTitle = title;
        r.stationName = station;
        r.artist = artist;
        r.album = album;
        r.originalFilename = file;
        QCOMPARE(r.displayTitle(), displayTitle);
        QCOMPARE(r.displaySubtitle(), subtitle);
    }

    void sortOrders_data()
    {
        QTest::addColumn<RecordingSort>("sort");
        QTest::addColumn<QStringList>("order");
        // ids are title + hour
        QTest::newRow("newest") << RecordingSort::newest << QStringList{u"c12"_s, u"b11"_s, u"B10"_s, u"a9"_s};
        // "b" and "B" tie on the title: the newer goes first
        QTest::newRow("title") << RecordingSort::title << QStringList{u"a9"_s, u"b11"_s, u"B10"_s, u"c12"_s};
        // no artist last; equal artists by title, then newest
        QTest::newRow("artist") << RecordingSort::artist << QStringList{u"c12"_s, u"b11"_s, u"B10"_s, u"a9"_s};
        // Only a9 has an album, so it leads. The three without one follow by title, then newest
        // first: b11, B10, c12.
        QTest::newRow("album") << RecordingSort::album << QStringList{u"a9"_s, u"b11"_s, u"B10"_s, u"c12"_s};
    }
    void sortOrders()
    {
        QFETCH(RecordingSort, sort);
        QFETCH(QStringList, order);
        // B10 stands before b11 here, while every expected order has b11 first, so the tie-break
        // on the start time must really run. std::sort is not stable and would not settle ties by
        // itself.
        QList<Recording> list{rec(u"a"_s, QString(), 9, u"x"_s), rec(u"B"_s, u"zed"_s, 10), rec(u"b"_s, u"Zed"_s, 11),
                              rec(u"c"_s, u"Abe"_s, 12)};
        std::sort(list.begin(), list.end(),
                  [sort](const Recording &x, const Recording &y) { return recordingLess(sort, x, y); });
        QStringList ids;
        for (const Recording &r : list)
            ids.append(r.id);
        QCOMPARE(ids, order);
    }

    // Folders 1, 2 and 3 are at the top, 4 lies in 2, and 5 in 4. Children come back sorted by
    // name, not in the order given.
    void treeChildrenAndPaths()
    {
        const FolderTree tree({folder(u"1"_s, u"b"_s), folder(u"2"_s, u"A"_s), folder(u"3"_s, u"c"_s),
                               folder(u"4"_s, u"Inner"_s, u"2"_s), folder(u"5"_s, u"Deep"_s, u"4"_s)});
        QCOMPARE(names(tree.children(std::nullopt)), (QStringList{u"A"_s, u"b"_s, u"c"_s}));
        QCOMPARE(names(tree.children(u"2"_s)), QStringList{u"Inner"_s});
        // The climb goes from 5 to 4 to 2, and the label lists them from the top down.
        QCOMPARE(tree.pathLabel(u"5"_s), u"A › Inner › Deep"_s);
        QVERIFY(tree.path(u"missing"_s).isEmpty());
        QCOMPARE(tree.byId(std::nullopt), std::nullopt);
        QCOMPARE(tree.byId(u"4"_s)->name, u"Inner"_s);
        // A subtree holds the folder itself and its descendants at every depth.
        QCOMPARE(tree.subtree(u"2"_s), (QSet<QString>{u"2"_s, u"4"_s, u"5"_s}));
        QCOMPARE(tree.subtree(u"3"_s), QSet<QString>{u"3"_s});
    }

    // Broken data from the server cannot hang the program.
    void treeWithCycle()
    {
        // Folders 1 and 2 are each other's parent, 3 is its own, and the parent of 4 does not
        // exist.
        const FolderTree tree({folder(u"1"_s, u"a"_s, u"2"_s), folder(u"2"_s, u"b"_s, u"1"_s),
                               folder(u"3"_s, u"c"_s, u"3"_s), folder(u"4"_s, u"d"_s, u"gone"_s)});
        // The climb from 1 reaches 2 and ends there, because the next parent, 1, was already
        // visited. Listed top down, that gives b, a.
        QCOMPARE(names(tree.path(u"1"_s)), (QStringList{u"b"_s, u"a"_s}));
        QCOMPARE(names(tree.path(u"3"_s)), QStringList{u"c"_s});
        QCOMPARE(names(tree.path(u"4"_s)), QStringList{u"d"_s});
        QCOMPARE(tree.subtree(u"1"_s), (QSet<QString>{u"1"_s, u"2"_s}));
    }

    void folderAndHitDecoding()
    {
        const RecordingFolder f = RecordingFolder::fromJson(json::parseObject(R"({"id":"f","name":null})"));
        QCOMPARE(f.name, QString());
        QCOMPARE(f.parentId, std::nullopt);
        // A missing parent is written as an explicit null, unlike the empty optionals of a
        // recording, which are left out.
        QCOMPARE(f.toJsonText(), QByteArray(R"({"id":"f","name":"","parentId":null})"));
        const RecordingSearchHit hit = RecordingSearchHit::fromJson(json::parseObject(R"({"id":"r","matchedIn":"t"})"));
        QCOMPARE(hit.snippet, QString());
    }

    // Progress is sent divided by total, held at 1.0 when more was sent than expected (15 of 10).
    // A total of zero gives 0.0 instead of a division by zero.
    void uploadProgress_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<double>("progress");
        QTest::newRow("empty file") << qint64(0) << qint64(10) << 0.0;
        QTest::newRow("half") << qint64(10) << qint64(5) << 0.5;
        QTest::newRow("over") << qint64(10) << qint64(15) << 1.0;
    }
    void uploadProgress()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, sent);
        QFETCH(double, progress);
        UploadJob job;
        job.totalBytes = total;
        job.error = u"x"_s;
        // Passing an empty optional for error clears the text set above. totalBytes is not named
        // and must survive the copy, or 5 of 10 would not give 0.5.
        job = job.copyWith({.bytesSent = sent, .error = std::optional<QString>()});
        QCOMPARE(job.progress(), progress);
        QCOMPARE(job.error, std::nullopt);
    }
};

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestRecordingModels)
#include "tst_recordingmodels.moc"
