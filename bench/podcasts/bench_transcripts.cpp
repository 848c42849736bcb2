// Figures for reading transcripts, which happens once per fetch on the event loop: a three-hour episode of 6,000
// caption cues in each format the readers know, documents built to make a backtracking matcher slow (they should
// take time in proportion to their size), and finding the active paragraph on every position report, next to the
// scan from the first cue that the search stands for.
#include "services/transcriptparser.h"
#include "services/transcripttimeline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <benchmark/benchmark.h>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kCues = 6000;
// Three hours: a cue every 1.8 s.
constexpr qint64 kStepMs = 3 * 3600 * 1000 / kCues;

const QStringList kWords{u"so"_s,  u"the"_s,      u"question"_s, u"really"_s,  u"is"_s,       u"whether"_s,
                         u"we"_s,  u"can"_s,      u"measure"_s,  u"Nordsee"_s, u"économie"_s, u"東京"_s,
                         u"and"_s, u"honestly"_s, u"nobody"_s,   u"knows"_s,   u"yet"_s,      u"listeners"_s};
const QStringList kSpeakers{u"Ann Example"_s, u"Bob"_s, u"Dr. Chen"_s};

QString words(int seed)
{
    QStringList out;
    for (int i = 0; i < 9 + seed % 5; ++i)
        out << kWords.at((seed * 7 + i * 5) % kWords.size());
    return out.join(u' ');
}

// A speaker speaks for 40 cues at a time, so paragraphs form as in a conversation.
QString speaker(int cue)
{
    return kSpeakers.at((cue / 40) % kSpeakers.size());
}

QString stamp(qint64 ms, QChar fraction)
{
    return u"%1:%2:%3%4%5"_s.arg(ms / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(fraction)
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString webVtt()
{
    QString out = u"WEBVTT - A three-hour episode\n\nNOTE generated for the benchmark\n\n"_s;
    for (int i = 0; i < kCues; ++i) {
        const qint64 start = i * kStepMs;
        out += QString::number(i + 1) + u'\n' + stamp(start, u'.') + u" --> "_s + stamp(start + kStepMs - 100, u'.') +
               u" align:start position:10%\n<v "_s + speaker(i) + u'>' + words(i) + u"</v>\n\n"_s;
    }
    return out;
}

QString srt()
{
    QString out;
    for (int i = 0; i < kCues; ++i) {
        const qint64 start = i * kStepMs;
        out += QString::number(i + 1) + u"\r\n"_s + stamp(start, u',') + u" --> "_s +
               stamp(start + kStepMs - 100, u',') + u"\r\n"_s + speaker(i).toUpper() + u": "_s + words(i) +
               u"\r\n\r\n"_s;
    }
    return out;
}

QString json()
{
    QJsonArray segments;
    for (int i = 0; i < kCues; ++i) {
        const qint64 start = i * kStepMs;
        segments.append(QJsonObject{{u"startTime"_s, start / 1000.0},
                                    {u"endTime"_s, (start + kStepMs - 100) / 1000.0},
                                    {u"speaker"_s, speaker(i)},
                                    {u"body"_s, words(i)}});
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{u"version"_s, u"1.0.0"_s}, {u"segments"_s, segments}})
                                 .toJson(QJsonDocument::Compact));
}

QString html()
{
    QString out = u"<html><head><title>Transcript</title></head><body>\n"_s;
    for (int i = 0; i < kCues; ++i)
        out += u"<p><b>["_s + stamp(i * kStepMs, u'.').left(8) + u"]</b> <span class=\"s\">"_s + speaker(i) +
               u"</span>: "_s + words(i) + u" &amp; more</p>\n"_s;
    return out + u"</body></html>\n"_s;
}

QString plainStamped()
{
    QString out;
    for (int i = 0; i < kCues; ++i)
        out += u'[' + stamp(i * kStepMs, u'.').left(8) + u"] "_s + words(i) + u'\n';
    return out;
}

QString plainUntimed()
{
    QString out;
    for (int i = 0; i < kCues; ++i)
        out += words(i) + u"\n\n"_s;
    return out;
}

struct Format {
    const char *name;
    QString type;
    QString (*make)();
};

const Format kFormats[] = {
    {"webvtt", u"text/vtt"_s, webVtt},
    {"srt", u"application/x-subrip"_s, srt},
    {"json", u"application/json"_s, json},
    {"html", u"text/html"_s, html},
    {"plain_stamped", u"text/plain"_s, plainStamped},
    {"plain_untimed", QString(), plainUntimed},
};

