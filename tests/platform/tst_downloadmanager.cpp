/*
 * Runs the network download manager against a scripted HTTP peer and checks three things side by
 * side: the result a task ends with, the files left in a temporary folder, and the requests the
 * peer recorded. Tests script the replies, enqueue a task and await its result, often after
 * planting a partial file and its validator as an earlier run would have left them. Retry delays
 * run on a hand-moved clock, so a test must see the timer pending before it advances the clock.
 * The paths of both side files come from the manager, so the tests don't depend on how they are
 * named.
 */
#include "core/apperror.h"
#include "core/clock.h"
#include "platform/networkdownloadmanager.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace mirelune;
using namespace Qt::StringLiterals;

namespace {

ScriptedReply answer(int status, RawHeaders headers, QByteArray body)
{
    ScriptedReply reply = ScriptedReply::empty(status);
    reply.headers = std::move(headers);
    reply.body = std::move(body);
    return reply;
}

// More than one read buffer of the manager, so the body arrives in several pieces.
QByteArray content(qsizetype size = 600 * 1024)
{
    // The bytes may start uninitialised because the loop writes every one of them.
    QByteArray bytes(size, Qt::Uninitialized);
    // Each byte depends only on its index, so content(1000) is exactly the first 1000 bytes of
    // content(), which lets it stand in for a partial download. The i / 251 term breaks the
    // 256-byte repeat that i * 7 alone would have, so a piece written 256 bytes off no longer
    // compares equal.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// A file that can't be opened reads as empty, just like an empty file, so tests for absence use
// QFile::exists instead.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // QVERIFY normally returns only from this helper: a failure is recorded, but the calling test
    // carries on. The folder must exist already, since opening a file doesn't create it.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Answers a Range request the way a server does: 206 with the rest while the ETag still matches, else the whole.
ScriptedReply rangedReply(const RecordedRequest &request, const QByteArray &body, const QByteArray &etag)
{
    const std::optional<QByteArray> range = request.header("range");
    // A request without If-Range compares as an empty tag, which differs from any real ETag, so it
    // gets the whole file even if it asked for a range.
    const bool sameFile = request.header("if-range").value_or(QByteArray()) == etag;
    if (!range || !sameFile)
        return answer(200, {{"ETag", etag}}, body);
    // Understands only the open-ended form: from "bytes=1000-" the text after '=' is "1000-", and
    // dropping the last character leaves 1000.
    const qint64 from = range->mid(range->indexOf('=') + 1).chopped(1).toLongLong();
    // The last byte sits at size - 1, so a start equal to the size is already out of range: for
    // 614400 bytes, "bytes=614400-" gets 416.
    if (from >= body.size())
        return ScriptedReply::empty(416);
    // Content-Range names an inclusive end: resuming at 1000 of 614400 bytes gives "bytes
    // 1000-614399/614400".
    return answer(206,
                  {{"ETag", etag},
                   {"Content-Range", "bytes " + QByteArray::number(from) + '-' + QByteArray::number(body.size() - 1) +
                                         '/' + QByteArray::number(body.size())}},
                  body.mid(from));
}

// The member order matters: the manager is built from the clock, so the clock comes first, and the
// manager is destroyed before the peer and the folder it works with.
struct Rig {
    QTemporaryDir dir;
    ScriptedHttpPeer peer;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    NetworkDownloadManager manager{clock};

    DownloadTask task(const QString &id, const QString &path = u"/file.mp3"_s, int retries = 0) const
    {
        DownloadTask t;
        t.taskId = id;
        t.url = peer.url(path);
        // The folder is only named here, not created. Tests that plant files make it first; the
        // others rely on the manager to make it.
        t.directory = dir.filePath(u"recordings"_s);
        t.fileName = id + u".mp3"_s;
        t.group = u"recording-downloads"_s;
        t.retries = retries;
        return t;
    }

    DownloadResult run(const DownloadTask &t)
    {
        // Enqueuing has to come first, because asking for the result of an id the manager doesn't
        // know ends at once with notFound.
        manager.enqueue(t);
        return awaitTask(manager.result(t.taskId));
    }
};

} // namespace

// The real download manager against a scripted server on loopback.
class TestDownloadManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aTaskEndsWithTheWholeFileUnderItsName()
    {
        Rig rig;
        const QByteArray body = content();
        rig.peer.route("GET", u"/file.mp3"_s, answer(200, {{"ETag", "\"v1\""}}, body));
        DownloadTask task = rig.task(u"rec-42"_s);
        task.headers = {{"Authorization", "Bearer t"}};
        // Both spies are attached before the task is enqueued, otherwise the first status change
        // could be missed.
        QSignalSpy statuses(&rig.manager, &DownloadManager::statusChanged);
        QSignalSpy progress(&rig.manager, &DownloadManager::progressChanged);

