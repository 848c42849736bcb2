/*
 * Serves endless test streams that loop a stored programme at real-time pace, with optional ICY
 * titles, chained Ogg and failures requested by query parameters. The route handler validates the
 * parameters, fetches the programme and sets the headers, then hands a StreamSession to the
 * library, which calls its produce method repeatedly until it returns false. Position and title
 * derive from the time since server start, so listeners who join at different moments still share
 * one broadcast. Besides the programme and the app context, connections share only the counter
 * behind the random drops.
 */
#include "streamroutes.h"

#include "appcontext.h"
#include "database.h"
#include "httpserver.h"
#include "httputil.h"
#include "icywriter.h"
#include "oggchain.h"
#include "options.h"
#include "programmestore.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

// Used both for the writer and for the icy-metaint header. The two must agree, because the client
// finds the metadata blocks by counting this many audio bytes.
constexpr std::size_t kMetaint = 16000;
// Media sent ahead of real time, which gives the player a small buffer at the start and keeps that
// lead afterwards.
constexpr double kBurstSeconds = 1.5;
constexpr auto kLongestStall = std::chrono::minutes(10);

const char *const kArtists[] = {"The Quiet Orbit",    "Lumen Ensemble", "Mara Veld",    "Northwind Trio",
                                "Sable & Finch",      "Ottoline",       "Kite Harbour", "Juno Park",
                                "The Paper Lanterns", "Emil Sørensen",  "Aiko Tanabe",  "Los Días Claros",
                                "Brass Meridian",     "Nadia Okafor",   "Velvet Static"};
const char *const kSongs[] = {"Slow Tide",      "Glass Mountains",   "Morning Signal", "Paper Moon Radio",
                              "Ninety Miles",   "Copper Light",      "Drift",          "Lanterns Over Water",
                              "Static Bloom",   "Evening Frequency", "Small Hours",    "Café Naïve",
                              "Harbour Lights", "Long Wave",         "Weather Report"};

// Returns an empty name when the id is empty, longer than 64 characters or not in the table; genre
// is then left untouched, and the caller uses a default name.
std::string stationName(const AppContext &app, const std::string &uuid, std::string &genre)
{
    if (uuid.empty() || uuid.size() > 64)
        return {};
    auto statement = app.db.prepare("SELECT name, tags FROM stations WHERE uuid = ?");
    statement.bind(1, uuid);
    if (!statement.step())
        return {};
    genre = statement.text(1);
    return statement.text(0);
}

