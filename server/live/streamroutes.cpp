// The live test stations under "/stream/<programme>".
#include "server/live/streamroutes.h"

#include "server/core/encoding.h"
#include "server/core/random.h"
#include "server/core/text.h"
#include "server/core/textcodec.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/live/icywriter.h"
#include "server/live/livefeature.h"
#include "server/live/oggchain.h"
#include "server/live/programmestore.h"

#include <algorithm>
#include <cctype>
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
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kMetaint = 16000;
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

bool parseCount(const std::string &text, std::uint64_t &out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Variants of a test station that real stream servers show, asked for in the query.
struct StationVariant {
    std::size_t metaint = kMetaint;
    std::string title;        // a fixed title instead of the programme's; empty for the programme's
    bool windows1252 = false; // titles in Windows-1252 (a superset of Latin-1) instead of UTF-8
    bool chunked = false;     // "Transfer-Encoding: chunked" instead of a body that runs until close
};

constexpr std::size_t kMaxVariantMetaint = 1024 * 1024;
constexpr int kMaxRedirectHops = 5;

std::optional<StationVariant> parseStationVariant(const httplib::Request &req, bool ogg, std::string &error)
{
    StationVariant variant;
    if (req.has_param("metaint")) {
        std::uint64_t metaint = 0;
        if (!parseCount(req.get_param_value("metaint"), metaint) || metaint < 1 || metaint > kMaxVariantMetaint) {
            error = "\"metaint\" must be 1 to " + std::to_string(kMaxVariantMetaint);
            return std::nullopt;
        }
        variant.metaint = static_cast<std::size_t>(metaint);
    }
    if (req.has_param("title")) {
        variant.title = req.get_param_value("title");
        if (variant.title.empty() || variant.title.size() > 200 || !isValidUtf8(variant.title) ||
            hasControlCharacters(variant.title)) {
            error = "\"title\" must be 1 to 200 bytes of UTF-8 text without control characters";
            return std::nullopt;
        }
    }
    if (req.has_param("title_charset")) {
        const std::string charset = req.get_param_value("title_charset");
        if (charset != "utf-8" && charset != "latin1") {
            error = "\"title_charset\" must be utf-8 or latin1";
            return std::nullopt;
        }
        // Ogg streams repeat the title in their comment headers, which must be UTF-8.
        if (charset == "latin1" && ogg) {
            error = "\"title_charset=latin1\" is for mp3 and aac streams";
            return std::nullopt;
        }
        variant.windows1252 = charset == "latin1";
    }
    if (req.has_param("chunked")) {
        const std::string chunked = req.get_param_value("chunked");
        if (chunked != "0" && chunked != "1") {
            error = "\"chunked\" must be 0 or 1";
            return std::nullopt;
        }
        variant.chunked = chunked == "1";
    }
    return variant;
}

// The title as the variant sends it.
std::string variantTitle(const StationVariant &variant, const std::string &programmeTitle)
{
    const std::string &title = variant.title.empty() ? programmeTitle : variant.title;
    return variant.windows1252 ? windows1252FromUtf8(title) : title;
}

// `?redirect=http,https,...` answers a redirect per listed hop before the stream itself: an http hop back to this
// server, an https hop to a TLS peer of the test's own on loopback (`?tls_port=`), which is expected to send the
// listener on to this server's http port with the rest of the address. True when it answered.
bool answerStationRedirect(const httplib::Request &req, httplib::Response &res, const std::string &name)
{
    if (!req.has_param("redirect"))
        return false;
    std::vector<std::string> hops;
    const std::string list = req.get_param_value("redirect");
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        hops.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    std::uint64_t tlsPort = 0;
    const bool anyHttps = std::find(hops.begin(), hops.end(), "https") != hops.end();
    if (static_cast<int>(hops.size()) > kMaxRedirectHops ||
        std::any_of(hops.begin(), hops.end(), [](const std::string &hop) { return hop != "http" && hop != "https"; })) {
        sendError(res, 400,
                  "\"redirect\" must list 1 to " + std::to_string(kMaxRedirectHops) + " hops, each http or https");
        return true;
    }
    if (anyHttps && (!parseCount(req.get_param_value("tls_port"), tlsPort) || tlsPort < 1 || tlsPort > 65535)) {
        sendError(res, 400, "an https hop needs \"tls_port\", the loopback port of the test's TLS peer");
        return true;
    }
    std::string query;
    for (const auto &[key, value] : req.params) {
        std::string kept = value;
        if (key == "redirect") {
            if (hops.size() == 1)
                continue;
            kept = list.substr(list.find(',') + 1);
        }
        query += (query.empty() ? "?" : "&") + urlEncode(key) + "=" + urlEncode(kept);
    }
    const std::string target = "/stream/" + name + query;
    res.status = 302;
    res.set_header("Location",
                   hops.front() == "https" ? "https://127.0.0.1:" + std::to_string(tlsPort) + target : target);
    return true;
}

// Random drops (`?drop_every=MIN-MAX&drop_seed=N`): each connection is closed after its own number of seconds,
// drawn from the seed and the connection's place among those that asked for the same seed, so a run of a test
// client meets the same drops every time.
constexpr std::uint64_t kLongestDropSeconds = 3600;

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
    static std::mutex mutex;
    static std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::uint64_t> counts;
    const std::lock_guard lock(mutex);
    return counts[{drops.seed, drops.shortest, drops.longest}]++;
}

