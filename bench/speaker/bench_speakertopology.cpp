// Reading the description of a household of 32 speakers (8 groups of 4, one a home theatre with two satellites,
// one a stereo pair), as GetZoneGroupState answers it: the SOAP answer, the normalisation that spots repeats, and
// the update of the speaker objects. Prints Google Benchmark's figures.
//   bench_speakertopology [--benchmark_filter=...]
#include "core/clock.h"
#include "speaker/soap.h"
#include "speaker/speakerxml.h"
#include "speaker/topologyreader.h"
#include "speaker/zonegroupstate.h"
#include "speaker/zoneplayercache.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace mirelune;

namespace {

QString uid(int i)
{
    return QStringLiteral("RINCON_0200C0A8%1%2").arg(i, 4, 16, QLatin1Char('0')).arg(QStringLiteral("01400")).toUpper();
}

// A member as large as a real one: the attributes the program reads and a dozen it does not.
QString member(int i, const QString &extra, const QString &element = QStringLiteral("ZoneGroupMember"))
{
    QString xml = u'<' + element + QStringLiteral(" UUID=\"") + uid(i) +
                  QStringLiteral("\" Location=\"http://192.168.1.") + QString::number(20 + i) +
                  QStringLiteral(":1400/xml/device_description.xml\" ZoneName=\"Room ") + QString::number(i / 4 + 1) +
                  QStringLiteral("\" BootSeq=\"") + QString::number(40 + i) +
                  QStringLiteral("\" MicEnabled=\"0\" VoiceConfigState=\"0\"") + extra;
    for (int k = 0; k < 12; ++k)
        xml += QStringLiteral(" Attribute%1=\"value-%2-%1-abcdefgh\"").arg(k).arg(i);
    return xml;
}

// The description; `shuffle` lists groups and members in a different order (the same household).
QString household(bool shuffle)
{
    QStringList groups;
    for (int g = 0; g < 8; ++g) {
        QStringList members;
        for (int m = 0; m < 4; ++m) {
            const int i = g * 4 + m;
            if (g == 0 && m > 0)
                continue; // satellites, below
            QString extra;
            if (g == 1 && m < 2)
                extra = QStringLiteral(" ChannelMapSet=\"") + uid(4) + QStringLiteral(":LF,LF;") + uid(5) +
                        QStringLiteral(":RF,RF\"") + (m == 1 ? QStringLiteral(" Invisible=\"1\"") : QString());
            if (g == 0) {
                const QString map = uid(0) + QStringLiteral(":LF,RF;") + uid(1) + QStringLiteral(":LR;") + uid(2) +
                                    QStringLiteral(":RR;") + uid(3) + QStringLiteral(":SW");
                QString xml = member(i, QStringLiteral(" HTSatChanMapSet=\"") + map + u'"') + u'>';
                for (int s = 1; s < 4; ++s)
                    xml += member(s, QStringLiteral(" Invisible=\"1\""), QStringLiteral("Satellite")) +
                           QStringLiteral("/>");
                members << xml + QStringLiteral("</ZoneGroupMember>");
                continue;
            }
            members << member(i, extra) + QStringLiteral("/>");
        }
        if (shuffle)
            std::reverse(members.begin(), members.end());
        groups << QStringLiteral("<ZoneGroup Coordinator=\"") + uid(g * 4) + QStringLiteral("\" ID=\"") + uid(g * 4) +
                      QStringLiteral(":%1\">").arg(g + 1) + members.join(QString()) + QStringLiteral("</ZoneGroup>");
    }
    if (shuffle)
        std::reverse(groups.begin(), groups.end());
    return QStringLiteral("<ZoneGroupState><ZoneGroups>") + groups.join(QString()) +
           QStringLiteral("</ZoneGroups><VanishedDevices/></ZoneGroupState>");
}

QString answer(const QString &description)
{
    QString escaped = description;
    escaped.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
    escaped.replace(u'"', QStringLiteral("&quot;"));
    return QStringLiteral("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                          "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
                          "<u:GetZoneGroupStateResponse xmlns:u=\"urn:schemas-upnp-org:service:ZoneGroupTopology:1\">"
                          "<ZoneGroupState>") +
           escaped + QStringLiteral("</ZoneGroupState></u:GetZoneGroupStateResponse></s:Body></s:Envelope>");
}

// The SOAP answer read: the envelope and the escaped description inside it.
void BM_ReadAnswer(benchmark::State &state)
{
    const QString text = answer(household(false));
    const QString type = QStringLiteral("ZoneGroupTopology");
    const QString action = QStringLiteral("GetZoneGroupState");
    for (auto _ : state)
        benchmark::DoNotOptimize(readSoapAnswer(text, type, action));
    state.counters["answer_bytes"] = static_cast<double>(text.toUtf8().size());
}
BENCHMARK(BM_ReadAnswer)->Unit(benchmark::kMicrosecond);

// Qt's XML reader alone on the description, every attribute looked at: the floor under the rest.
void BM_XmlReaderOnly(benchmark::State &state)
{
    const QString description = household(false);
    for (auto _ : state) {
        QXmlStreamReader reader(description);
        qsizetype attributes = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement)
                attributes += reader.attributes().size();
        }
        benchmark::DoNotOptimize(attributes);
    }
}
BENCHMARK(BM_XmlReaderOnly)->Unit(benchmark::kMicrosecond);

