// The program as a desktop citizen: media controls over D-Bus (driven by playerctl, as a desktop's panel would),
// one program per session, and a clean end on SIGTERM. Needs a session bus (scripts/test runs one).
#include "app/orvaneapp.h"
#include "app/shellfixture.h"
#include "components/imageloader.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "desktop/mprismetadata.h"
#include "desktop/mprisservice.h"
#include "desktop/singleinstance.h"
#include "net/httpclientplain.h"
#include "platform/audioenginempv.h"
#include "providers/audioproviders.h"
#include "providers/radioproviders.h"
#include "services/radioapi.h"
#include "support/enginetest.h"
#include "support/scriptedhttppeer.h"
#include "support/serverlauncher.h"
#include "support/testplatform.h"

#include <QBuffer>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace mirelune;
using namespace mirelune::enginetest;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// The name doubles as the station's identifier, so stations with different names are different
// stations.
RadioStation station(const QString &name, const QUrl &url, const QString &favicon = {})
{
    RadioStation s;
    s.stationuuid = name;
    s.name = name;
    s.url = url.toString();
    s.favicon = favicon;
    return s;
}

// The player with a real engine, offered on the bus by the test.
struct Rig {
    // Every platform service as a fake; the overrides below replace some of them.
    TestPlatform platform;
    // Declared before the registry and the service, so it is removed after both of them are gone;
    // the image cache and the art files live in it.
    QTemporaryDir dir;
    std::unique_ptr<ServiceRegistry> registry;
    // Shares ownership with the registry and, being declared later, is released before it.
    std::shared_ptr<AudioNotifier> notifier;
    std::unique_ptr<MprisService> mpris;

    // Replaces the fakes that matter here with real parts, so a test can play a stream from the
    // server at apiBase. The service is only built, not exported; each test calls exportOn()
    // itself once it holds the bus name.
    explicit Rig(const QUrl &apiBase)
    {
        // The clock provider and the image loader get the same clock.
        auto clock = std::make_shared<SystemClock>();
        registry = std::make_unique<ServiceRegistry>(platform.overrides({
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock)),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([]() {
                                  // The factory returns a new mpv engine on each call, so streams
                                  // are really opened and the playing state comes from mpv and not
                                  // from a script.
                                  return std::unique_ptr<AudioEngine>(std::make_unique<MpvAudioEngine>(nullOutput()));
                              })),
            overrideWithValue(radioApiProvider,
                              std::make_shared<RadioApi>(apiBase.toString(), std::make_shared<PlainHttpClient>())),
            overrideWithValue(imageLoaderProvider, std::make_shared<ImageLoader>(clock, dir.filePath(u"images"_s))),
        }));
        notifier = registry->owner(audioPlayerProvider);
        mpris = std::make_unique<MprisService>(*registry, dir.filePath(u"art"_s));
    }
    // The service goes before the registry it follows.
    ~Rig() { mpris.reset(); }
    // Returns the notifier's current state on each call, which lets the QTRY macros see changes
    // while they poll.
    const PlayerState &state() const { return notifier->state(); }
};

// The exit code of -1 stands for a playerctl run that gave no result in time, so a comparison with
// 0 fails.
struct Run {
    int exitCode = -1;
    QString out;
};

// playerctl waits for this process to answer, so the event loop runs while it does.
Run playerctl(const QStringList &args)
{
    QProcess process;
    // Connected before the start so the signal cannot be missed. A program that fails to start
    // never emits it, and the wait then runs its full 15 s.
    QSignalSpy finished(&process, &QProcess::finished);
    // Naming the player keeps other media players on the same session bus out of the answer.
    process.start(u"playerctl"_s, QStringList{u"--player=mirelune"_s} + args);
    if (!finished.wait(15000)) {
        // The process is reaped before the QProcess object goes out of scope.
        process.kill();
        process.waitForFinished();
        return {};
    }
    // Trimming drops the line end, so callers can compare with plain words such as "Stopped".
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

QString appPath()
{
    // The build passes the program's path in as a macro, so the tests start that very binary.
    return QStringLiteral(MIRELUNE_APP_PATH);
}

} // namespace

// Tests the desktop side in two ways: with an MprisService inside this process, driven by
// playerctl or a second program, and with the real program as a child process. The slots share one
// stream server and one bus connection, so a test that claims the service name must give it back,
// which cleanup() does. Whenever another process talks to this one, waiting has to run the event
// loop, because the answer comes from this thread.
class TestDesktopIntegration : public QObject {
    Q_OBJECT
private:
    ServerLauncher m_server;
    QDBusConnection m_bus = QDBusConnection::sessionBus();

