// Live radio on a network that keeps dropping: the program's playback controller (AudioNotifier with libmpv on
// the null output) plays a reference backend station that closes each connection after a seeded random 5-20 s.
// A loopback relay between the engine and the station sees every connection, so each drop the station makes is
// counted exactly; the controller's state and the engine's playhead say when audio plays again.
//
//   bench_livedrops [--drops 100] [--seed 1] [--every 5-20] [--title-interval 20] [--watchdog 30]
//                   [--path /stream/mp3] [--reset] [--outage SECONDS]
//
// Prints one line per drop and a summary; exits 1 when a drop was not recovered within the watchdog.
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "platform/audioenginempv.h"
#include "providers/audionotifier.h"
#include "providers/audioproviders.h"
#include "providers/radioproviders.h"
#include "services/radioapi.h"
#include "support/serverlauncher.h"
#include "support/testplatform.h"

#include "server/live/streamroutes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/socket.h>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// Current resident memory in kB as the kernel reports it, or -1 when the status file can't be read
// or has no such line. Callers print the value as it is, so a -1 in the output means unknown.
qint64 residentKb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The prefix is 6 characters long, and trimming removes the padding before the number:
        // "VmRSS:   51234 kB" becomes "51234 kB", and its first word gives 51234.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Passes each connection through to the station; tells which side ended it.
class DropCountingRelay : public QObject {
public:
    // Called for a connection that is passed on to the station, not for one turned away during an
    // outage.
    std::function<void()> onConnection;
    // Called when the station ended the connection first. When the listener hangs up first, for
    // instance because the player stops or starts over, it stays silent, so only real drops are
    // counted.
    std::function<void()> onStationClosed;
    // Breaks the listener's connection with a reset, as a failing network does, instead of closing it in order.
    bool reset = false;
    // After each drop the network stays down this long: new connections are refused.
    double outageSeconds = 0;

    // Listens on a loopback port picked by the system, so port() is meaningful only after this has
    // returned true. The callbacks should be set before this, since connections are relayed from
    // here on.
    bool listen(quint16 stationPort)
    {
        m_stationPort = stationPort;
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket *client = m_server.nextPendingConnection())
                relay(client);
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // Pairs the accepted client with a new socket to the station and copies bytes both ways until
    // either side ends. The station socket is a child of the client, so the client's deleteLater()
    // frees both.
    void relay(QTcpSocket *client)
    {
        // Forever is the starting value and means that no outage has happened yet, so it must not
        // be read as a deadline still running. During an outage the connection has already been
        // accepted, so it is aborted at once, and returning here keeps it out of the connection
        // count.
        if (!m_downUntil.isForever() && !m_downUntil.hasExpired()) {
            client->abort();
            client->deleteLater();
            return;
        }
        auto *station = new QTcpSocket(client);
        // Shared by the two disconnect handlers below, which use it to tell which side went first.
        // It is on the heap because both outlive this call.
        auto clientGone = std::make_shared<bool>(false);
        connect(client, &QTcpSocket::readyRead, station, [client, station]() {
            if (station->isOpen())
                station->write(client->readAll());
        });
        connect(station, &QTcpSocket::readyRead, client, [client, station]() { client->write(station->readAll()); });
        connect(station, &QTcpSocket::disconnected, client, [this, client, station, clientGone]() {
            // Bytes that came in together with the close are still in the station socket's buffer
            // and have to be handed over before the client is closed.
            if (client->isOpen() && station->bytesAvailable() > 0)
                client->write(station->readAll());
            if (!*clientGone && onStationClosed) {
                onStationClosed();
                // The outage runs from the moment of the drop: with 2.5 s, connections arriving in
                // the next 2500 ms are turned away.
                if (outageSeconds > 0)
                    m_downUntil.setRemainingTime(static_cast<qint64>(outageSeconds * 1000));
            }
            if (reset) {
                // Linger switched on with a time of zero makes closing the socket send a reset
                // instead of the normal closing handshake. It must be set while the descriptor is
                // still open, so before abort().
                const linger abortive{1, 0};
                ::setsockopt(static_cast<int>(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                             sizeof abortive);
                client->abort();
            } else {
                // Unlike abort(), this first sends what is still waiting to be written, so the
                // listener gets the stream's last bytes and then an orderly end.
                client->disconnectFromHost();
            }
        });
        // Also runs when the handler above closes the client; the station socket is already
        // disconnected then, so aborting it reports nothing more. When the listener left first,
        // the flag has to be set before abort(), because abort() emits the station's disconnected
        // signal straight away and that would be counted as a drop.
        connect(client, &QTcpSocket::disconnected, client, [client, station, clientGone]() {
            *clientGone = true;
            station->abort();
            client->deleteLater();
        });
        station->connectToHost(QHostAddress::LocalHost, m_stationPort);
        if (onConnection)
            onConnection();
    }

    QTcpServer m_server;
    quint16 m_stationPort = 0;
    // Forever stands for "no outage so far"; relay() tests for it explicitly.
    QDeadlineTimer m_downUntil{QDeadlineTimer::Forever};
};

// Settings of one run. The defaults repeat those of the command line in main(), which overwrites
// each field, so change both together.
struct Options {
    int drops = 100;
    quint64 seed = 1;
    QString every = u"5-20"_s;
    int titleInterval = 20;
    int watchdogSeconds = 30;
    QString path = u"/stream/mp3"_s;
    bool reset = false;
    double outageSeconds = 0;
};

// Runs the whole measurement on the event loop. The relay's callbacks count connections and mark a
// drop as awaiting recovery, onPosition() clears that mark once audio advances again, and check()
// reports a drop that takes too long. finish() prints the summary and ends the program.
class DropRun : public QObject {
public:
    explicit DropRun(Options options) : m_options(std::move(options)) {}

