// "/api/radio/hls/*": start, join, keep alive and prefetch station mirrors; their playlists, segments and titles.
#include "server/mirror/mirrorfeature.h"

#include "server/core/encoding.h"
#include "server/core/files.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/origin.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/http/requestchecks.h"
#include "server/mirror/hlsmirror.h"
#include "server/net/outboundfetcher.h"
#include "server/net/stationsource.h"

#include <set>
#include <sstream>

namespace {

// Counted over distinct addresses, after the prefetch list has been put into a set.
constexpr std::size_t kMaxPrefetch = 4;
// One capture group, so in the routes built from it matches[1] is the mirror key; a group added in
// front of it would shift the index that the handlers read. Requiring 32 lowercase hex digits also
// keeps "start" and "prefetch" from being taken for keys.
const std::string kKey = "([0-9a-f]{32})";

// Segment lines are relative, and a relative reference drops the playlist's query: carry the session on.
std::string withSession(const std::string &playlist, const std::string &session)
{
    // Without a session the playlist goes out byte for byte, line endings included.
    if (session.empty())
        return playlist;
    std::istringstream in(playlist);
    std::string out, line;
    while (std::getline(in, line)) {
        // getline splits at the line feed only, so a carriage return would otherwise end up
        // between the file name and the query.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Lines starting with '#' are playlist tags and stay as they are. With session "abc" the
        // line "seg000012.ts" becomes "seg000012.ts?session=abc".
        if (!line.empty() && line[0] != '#')
            line += "?session=" + urlEncode(session);
        // getline removed the line feed, so each line gets one back, including a last line that
        // had none.
        out += line + "\n";
    }
    return out;
}

} // namespace