        const DownloadResult result = rig.run(task);
        QCOMPARE(result.status, DownloadTaskStatus::complete);
        QVERIFY(result.error.isEmpty());
        QCOMPARE(readAll(task.filePath()), body);
        QVERIFY(!QFile::exists(NetworkDownloadManager::partialPath(task)));
        QVERIFY(!QFile::exists(NetworkDownloadManager::validatorPath(task)));
        QCOMPARE(rig.peer.requests().at(0).header("authorization"), QByteArray("Bearer t"));
        // Nothing was on disk beforehand, so the request must ask for the whole file.
        QVERIFY(!rig.peer.requests().at(0).header("range"));

        QList<DownloadTaskStatus> seen;
        for (const QList<QVariant> &args : statuses)
            seen.append(args.at(1).value<DownloadTaskStatus>());
        // The whole sequence is compared, so a repeated or additional status fails the test as
        // much as a missing one.
        QCOMPARE(seen, (QList<DownloadTaskStatus>{DownloadTaskStatus::enqueued, DownloadTaskStatus::running,
                                                  DownloadTaskStatus::complete}));
        // The body is larger than one read buffer, so progress is reported more than once. It may
        // stand still but never go back, and it has to end at 1.0.
        QVERIFY(progress.count() >= 2);
        double last = 0;
        for (const QList<QVariant> &args : progress) {
            QVERIFY(args.at(1).toDouble() >= last);
            last = args.at(1).toDouble();
        }
        QCOMPARE(last, 1.0);
        QCOMPARE(rig.manager.status(task.taskId), DownloadTaskStatus::complete);
        // Asked again after the end, the result is still there.
        QCOMPARE(awaitTask(rig.manager.result(task.taskId)).status, DownloadTaskStatus::complete);
    }

    void aDroppedConnectionResumesWhereItStopped()
    {
        Rig rig;
        const QByteArray body = content();
        // The reply announces all 614400 bytes but carries only the first 204800 before the
        // connection closes, so the transfer is recognisably cut short rather than complete.
        const qsizetype cut = 200 * 1024;
        ScriptedReply dropped =
            answer(200, {{"ETag", "\"v1\""}, {"Content-Length", QByteArray::number(body.size())}}, body.left(cut));
        dropped.closeAfterReply = true;
        rig.peer.enqueue(dropped);
        DownloadTask task = rig.task(u"rec-7"_s, u"/file.mp3"_s, 2);
        rig.manager.enqueue(task);
        QVERIFY(rig.peer.waitForRequests(1));
        // The retry waits on the clock; the next attempt is answered by a server that honours ranges.
        QTRY_COMPARE(rig.clock->pendingTimers(), 1);
        // Between attempts the partial file stays for the next one to continue, and the task still
        // counts as running.
        QVERIFY(QFile::exists(NetworkDownloadManager::partialPath(task)));
        QCOMPARE(rig.manager.status(task.taskId), DownloadTaskStatus::running);
        // Forgetting the first request makes at(0) below the resumed one. The new route is in
        // place before the clock moves, since the advance is what sets off the next attempt.
        rig.peer.clearRequests();
        rig.peer.route("GET", u"/file.mp3"_s,
                       [body](const RecordedRequest &r) { return rangedReply(r, body, "\"v1\""); });
        rig.clock->advance(NetworkDownloadManager::retryDelay(1));

        const DownloadResult result = awaitTask(rig.manager.result(task.taskId));
        QCOMPARE(result.status, DownloadTaskStatus::complete);
        QCOMPARE(readAll(task.filePath()), body);
        const RecordedRequest &again = rig.peer.requests().at(0);
        // Skips the six characters of "bytes=" and the trailing '-'. A missing header yields 0,
        // which fails the kept > 0 check below.
        const qint64 kept = again.header("range").value_or(QByteArray()).mid(6).chopped(1).toLongLong();
        // The resume point may lie below the cut, as not every byte sent need have reached the
        // disk, but it can't lie beyond the 204800 bytes the server sent.
        QVERIFY2(kept > 0 && kept <= cut, again.header("range").value_or(QByteArray()).constData());
        QCOMPARE(again.header("if-range"), QByteArray("\"v1\""));
    }