    // Sets everything up and starts playing; false means the server or the relay could not start.
    // The order matters: the server's port is needed by the relay, and the relay's port by the
    // station URL.
    bool start()
    {
        if (!m_server.start({u"--title-interval"_s, QString::number(m_options.titleInterval)})) {
            std::fprintf(stderr, "server did not start:\n%s\n", qPrintable(m_server.output()));
            return false;
        }
        m_relay.onConnection = [this]() { ++m_connections; };
        m_relay.onStationClosed = [this]() { onDrop(); };
        m_relay.reset = m_options.reset;
        m_relay.outageSeconds = m_options.outageSeconds;
        if (!m_relay.listen(static_cast<quint16>(m_server.baseUrl().port())))
            return false;

        auto clock = std::make_shared<SystemClock>();
        // The radio API talks to the server directly. Only the station's URL goes through the
        // relay, so API requests are never mistaken for stream connections.
        const QString apiBase = m_server.baseUrl().toString();
        m_registry = std::make_unique<ServiceRegistry>(m_platform.overrides({
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock)),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([this]() {
                                  MpvAudioEngine::Options engineOptions;
                                  engineOptions.audioOutput = "null";
                                  auto engine = std::make_unique<MpvAudioEngine>(engineOptions);
                                  // Ownership goes to the caller of the factory; this keeps only a
                                  // guarded pointer for reading the engine's state and position.
                                  // The connect() below uses it, so the factory must have run by
                                  // the time the notifier has been obtained.
                                  m_engine = engine.get();
                                  return std::unique_ptr<AudioEngine>(std::move(engine));
                              })),
            overrideWithValue(radioApiProvider,
                              std::make_shared<RadioApi>(apiBase, std::make_shared<PlainHttpClient>())),
        }));
        m_notifier = m_registry->owner(audioPlayerProvider);
        m_notifier->addListener(
            [this](const PlayerState &before, const PlayerState &after) { onState(before, after); });
        QObject::connect(m_engine, &AudioEngine::positionChanged, this,
                         [this](std::chrono::milliseconds position) { onPosition(position); });

        m_station.stationuuid = u"drops"_s;
        m_station.name = u"Drops"_s;
        m_station.url = u"http://127.0.0.1:%1%2?drop_every=%3&drop_seed=%4"_s.arg(m_relay.port())
                            .arg(m_options.path, m_options.every)
                            .arg(m_options.seed);
        std::printf("station %s, %d drops%s, %.0f s down after each, title every %d s, watchdog %d s\n",
                    qPrintable(m_station.url), m_options.drops, m_options.reset ? " (reset)" : "",
                    m_options.outageSeconds, m_options.titleInterval, m_options.watchdogSeconds);
        std::fflush(stdout);
        // Must start before play(), which can lead to onState() and so to now(). All printed times
        // count from here.
        m_clock.start();
        m_notifier->play(m_station);
        // Half a second between checks, so a stuck drop is reported up to about that much later
        // than the watchdog time.
        m_watchdog.setInterval(500);
        connect(&m_watchdog, &QTimer::timeout, this, [this]() { check(); });
        m_watchdog.start();
        // Memory between drops too, for runs with long or no drops to compare against.
        connect(&m_rssSample, &QTimer::timeout, this, [this]() {
            std::printf("%8.1f rss %lld kB\n", now(), static_cast<long long>(residentKb()));
            std::fflush(stdout);
        });
        m_rssSample.start(60'000);
        return true;
    }

    // 1 if at least one drop ran past the watchdog or nothing ever played, even if later drops
    // recovered. main() returns 2 when the run could not start.
    int exitCode() const { return m_failures == 0 ? 0 : 1; }