void MirrorFeature::registerHlsRoutes(RouteContext &routes)
{
    // The handlers run long after this call has returned. Capturing these references binds the
    // lambdas to the objects behind them, not to `routes`, so those objects and this feature must
    // outlive the server's handlers.
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;
    const ServerOrigin &origin = routes.origin;
    HlsMirrors &mirrors = m_mirrors;
    const OutboundFetcher &fetcher = m_fetcher;
    server.Post("/api/radio/hls/start",
                [&access, &origin, &mirrors, &fetcher](const httplib::Request &req, httplib::Response &res) {
                    const auto user = access.requireUser(req, res);
                    if (!user)
                        return;
                    const auto body = jsonObjectBody(req, res);
                    if (!body)
                        return;
                    const auto url = stringMember(*body, "url", res, "\"url\" must be the station's stream address");
                    if (!url)
                        return;
                    std::string error;
                    // The parsed form serves for validation and for the host to check; the mirror
                    // is started with the caller's original text.
                    const auto station = parseStationUrl(*url, error);
                    if (!station) {
                        sendError(res, 400, error);
                        return;
                    }
                    FetchFailure failure = FetchFailure::None;
                    // Only an outright refusal ends in 403 here. Other failures, such as a name
                    // that does not resolve, fall through to start(), which reports them with its
                    // own status.
                    if (!fetcher.checkedAddress(station->host, failure, error) && failure == FetchFailure::Refused) {
                        sendError(res, 403, error);
                        return;
                    }
                    // Waiting holds this request until the first segment exists, so the playlist
                    // address in the answer can be played at once.
                    const auto result = mirrors.start(*url, user->subject, true);
                    if (result.status != 200) {
                        sendError(res, result.status, result.error);
                        return;
                    }
                    const std::string base = origin.of(req) + "/api/radio/hls/" + result.key;
                    // The player fetches the playlist by itself, so the credential the caller used travels in its URL.
                    const std::string token = requestCredential(req).token;
                    // The now-playing address carries no session because its route asks for no
                    // user.
                    sendJson(res, 200,
                             OrderedJson{{"stationKey", result.key},
                                         {"playlistUrl", base + "/index.m3u8?session=" + urlEncode(token)},
                                         {"nowPlayingUrl", base + "/now-playing"}});
                });

    server.Post("/api/radio/hls/prefetch", [&access, &mirrors](const httplib::Request &req, httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto urls = body->find("urls");
        if (urls == body->end() || !urls->is_array()) {
            sendError(res, 400, "\"urls\" must be a list of station addresses");
            return;
        }
        // The set drops repeated addresses before they are counted: five entries of which two are
        // equal make four and pass the limit.
        std::set<std::string> wanted;
        for (const auto &item : *urls) {
            std::string error;
            // One bad entry rejects the whole list. Nothing has been started at this point, so a
            // 400 leaves no half-done prefetch behind.
            if (!item.is_string() || !parseStationUrl(item.get<std::string>(), error)) {
                sendError(res, 400, "\"urls\" must be a list of http or https station addresses");
                return;
            }
            wanted.insert(item.get<std::string>());
        }
        if (wanted.size() > kMaxPrefetch) {
            sendError(res, 400, "at most " + std::to_string(kMaxPrefetch) + " stations can be prefetched at once");
            return;
        }
        // Warming up is best effort: a full server simply skips it.
        OrderedJson started = OrderedJson::array();
        for (const auto &url : wanted) {
            // No waiting here: the call does not hold the request until a first segment appears,
            // so a listed station may still fail later. The answer names the accepted addresses in
            // the set's sorted order, not the caller's, and an empty list gives an empty array.
            const auto result = mirrors.start(url, user->subject, false);
            if (result.status == 200)
                started.push_back(url);
        }
        sendJson(res, 200, OrderedJson{{"warming", started}});
    });

    server.Post("/api/radio/hls/" + kKey + "/keepalive",
                [&access, &mirrors](const httplib::Request &req, httplib::Response &res) {
                    if (!access.requireUser(req, res))
                        return;
                    // Mirrors are shared between listeners, so the key alone selects one and the
                    // user is not passed on.
                    if (!mirrors.keepalive(req.matches[1])) {
                        sendError(res, 404, "no such mirror (it may have ended)");
                        return;
                    }
                    sendJson(res, 200, OrderedJson{{"ok", true}});
                });

    // Public: the player polls it as a plain request, and it reveals no more than the station itself does.
    server.Get("/api/radio/hls/" + kKey + "/now-playing",
               [&mirrors](const httplib::Request &req, httplib::Response &res) {
                   const auto now = mirrors.nowPlaying(req.matches[1]);
                   if (!now) {
                       sendError(res, 404, "no such mirror (it may have ended)");
                       return;
                   }
                   // The address stays the same while the title changes, so a cached answer would
                   // show an old title.
                   res.set_header("Cache-Control", "no-store");
                   // The two members separate two cases: a null title with "icy" means that the
                   // station sends titles but none is known yet, while "none" means that it sends
                   // no titles.
                   sendJson(res, 200,
                            OrderedJson{{"title", now->title ? OrderedJson(*now->title) : OrderedJson(nullptr)},
                                        {"source", now->icy ? "icy" : "none"}});
               });

    // HlsMirrors::file() expects a name that has been checked, and this pattern is the check:
    // either the playlist or "seg", six to nine digits and ".ts", with no room for a slash or
    // "..". The name is the second group, after the key.
    server.Get("/api/radio/hls/" + kKey + R"(/(index\.m3u8|seg[0-9]{6,9}\.ts))",
               [&access, &mirrors](const httplib::Request &req, httplib::Response &res) {
                   if (!access.requireUser(req, res))
                       return;
                   const std::string name = req.matches[2];
                   const auto path = mirrors.file(req.matches[1], name);
                   // An unknown mirror and a file that cannot be read end in the same 404, which
                   // covers a segment deleted between the lookup and the read.
                   const auto content = path ? readFile(*path) : std::nullopt;
                   if (!content) {
                       sendError(res, 404, "no such mirror file (it may have ended)");
                       return;
                   }
                   res.set_header("Cache-Control", "no-cache, no-store");
                   if (name == "index.m3u8") {
                       // Only a session that let this request in is carried on; a bearer header is not.
                       const Credential credential = requestCredential(req);
                       const std::string session =
                           credential.source == Credential::Source::Session ? credential.token : std::string();
                       res.set_content(withSession(*content, session), "application/vnd.apple.mpegurl");
                   } else {
                       res.set_content(*content, "video/mp2t");
                   }
               });
}
