// Figures for the station catalogue's hot paths: decoding a large station reply and filtering a long local
// list on every keystroke.

#include "components/filterablelist.h"
#include "components/filterablelistmodel.h"
#include "models/radiostation.h"
#include "services/apibase.h"

#include <QApplication>
#include <QListView>

#include <benchmark/benchmark.h>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds stations from a fixed word list and times four layers on them: decoding into objects, the
// bare JSON parse, the filter function, and the whole list widget. Names come from nameFor
// throughout, reaching the JSON benchmarks through stationsReply, the filter pass through
// lowerLabels and the widget directly. The data depends on the index alone, so runs stay
// comparable. Input is prepared before each timed loop. The widget needs the QApplication that
// main creates before it starts the benchmarks.
const QStringList kWords{u"Radio"_s, u"Jazz"_s, u"FM"_s,     u"Classic"_s, u"Rock"_s, u"Deutschlandfunk"_s,
                         u"Café"_s,  u"Nova"_s, u"Städte"_s, u"Live"_s,    u"Hits"_s, u"Ambient"_s};

QString nameFor(int i)
{
    // The second word changes once every seven indexes, so the pairs vary: 100 gives word 4 (100 %
    // 12) and word 2 (14 % 12), "Rock FM 100". The number at the end makes each name unique.
    return kWords.at(i % kWords.size()) + u' ' + kWords.at((i / 7) % kWords.size()) + u' ' + QString::number(i);
}

QByteArray stationsReply(int count)
{
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        RadioStation s;
        // The index is padded to at least four digits, so 7 becomes 0007. Ids keep one length up
        // to index 9999, the highest that a count of 10000 reaches.
        s.stationuuid = u"9617a958-0601-11e8-ae97-52543be04c%1"_s.arg(i, 4, 10, QLatin1Char('0'));
        s.name = nameFor(i);
        s.url = u"http://stream.example.org/live/%1.mp3"_s.arg(i);
        s.urlResolved = u"https://edge.example.org/live/%1.mp3"_s.arg(i);
        s.favicon = u"https://example.org/icons/%1.png"_s.arg(i);
        s.homepage = u"https://example.org/"_s;
        s.country = u"Germany"_s;
        s.countrycode = u"DE"_s;
        s.city = u"München"_s;
        s.region = u"Bavaria"_s;
        s.iso31662 = u"DE-BY"_s;
        s.tags = u"jazz,blues,news,talk"_s;
        s.codec = u"MP3"_s;
        s.bitrate = 128;
        s.description = u"A station of the sample catalogue"_s;
        // The comma goes before each element but the first, so none trails, and a count of 0 gives
        // a valid empty array.
        if (i)
            out += ',';
        out += s.toJsonText();
    }
    return out + ']';
}

void BM_DecodeStations(benchmark::State &state)
{
    HttpResponse response;
    response.status = 200;
    response.body = stationsReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const QList<RadioStation> stations = ApiBase::decodeList(response, &RadioStation::fromJson);
        benchmark::DoNotOptimize(stations.constData());
    }
    state.counters["reply_MiB"] = static_cast<double>(response.body.size()) / (1024.0 * 1024.0);
    // Counting stations instead of loop passes makes the reported rate stations per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeStations)->Arg(10000)->Unit(benchmark::kMillisecond);

// The JSON parse alone, to tell it apart from reading the fields.
void BM_ParseStationsReply(benchmark::State &state)
{
    // The same reply as in BM_DecodeStations for an equal count, so the difference between the two
    // times is the cost beyond the parse.
    const QByteArray body = stationsReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const QJsonArray array = json::parseArray(body);
        benchmark::DoNotOptimize(array.size());
    }
}
BENCHMARK(BM_ParseStationsReply)->Arg(10000)->Unit(benchmark::kMillisecond);

QStringList lowerLabels(int count)
{
    QStringList labels;
    labels.reserve(count);
    // Lower-casing happens here, outside the timed loop, and matches the lower-case queries of
    // BM_FilterPass.
    for (int i = 0; i < count; ++i)
        labels.append(nameFor(i).toLower());
    return labels;
}

// One full pass over every label, as when the query changes to something that is not a longer form of the
// previous one (the worst case of a keystroke).
void BM_FilterPass(benchmark::State &state)
{
    const QStringList labels = lowerLabels(static_cast<int>(state.range(0)));
    // The queries take turns, so the reported time is a mean over the mix. No generated name
    // contains "zzz", which covers a pass without matches.
    const QStringList queries{u"j"_s, u"ja"_s, u"jaz"_s, u"rock 1"_s, u"städ"_s, u"zzz"_s};
    qsizetype i = 0;
    for (auto _ : state) {
        const QList<int> shown = FilterableListModel::filterIndexes(labels, queries.at(i++ % queries.size()));
        benchmark::DoNotOptimize(shown.constData());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilterPass)->Arg(30000)->Unit(benchmark::kMicrosecond);

// A keystroke in the widget: filter, model reset and the list view's layout, while typing "jazz 1" and
// deleting it again.
void BM_FilterKeystrokeInWidget(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    QList<int> items;
    for (int i = 0; i < count; ++i)
        items.append(i);
    FilterableList list;
    list.resize(400, 800);
    list.setItems<int>(
        items, [](const int &i) { return nameFor(i); },
        [](const int &i, int role) { return role == Qt::DisplayRole ? QVariant(nameFor(i)) : QVariant(); });
    list.show();
    // The first show and layout are handled here, so that they do not count towards the first
    // keystroke.
    QCoreApplication::processEvents();
    const QString typed = u"jazz 1"_s;
    QStringList steps;
    for (int n = 1; n <= typed.size(); ++n)
        steps.append(typed.left(n));
    // Six prefixes up and six down to the empty text make 12 steps. The cycle ends unfiltered, so
    // starting over with "j" is again a first keystroke.
    for (int n = typed.size() - 1; n >= 0; --n)
        steps.append(typed.left(n));
    qsizetype i = 0;
    for (auto _ : state) {
        list.setFilterText(steps.at(i++ % steps.size()));
        QCoreApplication::processEvents(); // the view lays out its rows
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FilterKeystrokeInWidget)->Arg(30000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // This has to precede QApplication, which loads the platform plugin in its constructor. A
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