// Accepts plain decimal digits only. "12x" fails because parsing stops before the end, "-1"
// because the type is unsigned, and a number beyond 64 bits through the error code. Check the
// result before using out, as "12x" still stores 12 there.
bool parseCount(const std::string &text, std::uint64_t &out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Random drops (`?drop_every=MIN-MAX&drop_seed=N`): each connection is closed after its own number of seconds,
// drawn from the seed and the connection's place among those that asked for the same seed, so a run of a test
// client meets the same drops every time.
constexpr std::uint64_t kLongestDropSeconds = 3600;

// Bounds are in seconds. The seed stays 0 when the request gives none, so such connections share
// one sequence for their range.
struct RandomDrops {
    std::uint64_t shortest = 0;
    std::uint64_t longest = 0;
    std::uint64_t seed = 0;
};

// Empty with `error` set when the parameters are malformed; empty without an error when they are absent.
std::optional<RandomDrops> parseRandomDrops(const httplib::Request &req, std::string &error)
{
    if (!req.has_param("drop_every")) {
        if (req.has_param("drop_seed"))
            error = "\"drop_seed\" needs \"drop_every\"";
        return std::nullopt;
    }
    const std::string range = req.get_param_value("drop_every");
    const auto dash = range.find('-');
    RandomDrops drops;
    // "5-30" splits at the first dash into 5 and 30. "5" has no dash, "0-5" breaks the lower
    // bound, and "5--30" fails because the second part is "-30".
    if (dash == std::string::npos || !parseCount(range.substr(0, dash), drops.shortest) ||
        !parseCount(range.substr(dash + 1), drops.longest) || drops.shortest < 1 || drops.shortest > drops.longest ||
        drops.longest > kLongestDropSeconds) {
        error = "\"drop_every\" must be MIN-MAX whole seconds with 1 <= MIN <= MAX <= " +
                std::to_string(kLongestDropSeconds);
        return std::nullopt;
    }
    if (req.has_param("drop_seed") && !parseCount(req.get_param_value("drop_seed"), drops.seed)) {
        error = "\"drop_seed\" must be a non-negative integer";
        return std::nullopt;
    }
    return drops;
}

// The connection's place among those with the same seed and range since the server started.
std::uint64_t nextDropConnection(const RandomDrops &drops)
{
    // Handlers run on several worker threads, so the lookup and increment happen under the lock. A
    // new key starts at 0, hence the first connection for a seed and range gets 0 and the next one
    // 1.
    static std::mutex mutex;
    static std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::uint64_t> counts;
    const std::lock_guard lock(mutex);
    return counts[{drops.seed, drops.shortest, drops.longest}]++;
}

// The SplitMix64 step: unsigned arithmetic wraps by definition, so equal inputs give equal outputs
// on every platform, and neighbouring inputs give unrelated-looking ones.
std::uint64_t splitMix64(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// One listener's view of a looping programme, paced at real time.
class StreamSession {
public:
    // Keeps references to the programme and the context, which must both outlive the connection.
    // An interval of 0 stands for a client that did not ask for ICY metadata. The clock value
    // gives Ogg connections differing starting numbers.
    StreamSession(const Programme &programme, const AppContext &app, bool icy, std::uint64_t dropAfter,
                  std::uint64_t stallAfter)
        : m_programme(programme), m_app(app), m_icy(icy ? kMetaint : 0),
          m_ogg(programme, static_cast<std::uint32_t>(Clock::now().time_since_epoch().count())), m_dropAfter(dropAfter),
          m_stallAfter(stallAfter), m_started(Clock::now())
    {
        // Join the programme where it is now, like a real station.
        const double elapsed = secondsSinceServerStart();
        // With a 60 second programme and 135 seconds since server start, the remainder is 15, so
        // playback begins at the unit covering second 15.
        m_unit = programme.unitAt(std::fmod(elapsed, programme.duration));
        if (programme.isOgg())
            m_unit = nextChainStart(m_unit);
    }

    // Produces the next part of the reply; false ends the connection.
    bool produce(httplib::DataSink &sink)
    {
        // Checked on each call, and calls are short by design, so a server stop ends the stream
        // soon after the flag is set.
        if (m_app.stopping)
            return false;
        if (m_stalled)
            return stall();
        // Send what is due now (plus the initial burst), then sleep briefly until more is due.
        const double due = std::chrono::duration<double>(Clock::now() - m_started).count() + kBurstSeconds;
        std::string out;
        // At the start 1.5 seconds of media are due, and after 10 seconds 11.5 in total. The size
        // cap splits a long backlog, such as after a blocked write, over several calls so that the
        // stop flag is still looked at.
        while (m_sentMedia < due && out.size() < 256 * 1024)
            appendNextUnit(out);
        if (!out.empty() && !send(sink, out))
            return false;
        // A drop returns false and ends the connection. A stall returns true, and the next call
        // goes to stall instead of sending.
        if (m_stalled || m_dropped)
            return !m_dropped;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }

private:
    double secondsSinceServerStart() const
    {
        return std::chrono::duration<double>(Clock::now() - m_app.started).count();
    }

    // Counts from server start rather than from this connection, so listeners of one programme get
    // the same title at the same time.
    std::pair<std::string, std::string> titleNow() const
    {
        return programmeTitle(m_programme.name, secondsSinceServerStart(), m_app.options.titleIntervalSeconds);
    }

    // A chain cannot begin on a unit marked as continued, so this skips ahead to one that is not.
    // Running off the end gives 0, the start of the loop.
    std::size_t nextChainStart(std::size_t unit) const
    {
        while (unit < m_programme.units.size() && m_programme.units[unit].continued)
            ++unit;
        return unit < m_programme.units.size() ? unit : 0;
    }

    // Ogg units are sent one step late, because a page must be written with the closing flag if a
    // chain ends after it, and that is known only when the next unit is examined. The first call
    // thus emits only the chain's headers and holds its unit in m_pending; the second call emits
    // that unit's page.
    void appendNextUnit(std::string &out)
    {
        const auto [artist, song] = titleNow();
        const std::string title = artist + " \xE2\x80\x93 " + song;
        const MediaUnit &unit = m_programme.units[m_unit];
        std::string bytes;
        if (!m_programme.isOgg()) {
            bytes = m_programme.data.substr(unit.offset, unit.size);
        } else {
            // Ogg: a new chain at the start of the loop and after each new title (once the ICY block announcing
            // it has gone out, so recorders split right before the new headers).
            const std::string wanted = m_icy.enabled() && !m_icy.announced().empty() ? m_icy.announced() : title;
            const bool wrap = m_unit == 0 && m_pending;
            // A new title waits for a unit that is not continued, so the change can come some
            // units after the title itself has changed.
            const bool retitle = m_pending && wanted != m_chainTitle && !unit.continued;
            if (!m_pending || wrap || retitle) {
                if (m_pending)
                    bytes += m_ogg.audioPage(*m_pending, true);
                const auto separator = wanted.find(" \xE2\x80\x93 ");
                // The separator is five bytes long: a space, three bytes of UTF-8 dash and a
                // space. That is the 5 skipped to reach the song. Without a separator the whole
                // text becomes the song.
                const std::string chainArtist =
                    separator == std::string::npos ? std::string() : wanted.substr(0, separator);
                const std::string chainSong = separator == std::string::npos ? wanted : wanted.substr(separator + 5);
                bytes += m_ogg.beginChain(m_unit, chainArtist, chainSong);
                m_chainTitle = wanted;
            } else {
                bytes += m_ogg.audioPage(*m_pending, false);
            }
            m_pending = m_unit;
        }
        m_icy.write(out, bytes.data(), bytes.size(), title);
        // Advances by the current unit even though Ogg has only just put it aside, so the pacing
        // stays tied to the programme position for both kinds of format.
        m_sentMedia += unit.duration;
        m_unit = (m_unit + 1) % m_programme.units.size();
    }

    // Cuts the output at the requested byte count. With a drop after 1000 bytes, 900 sent and 300
    // waiting, 100 more go out and m_dropped is set. Zero turns a limit off. The drop is tested
    // first, so it wins when one buffer reaches both limits. ICY blocks count towards the total,
    // as they are already part of out.
    bool send(httplib::DataSink &sink, const std::string &out)
    {
        std::size_t length = out.size();
        if (m_dropAfter && m_sentBytes + length >= m_dropAfter) {
            length = static_cast<std::size_t>(m_dropAfter - m_sentBytes);
            m_dropped = true;
        } else if (m_stallAfter && m_sentBytes + length >= m_stallAfter) {
            length = static_cast<std::size_t>(m_stallAfter - m_sentBytes);
            m_stalled = true;
            m_stallStarted = Clock::now();
        }
        if (length > 0 && !sink.write(out.data(), length))
            return false;
        m_sentBytes += length;
        return true;
    }

    bool stall()
    {
        // Keep the connection open without sending, until the listener gives up or the server stops.
        if (HttpServer::peerClosed() || Clock::now() - m_stallStarted > kLongestStall)
            return false;
        // Polling ten times a second bounds how long a departed listener or a server stop goes
        // unnoticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    }

    const Programme &m_programme;
    const AppContext &m_app;
    IcyWriter m_icy;
    OggChainWriter m_ogg;
    std::uint64_t m_dropAfter;
    std::uint64_t m_stallAfter;
    Clock::time_point m_started;
    Clock::time_point m_stallStarted;
    std::size_t m_unit = 0;
    // Index of the Ogg unit read but not yet written. Empty means no chain has been opened, which
    // forces one on the first unit; other formats leave it empty.
    std::optional<std::size_t> m_pending;
    std::string m_chainTitle;
    // Seconds of media handed out since this listener joined, compared with the elapsed time plus
    // the burst. It is not a position within the programme.
    double m_sentMedia = 0;
    std::uint64_t m_sentBytes = 0;
    bool m_stalled = false;
    bool m_dropped = false;
};

} // namespace

// Depends only on its arguments, so titles need no stored state. The name's hash shifts the
// sequence, giving programmes different titles at the same time. The interval must be above zero
// and the elapsed time not negative.
std::pair<std::string, std::string> programmeTitle(const std::string &programme, double elapsedSeconds,
                                                   double intervalSeconds)
{
    std::size_t offset = 0;
    for (char c : programme)
        offset = offset * 31 + static_cast<unsigned char>(c);
    const auto index = static_cast<std::size_t>(elapsedSeconds / intervalSeconds) + offset;
    // Both lists have 15 entries, and 7 shares no factor with 15, so stepping by 7 visits all the
    // songs before repeating. Index 16 gives artist 1, "Lumen Ensemble", and song 112 % 15 = 7,
    // "Lanterns Over Water".
    return {kArtists[index % std::size(kArtists)], kSongs[(index * 7) % std::size(kSongs)]};
}

double randomDropSeconds(std::uint64_t seed, std::uint64_t connection, double shortest, double longest)
{
    // Fixed integer mixing rather than <random> distributions, whose output differs between standard libraries.
    const std::uint64_t bits = splitMix64(splitMix64(seed) ^ connection);
    // Shifting by 11 leaves 53 bits, as many as a double holds exactly, and the scale maps them to
    // 0 up to but not including 1. With bounds 10 and 30, a value of 0.25 gives 15 seconds.
    const double unit = static_cast<double>(bits >> 11) * 0x1.0p-53;
    return shortest + unit * (longest - shortest);
}

void registerStreamRoutes(HttpServer &server, AppContext &app)
{
    server.Get(R"(/stream/([a-z0-9]+))", [&app](const httplib::Request &req, httplib::Response &res) {
        const std::string name = req.matches[1];
        if (!ProgrammeStore::knows(name)) {
            sendError(res, 404, "no such stream");
            return;
        }
        // Misbehaviour on request, for tests of the client's error handling.
        if (req.has_param("status")) {
            std::uint64_t status = 0;
            // Limited to error statuses, since this branch answers with an error body and never
            // reaches the stream.
            if (!parseCount(req.get_param_value("status"), status) || status < 400 || status > 599) {
                sendError(res, 400, "\"status\" must be an HTTP error status from 400 to 599");
                return;
            }
            sendError(res, static_cast<int>(status), "this stream answers " + std::to_string(status) + " on request");
            return;
        }
        std::uint64_t dropAfter = 0, stallAfter = 0;
        if ((req.has_param("drop_after") && !parseCount(req.get_param_value("drop_after"), dropAfter)) ||
            (req.has_param("stall_after") && !parseCount(req.get_param_value("stall_after"), stallAfter))) {
            sendError(res, 400, "\"drop_after\" and \"stall_after\" must be byte counts");
            return;
        }
        std::string error;
        // An empty result has two meanings: with error set the request is refused, without it the
        // client simply asked for no random drops.
        const std::optional<RandomDrops> drops = parseRandomDrops(req, error);
        if (!error.empty()) {
            sendError(res, 400, error);
            return;
        }
        // Fetched only after the parameters have passed, so a malformed request is answered
        // without touching the store.
        const Programme *programme = app.programmes.get(name, std::chrono::seconds(60), error);
        if (!programme) {
            sendError(res, 503, "stream unavailable: " + error);
            return;
        }
        const bool icy = req.get_header_value("Icy-MetaData") == "1";
        std::string genre;
        const std::string station = stationName(app, req.get_param_value("station"), genre);
        res.set_header("Cache-Control", "no-cache, no-store");
        res.set_header("icy-name", station.empty() ? "Mirelune test " + name : station);
        if (!genre.empty())
            res.set_header("icy-genre", genre);
        res.set_header("icy-br", std::to_string(programme->bitrate));
        res.set_header("icy-sr", std::to_string(programme->sampleRate));
        res.set_header("icy-pub", "0");
        if (icy)
            res.set_header("icy-metaint", std::to_string(kMetaint));
        if (req.get_param_value("icy_status") == "1") {
            // Only sets a flag on the current connection, for use when the reply's status line is
            // written. Nothing happens if there is no such connection.
            if (auto *connection = HttpServer::currentConnection())
                connection->legacyStatusLine = true;
        }
        // Shared ownership, because the library stores the provider as a copyable function. The
        // copies refer to one session, so its position and counters carry over between calls, and
        // it is freed with the last of them.
        auto session = std::make_shared<StreamSession>(*programme, app, icy, dropAfter, stallAfter);
        if (drops) {
            const double seconds =
                randomDropSeconds(drops->seed, nextDropConnection(*drops), static_cast<double>(drops->shortest),
                                  static_cast<double>(drops->longest));
            // Announced so that a test client can tell a planned drop from a fault.
            res.set_header("X-Drop-After-Seconds", std::to_string(seconds));
            // The conversion turns fractional seconds into the clock's whole ticks. Time runs from
            // this point, before the first byte is sent.
            const auto dropAt =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            // The deadline is tested between parts, so a part already being sent is finished
            // first. The session's own byte limits still apply and may end the stream earlier.
            res.set_content_provider(programme->contentType, [session, dropAt](std::size_t, httplib::DataSink &sink) {
                return Clock::now() < dropAt && session->produce(sink);
            });
            return;
        }
        res.set_content_provider(programme->contentType,
                                 [session](std::size_t, httplib::DataSink &sink) { return session->produce(sink); });
    });
}