// One listener's view of a looping programme, paced at real time.
class StreamSession {
public:
    StreamSession(const Programme &programme, const LiveTiming &live, bool icy, std::uint64_t dropAfter,
                  std::uint64_t stallAfter, StationVariant variant = {})
        : m_programme(programme), m_live(live), m_variant(std::move(variant)), m_icy(icy ? m_variant.metaint : 0),
          m_ogg(programme, static_cast<std::uint32_t>(SteadyClock::now().time_since_epoch().count())),
          m_dropAfter(dropAfter), m_stallAfter(stallAfter), m_started(SteadyClock::now())
    {
        // Join the programme where it is now, like a real station.
        const double elapsed = secondsSinceServerStart();
        m_unit = programme.unitAt(std::fmod(elapsed, programme.duration));
        if (programme.isOgg())
            m_unit = nextChainStart(m_unit);
    }

    // Produces the next part of the reply; false ends the connection.
    bool produce(httplib::DataSink &sink)
    {
        if (*m_live.stopping)
            return false;
        if (m_stalled)
            return stall();
        // Send what is due now (plus the initial burst), then sleep briefly until more is due.
        const double due = std::chrono::duration<double>(SteadyClock::now() - m_started).count() + kBurstSeconds;
        std::string out;
        while (m_sentMedia < due && out.size() < 256 * 1024)
            appendNextUnit(out);
        if (!out.empty() && !send(sink, out))
            return false;
        if (m_stalled || m_dropped)
            return !m_dropped;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }

private:
    double secondsSinceServerStart() const
    {
        return std::chrono::duration<double>(SteadyClock::now() - m_live.started).count();
    }

    std::pair<std::string, std::string> titleNow() const
    {
        return programmeTitle(m_programme.name, secondsSinceServerStart(), m_live.titleIntervalSeconds);
    }

    std::size_t nextChainStart(std::size_t unit) const
    {
        while (unit < m_programme.units.size() && m_programme.units[unit].continued)
            ++unit;
        return unit < m_programme.units.size() ? unit : 0;
    }

    void appendNextUnit(std::string &out)
    {
        const auto [artist, song] = titleNow();
        const std::string title = variantTitle(m_variant, artist + " \xE2\x80\x93 " + song);
        const MediaUnit &unit = m_programme.units[m_unit];
        std::string bytes;
        if (!m_programme.isOgg()) {
            bytes = m_programme.data.substr(unit.offset, unit.size);
        } else {
            // Ogg, as a real server sends it: no ICY blocks (the writer is off); a new chain, whose comment header
            // carries the title, at the start of the loop and at the first page boundary after each new title.
            const bool wrap = m_unit == 0 && m_pending;
            const bool retitle = m_pending && title != m_chainTitle && !unit.continued;
            if (!m_pending || wrap || retitle) {
                if (m_pending)
                    bytes += m_ogg.audioPage(*m_pending, true);
                bytes += m_ogg.beginChain(m_unit, artist, song);
                m_chainTitle = title;
            } else {
                bytes += m_ogg.audioPage(*m_pending, false);
            }
            m_pending = m_unit;
        }
        m_icy.write(out, bytes.data(), bytes.size(), title);
        m_sentMedia += unit.duration;
        m_unit = (m_unit + 1) % m_programme.units.size();
    }

    bool send(httplib::DataSink &sink, const std::string &out)
    {
        std::size_t length = out.size();
        if (m_dropAfter && m_sentBytes + length >= m_dropAfter) {
            length = static_cast<std::size_t>(m_dropAfter - m_sentBytes);
            m_dropped = true;
        } else if (m_stallAfter && m_sentBytes + length >= m_stallAfter) {
            length = static_cast<std::size_t>(m_stallAfter - m_sentBytes);
            m_stalled = true;
            m_stallStarted = SteadyClock::now();
        }
        if (length > 0 && !sink.write(out.data(), length))
            return false;
        m_sentBytes += length;
        return true;
    }

    bool stall()
    {
        // Keep the connection open without sending, until the listener gives up or the server stops.
        if (HttpServer::peerClosed() || SteadyClock::now() - m_stallStarted > kLongestStall)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    }