void BM_ParseTranscript(benchmark::State &state)
{
    const Format &format = kFormats[state.range(0)];
    const QString text = format.make();
    qsizetype cues = 0;
    for (auto _ : state) {
        const QList<TranscriptCue> parsed = parseTranscript(text, format.type);
        cues = parsed.size();
        benchmark::DoNotOptimize(parsed.constData());
    }
    state.SetLabel(format.name);
    state.counters["paragraphs"] = static_cast<double>(cues);
    state.counters["text_MiB"] = static_cast<double>(text.size() * 2) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_ParseTranscript)->DenseRange(0, std::size(kFormats) - 1)->Unit(benchmark::kMillisecond);

// Texts on which a backtracking matcher of the readers' patterns would take time growing with the square of their
// size: `unit` repeated between a prefix that leads to the matcher and a suffix. The time per character should stay
// the same from 64 KiB to 1 MiB.
struct Hostile {
    const char *name;
    QString type;
    QString prefix;
    QString unit;
    QString suffix;
};

const QString kCueStart = u"WEBVTT\n\n00:00.000 --> 00:01.000\n"_s;

const Hostile kHostile[] = {
    {"tag_openers_without_gt", u"text/html"_s, QString(), u"<"_s, QString()},
    {"tag_openers_then_one_gt", u"text/html"_s, QString(), u"<a"_s, u">"_s},
    {"break_openers_then_one_gt", u"text/html"_s, QString(), u"<br"_s, u">"_s},
    {"voice_openers_then_one_gt", u"text/vtt"_s, kCueStart, u"<v."_s, u">"_s},
    {"voice_openers_with_tabs", u"text/vtt"_s, kCueStart, u"<v.\t"_s, u">"_s},
    {"arrows_after_near_stamps", QString(), QString(), u"12:34 \t-->"_s, QString()},
    {"digits_before_arrows", QString(), QString(), u"1111111111:00.0000-->"_s, QString()},
    {"cues_of_one_start", u"text/vtt"_s, u"WEBVTT"_s, u"\n\n00:00.000 --> 00:00.001\nx"_s, QString()},
    {"blank_runs", u"text/html"_s, QString(), u" \t"_s, u"x"_s},
};

void BM_ParseHostile(benchmark::State &state)
{
    const Hostile &hostile = kHostile[state.range(0)];
    const qsizetype chars = state.range(1) * 1024;
    QString text = hostile.prefix;
    text.reserve(chars + hostile.unit.size() + hostile.suffix.size());
    while (text.size() < chars)
        text += hostile.unit;
    text += hostile.suffix;
    for (auto _ : state) {
        const QList<TranscriptCue> parsed = parseTranscript(text, hostile.type);
        benchmark::DoNotOptimize(parsed.constData());
    }
    state.SetLabel(hostile.name);
    state.counters["time_per_char"] = benchmark::Counter(
        static_cast<double>(text.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseHostile)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kHostile) - 1, 1), {64, 1024}})
    ->Unit(benchmark::kMillisecond);

// 6,000 cues that stay separate (each speaker says one cue), the worst case for the active paragraph.
QList<TranscriptCue> separateCues()
{
    QList<TranscriptCue> cues;
    for (int i = 0; i < kCues; ++i)
        cues << TranscriptCue{std::chrono::milliseconds(i * kStepMs), std::nullopt, words(i), speaker(i * 40)};
    return cues;
}

// A position report every 250 ms over the whole episode, as the engine gives them while it plays.
template <class Find> void positionReports(benchmark::State &state, Find find)
{
    const QList<TranscriptCue> cues = separateCues();
    const TranscriptTimeline timeline(cues);
    const qint64 total = kCues * kStepMs;
    qint64 at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find(cues, timeline, std::chrono::milliseconds(at)));
        at = (at + 250) % total;
    }
    state.counters["cues"] = kCues;
}

void BM_ActiveParagraphSearch(benchmark::State &state)
{
    positionReports(state, [](const QList<TranscriptCue> &, const TranscriptTimeline &timeline,
                              std::chrono::milliseconds at) { return timeline.activeIndex(at); });
}
BENCHMARK(BM_ActiveParagraphSearch)->Unit(benchmark::kNanosecond);

void BM_ActiveParagraphScan(benchmark::State &state)
{
    positionReports(state, [](const QList<TranscriptCue> &cues, const TranscriptTimeline &,
                              std::chrono::milliseconds at) { return TranscriptTimeline::scanActiveIndex(cues, at); });
}
BENCHMARK(BM_ActiveParagraphScan)->Unit(benchmark::kMicrosecond);

void BM_BuildTimeline(benchmark::State &state)
{
    const QList<TranscriptCue> cues = separateCues();
    for (auto _ : state) {
        const TranscriptTimeline timeline(cues);
        benchmark::DoNotOptimize(&timeline);
    }
}
BENCHMARK(BM_BuildTimeline)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
