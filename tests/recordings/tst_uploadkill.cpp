// No file is ever lost or stored twice: the program's upload queue, run as a child process against the reference
// backend, is killed (SIGKILL) in the middle of an upload and started again. The backend reads upload bodies
// slowly here (a test option), and the kill waits for the backend's word that the audio began to arrive.
#include "support/serverlauncher.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

class TestUploadKill : public QObject {
    Q_OBJECT

    ServerLauncher m_server;
    QTemporaryDir m_work;

    QStringList childArgs(const QString &token) const
    {
        return {m_server.baseUrl().toString(QUrl::StripTrailingSlash), token, m_work.filePath(u"prefs.ini"_s),
                m_work.filePath(u"staging"_s)};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        // About 1.5 MB of audio; read at 64 KiB per 40 ms the upload takes about a second.
        QProcess ffmpeg;
        ffmpeg.start(u"ffmpeg"_s,
                     {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=220:duration=95"_s,
                      u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"128k"_s, m_work.filePath(u"long.mp3"_s)});
        QVERIFY(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0);
        QVERIFY2(m_server.start({u"--upload-read-delay-ms"_s, u"40"_s}), qPrintable(m_server.output()));
    }

    void killedMidUploadArrivesExactlyOnce()
    {
        const DevTokens alice = m_server.signIn(u"alice"_s);
        QVERIFY2(alice.isValid(), qPrintable(alice.error));
        const QString source = m_work.filePath(u"long.mp3"_s);
        const qint64 size = QFileInfo(source).size();

        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(QStringLiteral(MIRELUNE_UPLOAD_CHILD_PATH), childArgs(alice.accessToken) << source);
        QTRY_VERIFY_WITH_TIMEOUT(first.canReadLine(), 20000);
        const QRegularExpressionMatch job =
            QRegularExpression(u"^job (\\S+)$"_s).match(QString::fromUtf8(first.readLine()).trimmed());
        QVERIFY(job.hasMatch());
        const QString id = job.captured(1);
        QTRY_VERIFY_WITH_TIMEOUT(m_server.output().contains(u"recording upload "_s + id + u" receiving"_s), 20000);
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);

        // Killed before the backend confirmed: the staged copy is still there, and nothing is listed.
        const QString staged = m_work.filePath(u"staging/"_s) + id;
        QVERIFY(QFile::exists(staged));
        QCOMPARE(QFileInfo(staged).size(), size);
        const ServerReply before = m_server.request("GET", u"/api/recordings"_s, {},
                                                    {{"Authorization", "Bearer " + alice.accessToken.toUtf8()}});
        QCOMPARE(QJsonDocument::fromJson(before.body).array().size(), 0);

        // Started again, the queue sends the same job under the same id.
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(QStringLiteral(MIRELUNE_UPLOAD_CHILD_PATH), childArgs(alice.accessToken));
        QVERIFY(second.waitForFinished(60000));
        const QString said = QString::fromUtf8(second.readAllStandardOutput()).trimmed();
        QCOMPARE(said, u"done "_s + id);
        QCOMPARE(second.exitCode(), 0);

        // Exactly once on the backend, whole; the staged copy went after the backend's answer.
        const ServerReply after = m_server.request("GET", u"/api/recordings"_s, {},
                                                   {{"Authorization", "Bearer " + alice.accessToken.toUtf8()}});
        const QJsonArray list = QJsonDocument::fromJson(after.body).array();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().toObject().value(u"id"_s).toString(), id);
        QCOMPARE(list.first().toObject().value(u"fileSize"_s).toInteger(), size);
        QCOMPARE(m_server.output().count(u"recording upload "_s + id + u" stored"_s), 1);
        QVERIFY(!QFile::exists(staged));
        QCOMPARE(QDir(m_server.dataDir() + u"/recordings/files"_s).entryList(QDir::Files).size(), 1);
        QTRY_VERIFY(QDir(m_server.dataDir() + u"/recordings/tmp"_s).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUploadKill)
#include "tst_uploadkill.moc"