    const Programme &m_programme;
    const LiveTiming &m_live;
    StationVariant m_variant;
    IcyWriter m_icy;
    OggChainWriter m_ogg;
    std::uint64_t m_dropAfter;
    std::uint64_t m_stallAfter;
    SteadyClock::time_point m_started;
    SteadyClock::time_point m_stallStarted;
    std::size_t m_unit = 0;
    std::optional<std::size_t> m_pending;
    std::string m_chainTitle;
    double m_sentMedia = 0;
    std::uint64_t m_sentBytes = 0;
    bool m_stalled = false;
    bool m_dropped = false;
};

} // namespace

std::pair<std::string, std::string> programmeTitle(const std::string &programme, double elapsedSeconds,
                                                   double intervalSeconds)
{
    std::size_t offset = 0;
    for (char c : programme)
        offset = offset * 31 + static_cast<unsigned char>(c);
    const auto index = static_cast<std::size_t>(elapsedSeconds / intervalSeconds) + offset;
    return {kArtists[index % std::size(kArtists)], kSongs[(index * 7) % std::size(kSongs)]};
}

double randomDropSeconds(std::uint64_t seed, std::uint64_t connection, double shortest, double longest)
{
    // Fixed integer mixing rather than <random> distributions, whose output differs between standard libraries.
    const std::uint64_t bits = splitMix64(splitMix64(seed) ^ connection);
    const double unit = static_cast<double>(bits >> 11) * 0x1.0p-53;
    return shortest + unit * (longest - shortest);
}

void LiveFeature::registerRoutes(RouteContext &routes)
{
    m_timing.stopping = &routes.stopping;
    routes.server.Get(R"(/stream/([a-z0-9]+))", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string name = req.matches[1];
        if (!ProgrammeStore::knows(name)) {
            sendError(res, 404, "no such stream");
            return;
        }
        // Misbehaviour on request, for tests of the client's error handling.
        if (req.has_param("status")) {
            std::uint64_t status = 0;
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
        if (answerStationRedirect(req, res, name))
            return;
        std::string error;
        const std::optional<RandomDrops> drops = parseRandomDrops(req, error);
        if (!error.empty()) {
            sendError(res, 400, error);
            return;
        }
        const Programme *programme = m_programmes.get(name, std::chrono::seconds(60), error);
        if (!programme) {
            sendError(res, 503, "stream unavailable: " + error);
            return;
        }
        auto variant = parseStationVariant(req, programme->isOgg(), error);
        if (!variant) {
            sendError(res, 400, error);
            return;
        }
        // Like Icecast, an Ogg mount carries its titles in the streams' comment headers and never ICY blocks.
        const bool icy = req.get_header_value("Icy-MetaData") == "1" && !programme->isOgg();
        const std::string uuid = req.get_param_value("station");
        const auto station = uuid.empty() || uuid.size() > 64 ? std::nullopt : m_stationNames(uuid);
        res.set_header("Cache-Control", "no-cache, no-store");
        res.set_header("icy-name", !station || station->name.empty() ? "Mirelune test " + name : station->name);
        if (station && !station->tags.empty())
            res.set_header("icy-genre", station->tags);
        res.set_header("icy-br", std::to_string(programme->bitrate));
        res.set_header("icy-sr", std::to_string(programme->sampleRate));
        res.set_header("icy-pub", "0");
        if (icy)
            res.set_header("icy-metaint", std::to_string(variant->metaint));
        if (req.get_param_value("icy_status") == "1") {
            if (auto *connection = HttpServer::currentConnection())
                connection->legacyStatusLine = true;
        }
        const bool chunked = variant->chunked;
        auto session =
            std::make_shared<StreamSession>(*programme, m_timing, icy, dropAfter, stallAfter, std::move(*variant));
        std::function<bool(std::size_t, httplib::DataSink &)> produce =
            [session](std::size_t, httplib::DataSink &sink) { return session->produce(sink); };
        if (drops) {
            const double seconds =
                randomDropSeconds(drops->seed, nextDropConnection(*drops), static_cast<double>(drops->shortest),
                                  static_cast<double>(drops->longest));
            // Announced so that a test client can tell a planned drop from a fault.
            res.set_header("X-Drop-After-Seconds", std::to_string(seconds));
            const auto dropAt = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                         std::chrono::duration<double>(seconds));
            produce = [session, dropAt](std::size_t, httplib::DataSink &sink) {
                return SteadyClock::now() < dropAt && session->produce(sink);
            };
        }
        if (chunked)
            res.set_chunked_content_provider(programme->contentType, produce);
        else
            res.set_content_provider(programme->contentType, produce);
    });
}