    void aPartialFileFromAnEarlierRunIsContinuedOrReplaced_data()
    {
        QTest::addColumn<QByteArray>("serverTag");
        QTest::addColumn<qsizetype>("onDisk");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("requests");
        // The server still has the same file: only the rest is sent.
        QTest::newRow("same file") << QByteArray("\"v1\"") << qsizetype(1000) << 206 << 1;
        // The file changed meanwhile: If-Range fails, the whole new file replaces the partial one.
        QTest::newRow("changed file") << QByteArray("\"v2\"") << qsizetype(1000) << 200 << 1;
        // The partial file is as long as the file or longer: the range cannot be satisfied, so once more whole.
        QTest::newRow("nothing left") << QByteArray("\"v1\"") << qsizetype(700 * 1024) << 416 << 2;
    }
    void aPartialFileFromAnEarlierRunIsContinuedOrReplaced()
    {
        QFETCH(QByteArray, serverTag);
        QFETCH(qsizetype, onDisk);
        // This local hides the answer() helper for the rest of the function; the replies here are
        // built by rangedReply() instead.
        QFETCH(int, answer);
        QFETCH(int, requests);
        Rig rig;
        const QByteArray body = content();
        const DownloadTask task = rig.task(u"rec-9"_s);
        QVERIFY(QDir().mkpath(task.directory));
        // What the earlier run had written: the old file's first bytes (or something else entirely).
        writeFile(NetworkDownloadManager::partialPath(task), content(onDisk));
        // The stored validator is what the manager sends back as If-Range, so whether it equals
        // serverTag decides between the rest and the whole file.
        writeFile(NetworkDownloadManager::validatorPath(task), "\"v1\"");
        QList<int> answers;
        rig.peer.route("GET", u"/file.mp3"_s, [body, serverTag, &answers](const RecordedRequest &r) {
            ScriptedReply reply = rangedReply(r, body, serverTag);
            answers.append(reply.status);
            return reply;
        });

        QCOMPARE(rig.run(task).status, DownloadTaskStatus::complete);
        // Appending a full reply to the 1000 planted bytes would give 615400 bytes, and keeping
        // the 716800-byte partial file would be too long as well, so the comparison catches both.
        QCOMPARE(readAll(task.filePath()), body);
        QCOMPARE(rig.peer.requests().at(0).header("range"), QByteArray("bytes=" + QByteArray::number(onDisk) + '-'));
        // Only the first answer is compared. In the "nothing left" row the 416 is followed by a
        // request without Range, which gets the whole file with 200.
        QCOMPARE(answers.first(), answer);
        QCOMPARE(rig.peer.requestCount(), requests);
        if (requests > 1)
            QVERIFY(!rig.peer.requests().last().header("range"));
        QVERIFY(!QFile::exists(NetworkDownloadManager::partialPath(task)));
        QVERIFY(!QFile::exists(NetworkDownloadManager::validatorPath(task)));
    }

    void aServerThatSendsPartsNobodyAskedForFails()
    {
        Rig rig;
        const DownloadTask task = rig.task(u"rec-4"_s);
        QVERIFY(QDir().mkpath(task.directory));
        writeFile(NetworkDownloadManager::partialPath(task), content(1000));
        writeFile(NetworkDownloadManager::validatorPath(task), "\"v1\"");
        // A part that starts elsewhere, whatever was asked, again and again.
        rig.peer.route("GET", u"/file.mp3"_s, answer(206, {{"Content-Range", "bytes 5-9/100"}}, "12345"));
        const DownloadResult result = rig.run(task);
        QCOMPARE(result.status, DownloadTaskStatus::failed);
        // The second request is not one of the task's retries: retries is 0 and the clock never
        // moves. The manager drops the partial file, asks once for the whole, and fails when that
        // too is answered with a part.
        QCOMPARE(rig.peer.requestCount(), 2);
        QVERIFY(rig.peer.requests().at(0).header("range"));
        QVERIFY(!rig.peer.requests().at(1).header("range"));
        QVERIFY(!QFile::exists(task.filePath()));
        QVERIFY(!QFile::exists(NetworkDownloadManager::partialPath(task)));
    }

