// The stream recorder against the reference backend's live stations, all recorded at once: MP3 and AAC with ICY
// titles, Ogg Vorbis and Opus whose songs are chained streams, and the faults (a drop in the middle of a page, a
// stall, a chunked body behind an "ICY 200 OK" status line). Every file is checked with ffprobe (it decodes, the
// codec is right, a whole song lasts the title interval) and every Ogg file page by page (checksums, page numbers,
// each file a stream of its own).
#include "core/clock.h"
#include "models/recording.h"
#include "recordedfilechecks.h"
#include "services/oggpagesplitter.h"
#include "services/streamrecorderservice.h"
#include "support/serverlauncher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <map>

using namespace mirelune;
using namespace recordingstest;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kTitleInterval = 3.0;

struct Station {
    QString name;
    QString path;
    QString codec;      // the catalogue's codec
    QString probeCodec; // what ffprobe must find
    bool ogg = false;
    bool stopsByItself = false;
    bool titled = true; // songs change during the recording
    std::unique_ptr<StreamRecorderService> service;
    QList<Recording> done;
    std::unique_ptr<QSignalSpy> stopped;
};

} // namespace

class TestRecorderLive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"ffprobe"_s).isEmpty())
            QSKIP("ffprobe is not installed");
        QVERIFY2(m_server.start({u"--title-interval"_s, QString::number(kTitleInterval)}),
                 qPrintable(m_server.output()));
    }

    void liveStationsGiveOnePlayableFilePerSong()
    {
        std::vector<Station> stations;
        auto add = [&](const QString &name, const QString &path, const QString &codec, const QString &probeCodec,
                       bool ogg = false, bool stopsByItself = false, bool titled = true) {
            Station s;
            s.name = name;
            s.path = path;
            s.codec = codec;
            s.probeCodec = probeCodec;
            s.ogg = ogg;
            s.stopsByItself = stopsByItself;
            s.titled = titled;
            stations.push_back(std::move(s));
        };
        add(u"mp3"_s, u"/stream/mp3?metaint=1000"_s, u"MP3"_s, u"mp3"_s);
        add(u"aac chunked icy"_s, u"/stream/aac?metaint=1000&chunked=1&icy_status=1"_s, u"AAC"_s, u"aac"_s);
        add(u"vorbis"_s, u"/stream/vorbis"_s, u"OGG"_s, u"vorbis"_s, true);
        add(u"opus"_s, u"/stream/opus"_s, u"OPUS"_s, u"opus"_s, true);
        // Ends in the middle of a page after about seven seconds of audio: the recorder stops by itself.
        add(u"vorbis dropped"_s, u"/stream/vorbis?drop_after=30011"_s, u"OGG"_s, u"vorbis"_s, true, true);
        // Stops sending in the middle of a page, within the start-up burst, and keeps the connection open.
        add(u"opus stalled"_s, u"/stream/opus?stall_after=14003"_s, u"OPUS"_s, u"opus"_s, true, false, false);

        QTemporaryDir dir;
        // MIRELUNE_KEEP_RECORDINGS=1 keeps the files for a person to listen to.
        dir.setAutoRemove(qEnvironmentVariableIsEmpty("MIRELUNE_KEEP_RECORDINGS"));
        for (Station &s : stations) {
            StreamRecorderService::Options options;
            options.stationName = s.name;
            options.stationuuid = s.name;
            options.codec = s.codec;
            options.bitrate = 96;
            options.outputDir = dir.filePath(s.name);
            options.clock = std::make_shared<SystemClock>();
            s.service = std::make_unique<StreamRecorderService>(options);
            s.service->onSegmentComplete = [&s](const Recording &r) { s.done.append(r); };
            s.stopped = std::make_unique<QSignalSpy>(s.service.get(), &StreamRecorderService::stopped);
            s.service->start(m_server.url(s.path));
        }
        // Three whole songs on every titled station that runs on: the first (partial) one, two whole, the next.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(stations.begin(), stations.end(),
                        [](const Station &s) { return !s.titled || s.stopsByItself || s.done.size() >= 3; }),
            40000);
        QTRY_VERIFY_WITH_TIMEOUT(stations.at(4).stopped->count() == 1, 20000);
        for (Station &s : stations) {
            if (s.stopsByItself)
                continue;
            QVERIFY2(s.stopped->isEmpty(), qPrintable(s.name));
            s.service->stop();
            QCOMPARE(s.stopped->count(), 1);
        }

        for (const Station &s : stations) {
            const QString what = s.name + u": "_s;
            QVERIFY2(!s.done.isEmpty(), qPrintable(what + u"no segment"_s));
            for (qsizetype i = 0; i < s.done.size(); ++i) {
                const Recording &r = s.done.at(i);
                const QString file = what + *r.filePath;
                QVERIFY2(QFile::exists(*r.filePath), qPrintable(file));
                QCOMPARE(QFileInfo(*r.filePath).size(), r.fileSize);
                const Probe p = probe(*r.filePath);
                QVERIFY2(p.error.isEmpty(), qPrintable(file + u" "_s + p.error));
                QCOMPARE(p.codec, s.probeCodec);
                if (s.ogg) {
                    const QString problems = oggProblems(*r.filePath);
                    QVERIFY2(problems.isEmpty(), qPrintable(file + u" "_s + problems));
                }
                // Songs are named "Artist – Song", from ICY blocks or Ogg comments alike.
                QVERIFY2(r.trackTitle.contains(u" – "_s), qPrintable(file + u" "_s + r.trackTitle));
                if (i > 0)
                    QVERIFY2(r.trackTitle != s.done.at(i - 1).trackTitle, qPrintable(file));
                // A whole song (neither the first nor the last) lasts the title interval.
                const bool whole = i > 0 && i + 1 < s.done.size();
                if (whole)
                    QVERIFY2(std::abs(p.seconds - kTitleInterval) <= 0.5,
                             qPrintable(file + u" lasts %1 s"_s.arg(p.seconds)));
                QVERIFY2(p.seconds > 0.1, qPrintable(file + u" lasts %1 s"_s.arg(p.seconds)));
            }
        }
    }

private:
    ServerLauncher m_server;
};

QTEST_GUILESS_MAIN(TestRecorderLive)
#include "tst_recorderlive.moc"
