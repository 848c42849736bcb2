// Figures for decoding a long episode list: 5,000 episodes in one reply, with show notes of a realistic
// length, artwork, publication times and a transcript on every third episode. Decoding is measured as the
// client does it (status check, JSON parse, one record per element), the parse alone, and the whole call
// through PodcastApi over an HTTP client that answers at once.

#include "core/json.h"
#include "core/orderedjsonobject.h"
#include "models/podcastepisode.h"
#include "services/apibase.h"
#include "services/podcastapi.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <QCoroTask>

#include <benchmark/benchmark.h>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

const QStringList kWords{u"interview"_s, u"Künstliche"_s, u"history"_s, u"science"_s, u"économie"_s, u"music"_s,
                         u"weekly"_s,    u"東京"_s,       u"garden"_s,  u"stories"_s, u"debate"_s,   u"night"_s};

QString wordsFor(int seed, int count)
{
    QString out;
    for (int i = 0; i < count; ++i) {
        if (i)
            out += u' ';
        out += kWords.at((seed * 7 + i * 13) % kWords.size());
    }
    return out;
}

QByteArray episodesReply(int count)
{
    QByteArray out = "[";
    const QDateTime first(QDate(2015, 1, 5), QTime(6, 0), QTimeZone::utc());
    for (int i = 0; i < count; ++i) {
        PodcastEpisode e;
        e.episodeId = u"6f1c2a9e-3b4d-4e5f-8a7b-%1"_s.arg(i, 12, 10, QLatin1Char('0'));
        e.showId = u"show-0042"_s;
        e.title = u"Episode %1: "_s.arg(count - i) + wordsFor(i, 6);
        // About 700 characters of show notes, as feeds commonly carry.
        e.description = wordsFor(i, 90);
        e.audioUrl = u"https://media.example.org/shows/0042/episodes/%1/audio.mp3?source=feed&id=%1"_s.arg(i);
        e.durationSeconds = 1200 + (i * 37) % 5400;
        e.imageUrl = i % 2 ? u"https://img.example.org/0042/%1.jpg"_s.arg(i) : QString();
        e.publishedAt = first.addDays(count - i);
        if (i % 3 == 0)
            e.transcripts = {TranscriptRef{u"https://media.example.org/0042/%1.vtt"_s.arg(i), u"text/vtt"_s, u"en"_s}};
        if (i)
            out += ',';
        out += e.toJson().toJsonText();
    }
    return out + ']';
}

void BM_DecodeEpisodes(benchmark::State &state)
{
    HttpResponse response;
    response.status = 200;
    response.body = episodesReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const QList<PodcastEpisode> episodes = ApiBase::decodeList(response, &PodcastEpisode::fromJson);
        benchmark::DoNotOptimize(episodes.constData());
        if (episodes.size() != state.range(0))
            state.SkipWithError("wrong number of episodes");
    }
    state.counters["reply_MiB"] = static_cast<double>(response.body.size()) / (1024.0 * 1024.0);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeEpisodes)->Arg(5000)->Unit(benchmark::kMillisecond);

// The JSON parse alone, to tell it apart from reading the fields.
void BM_ParseEpisodesReply(benchmark::State &state)
{
    const QByteArray body = episodesReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const QJsonArray array = json::parseArray(body);
        benchmark::DoNotOptimize(array.size());
    }
}
BENCHMARK(BM_ParseEpisodesReply)->Arg(5000)->Unit(benchmark::kMillisecond);

// Answers every request at once with the same body.
class ReplayClient final : public HttpClient {
public:
    explicit ReplayClient(QByteArray body) : m_body(std::move(body)) {}
    QCoro::Task<HttpResponse> send(HttpRequest) override
    {
        HttpResponse response;
        response.status = 200;
        response.body = m_body;
        co_return response;
    }
    void close() override {}

private:
    QByteArray m_body;
};

void BM_EpisodesCall(benchmark::State &state)
{
    const auto client = std::make_shared<ReplayClient>(episodesReply(static_cast<int>(state.range(0))));
    const PodcastApi api(u"http://127.0.0.1:9"_s, client, u"token"_s);
    for (auto _ : state) {
        const QList<PodcastEpisode> episodes = QCoro::waitFor(api.episodes(u"show-0042"_s, 5000));
        benchmark::DoNotOptimize(episodes.constData());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EpisodesCall)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
