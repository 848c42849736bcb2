// Frame times of the recording editor's waveform over three hours of audio with a moving playhead. The picture is
// drawn once, then the playhead steps across the whole width, each step painted as a window would (the update,
// then the paint it causes, on the offscreen platform). Printed beside the two costs the view avoids: repainting
// all of it each frame, and drawing the picture again each frame. Also the time to draw the picture itself, at the
// server's full 100 peaks a second and at the 4000 the client asks for.
//   bench_waveform [width=1200] [device pixel ratio=1] [frames=600]
#include "components/playback/waveformrenderer.h"
#include "components/playback/waveformview.h"
#include "theme/neutheme.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using namespace mirelune;

namespace {

constexpr double kSeconds = 3 * 3600;

// Loudness that changes from peak to peak, as speech and music do, the same on every run.
std::vector<float> peaks(int count)
{
    std::vector<float> out(static_cast<size_t>(count));
    quint32 noise = 7;
    for (int i = 0; i < count; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double phrase = 0.5 + 0.5 * std::sin(i * 0.0007);
        out[static_cast<size_t>(i)] = float(phrase * double(noise >> 8) / double(1u << 24));
    }
    return out;
}

struct Figures {
    double p50 = 0, p95 = 0, max = 0;
};

Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&ms](double p) {
        return ms[std::min(ms.size() - 1, static_cast<size_t>(p * double(ms.size() - 1) + 0.5))];
    };
    return Figures{at(0.5), at(0.95), ms.back()};
}

void print(const char *what, const Figures &f)
{
    std::printf("%-44s p50 %7.3f ms  p95 %7.3f ms  max %7.3f ms\n", what, f.p50, f.p95, f.max);
}

std::vector<double> timed(int runs, const std::function<void(int)> &run)
{
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run(i);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    const int width = argc > 1 ? std::max(200, std::atoi(argv[1])) : 1200;
    const double dpr = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 1.0;
    const int frames = argc > 3 ? std::max(10, std::atoi(argv[3])) : 600;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", QByteArray::number(dpr));
    QApplication app(argc, argv);

    const std::vector<float> full = peaks(int(kSeconds) * 100);
    const std::vector<float> pooled = peaks(4000);
    const QSize pictureSize(width - 2 * WaveformView::kInset, 88);
    const WaveformRenderer::Style style{QColor(0, 0, 0, 110), Qt::black};
    std::printf("waveform of %.0f s: %zu and %zu peaks, view %d px wide at device pixel ratio %.2f, %d frames\n",
                kSeconds, full.size(), pooled.size(), width, dpr, frames);
    print("picture, 1,080,000 peaks",
          figures(timed(20, [&](int) { WaveformRenderer::render(full, 0, 1, pictureSize, dpr, style); })));
    print("picture, 4000 peaks",
          figures(timed(20, [&](int) { WaveformRenderer::render(pooled, 0, 1, pictureSize, dpr, style); })));
    print("picture of a 6 s window, 1,080,000 peaks", figures(timed(20, [&](int i) {
              const double at = (i + 1) * 0.04;
              WaveformRenderer::render(full, at, at + 6 / kSeconds, pictureSize, dpr, style);
          })));

    QWidget window;
    buildNeuTheme(NeuTokens::builtIn(), Brightness::light).applyTo(&window);
    auto *view = new WaveformView(&window);
    RecordingWaveform waveform;
    waveform.peaks = full;
    waveform.durationSeconds = kSeconds;
    view->setWaveform(std::move(waveform));
    view->setSelection(kSeconds * 0.1, kSeconds * 0.8);
    view->setPlayhead(0);
    view->setGeometry(0, 0, width, 92);
    window.resize(width, 92);
    window.show();
    QElapsedTimer first;
    first.start();
    while (view->picture().isNull() && first.elapsed() < 5000)
        QCoreApplication::processEvents();
    std::printf("first paint with the picture: %.1f ms\n", double(first.nsecsElapsed()) / 1e6);
    const qint64 picture = view->picture().cacheKey();

    auto frame = [&](int i) {
        view->setPlayhead(kSeconds * double(i) / frames);
        QCoreApplication::processEvents();
    };
    print("moving playhead (strips)", figures(timed(frames, frame)));
    std::printf("picture drawn again while the playhead moved: %s\n",
                view->picture().cacheKey() == picture ? "no" : "yes");
    print("moving playhead, whole view repainted", figures(timed(frames, [&](int i) {
              view->setPlayhead(kSeconds * double(frames - i) / frames);
              view->update();
              QCoreApplication::processEvents();
          })));
    print("moving playhead, picture drawn each frame", figures(timed(frames, [&](int i) {
              WaveformRenderer::render(full, 0, 1, pictureSize, dpr, style);
              frame(i);
          })));
    return 0;
}
