// What one position report costs the open transcript page: a three-hour episode of 6,000 cues that stay separate
// rows (speakers alternate), the window on the offscreen platform, the scripted engine reporting a position every
// 250 ms from start to end as it does while playing. Each report runs the whole chain synchronously (the playback
// controller's new state, every watcher, the page's active row, and the list's new layout when the bold row
// changes); the follow scroll it may start runs after it and is not counted. Prints percentiles of the time per
// report, apart for the reports that moved the highlight, and the time from opening the page to its rows.
//   bench_transcriptscreen [cues=6000] [open: stop once the rows are shown]
#include "../benchtiming.h"
#include "app/orvaneapp.h"
#include "app/shellfixture.h"
#include "components/navigator.h"
#include "screens/transcriptcuemodel.h"
#include "screens/transcriptscreen.h"
#include "support/fakeaudioengine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStackedWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace mirelune;
using namespace shelltest;

namespace {

QByteArray transcript(int cues, qint64 stepMs)
{
    QByteArray out = "WEBVTT\n\n";
    auto stamp = [](qint64 ms) {
        return QStringLiteral("%1:%2:%3.%4")
            .arg(ms / 3'600'000, 2, 10, QLatin1Char('0'))
            .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'))
            .toUtf8();
    };
    for (int i = 0; i < cues; ++i) {
        const qint64 start = i * stepMs;
        out += stamp(start) + " --> " + stamp(start + stepMs - 100) + "\n<v " + (i % 2 ? "Bob" : "Ann") +
               ">so the question really is whether we can measure it, and honestly nobody knows yet " +
               QByteArray::number(i) + "\n\n";
    }
    return out;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void print(const char *what, const std::vector<double> &ms)
{
    std::printf("%-34s n=%-6zu median %.4f ms  p90 %.4f ms  p99 %.4f ms  max %.4f ms\n", what, ms.size(),
                percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 0.99), percentile(ms, 1.0));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int cues = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 6000;
    const qint64 stepMs = 3 * 3600 * 1000 / cues;

    Fixture f;
    f.peer.route("GET", QStringLiteral("/api/podcasts/transcript"), ScriptedReply::text(200, transcript(cues, stepMs)));
    OrvaneApp app(*f.registry);
    app.resize(760, 860);
    app.show();

    PodcastEpisode episode;
    episode.episodeId = QStringLiteral("ep");
    episode.title = QStringLiteral("A three-hour episode");
    episode.audioUrl = QStringLiteral("http://127.0.0.1:9/ep.mp3");
    episode.transcripts = {
        TranscriptRef{QStringLiteral("https://media.example/ep.vtt"), QStringLiteral("text/vtt"), {}}};
    Podcast show;
    show.title = QStringLiteral("Show");
    f.registry->owner(audioPlayerProvider)->playEpisode(episode, show);
    if (!benchtiming::waitUntil([&]() { return f.engine && f.engine->hasPendingLoad(); }, 10000))
        return 1;
    f.engine->completeLoad();
    benchtiming::waitUntil([&]() { return f.engine->calls.contains(QStringLiteral("play")); }, 10000);
    f.engine->report(true, ProcessingState::ready);

    QElapsedTimer opening;
    opening.start();
    auto *screen = new TranscriptScreen(*f.registry, episode);
    app.navigator()->push(screen);
    if (!benchtiming::waitUntil(
            [&]() { return screen->pages()->currentWidget()->objectName() == u"transcriptContent"; }, 20000)) {
        std::fprintf(stderr, "the transcript did not load\n");
        return 1;
    }
    std::printf("rows %d; open to rows shown (fetch over loopback, parse, first layout): %.1f ms\n",
                screen->model()->rowCount(), static_cast<double>(opening.nsecsElapsed()) / 1e6);
    if (argc > 2 && QByteArray(argv[2]) == "open")
        return 0;

    // The report itself, and the report with what it leaves for the event loop (the list's new layout when the
    // bold row changes, the start of the follow scroll, the repaint), each apart for reports that moved the highlight.
    std::vector<double> steady, moved, steadyIdle, movedIdle;
    const qint64 total = cues * stepMs;
    for (qint64 at = 0; at < total; at += 250) {
        const int before = screen->activeIndex();
        QElapsedTimer timer;
        timer.start();
        f.engine->reportPosition(std::chrono::milliseconds(at));
        const double report = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents();
        const double idle = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        const bool same = screen->activeIndex() == before;
        (same ? steady : moved).push_back(report);
        (same ? steadyIdle : movedIdle).push_back(idle);
    }
    print("report, same paragraph", steady);
    print("report, highlight moves", moved);
    print("report to idle, same paragraph", steadyIdle);
    print("report to idle, highlight moves", movedIdle);
    return 0;
}
