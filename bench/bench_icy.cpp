// Throughput of the ICY metadata scan: a station body with a title block after every `metaint` audio bytes,
// fed in network-sized chunks.
#include "services/icyparser.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

using namespace mirelune;

namespace {

QByteArray stationBody(int metaint, qsizetype totalBytes)
{
    QByteArray body;
    body.reserve(totalBytes + metaint);
    int song = 0;
    while (body.size() < totalBytes) {
        body.append(QByteArray(metaint, '\x55'));
        // A new title every fourth block, an empty block otherwise (as real servers do between changes).
        if (song % 4 == 0) {
            QByteArray text = "StreamTitle='Artist " + QByteArray::number(song) + " - Song';StreamUrl='';";
            const int blocks = static_cast<int>((text.size() + 15) / 16);
            body.append(static_cast<char>(blocks));
            body.append(text);
            body.append(QByteArray(blocks * 16 - text.size(), '\0'));
        } else {
            body.append('\0');
        }
        ++song;
    }
    return body;
}

void BM_IcyScan(benchmark::State &state)
{
    const int metaint = static_cast<int>(state.range(0));
    const qsizetype chunk = state.range(1);
    const QByteArray body = stationBody(metaint, 64 * 1024 * 1024);
    qint64 titles = 0;
    for (auto _ : state) {
        IcyParser parser(metaint);
        for (qsizetype i = 0; i < body.size(); i += chunk)
            titles += parser.feed(QByteArrayView(body).sliced(i, std::min(chunk, body.size() - i))).size();
    }
    benchmark::DoNotOptimize(titles);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}

// The recorder's use: the audio bytes are copied out as well.
void BM_IcyScanWithAudio(benchmark::State &state)
{
    const int metaint = 16000;
    const qsizetype chunk = state.range(0);
    const QByteArray body = stationBody(metaint, 64 * 1024 * 1024);
    QByteArray audio;
    audio.reserve(chunk + 16);
    for (auto _ : state) {
        IcyParser parser(metaint);
        for (qsizetype i = 0; i < body.size(); i += chunk) {
            audio.resize(0);
            parser.feed(QByteArrayView(body).sliced(i, std::min(chunk, body.size() - i)), &audio);
            benchmark::DoNotOptimize(audio.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}

} // namespace

BENCHMARK(BM_IcyScan)
    ->Args({16000, 4096})
    ->Args({16000, 65536})
    ->Args({8192, 1460})
    ->Args({16, 4096})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcyScanWithAudio)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