private:
    double now() const { return static_cast<double>(m_clock.nsecsElapsed()) / 1e9; }
    bool playing() const { return m_notifier->state().status == PlayStatus::playing; }

    // A drop that comes while an earlier one is still unrecovered replaces it: with drops at 40 s
    // and 47 s and no audio between them, one recovery is counted, timed from 47 s. So there can
    // be fewer recoveries than drops. The printed silence still covers the whole gap, since it
    // runs from the last audio.
    void onDrop()
    {
        ++m_drops;
        m_dropAt = now();
        m_awaitingRecovery = true;
        m_connectionsAtDrop = m_connections;
    }

    // Compares the state before and after a change, and keeps the running totals of time spent
    // playing and time without a title.
    void onState(const PlayerState &before, const PlayerState &after)
    {
        if (after.status != before.status) {
            // Indexed by the numeric value of PlayStatus, so the order must match the enum's.
            static const char *const names[] = {"stopped", "loading", "playing", "paused"};
            if (m_firstAudioAt >= 0) {
                std::printf("%8.1f status %s, engine %d\n", now(), names[static_cast<int>(after.status)],
                            static_cast<int>(m_engine->playerState().processingState));
                std::fflush(stdout);
            }
            // A stretch of playing is added to the total when it ends; one still open at the end
            // of the run is added by finish().
            if (after.status == PlayStatus::playing)
                m_playingSince = now();
            else if (before.status == PlayStatus::playing)
                m_playingSeconds += now() - m_playingSince;
        }
        if (after.errorNotice && after.errorNotice != before.errorNotice) {
            std::printf("%8.1f notice: %s\n", now(), qPrintable(*after.errorNotice));
            std::fflush(stdout);
        }
        if (after.streamTitle != before.streamTitle) {
            if (!after.streamTitle) {
                m_untitledSince = now();
            } else {
                // A title lost at 40.0 s and back at 43.5 s adds 3.5 s. The start value of 0 makes
                // the wait for the first title count too, from the start of the clock; -1 means no
                // untitled stretch is open.
                if (!before.streamTitle && m_untitledSince >= 0) {
                    m_untitledSeconds += now() - m_untitledSince;
                    m_untitledSince = -1;
                }
                // The last title is kept through a gap, so the same title coming back after a
                // reconnect is not counted as a new one.
                if (*after.streamTitle != m_lastTitle) {
                    const double t = now();
                    if (!m_lastTitle.isEmpty())
                        m_longestBetweenTitles = std::max(m_longestBetweenTitles, t - m_lastTitleAt);
                    m_lastTitle = *after.streamTitle;
                    m_lastTitleAt = t;
                    ++m_titles;
                    const double lag = titleLag(m_lastTitle, t);
                    if (lag < 0) {
                        ++m_unknownTitles;
                    } else if (m_titles > 1) {
                        // The first title only says when playback began.
                        m_lastTitleLag = lag;
                        m_longestTitleLag = std::max(m_longestTitleLag, lag);
                    }
                    std::printf("%8.1f title \"%s\", %.1f s after the station changed it\n", t, qPrintable(m_lastTitle),
                                lag);
                    std::fflush(stdout);
                }
            }
        }
    }

    // Seconds since the station's clock changed to `title` (the server's clock starts just before ours), or -1
    // for a title it did not send in the last ten minutes.
    double titleLag(const QString &title, double t) const
    {
        const std::string programme = m_options.path.section(u'/', -1).toStdString();
        const double interval = m_options.titleInterval;
        // Goes back through the title intervals, newest first, so a repeated title gets the
        // smallest lag. At t = 47 with a 20 s interval, k = 2 began at 40 and gives 7 s, k = 1
        // gives 27 s and k = 0 gives 47 s. The title is asked for at the middle of the interval,
        // away from the edges where it changes.
        for (auto k = static_cast<qint64>(t / interval); k >= 0 && t - k * interval < 600; --k) {
            const auto [artist, song] = programmeTitle(programme, (k + 0.5) * interval, interval);
            if (title == QString::fromStdString(artist + " \xE2\x80\x93 " + song))
                return t - k * interval;
        }
        return -1;
    }

    // Takes a growing playhead while the status is playing as proof of audio. From that it derives
    // the first audio, the longest silence and the recovery from a drop.
    void onPosition(std::chrono::milliseconds position)
    {
        const qint64 ms = position.count();
        const bool advancing = m_lastPositionMs >= 0 && ms > m_lastPositionMs;
        // Stored before the early return so that a playhead that starts over gets a new baseline:
        // after 1200, 0, 200 the 0 does not count as advancing, but the 200 does.
        m_lastPositionMs = ms;
        if (!advancing || !playing())
            return;
        const double t = now();
        if (m_firstAudioAt < 0) {
            m_firstAudioAt = t;
            m_rssStart = residentKb();
            std::printf("%8.1f first audio, rss %lld kB\n", t, static_cast<long long>(m_rssStart));
            std::fflush(stdout);
        }
        // Silence is the time between two advancing reports, so even undisturbed playback shows
        // the normal gap between reports. Both this and the value below must be taken before
        // m_lastAudioAt is overwritten.
        if (m_lastAudioAt >= 0)
            m_longestSilence = std::max(m_longestSilence, t - m_lastAudioAt);
        const double silence = m_lastAudioAt >= 0 ? t - m_lastAudioAt : 0;
        m_lastAudioAt = t;
        // Recovered: audio plays from a connection opened after the drop.
        if (m_awaitingRecovery && m_connections > m_connectionsAtDrop) {
            m_awaitingRecovery = false;
            ++m_recoveries;
            std::printf("%8.1f drop %d at %.1f recovered after %.1f s, silence %.1f s, title \"%s\", rss %lld kB\n", t,
                        m_drops, m_dropAt, t - m_dropAt, silence, qPrintable(m_lastTitle),
                        static_cast<long long>(residentKb()));
            std::fflush(stdout);
            // The run ends when the last drop has recovered, not when it happens, so that its
            // recovery is measured as well.
            if (m_drops >= m_options.drops)
                finish();
        }
    }

    // Handles two kinds of failure: a station that never produced audio ends the run, while a drop
    // that stays silent too long is counted and playback is started again.
    void check()
    {
        if (m_firstAudioAt < 0 && now() > m_options.watchdogSeconds) {
            std::printf("never played\n");
            ++m_failures;
            finish();
            return;
        }
        if (!m_awaitingRecovery || now() - m_dropAt < m_options.watchdogSeconds)
            return;
        // Stuck: report it, then press play again the way a listener would, so the run goes on.
        ++m_failures;
        const PlayerState &s = m_notifier->state();
        std::printf("%8.1f drop %d at %.1f NOT recovered within %d s (status %d, engine state %d, connections %d)\n",
                    now(), m_drops, m_dropAt, m_options.watchdogSeconds, static_cast<int>(s.status),
                    static_cast<int>(m_engine->playerState().processingState), m_connections - m_connectionsAtDrop);
        std::fflush(stdout);
        // The drop stays marked as awaiting recovery and its time starts over. With a 30 s
        // watchdog, one lasting silence counts as a failure about every 30 s, and a later recovery
        // is timed from the last restart.
        m_dropAt = now();
        m_connectionsAtDrop = m_connections;
        m_notifier->play(m_station);
    }

    void finish()
    {
        m_watchdog.stop();
        m_rssSample.stop();
        const double t = now();
        // Adds the stretches of playing and of missing title that are still open. This has to come
        // before stop(), while the state still shows how the run ended.
        if (playing())
            m_playingSeconds += t - m_playingSince;
        if (!m_notifier->state().streamTitle && m_untitledSince >= 0)
            m_untitledSeconds += t - m_untitledSince;
        const qint64 rssEnd = residentKb();
        const double listened = m_firstAudioAt >= 0 ? t - m_firstAudioAt : 0;
        std::printf("\nsummary %s\n", qPrintable(m_options.path));
        std::printf("drops %d\nrecoveries %d\nnot recovered within %d s %d\n", m_drops, m_recoveries,
                    m_options.watchdogSeconds, m_failures);
        std::printf("connections %d\n", m_connections);
        std::printf("run_s %.0f\nplaying_s %.0f (%.0f%%)\n", listened, m_playingSeconds,
                    listened > 0 ? 100.0 * m_playingSeconds / listened : 0.0);
        std::printf("longest_silence_s %.1f\n", m_longestSilence);
        // The expected number is one title at the start plus one for each interval: 600 s at 20 s
        // gives 31.
        std::printf("titles_seen %d of about %.0f title changes (every %d s)\n", m_titles,
                    listened / m_options.titleInterval + 1, m_options.titleInterval);
        std::printf("longest_between_titles_s %.1f\nseconds_without_title %.0f\n", m_longestBetweenTitles,
                    m_untitledSeconds);
        std::printf("title_lag_s last %.1f longest %.1f\nunknown_titles %d\n", m_lastTitleLag, m_longestTitleLag,
                    m_unknownTitles);
        std::printf("rss_start_kb %lld\nrss_end_kb %lld\n", static_cast<long long>(m_rssStart),
                    static_cast<long long>(rssEnd));
        std::fflush(stdout);
        m_notifier->stop();
        // The event loop runs on for half a second after stop() before the program exits.
        QTimer::singleShot(500, qApp, [this]() { QCoreApplication::exit(exitCode()); });
    }

    Options m_options;
    ServerLauncher m_server;
    DropCountingRelay m_relay;
    // Every platform service as a fake; the overrides replace what a run measures for real.
    TestPlatform m_platform;
    // Declared after the server, relay and platform, so it is destroyed before them; the notifier
    // below is released earlier still.
    std::unique_ptr<ServiceRegistry> m_registry;
    std::shared_ptr<AudioNotifier> m_notifier;
    QPointer<AudioEngine> m_engine;
    RadioStation m_station;
    QElapsedTimer m_clock;
    QTimer m_watchdog;
    QTimer m_rssSample;

    int m_connections = 0;
    int m_connectionsAtDrop = 0;
    int m_drops = 0;
    int m_recoveries = 0;
    int m_failures = 0;
    bool m_awaitingRecovery = false;
    double m_dropAt = 0;
    // -1 means no position has been reported yet, so the first report only sets the baseline.
    qint64 m_lastPositionMs = -1;
    double m_firstAudioAt = -1;
    double m_lastAudioAt = -1;
    double m_longestSilence = 0;
    double m_playingSince = 0;
    double m_playingSeconds = 0;
    int m_titles = 0;
    QString m_lastTitle;
    double m_lastTitleAt = 0;
    double m_longestBetweenTitles = 0;
    double m_lastTitleLag = 0;
    double m_longestTitleLag = 0;
    int m_unknownTitles = 0;
    double m_untitledSince = 0;
    double m_untitledSeconds = 0;
    qint64 m_rssStart = -1;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption drops(u"drops"_s, u"Drops to sit through."_s, u"n"_s, u"100"_s);
    const QCommandLineOption seed(u"seed"_s, u"Seed of the drop intervals."_s, u"n"_s, u"1"_s);
    const QCommandLineOption every(u"every"_s, u"Drop interval range in seconds."_s, u"min-max"_s, u"5-20"_s);
    const QCommandLineOption titles(u"title-interval"_s, u"Seconds between title changes."_s, u"s"_s, u"20"_s);
    const QCommandLineOption watchdog(u"watchdog"_s, u"Seconds a drop may take to recover."_s, u"s"_s, u"30"_s);
    const QCommandLineOption path(u"path"_s, u"The station."_s, u"path"_s, u"/stream/mp3"_s);
    const QCommandLineOption reset(u"reset"_s, u"Break each dropped connection with a TCP reset."_s);
    const QCommandLineOption outage(u"outage"_s, u"Seconds the network stays down after each drop."_s, u"s"_s, u"0"_s);
    parser.addOptions({drops, seed, every, titles, watchdog, path, reset, outage});
    // Ends the program itself on --help or an unknown option.
    parser.process(app);
    Options options;
    options.drops = parser.value(drops).toInt();
    options.seed = parser.value(seed).toULongLong();
    options.every = parser.value(every);
    options.titleInterval = parser.value(titles).toInt();
    options.watchdogSeconds = parser.value(watchdog).toInt();
    options.path = parser.value(path);
    options.reset = parser.isSet(reset);
    options.outageSeconds = parser.value(outage).toDouble();
    // Created after the application object, which its timers and sockets need, and destroyed
    // before it.
    DropRun run(options);
    if (!run.start())
        return 2;
    return app.exec();
}