    void aPartialFileWithoutValidatorIsNotTrusted()
    {
        Rig rig;
        const QByteArray body = content();
        const DownloadTask task = rig.task(u"rec-3"_s);
        QVERIFY(QDir().mkpath(task.directory));
        // No validator is written next to these bytes, and they differ from the real content, so
        // keeping any of them would show in the final comparison.
        writeFile(NetworkDownloadManager::partialPath(task), QByteArray(5000, 'x'));
        rig.peer.route("GET", u"/file.mp3"_s, answer(200, {}, body));
        QCOMPARE(rig.run(task).status, DownloadTaskStatus::complete);
        QVERIFY(!rig.peer.requests().at(0).header("range"));
        QCOMPARE(readAll(task.filePath()), body);
    }

    void failuresEndTheTaskWithTheirReason_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("retries");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        // The first two rows allow three retries yet expect a single request, as these statuses
        // end the task at once. A 503 uses its two retries, which makes three requests.
        QTest::newRow("not found") << 404 << 3 << u"HTTP 404"_s << 1;
        QTest::newRow("forbidden") << 403 << 3 << u"HTTP 403"_s << 1;
        QTest::newRow("server error, retried") << 503 << 2 << u"HTTP 503"_s << 3;
    }
    void failuresEndTheTaskWithTheirReason()
    {
        QFETCH(int, status);
        QFETCH(int, retries);
        QFETCH(QString, error);
        QFETCH(int, requests);
        Rig rig;
        rig.peer.route("GET", u"/file.mp3"_s, ScriptedReply::text(status, "no"));
        const DownloadTask task = rig.task(u"rec-1"_s, u"/file.mp3"_s, retries);
        rig.manager.enqueue(task);
        // Plays through the waits between attempts. For 503 it runs twice, advancing by
        // retryDelay(1) and then retryDelay(2), and the third request ends the task; for 404 and
        // 403 it doesn't run at all.
        for (int attempt = 1; attempt < requests; ++attempt) {
            QVERIFY(rig.peer.waitForRequests(attempt));
            QTRY_COMPARE(rig.clock->pendingTimers(), 1);
            rig.clock->advance(NetworkDownloadManager::retryDelay(attempt));
        }
        const DownloadResult result = awaitTask(rig.manager.result(task.taskId));
        QCOMPARE(result.status, DownloadTaskStatus::failed);
        QCOMPARE(result.error, error);
        QCOMPARE(rig.peer.requestCount(), requests);
        QVERIFY(!QFile::exists(task.filePath()));
        QVERIFY(!QFile::exists(NetworkDownloadManager::partialPath(task)));
    }

    void aFolderThatCannotBeMadeFailsTheTask()
    {
        Rig rig;
        rig.peer.route("GET", u"/file.mp3"_s, answer(200, {}, content()));
        DownloadTask task = rig.task(u"rec-5"_s);
        // The parent "folder" is a file, so nothing can be made below it (even as root).
        writeFile(rig.dir.filePath(u"blocker"_s), "x");
        task.directory = rig.dir.filePath(u"blocker/recordings"_s);
        const DownloadResult result = rig.run(task);
        QCOMPARE(result.status, DownloadTaskStatus::failed);
        QVERIFY2(result.error.contains(task.directory), qPrintable(result.error));
        // The folder is tried before the network, so the peer sees no request.
        QCOMPARE(rig.peer.requestCount(), 0);
    }

    void cancellingEndsTheTaskAndLeavesNoFile()
    {
        Rig rig;
        const QByteArray body = content();
        // Announces 614400 bytes, sends 102400 and leaves the connection open, so the task stays
        // in the middle of its body until it is cancelled.
        const ScriptedReply slow = answer(
            200, {{"ETag", "\"v1\""}, {"Content-Length", QByteArray::number(body.size())}}, body.left(100 * 1024));
        rig.peer.route("GET", u"/file.mp3"_s, slow);
        const DownloadTask task = rig.task(u"rec-8"_s);
        QSignalSpy progress(&rig.manager, &DownloadManager::progressChanged);
        rig.manager.enqueue(task);
        // Part of the body is there, the rest never comes.
        QVERIFY(progress.wait(5000));
        QVERIFY(QFile::exists(NetworkDownloadManager::partialPath(task)));
        rig.manager.cancel(task.taskId);
        QCOMPARE(awaitTask(rig.manager.result(task.taskId)).status, DownloadTaskStatus::cancelled);
        QCOMPARE(rig.manager.status(task.taskId), DownloadTaskStatus::cancelled);
        QVERIFY(!QFile::exists(task.filePath()));
        // Unlike a dropped connection, which keeps the partial file for the next attempt,
        // cancelling removes both side files.
        QVERIFY(!QFile::exists(NetworkDownloadManager::partialPath(task)));
        QVERIFY(!QFile::exists(NetworkDownloadManager::validatorPath(task)));
    }

    void aFewRunAtOnceAndTheRestWait()
    {
        Rig rig;
        rig.peer.route("GET", u"/hang"_s, ScriptedReply::hanging());
        rig.peer.route("GET", u"/file.mp3"_s, answer(200, {}, "done"));
        QStringList ids;
        // Fills every parallel slot with a request that gets no reply, so the slots stay taken
        // until a test step frees one.
        for (int i = 0; i < NetworkDownloadManager::kParallel; ++i) {
            ids.append(u"hang-"_s + QString::number(i));
            rig.manager.enqueue(rig.task(ids.last(), u"/hang"_s));
        }
        const DownloadTask last = rig.task(u"last"_s);
        rig.manager.enqueue(last);
        // Once the peer has seen kParallel requests, the hanging tasks are known to hold their
        // slots, so the last one must still be waiting.
        QVERIFY(rig.peer.waitForRequests(NetworkDownloadManager::kParallel));
        QCOMPARE(rig.manager.status(last.taskId), DownloadTaskStatus::enqueued);
        for (const QString &id : std::as_const(ids))
            QCOMPARE(rig.manager.status(id), DownloadTaskStatus::running);

        // Cancelling one running task frees its slot, and that alone must start the waiting one.
        rig.manager.cancel(ids.first());
        QCOMPARE(awaitTask(rig.manager.result(last.taskId)).status, DownloadTaskStatus::complete);
        QCOMPARE(readAll(last.filePath()), QByteArray("done"));
        QCOMPARE(rig.peer.requests().last().path, u"/file.mp3"_s);
    }

    void idsAreOneTaskAtATime()
    {
        Rig rig;
        rig.peer.route("GET", u"/hang"_s, ScriptedReply::hanging());
        // The first task hangs, so its id is still in use when the same id is enqueued again.
        rig.manager.enqueue(rig.task(u"rec-1"_s, u"/hang"_s));
        QVERIFY_THROWS_EXCEPTION(AppError, rig.manager.enqueue(rig.task(u"rec-1"_s, u"/hang"_s)));
        QCOMPARE(awaitTask(rig.manager.result(u"rec-unknown"_s)).status, DownloadTaskStatus::notFound);
        QCOMPARE(rig.manager.status(u"rec-unknown"_s), DownloadTaskStatus::notFound);
        // Cancelling an id the manager doesn't know must have no effect and must not throw.
        rig.manager.cancel(u"rec-unknown"_s);
    }

    void headersNeverFollowARedirectToAnotherOrigin()
    {
        Rig rig;
        // A second peer on loopback listens on another port, and a different port is enough to
        // make it another origin.
        ScriptedHttpPeer elsewhere;
        elsewhere.route("GET", u"/file.mp3"_s, answer(200, {}, "secret-free"));
        rig.peer.route("GET", u"/file.mp3"_s,
                       ScriptedReply::empty(302).withHeader("Location", elsewhere.url(u"/file.mp3"_s).toEncoded()));
        DownloadTask task = rig.task(u"rec-2"_s);
        task.headers = {{"Authorization", "Bearer t"}};
        const DownloadResult result = rig.run(task);
        // The task fails instead of going on without its headers, and the other origin isn't even
        // contacted.
        QCOMPARE(result.status, DownloadTaskStatus::failed);
        QCOMPARE(elsewhere.requestCount(), 0);
        QVERIFY(!QFile::exists(task.filePath()));

        // Without headers of its own, a task follows the redirect.
        const DownloadTask plain = rig.task(u"rec-3"_s);
        QCOMPARE(rig.run(plain).status, DownloadTaskStatus::complete);
        QCOMPARE(readAll(plain.filePath()), QByteArray("secret-free"));
        QVERIFY(!elsewhere.requests().at(0).header("authorization"));
    }
};

// Q_OBJECT is used in this source file, so the moc output has to be included after the class.
QTEST_GUILESS_MAIN(TestDownloadManager)
#include "tst_downloadmanager.moc"
