// Titles of Ogg stations through the real engine (libmpv on the null output). An Ogg station, like a real Icecast
// Ogg mount, sends no ICY blocks: its titles are the TITLE and ARTIST comments of each chained logical stream. The
// engine reports them as "Artist - Title" through the same signal as ICY titles, for Vorbis and for Opus (whose
// comments FFmpeg piles up chain after chain), and the controller shows them.
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "platform/audioenginempv.h"
#include "providers/audioproviders.h"
#include "providers/radioproviders.h"
#include "services/radioapi.h"
#include "support/enginetest.h"
#include "support/serverlauncher.h"
#include "support/testplatform.h"

#include <QCoroTask>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;
using namespace mirelune::enginetest;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Every title the engine announced, in order, without the empty ones (a new source clears the title first).
QStringList titlesOf(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &signal : spy) {
        const auto title = signal.at(0).value<std::optional<QString>>();
        if (title && !title->isEmpty())
            out << *title;
    }
    return out;
}

// Comment titles read "Artist - Song"; the test stations' ICY titles use an en dash.
const QRegularExpression &artistSong()
{
    static const QRegularExpression pattern(u"^\\S[^;]* [-\u2013] [^;]*\\S$"_s);
    return pattern;
}

struct Rig {
    // Every platform service as a fake; the overrides below replace some of them.
    TestPlatform platform;
    MpvAudioEngine *engine = nullptr;
    std::unique_ptr<ServiceRegistry> registry;
    std::shared_ptr<AudioNotifier> notifier;

    explicit Rig(const QUrl &apiBase)
    {
        registry = std::make_unique<ServiceRegistry>(platform.overrides({
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(std::make_shared<SystemClock>())),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([this]() {
                                  auto e = std::make_unique<MpvAudioEngine>(nullOutput());
                                  engine = e.get();
                                  return std::unique_ptr<AudioEngine>(std::move(e));
                              })),
            overrideWithValue(radioApiProvider,
                              std::make_shared<RadioApi>(apiBase.toString(), std::make_shared<PlainHttpClient>())),
        }));
        notifier = registry->owner(audioPlayerProvider);
    }
    ~Rig() { notifier->stop(); }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;
    const PlayerState &state() const { return notifier->state(); }
};

struct Chain {
    QString artist; // empty: no ARTIST comment
    QString title;  // empty: no TITLE comment
    QString shown;  // what the engine must report
};

} // namespace