    // Asks for the service name without an address to hand over. False means somebody else holds
    // it or the claim failed, and playerctl would then not be talking to the test's own service.
    bool claim()
    {
        QString error;
        return SingleInstance::claimOrHandOver(m_bus, std::nullopt, &error) == SingleInstance::Outcome::first;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping in initTestCase() skips the whole class. A missing bus is tolerated that way,
        // while a missing playerctl is a failure.
        if (!m_bus.isConnected())
            QSKIP("no session bus (scripts/test provides one)");
        QVERIFY2(!QStandardPaths::findExecutable(u"playerctl"_s).isEmpty(), "playerctl is missing (scripts/setup)");
        // The interval of 2 makes song titles change often enough for the follow test, which needs
        // two changes within its 20 s.
        QVERIFY2(m_server.start({u"--port"_s, QString::number(freePort()), u"--title-interval"_s, u"2"_s}),
                 qPrintable(m_server.output()));
    }

    // Runs after each test, failed ones included, so the next claim() can be first again.
    void cleanup() { m_bus.interface()->unregisterService(MprisService::serviceName()); }

    // A separator needs its spaces, and only the first one splits: "A - B - C" becomes artist "A"
    // and title "B - C". Without a usable artist the whole text is the title.
    void songTitlesSplitIntoArtistAndTitle_data()
    {
        QTest::addColumn<QString>("streamTitle");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::newRow("hyphen") << u"Nina Simone - Feeling Good"_s << u"Nina Simone"_s << u"Feeling Good"_s;
        QTest::newRow("en dash") << u"Air \u2013 La femme d'argent"_s << u"Air"_s << u"La femme d'argent"_s;
        QTest::newRow("first separator splits") << u"A - B - C"_s << u"A"_s << u"B - C"_s;
        QTest::newRow("hyphenated words stay whole") << u"Jean-Michel Jarre"_s << QString() << u"Jean-Michel Jarre"_s;
        // Nothing stands before the separator, so no artist is split off and the trimmed text "-
        // Intro" is kept whole.
        QTest::newRow("nothing before") << u" - Intro"_s << QString() << u"- Intro"_s;
        QTest::newRow("no title: the station") << QString() << QString() << u"Station"_s;
    }
    // Calls the mapping directly, without a bus or an engine.
    void songTitlesSplitIntoArtistAndTitle()
    {
        QFETCH(QString, streamTitle);
        QFETCH(QString, artist);
        QFETCH(QString, title);
        PlayerState state;
        state.station = station(u"Station"_s, QUrl(u"http://127.0.0.1/"_s));
        state.status = PlayStatus::playing;
        // The last row leaves the title unset, as for a station that has not sent one, which is
        // not the same as setting an empty title.
        if (!streamTitle.isEmpty())
            state.streamTitle = streamTitle;
        const QVariantMap metadata = mprisMetadata(state, u"/app/mirelune/track/1"_s, {});
        QCOMPARE(metadata.value(u"xesam:title"_s).toString(), title);
        // A missing artist must read as an empty list, not as a list holding one empty string.
        QCOMPARE(metadata.value(u"xesam:artist"_s).toStringList(),
                 artist.isEmpty() ? QStringList() : QStringList{artist});
        QCOMPARE(metadata.value(u"xesam:album"_s).toString(), u"Station"_s);
        // Without a station there is nothing to describe, so the map is empty.
        QCOMPARE(mprisMetadata(PlayerState(), u"/x"_s, {}), QVariantMap());
    }

