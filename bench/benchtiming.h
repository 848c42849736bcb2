#pragma once

// What the whole-program playback benchmarks share: waiting on the event loop, medians, and the time the `mpv`
// command takes to first audio, the figure they are compared with.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace benchtiming {

// Runs the event loop until `done` holds (true) or `ms` have passed (false).
inline bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The median, the mean of the middle two for an even count; -1 for none.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return -1;
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

inline double msSince(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The `mpv` command (no video, null audio output, no configuration, plus `extra`) on `target` until it reports the
// restart complete, in ms from starting the process; -1 when it does not within 20 s.
inline double mpvCommand(const QString &target, const QStringList &extra)
{
    QProcess mpv;
    mpv.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral("--no-video"), QStringLiteral("--ao=null"), QStringLiteral("--no-config"),
                     QStringLiteral("--msg-level=all=v")};
    args << extra << target;
    double result = -1;
    QByteArray pending;
    QElapsedTimer timer;
    QEventLoop loop;
    QObject::connect(&mpv, &QProcess::readyRead, &loop, [&]() {
        pending += mpv.readAll();
        if (result < 0 && pending.contains("playback restart complete")) {
            result = msSince(timer);
            loop.quit();
        }
        // Only the unfinished last line is kept for the next read.
        pending = pending.mid(pending.lastIndexOf('\n') + 1);
    });
    QObject::connect(&mpv, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    timer.start();
    mpv.start(QStringLiteral("mpv"), args);
    loop.exec();
    mpv.kill();
    mpv.waitForFinished(5000);
    return result;
}

} // namespace benchtiming
