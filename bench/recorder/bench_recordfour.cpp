// Records the reference backend's four live stations (MP3, AAC, Ogg Vorbis, Ogg Opus) at once with the stream
// recorder and prints, every `--every` seconds and at the end, the process's CPU share since the start and its
// resident memory, with the bytes and segments recorded. The backend is started on a free loopback port; its
// CPU is not counted.
//   bench_recordfour [--minutes 10] [--every 30] [--title-interval 30]
#include "core/clock.h"
#include "models/recording.h"
#include "services/streamrecorderservice.h"
#include "support/serverlauncher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace mirelune;

namespace {

// Adds user and system time over all threads of this process, so work the recorders do on other
// threads counts too. The figure only grows; callers take a difference.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Gives -1 where the status file or its line is not there, as on systems without Linux's /proc.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The prefix is six characters long: from "VmRSS:   5120 kB" mid(6) and trimming leave "5120
    // kB", and the first word gives 5120.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A name given last, with no value after it, counts as absent and yields the fallback. Text that
// is no number reads as 0.
double option(const QStringList &args, const QString &name, double fallback)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toDouble() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const double minutes = option(args, QStringLiteral("--minutes"), 10);
    const double every = option(args, QStringLiteral("--every"), 30);
    const double titleInterval = option(args, QStringLiteral("--title-interval"), 30);

    ServerLauncher server;
    if (!server.start({QStringLiteral("--title-interval"), QString::number(titleInterval)})) {
        std::fprintf(stderr, "server did not start:\n%s\n", qPrintable(server.output()));
        return 1;
    }
    QTemporaryDir out;
    struct Station {
        const char *path = nullptr;
        const char *codec = nullptr;
        std::unique_ptr<StreamRecorderService> service;
        int segments = 0;
    };
    // Sized once and not resized afterwards: the segment callbacks keep references to the
    // elements, which a reallocation would leave dangling.
    std::vector<Station> stations(4);
    const char *paths[] = {"/stream/mp3", "/stream/aac", "/stream/vorbis", "/stream/opus"};
    const char *codecs[] = {"MP3", "AAC", "OGG", "OPUS"};
    for (std::size_t i = 0; i < stations.size(); ++i) {
        stations[i].path = paths[i];
        stations[i].codec = codecs[i];
    }
    auto clock = std::make_shared<SystemClock>();
    for (Station &s : stations) {
        StreamRecorderService::Options options;
        // Drops the eight characters of "/stream/", so "/stream/mp3" names the station "mp3".
        options.stationName = QString::fromLatin1(s.path).mid(8);
        options.codec = QString::fromLatin1(s.codec);
        options.outputDir = out.path();
        options.clock = clock;
        s.service = std::make_unique<StreamRecorderService>(options);
        // Handed on at once, as the upload queue would take them: the folder does not fill up.
        s.service->onSegmentComplete = [&s](const Recording &r) {
            ++s.segments;
            QFile::remove(*r.filePath);
            QFile::remove(StreamRecorderService::sidecarPath(*r.filePath));
        };
        // Started only after the callback is set, so that the first segment is already counted and
        // removed.
        s.service->start(server.url(QString::fromLatin1(s.path)));
    }

    QElapsedTimer wall;
    wall.start();
    // Both baselines are taken once the recorders have been started, so launching the backend and
    // building the services stay out of the CPU share.
    const double cpuAtStart = cpuSeconds();
    const long rssAtStart = residentKiB();
    auto report = [&](const char *label) {
        const double seconds = wall.elapsed() / 1000.0;
        qint64 bytes = 0;
        int segments = 0;
        for (const Station &s : stations) {
            bytes += s.service->totalBytes();
            segments += s.segments;
        }
        // The share is of one core: 0.6 s of CPU over 30 s prints 2.00 %, and several busy threads
        // can pass 100 %. The lower bound on the seconds keeps a report at time zero from dividing
        // by zero.
        std::printf("%-6s t=%6.0f s  cpu=%5.2f %%  rss=%6ld KiB (start %ld)  recorded=%8.1f KiB  segments=%d  "
                    "stopped=%d\n",
                    label, seconds, 100.0 * (cpuSeconds() - cpuAtStart) / std::max(seconds, 0.001), residentKiB(),
                    rssAtStart, bytes / 1024.0, segments,
                    int(std::count_if(stations.begin(), stations.end(),
                                      [](const Station &s) { return s.service->isStopped(); })));
        // Shows each sample at once even when the output goes to a pipe or file, where stdio would
        // hold it back.
        std::fflush(stdout);
    };
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&]() { report("sample"); });
    tick.start(int(every * 1000));
    // Reports before stopping the services, so "stopped" counts recorders that had ended by
    // themselves and not those ended here.
    QTimer::singleShot(int(minutes * 60 * 1000), &app, [&]() {
        report("end");
        for (Station &s : stations)
            s.service->stop();
        app.quit();
    });
    return app.exec();
}