class TestOggTitles : public QObject {
    Q_OBJECT
private:
    ServerLauncher m_server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start({u"--title-interval"_s, u"3"_s}), qPrintable(m_server.output()));
        // The first listener of a station may wait while the server encodes its programme.
        for (const QString &name : {u"vorbis"_s, u"opus"_s})
            QTRY_VERIFY_WITH_TIMEOUT(m_server.request("GET", u"/stream/%1?drop_after=1000"_s.arg(name)).status == 200,
                                     120000);
    }

    void engineReportsLiveTitles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("vorbis") << u"vorbis"_s;
        QTest::newRow("opus") << u"opus"_s;
        // The ICY path stays as it was.
        QTest::newRow("mp3 (ICY)") << u"mp3"_s;
    }
    void engineReportsLiveTitles()
    {
        QFETCH(QString, name);
        MpvAudioEngine engine(nullOutput());
        QVERIFY(engine.isValid());
        QSignalSpy titles(&engine, &AudioEngine::icyMetadataChanged);
        const auto opened = launch(engine.setUrl(m_server.url(u"/stream/"_s + name)));
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, 30000);
        QVERIFY(!opened->error);
        engine.play();
        // Titles change every three seconds on this server: three of them come within twenty.
        QTRY_VERIFY_WITH_TIMEOUT(titlesOf(titles).size() >= 3, 20000);
        const QStringList seen = titlesOf(titles);
        for (qsizetype i = 0; i < seen.size(); ++i) {
            QVERIFY2(artistSong().match(seen[i]).hasMatch(), qPrintable(seen[i]));
            // Each announcement is news.
            if (i > 0)
                QVERIFY2(seen[i] != seen[i - 1], qPrintable(seen.join(u" | "_s)));
        }
        QCOMPARE(engine.icyTitle(), seen.last());
        engine.stop();
    }

    void controllerShowsOggTitles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("vorbis") << u"vorbis"_s;
        QTest::newRow("opus") << u"opus"_s;
    }
    void controllerShowsOggTitles()
    {
        QFETCH(QString, name);
        Rig rig(m_server.baseUrl());
        RadioStation station;
        station.stationuuid = name;
        station.name = name;
        station.url = m_server.url(u"/stream/"_s + name).toString();
        rig.notifier->play(station);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().streamTitle, 10000);
        const QString first = *rig.state().streamTitle;
        QVERIFY2(artistSong().match(first).hasMatch(), qPrintable(first));
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().streamTitle != first, 10000);
        QVERIFY2(artistSong().match(*rig.state().streamTitle).hasMatch(), qPrintable(*rig.state().streamTitle));
    }

    void engineTakesEachChainsOwnComments_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::newRow("vorbis") << u"libvorbis"_s;
        QTest::newRow("opus") << u"libopus"_s;
    }
    void engineTakesEachChainsOwnComments()
    {
        // A chained file made here, with chains that lack a title or an artist and a title with a ';' in it.
        QFETCH(QString, codec);
        const QList<Chain> chains{
            {u"Ada Vale"_s, u"One; Two"_s, u"Ada Vale - One; Two"_s},
            {QString(), u"Only A Title"_s, u"Only A Title"_s},
            {u"Only An Artist"_s, QString(), u"Only An Artist"_s},
            {u"Björk Nilsen"_s, u"Fjärde"_s, u"Björk Nilsen - Fjärde"_s},
        };
        constexpr double kChainSeconds = 2.0;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QByteArray chained;
        for (qsizetype i = 0; i < chains.size(); ++i) {
            // Each part gets a serial number of its own, as chained streams must (so no "-fflags +bitexact").
            const QString file = dir.filePath(u"chain%1.ogg"_s.arg(i));
            QStringList args{u"-nostdin"_s,
                             u"-loglevel"_s,
                             u"error"_s,
                             u"-f"_s,
                             u"lavfi"_s,
                             u"-i"_s,
                             u"sine=frequency=%1:duration=%2"_s.arg(300 + 100 * i).arg(kChainSeconds),
                             u"-c:a"_s,
                             codec};
            if (!chains[i].title.isEmpty())
                args << u"-metadata"_s << u"TITLE="_s + chains[i].title;
            if (!chains[i].artist.isEmpty())
                args << u"-metadata"_s << u"ARTIST="_s + chains[i].artist;
            args << u"-f"_s << u"ogg"_s << file;
            QProcess ffmpeg;
            ffmpeg.start(u"ffmpeg"_s, args);
            QVERIFY(ffmpeg.waitForFinished(60000));
            QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());
            QFile part(file);
            QVERIFY(part.open(QIODevice::ReadOnly));
            chained += part.readAll();
        }
        const QString path = dir.filePath(u"chained.ogg"_s);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(chained);
        out.close();

        MpvAudioEngine engine(nullOutput());
        QVERIFY(engine.isValid());
        QStringList seen;
        QList<double> seenAt; // the playing position when each title came
        double position = 0;
        connect(&engine, &AudioEngine::positionChanged, this,
                [&](std::chrono::milliseconds at) { position = at.count() / 1000.0; });
        connect(&engine, &AudioEngine::icyMetadataChanged, this, [&](const std::optional<QString> &title) {
            if (title && !title->isEmpty()) {
                seen << *title;
                seenAt << position;
            }
        });
        const auto opened = launch(engine.setUrl(QUrl::fromLocalFile(path)));
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, 10000);
        QVERIFY(!opened->error);
        engine.play();
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= chains.size(), 20000);
        QStringList expected;
        for (const Chain &chain : chains)
            expected << chain.shown;
        QCOMPARE(seen.size(), expected.size());
        // Chains with both tags, a ';' in a title and UTF-8 come right with either codec.
        QCOMPARE(seen.first(), expected.first());
        QCOMPARE(seen.last(), expected.last());
        QEXPECT_FAIL("vorbis",
                     "libmpv 0.35 merges each Vorbis chain's tags into those before: a tag that a chain lacks keeps "
                     "the previous chain's value",
                     Continue);
        QCOMPARE(seen, expected);
        // Each title comes when its chain starts playing (the position is reported every quarter second).
        for (qsizetype i = 0; i < seenAt.size(); ++i)
            QVERIFY2(std::abs(seenAt[i] - i * kChainSeconds) < 1.0,
                     qPrintable(u"title %1 came at %2 s"_s.arg(i).arg(seenAt[i])));
        engine.stop();
    }

    void cleanupTestCase() { m_server.stop(); }
};

QTEST_GUILESS_MAIN(TestOggTitles)
#include "tst_oggtitles.moc"
