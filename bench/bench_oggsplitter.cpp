// Throughput of the recorder's Ogg page splitter (page finding, checksum check, page copies): a 64 MiB chained
// stream of pages of a typical and of the largest size, fed in chunks of network, ICY-block and large-read size.
// Also the checksum alone, which bounds what the splitter can reach.
#include "services/oggpagesplitter.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

using namespace mirelune;

namespace {

QByteArray makePage(quint32 serial, quint32 sequence, qint64 granule, quint8 flags, qsizetype bodyBytes)
{
    QByteArray lacing;
    for (qsizetype left = bodyBytes;; left -= 255) {
        lacing.append(static_cast<char>(std::min<qsizetype>(left, 255)));
        if (left < 255)
            break;
    }
    QByteArray page("OggS", 4);
    page.append('\0');
    page.append(static_cast<char>(flags));
    for (int i = 0; i < 8; ++i)
        page.append(static_cast<char>((quint64(granule) >> (8 * i)) & 0xFF));
    for (quint32 value : {serial, sequence, 0u})
        for (int i = 0; i < 4; ++i)
            page.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    page.append(static_cast<char>(lacing.size()));
    page.append(lacing);
    for (qsizetype i = 0; i < bodyBytes; ++i)
        page.append(static_cast<char>(i * 31 + sequence));
    const quint32 crc = OggPageSplitter::pageChecksum(page);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return page;
}

// Chains of a few hundred pages each: headers, audio pages, an end-of-stream page.
QByteArray stream(qsizetype pageBody, qsizetype totalBytes)
{
    QByteArray out;
    out.reserve(totalBytes + 2 * pageBody + 1024);
    quint32 serial = 1;
    while (out.size() < totalBytes) {
        out.append(makePage(serial, 0, 0, 0x02, 30));
        out.append(makePage(serial, 1, 0, 0, 3000));
        for (quint32 i = 0; i < 300 && out.size() < totalBytes; ++i)
            out.append(makePage(serial, 2 + i, qint64(i + 1) * 1024, i == 299 ? 0x04 : 0, pageBody));
        ++serial;
    }
    return out;
}

void BM_OggSplit(benchmark::State &state)
{
    const QByteArray body = stream(state.range(0), 64 * 1024 * 1024);
    const qsizetype chunk = state.range(1);
    qint64 pages = 0;
    for (auto _ : state) {
        OggPageSplitter splitter;
        for (qsizetype at = 0; at < body.size(); at += chunk) {
            const QList<OggPage> out = splitter.add(QByteArrayView(body).sliced(at, std::min(chunk, body.size() - at)));
            pages += out.size();
            benchmark::DoNotOptimize(out.constData());
        }
        if (splitter.crcFailures() != 0)
            state.SkipWithError("checksum failures on a clean stream");
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["pages"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}
// Page bodies of 4 KiB (typical Vorbis/Opus pages) and the largest one lacing table holds (255 × 255 - 1); chunks of
// 1460, 8192 and 65536 bytes.
BENCHMARK(BM_OggSplit)
    ->ArgsProduct({{4096, 255 * 255 - 1}, {1460, 8192, 65536}})
    ->ArgNames({"page", "chunk"})
    ->Unit(benchmark::kMillisecond);

void BM_OggCrc(benchmark::State &state)
{
    const QByteArray data(1 << 20, '\x5a');
    for (auto _ : state)
        benchmark::DoNotOptimize(OggPageSplitter::crc32(data.constData(), data.size()));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_OggCrc);

} // namespace

BENCHMARK_MAIN();