    // The status travels through the table as an int and is cast back in the test. A full title is
    // the song, an em dash, the station, a middle dot and the program name; parts that are missing
    // drop out with their separator.
    void windowTitleFollowsWhatPlays_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("song");
        QTest::addColumn<QString>("title");
        QTest::newRow("song") << int(PlayStatus::playing) << u"Air \u2013 Alone in Kyoto"_s
                              << u"Air \u2013 Alone in Kyoto \u2014 Radio Nova \u00b7 Mirelune"_s;
        QTest::newRow("no song yet") << int(PlayStatus::loading) << QString() << u"Radio Nova \u00b7 Mirelune"_s;
        QTest::newRow("paused") << int(PlayStatus::paused) << u"Song"_s << u"Song \u2014 Radio Nova \u00b7 Mirelune"_s;
        // A stopped player shows the bare program name even though station and song are still set
        // in its state.
        QTest::newRow("stopped") << int(PlayStatus::stopped) << u"Song"_s << u"Mirelune"_s;
    }
    void windowTitleFollowsWhatPlays()
    {
        QFETCH(int, status);
        QFETCH(QString, song);
        QFETCH(QString, title);
        PlayerState state;
        state.station = station(u"Radio Nova"_s, QUrl(u"http://127.0.0.1/"_s));
        state.status = PlayStatus(status);
        if (!song.isEmpty())
            state.streamTitle = song;
        QCOMPARE(OrvaneApp::windowTitleFor(state), title);
        QCOMPARE(OrvaneApp::windowTitleFor(PlayerState()), u"Mirelune"_s);
    }

    // Addresses with a scheme pass unchanged; anything else is a path, resolved against the given
    // directory and turned into a file address.
    void commandLineArgumentsBecomeAbsoluteAddresses_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stream") << u"https://radio.example/live.mp3?x=1"_s << u"https://radio.example/live.mp3?x=1"_s;
        QTest::newRow("shoutcast link") << u"icy://radio.example:8000/"_s << u"icy://radio.example:8000/"_s;
        QTest::newRow("relative path") << u"lists/my radio.pls"_s << u"file:///home/u/lists/my radio.pls"_s;
        QTest::newRow("absolute path") << u"/tmp/a.m3u"_s << u"file:///tmp/a.m3u"_s;
        // This could be read as an address with the scheme "a", yet it has to be taken as a file
        // name.
        QTest::newRow("colon in a file name") << u"a:b.m3u"_s << u"file:///home/u/a:b.m3u"_s;
        // Resolved against /home/u, the two dots step up to /home.
        QTest::newRow("dot segments") << u"../x.xspf"_s << u"file:///home/x.xspf"_s;
    }
    void commandLineArgumentsBecomeAbsoluteAddresses()
    {
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        // Both sides are compared as QUrl, so a space and its %20 form count as equal. The base
        // directory is an argument, which keeps the test independent of where it runs.
        QCOMPARE(QUrl(SingleInstance::openArgumentUri(argument, u"/home/u"_s)), QUrl(expected));
    }

    // The name is claimed first and the service exported next, and only then can playerctl find
    // the player. Each command is checked through the player's own state, and some also through
    // what playerctl reads back.
    void playerctlDrivesThePlayer()
    {
        QVERIFY(claim());
        Rig rig(m_server.baseUrl());
        MprisService &mpris = *rig.mpris;
        QVERIFY(mpris.exportOn(m_bus));

        QCOMPARE(playerctl({u"status"_s}).out, u"Stopped"_s);
        // Two stations give "next" and "previous" somewhere to go.
        const QList<RadioStation> list{station(u"First"_s, m_server.url(u"/stream/mp3"_s)),
                                       station(u"Second"_s, m_server.url(u"/stream/aac"_s))};
        rig.notifier->play(list.first(), list);
        // A real stream has to be opened and buffered first, hence the long limit.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 15000);
        QCOMPARE(playerctl({u"status"_s}).out, u"Playing"_s);

        // The exit code only tells that the command was accepted; the state may follow later, so
        // it is polled separately.
        QCOMPARE(playerctl({u"pause"_s}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::paused, 5000);
        QCOMPARE(playerctl({u"status"_s}).out, u"Paused"_s);
        QCOMPARE(playerctl({u"play-pause"_s}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 10000);

        QCOMPARE(playerctl({u"volume"_s, u"0.5"_s}).exitCode, 0);
        QTRY_COMPARE(rig.state().volume, 0.5);
        QCOMPARE(playerctl({u"volume"_s}).out.toDouble(), 0.5);
        // Louder than full is held at full.
        QCOMPARE(playerctl({u"volume"_s, u"1.7"_s}).exitCode, 0);
        QTRY_COMPARE(rig.state().volume, 1.0);

        QCOMPARE(playerctl({u"next"_s}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().station->name, u"Second"_s, 5000);
        // Waits until the second station really plays, so "previous" is sent from a settled state.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 15000);
        QCOMPARE(playerctl({u"previous"_s}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().station->name, u"First"_s, 5000);

        // Plain live radio cannot seek; the desktop is told so and a seek changes nothing.
        QCOMPARE(playerctl({u"metadata"_s, u"--format"_s, u"{{album}}"_s}).out, u"First"_s);
        QCOMPARE(mpris.canSeek(), false);

        QCOMPARE(playerctl({u"stop"_s}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::stopped, 5000);
        QCOMPARE(playerctl({u"status"_s}).out, u"Stopped"_s);
    }

    // Uses the fixture's scripted engine in place of mpv, so duration and position are exactly
    // what the test reports and each seek shows up in its call list.
    void theLiveWindowSeeksFromTheDesktop()
    {
        QVERIFY(claim());
        shelltest::Fixture f;
        QTemporaryDir dir;
        MprisService mpris(*f.registry, dir.filePath(u"art"_s));
        QVERIFY(mpris.exportOn(m_bus));
        QSignalSpy seeked(&mpris, &MprisService::seeked);
        f.registry->owner(audioPlayerProvider)
            ->play(station(u"Window"_s, QUrl(u"http://127.0.0.1:9/live/index.m3u8"_s)), std::nullopt);
        // The engine pointer can still be null just after play(), so it is tested before the
        // pending load is asked for.
        QTRY_VERIFY(f.engine && f.engine->hasPendingLoad());
        f.engine->completeLoad();
        f.engine->report(true, ProcessingState::ready);
        // A window of 60 s with playback at 50 s leaves 10 s up to the live edge.
        f.engine->reportDuration(60s);
        f.engine->reportPosition(50s);
        QTRY_VERIFY(f.registry->read(audioPlayerProvider).liveDvrAvailable());
        // MPRIS gives lengths in microseconds, so 60 s reads as 60000000.
        QCOMPARE(playerctl({u"metadata"_s, u"mpris:length"_s}).out, u"60000000"_s);
        // playerctl prints seconds with decimals, so the value is rounded before comparing.
        QCOMPARE(qRound(playerctl({u"position"_s}).out.toDouble()), 50);

        // Drops the calls made while loading, so the list holds nothing but the seeks that follow.
        f.engine->calls.clear();
        QCOMPARE(playerctl({u"position"_s, u"20"_s}).exitCode, 0);
        // An absolute position of 20 s reaches the engine as 20000 ms.
        QTRY_COMPARE(f.engine->calls, QStringList{u"seek 20000"_s});
        // Relative to the last reported position: the scripted engine still stands at 50 s after
        // the first seek, so 50 - 15 gives 35 s.
        QCOMPARE(playerctl({u"position"_s, u"15-"_s}).exitCode, 0);
        QTRY_COMPARE(f.engine->calls, (QStringList{u"seek 20000"_s, u"seek 35000"_s}));
        // Past the live edge is the live edge; a position outside the window is ignored.
        QCOMPARE(playerctl({u"position"_s, u"30+"_s}).exitCode, 0);
        QTRY_COMPARE(f.engine->calls.size(), 3);
        // 50 + 30 would be 80 s, which is held at the window's end of 60 s.
        QCOMPARE(f.engine->calls.last(), u"seek 60000"_s);
        QCOMPARE(playerctl({u"position"_s, u"100"_s}).exitCode, 0);
        // The extra round trip gives the ignored request time to arrive before the calls are
        // counted again.
        QCOMPARE(playerctl({u"status"_s}).out, u"Playing"_s);
        QCOMPARE(f.engine->calls.size(), 3);

        // A jump in the reported position is announced, steady playing is not.
        f.engine->reportPosition(20s);
        QTRY_COMPARE(seeked.size(), 1);
        // The signal carries microseconds: 20 s is 20,000,000.
        QCOMPARE(seeked.first().first().toLongLong(), 20'000'000);
        // Half a second further on counts as ordinary playing, so the count stays at one.
        f.engine->reportPosition(20500ms);
        QCOMPARE(seeked.size(), 1);
    }

    // Measures both sides with one clock: a registry watcher notes when the program had each
    // title, and the output handler notes when playerctl printed it. The difference between the
    // two times is the delay under test.
    void followSeesEachSongTitleWithinASecond()
    {
        QVERIFY(claim());
        Rig rig(m_server.baseUrl());
        MprisService &mpris = *rig.mpris;
        QVERIFY(mpris.exportOn(m_bus));
        QElapsedTimer clock;
        clock.start();
        // When the program itself had each title, as the desktop shows it.
        QHash<QString, qint64> programTimes;
        // Declared after the clock and the table its callback uses, so it goes before them.
        RegistryWatcher watcher(*rig.registry, nullptr);
        watcher.listen(audioPlayerProvider, [&](const PlayerState &prev, const PlayerState &next) {
            // Only a change to a title that is set counts; other state changes and a cleared title
            // are passed over.
            if (next.streamTitle == prev.streamTitle || !next.streamTitle)
                return;
            // Stored under the text the desktop gets, without the artist, so it can be looked up
            // by what playerctl prints.
            const QString title = mprisMetadata(next, mpris.trackId(), {}).value(u"xesam:title"_s).toString();
            programTimes.insert(title, clock.elapsed());
        });
        rig.notifier->play(station(u"Titles"_s, m_server.url(u"/stream/mp3"_s)), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 15000);

        QProcess follow;
        QList<std::pair<QString, qint64>> seen;
        QByteArray pending;
        connect(&follow, &QProcess::readyReadStandardOutput, this, [&]() {
            pending += follow.readAllStandardOutput();
            qsizetype end;
            // One read can bring several lines or half of one: "a|b\nc" yields the line "a|b" and
            // leaves "c" waiting for its rest.
            while ((end = pending.indexOf('\n')) >= 0) {
                seen.append({QString::fromUtf8(pending.left(end)).trimmed(), clock.elapsed()});
                pending.remove(0, end + 1);
            }
        });
        follow.start(u"playerctl"_s,
                     {u"--player=mirelune"_s, u"metadata"_s, u"--format"_s, u"{{artist}}|{{title}}"_s, u"--follow"_s});
        QVERIFY(follow.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 10000);
        // The first line shows what was already playing when playerctl joined, so it only marks
        // the start and is not measured.
        const qint64 followStarted = seen.first().second;
        // Title changes after playerctl started listening, each seen by it within a second of the program.
        const auto promptlySeen = [&]() {
            int count = 0;
            for (const auto &[line, at] : std::as_const(seen)) {
                // Takes everything after the first bar, so a bar inside a title does not cut it
                // short.
                const QString title = line.section(u'|', 1);
                // A title the program had before playerctl listened would measure playerctl's
                // start-up. An unknown text, such as the station name, looks up as -1 and is left
                // out by the same test.
                if (at <= followStarted || title.isEmpty() || programTimes.value(title, -1) <= followStarted)
                    continue;
                const qint64 delay = at - programTimes.value(title);
                // A title that comes round again overwrites its program time, so an earlier line
                // can give a negative delay; such a line is not counted.
                if (delay >= 0 && delay < 1000)
                    ++count;
                else
                    qWarning() << "title" << title << "seen by playerctl" << delay << "ms after the program";
            }
            return count;
        };
        // The count is worked out afresh over all lines at each poll until two prompt changes are
        // found.
        QTRY_VERIFY_WITH_TIMEOUT(promptlySeen() >= 2, 20000);
        // Each line must carry an artist or be the station's own: "Air|Alone" and "|Titles" pass,
        // a lone "|Song" does not.
        for (const auto &[line, at] : std::as_const(seen))
            QVERIFY2(line.section(u'|', 0, 0) != QString() || line.section(u'|', 1) == u"Titles"_s, qPrintable(line));
        // With --follow playerctl does not end by itself. It is stopped here, while the buffers
        // its output handler writes to still exist.
        follow.terminate();
        QVERIFY(follow.waitForFinished(5000));
        rig.notifier->stop();
    }

    void stationImageIsOfferedAsALocalPicture()
    {
        QVERIFY(claim());
        // One solid colour lets a single pixel prove that the right picture arrived.
        QImage red(32, 32, QImage::Format_RGB32);
        red.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        // The buffer writes straight into png, which therefore holds the complete file once save()
        // returns.
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
        ScriptedHttpPeer images;
        ScriptedReply logo;
        logo.headers = {{"Content-Type", "image/png"}};
        logo.body = png;
        images.route("GET", u"/logo.png"_s, logo);
        Rig rig(m_server.baseUrl());
        MprisService &mpris = *rig.mpris;
        QVERIFY(mpris.exportOn(m_bus));
        rig.notifier->play(
            station(u"Pictured"_s, m_server.url(u"/stream/mp3"_s), images.url(u"/logo.png"_s).toString()),
            std::nullopt);
        // The art address appears only after the picture has been fetched and written, so
        // playerctl is run again until it prints something.
        QTRY_VERIFY_WITH_TIMEOUT(!playerctl({u"metadata"_s, u"mpris:artUrl"_s}).out.isEmpty(), 10000);
        const QUrl art(playerctl({u"metadata"_s, u"mpris:artUrl"_s}).out);
        QVERIFY2(art.isLocalFile(), qPrintable(art.toString()));
        // The picture must lie in the service's art directory, not in the image loader's cache
        // next to it.
        QVERIFY(art.toLocalFile().startsWith(rig.dir.filePath(u"art"_s)));
        const QImage written(art.toLocalFile());
        // PNG is lossless, so the colour can be compared exactly.
        QCOMPARE(written.pixelColor(0, 0), QColor(Qt::red));
        rig.notifier->stop();
    }

    // This process plays the running program, and the real binary is started as the newcomer. It
    // should hand its argument over the bus and end with code 0.
    void aSecondStartHandsItsAddressToTheRunningProgram()
    {
        QVERIFY(claim());
        Rig rig(m_server.baseUrl());
        MprisService &mpris = *rig.mpris;
        QVERIFY(mpris.exportOn(m_bus));
        QSignalSpy opened(&mpris, &MprisService::openRequested);
        QSignalSpy raised(&mpris, &MprisService::raiseRequested);

        QProcess second;
        // The newcomer waits for an answer from this process, so the test waits on the signal with
        // the event loop running.
        QSignalSpy finished(&second, &QProcess::finished);
        // The relative address must be resolved where the second program was started, not where
        // this one runs.
        second.setWorkingDirectory(rig.dir.path());
        second.start(appPath(), {u"lists/radio.pls"_s});
        QVERIFY(finished.wait(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(opened.size(), 1);
        // The file is never created; only the address is handed over.
        QCOMPARE(QUrl(opened.first().first().toString()), QUrl::fromLocalFile(rig.dir.filePath(u"lists/radio.pls"_s)));
        // Opening an address also brings the window forward, which accounts for the first of the
        // two requests counted in this test.
        QCOMPARE(raised.size(), 1);

        // Without an address it only brings the window forward.
        second.start(appPath(), {});
        QVERIFY(finished.wait(15000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(raised.size(), 2);
    }

    void aRunningProgramThatDoesNotAnswerIsReported()
    {
        // Another connection holds the name but offers nothing.
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"holder"_s);
        QVERIFY(other.registerService(MprisService::serviceName()));
        QProcess second;
        QSignalSpy finished(&second, &QProcess::finished);
        second.start(appPath(), {u"https://radio.example/live"_s});
        // Leaves room for the program's own limit on waiting for a reply to run out first.
        QVERIFY(finished.wait(20000));
        // The name and the connection are given up before the checks, because a failing check
        // returns at once and would leave them in place for later tests.
        other.unregisterService(MprisService::serviceName());
        QDBusConnection::disconnectFromBus(u"holder"_s);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.readAllStandardError().contains("already running but did not answer"), "no clear message");
    }

    void sigtermEndsTheProgramCleanlyAndKeepsItsSettings()
    {
        QTemporaryDir home;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Private directories keep the user's own settings out of reach and start the program
        // without any saved ones.
        env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        env.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
        env.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        // Alone on no bus: nothing to hand over to, and the session's other tests are not disturbed.
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // Switches on the log category that carries the line waited for below.
        env.insert(u"QT_LOGGING_RULES"_s, u"mirelune.startup.info=true"_s);
        env.insert(u"MIRELUNE_AUDIO_OUTPUT"_s, u"null"_s);
        program.setProcessEnvironment(env);
        QByteArray log;
        // Reads the output as it comes, so it can be searched while the program is still running.
        connect(&program, &QProcess::readyReadStandardError, this, [&]() { log += program.readAllStandardError(); });
        QSignalSpy finished(&program, &QProcess::finished);
        program.start(appPath(), {m_server.url(u"/stream/mp3"_s).toString()});
        QVERIFY(program.waitForStarted());
        // Waiting for the first audio makes the signal arrive while the player is at work and not
        // during start-up.
        QTRY_VERIFY2_WITH_TIMEOUT(log.contains("[startup] first audio"), log.constData(), 20000);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(finished.wait(10000));
        // A process killed by an unhandled SIGTERM would be reported as CrashExit, so NormalExit
        // shows that the signal led to an ordinary shutdown.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QSettings saved(home.filePath(u"config/Mirelune/Mirelune.conf"_s), QSettings::IniFormat);
        // The directory was empty at the start, so the key must have been written by this run. On
        // failure the keys that were found are printed.
        QVERIFY2(saved.contains(u"window.geometry"_s), qPrintable(saved.allKeys().join(u", "_s)));
    }
};

QTEST_MAIN(TestDesktopIntegration)
#include "tst_desktopintegration.moc"