// The description read into the element tree, limits checked.
void BM_Parse(benchmark::State &state)
{
    const QString description = household(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(parseSpeakerXml(description));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMicrosecond);

// Parsing, sorting and writing the description again: what every poll costs, repeat or not.
void BM_Normalize(benchmark::State &state)
{
    const QString description = household(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(normalizeZgsXml(description));
    state.counters["description_bytes"] = static_cast<double>(description.toUtf8().size());
}
BENCHMARK(BM_Normalize)->Unit(benchmark::kMicrosecond);

// A description that changed: normalised, read into groups and copied into the 32 speaker objects.
void BM_ProcessChanged(benchmark::State &state)
{
    auto cache = ZonePlayerCache::create(std::make_shared<SystemClock>());
    auto zgs = cache->zoneGroupState();
    const QString descriptions[2] = {
        household(false), household(false).replace(QStringLiteral("Room 3\""), QStringLiteral("Room Three\""))};
    int turn = 0;
    for (auto _ : state)
        zgs->processPayload(descriptions[turn++ % 2], QStringLiteral("192.168.1.20"));
    if (zgs->groups().size() != 8 || zgs->allZones().size() != 32 || zgs->visibleZones().size() != 28)
        state.SkipWithError("the household was read wrongly");
}
BENCHMARK(BM_ProcessChanged)->Unit(benchmark::kMicrosecond);

// The same household described in another order: normalised, found a repeat, nothing updated.
void BM_ProcessRepeat(benchmark::State &state)
{
    auto cache = ZonePlayerCache::create(std::make_shared<SystemClock>());
    auto zgs = cache->zoneGroupState();
    zgs->processPayload(household(false), QStringLiteral("192.168.1.20"));
    const QString shuffled = household(true);
    for (auto _ : state)
        zgs->processPayload(shuffled, QStringLiteral("192.168.1.21"));
    if (zgs->processedCount() != 1)
        state.SkipWithError("a repeat was processed");
}
BENCHMARK(BM_ProcessRepeat)->Unit(benchmark::kMicrosecond);

// What one poll's answer costs in all: the SOAP answer read, then the description processed.
void BM_AnswerToSpeakers(benchmark::State &state)
{
    auto cache = ZonePlayerCache::create(std::make_shared<SystemClock>());
    auto zgs = cache->zoneGroupState();
    const QString answers[2] = {
        answer(household(false)),
        answer(household(false).replace(QStringLiteral("Room 3\""), QStringLiteral("Room Three\"")))};
    const QString type = QStringLiteral("ZoneGroupTopology");
    const QString action = QStringLiteral("GetZoneGroupState");
    const QString key = QStringLiteral("ZoneGroupState");
    int turn = 0;
    for (auto _ : state) {
        const ActionResult result = readSoapAnswer(answers[turn++ % 2], type, action);
        zgs->processPayload(result.value(key), QStringLiteral("192.168.1.20"));
    }
}
BENCHMARK(BM_AnswerToSpeakers)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
