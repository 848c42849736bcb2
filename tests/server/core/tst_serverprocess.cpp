// The server's one way of running programs, against the server library: the argument vector reaches the program
// as it is (no shell), and a program that runs too long, says too much or is not wanted any more is ended.
#include "server/core/process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Builds the limits for one run. With maxOutput left at 0 the output is not cut short:
// theCallerCanStopARun() passes no cap and still expects at least 100000 bytes to reach its
// callback.
ProgramLimits within(std::chrono::milliseconds timeout, std::size_t maxOutput = 0)
{
    ProgramLimits limits;
    limits.timeout = timeout;
    limits.maxOutputBytes = maxOutput;
    return limits;
}

} // namespace

// Runs small standard programs through the server's process functions and judges them by result,
// output and elapsed time. Runs that wait for the program come first, ended by exit status, time,
// output size, callback or cancel flag. Programs that are started and fed through a pipe come
// last, where the test itself must close the pipe and reap the child.
class TestServerProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each argument would come out changed if a shell read it. Unquoted after printf %s, "a; echo
    // injected" would print "a" and then run a second command, and "$(echo injected)" would print
    // only "injected".
    void argumentsAreNotReadByAShell_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::newRow("command separator") << QStringLiteral("a; echo injected");
        QTest::newRow("substitution") << QStringLiteral("$(echo injected)");
        QTest::newRow("glob and quotes") << QStringLiteral("* 'x' \"y\"");
    }
    void argumentsAreNotReadByAShell()
    {
        QFETCH(QString, argument);
        // printf with %s adds no newline, so the output can be compared with the argument exactly.
        const auto output = programOutput({"printf", "%s", argument.toStdString()}, within(10s, 4096));
        QVERIFY(output);
        QCOMPARE(QString::fromStdString(*output), argument);
    }

    void runsEndAsTheyShould_data()
    {
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("maxOutput");
        QTest::addColumn<bool>("ok");
        QTest::newRow("exit status 0") << QStringList{u"true"_qs} << 10000 << 0 << true;
        QTest::newRow("exit status 1") << QStringList{u"false"_qs} << 10000 << 0 << false;
        // A program that cannot be found gives the same plain false as one that exits with status
        // 1.
        QTest::newRow("no such program") << QStringList{u"mirelune-no-such-program"_qs} << 10000 << 0 << false;
        QTest::newRow("longer than its time") << QStringList{u"sleep"_qs, u"30"_qs} << 300 << 0 << false;
        // The cap is inclusive: 100000 bytes against a cap of 1000 fail the run, while exactly
        // 1000 bytes in the next row pass.
        QTest::newRow("more output than allowed")
            << QStringList{u"head"_qs, u"-c"_qs, u"100000"_qs, u"/dev/zero"_qs} << 10000 << 1000 << false;
        QTest::newRow("output within the cap")
            << QStringList{u"head"_qs, u"-c"_qs, u"1000"_qs, u"/dev/zero"_qs} << 10000 << 1000 << true;
    }
    void runsEndAsTheyShould()
    {
        QFETCH(QStringList, argv);
        QFETCH(int, timeoutMs);
        QFETCH(int, maxOutput);
        QFETCH(bool, ok);
        std::vector<std::string> args;
        for (const QString &arg : argv)
            args.push_back(arg.toStdString());
        // The elapsed time matters as much as the result. For "sleep 30" with a 300 ms limit, a
        // false that came only after 30 seconds would still fail the 5000 ms check below.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(runProgram(args, within(std::chrono::milliseconds(timeoutMs), static_cast<std::size_t>(maxOutput))),
                 ok);
        // A run that is given up on ends at once, not when the program would have.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    void theCallerCanStopARun()
    {
        std::size_t seen = 0;
        // "yes" never ends by itself, so the callback's false has to stop it. The chunk is added
        // before the comparison, so a stop made by the callback leaves seen at 100000 or more; a
        // smaller value would mean the run ended for another reason.
        const bool ok = runProgram({"yes"}, within(10s), [&seen](std::string_view chunk) {
            seen += chunk.size();
            return seen < 100000;
        });
        QVERIFY(!ok);
        QVERIFY(seen >= 100000);
    }

    void aCancelEndsARunFromAnotherThread()
    {
        std::atomic<bool> cancel = false;
        ProgramLimits limits = within(30s);
        // The limits hold only a pointer to the flag, so the flag must outlive the run. The 30 s
        // timeout lies far above the 5000 ms check, so a run ended by its timeout would not pass
        // for a cancelled one.
        limits.cancel = &cancel;
        QElapsedTimer timer;
        timer.start();
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(200ms);
            cancel = true;
        });
        const bool ok = runProgram({"sleep", "30"}, limits);
        // Join before any check: a failing QVERIFY returns from the function, and destroying a
        // std::thread that is still joinable terminates the whole test program.
        canceller.join();
        QVERIFY(!ok);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    // A fed program reads what the server writes, and ends when the pipe closes or when it is ended.
    void fedProgramsReadTheirPipeAndCanBeEnded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"copy"_qs);
        std::string error;
        const auto tee = startFedProgram({"tee", path.toStdString()}, error);
        QVERIFY2(tee, error.c_str());
        const std::string text = "through the pipe";
        // tee copies its input until end of file, so it exits only once the write end is closed
        // below.
        QCOMPARE(::write(tee->input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(tee->input);
        // childExited() reaps the child, so it answers true once.
        bool exited = false;
        // The macro evaluates its condition repeatedly, so the one true answer is kept in exited,
        // and the short circuit stops childExited() from being asked again after it. Waiting for
        // the exit also means the copy is complete when it is read.
        QTRY_VERIFY_WITH_TIMEOUT(exited || (exited = childExited(tee->pid)), 5000);
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray::fromStdString(text));

        const auto sleeper = startFedProgram({"sleep", "30"}, error);
        QVERIFY2(sleeper, error.c_str());
        QElapsedTimer timer;
        timer.start();
        // sleep does not read its input, so closing the pipe would not end it; endChild() has to.
        // The check below allows the 2 s passed here plus half a second.
        endChild(sleeper->pid, 2s);
        ::close(sleeper->input);
        QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!childExited(sleeper->pid)); // reaped already
        QVERIFY(!startFedProgram({"mirelune-no-such-program"}, error));
        // The reason for a failed start must name the program that was asked for.
        QVERIFY(error.find("mirelune-no-such-program") != std::string::npos);
    }
};

QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_serverprocess.moc"
