// A live recording killed with SIGKILL in the middle of a song loses nothing: the program, run as a child process,
// records a station of the reference backend while its uploads hang, and is killed once two songs are finished and
// a third is being written. Every finished song is then staged as a file that decodes; started again, the program
// removes the unfinished song and sends each finished one to the library exactly once, byte for byte.
#include "recordedfilechecks.h"
#include "support/scriptedhttppeer.h"
#include "support/serverlauncher.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>

using namespace mirelune;
using namespace recordingstest;
using namespace Qt::Literals::StringLiterals;

namespace {

// What the child said so far: the songs it began and the jobs it queued.
struct ChildLines {
    QStringList titles;
    QStringList jobs;

    void readFrom(QProcess &child)
    {
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            if (line.startsWith(u"title "_s))
                titles.append(line.mid(6));
            else if (line.startsWith(u"job "_s))
                jobs.append(line.mid(4));
        }
    }
};

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

} // namespace

class TestRecordKill : public QObject {
    Q_OBJECT

    ServerLauncher m_server;
    DevTokens m_alice;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"ffprobe"_s).isEmpty())
            QSKIP("ffprobe is not installed");
        QVERIFY2(m_server.start({u"--title-interval"_s, u"3"_s}), qPrintable(m_server.output()));
        m_alice = m_server.signIn(u"alice"_s);
        QVERIFY2(m_alice.isValid(), qPrintable(m_alice.error));
    }

    void killedMidSongLosesNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("probeCodec");
        QTest::addColumn<bool>("ogg");
        QTest::newRow("mp3 with icy titles") << u"/stream/mp3?metaint=1000"_s << u"MP3"_s << u"mp3"_s << false;
        QTest::newRow("opus, a chain per song") << u"/stream/opus"_s << u"OPUS"_s << u"opus"_s << true;
    }
    void killedMidSongLosesNothing()
    {
        QFETCH(QString, path);
        QFETCH(QString, codec);
        QFETCH(QString, probeCodec);
        QFETCH(bool, ogg);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString recordings = work.filePath(u"recordings"_s);
        const QString staging = work.filePath(u"staging"_s);
        const QString prefs = work.filePath(u"prefs.ini"_s);
        // Uploads reach a backend that never answers, so finished songs wait in the queue.
        ScriptedHttpPeer stalling;
        stalling.setFallback(ScriptedReply::hanging());

        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(QStringLiteral(MIRELUNE_UPLOAD_CHILD_PATH),
                    {stalling.baseUrl(), m_alice.accessToken, prefs, staging, u"--recordings"_s, recordings,
                     u"--record"_s, m_server.url(path).toString(), codec});
        ChildLines said;
        QTRY_VERIFY_WITH_TIMEOUT((said.readFrom(first), said.jobs.size() >= 2), 30000);
        // Both staged, the first one on its way, and the next song well begun.
        const auto allStaged = [&]() {
            const QStringList staged = filesIn(staging);
            return std::all_of(said.jobs.cbegin(), said.jobs.cend(),
                               [&](const QString &id) { return staged.contains(id); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allStaged(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!stalling.requests().isEmpty(), 10000);
        const auto openSong = [&]() {
            const QStringList parts = QDir(recordings).entryList({u"*.part"_s}, QDir::Files);
            return parts.size() == 1 ? QFileInfo(recordings + u'/' + parts.first()).size() : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(openSong() > 4096, 10000);
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        said.readFrom(first);
        const QString openTitle = said.titles.last();

        // One song cut short; any other file there is a finished song with its record, not yet handed on.
        const QStringList left = filesIn(recordings);
        QCOMPARE(left.filter(u".part"_s).size(), 1);
        for (const QString &name : left) {
            if (!name.endsWith(u".part"_s) && !name.endsWith(u".json"_s))
                QVERIFY2(left.contains(name + u".json"_s), qPrintable(name));
        }
        // Every queued song is staged whole: it decodes, in its codec, for about one song's length.
        std::map<QString, qint64> stagedSizes;
        for (const QString &id : std::as_const(said.jobs)) {
            const QString file = staging + u'/' + id;
            const Probe p = probe(file);
            QVERIFY2(p.error.isEmpty(), qPrintable(id + u": "_s + p.error));
            QCOMPARE(p.codec, probeCodec);
            // A whole song lasts the title interval; the first one began before the recording did and also holds
            // the station's start-up burst, so only its lower bound (the shortest kept) is known.
            const bool firstSong = id == said.jobs.first();
            QVERIFY2(firstSong ? p.seconds >= 1.5 : std::abs(p.seconds - 3.0) <= 0.5,
                     qPrintable(id + u" lasts "_s + QString::number(p.seconds)));
            if (ogg)
                QVERIFY2(oggProblems(file).isEmpty(), qPrintable(id + u": "_s + oggProblems(file)));
            stagedSizes[id] = QFileInfo(file).size();
        }

        // Started again, against the real backend.
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(QStringLiteral(MIRELUNE_UPLOAD_CHILD_PATH),
                     {m_server.baseUrl().toString(QUrl::StripTrailingSlash), m_alice.accessToken, prefs, staging,
                      u"--recordings"_s, recordings});
        QVERIFY(second.waitForFinished(60000));
        const QString out = QString::fromUtf8(second.readAllStandardOutput());
        QCOMPARE(second.exitCode(), 0);
        QSet<QString> done;
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
            QVERIFY2(line.startsWith(u"done "_s), qPrintable(line));
            done.insert(line.mid(5));
        }
        for (const QString &id : std::as_const(said.jobs))
            QVERIFY2(done.contains(id), qPrintable(out));

        // The cut-short song is gone, nothing waits any more.
        QVERIFY2(filesIn(recordings).isEmpty(), qPrintable(filesIn(recordings).join(u", "_s)));
        QVERIFY2(filesIn(staging).isEmpty(), qPrintable(filesIn(staging).join(u", "_s)));

        // Each finished song in the library once, as it was staged; the cut-short one not at all.
        const ServerReply listed = m_server.request("GET", u"/api/recordings"_s, {},
                                                    {{"Authorization", "Bearer " + m_alice.accessToken.toUtf8()}});
        QCOMPARE(listed.status, 200);
        QSet<QString> stored;
        for (const QJsonValue &value : QJsonDocument::fromJson(listed.body).array()) {
            const QJsonObject r = value.toObject();
            const QString id = r.value(u"id"_s).toString();
            if (!done.contains(id))
                continue;
            QVERIFY2(!stored.contains(id), qPrintable(id + u" listed twice"_s));
            stored.insert(id);
            QVERIFY2(said.titles.contains(r.value(u"trackTitle"_s).toString()),
                     qPrintable(r.value(u"trackTitle"_s).toString()));
            QVERIFY(r.value(u"trackTitle"_s).toString() != openTitle);
            QCOMPARE(r.value(u"stationuuid"_s).toString(), u"killed"_s);
            if (stagedSizes.count(id))
                QCOMPARE(r.value(u"fileSize"_s).toInteger(), stagedSizes.at(id));
            QCOMPARE(m_server.output().count(u"recording upload "_s + id + u" stored"_s), 1);
        }
        QCOMPARE(stored, done);
    }
};

QTEST_GUILESS_MAIN(TestRecordKill)
#include "tst_recordkill.moc"
