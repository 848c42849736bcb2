/*
 * Answers discovery requests from signed-in users and serves the fixture pages that discovery can
 * be pointed at. The POST handler checks user, body and address in that order, runs
 * discoverStreams under time limits taken from the options, and turns its result into JSON or an
 * error with the same status. The fixture handler deals with the names that need behaviour
 * (redirects, a long playlist, a big page) before it looks in the static table. Handlers hold
 * references to app and fetcher, so both must outlive the server's use of them.
 */
#include "discoveryroutes.h"

#include "appcontext.h"
#include "httpserver.h"
#include "httputil.h"
#include "log.h"
#include "options.h"
#include "outboundfetcher.h"
#include "programmestore.h"
#include "streamdiscovery.h"

#include <chrono>
#include <map>
#include <memory>

namespace {

// Compared before a chunk is sent, not after, so the page ends slightly above this size.
constexpr std::size_t kBigPageBytes = 5 * 1024 * 1024;
// Upper bound for the unlabelled stream; a shorter programme is sent whole.
constexpr std::size_t kUnlabelledBytes = 64 * 1024;

struct TestPage {
    const char *contentType;
    const char *body; // "{origin}" stands for this server's address as the client reached it
};

// Some addresses are absolute and some relative, as on real sites, so that resolution is exercised too.
const std::map<std::string, TestPage> &testPages()
{
    // Built on the first call, which C++ guards against concurrent requests, and constant
    // afterwards, so handlers can read it without a lock. A key must match the route's pattern
    // (lower-case letters, digits, dots and hyphens) to be reachable.
    static const std::map<std::string, TestPage> pages = {
        {"station.html",
         {"text/html; charset=utf-8",
          R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Mirelune Test FM &amp; Friends</title>
<meta property="og:site_name" content="Test FM site">
<link rel="stylesheet" href="/style.css">
<link rel="icon" type="image/png" href="../favicon/7.png">
<script>var decoy = "<audio src='/stream/none'></audio>";</script>
</head><body>
<!-- <audio src="/stream/commented-out"></audio> -->
<h1>Test FM</h1>
<audio controls src="/stream/mp3"></audio>
<AUDIO controls><source src="{origin}/stream/vorbis" type="audio/ogg"><source src='../stream/opus' type=audio/ogg></AUDIO>
<p><a href="listen.m3u">Listen in your player</a> or <a href="/about">read about us</a>.</p>
</body></html>
)"}},
        {"site-name.html",
         {"text/html",
          R"(<html><head><meta property="og:site_name" content="Harbour Radio">
<link rel="shortcut icon" href="/favicon/3.ico"></head>
<body><a href="listen.pls">Tune in</a></body></html>
)"}},
        {"no-audio.html", {"text/html; charset=utf-8", R"(<!DOCTYPE html>
<html><head><title>Nothing to hear</title></head><body><p>Just words. <a href="/about">About</a></p></body></html>
)"}},
        {"listen.pls", {"audio/x-scpls", R"([playlist]
NumberOfEntries=2
File1={origin}/stream/mp3
Title1=Test FM (MP3)
Length1=-1
File2=/stream/aac
Title2=Test FM (AAC)
Length2=-1
Version=2
)"}},
        {"dead.pls", {"audio/x-scpls", R"([playlist]
NumberOfEntries=3
File1=http://127.0.0.1:1/stream
File2={origin}/stream/mp3?status=404
File3={origin}/stream/aac?status=503
Version=2
)"}},
        {"listen.m3u", {"audio/x-mpegurl", "{origin}/stream/aac\n"}},
        {"listen.m3u8", {"application/vnd.apple.mpegurl", R"(#EXTM3U
#PLAYLIST:Test FM extended
#EXTINF:-1,Test FM Vorbis
{origin}/stream/vorbis
#EXTINF:-1,Test FM Opus
/stream/opus
)"}},
        {"nested-once.m3u", {"audio/x-mpegurl", "#EXTM3U\n/discover-test/listen.m3u\n"}},
        {"nested-twice.m3u", {"audio/x-mpegurl", "#EXTM3U\n/discover-test/nested-once.m3u\n"}},
        {"not-audio.m3u",
         {"audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,Not a stream\n{origin}/discover-test/no-audio.html\n"}},
        {"hls-master.m3u8", {"application/vnd.apple.mpegurl", R"(#EXTM3U
#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS="mp4a.40.5"
low/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS="mp4a.40.2"
high/index.m3u8
)"}},
        {"hls-media.m3u8", {"application/vnd.apple.mpegurl", R"(#EXTM3U
#EXT-X-VERSION:3
#EXT-X-TARGETDURATION:2
#EXT-X-MEDIA-SEQUENCE:0
#EXTINF:2.0,
seg0.ts
#EXTINF:2.0,
seg1.ts
)"}},
        // The entity would add an MP3 stream if a parser expanded it.
        {"listen.xspf", {"application/xspf+xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE playlist [<!ENTITY hidden "/stream/mp3">]>
<playlist version="1" xmlns="http://xspf.org/ns/0/">
  <title>Test FM XSPF</title>
  <trackList>
    <track><location>/stream/opus</location><title>Test FM Opus</title></track>
    <track><location>&hidden;</location></track>
  </trackList>
</playlist>
)"}},
        {"listen.asx", {"video/x-ms-asf", R"(<ASX version="3.0">
  <TITLE>Test FM ASX</TITLE>
  <ENTRY><TITLE>Test FM MP3</TITLE><REF HREF="/stream/mp3"/></ENTRY>
  <ENTRYREF HREF="{origin}/discover-test/listen.m3u"/>
</ASX>
)"}},
    };
    return pages;
}

// Takes the body by value because it edits it in place, leaving the shared table entry untouched.
std::string withOrigin(std::string body, const std::string &origin)
{
    static const std::string marker = "{origin}";
    // The search resumes behind the inserted text, so an origin that contained the marker itself
    // could not cause an endless loop. With a marker at position 9 and an origin of 21 characters,
    // it goes on from position 30.
    for (auto at = body.find(marker); at != std::string::npos; at = body.find(marker, at + origin.size()))
        body.replace(at, marker.size(), origin);
    return body;
}

OrderedJson replyOf(const DiscoveryResult &result)
{
    // Starts as an explicit array so that a result without streams is sent as [] and not as null.
    OrderedJson streams = OrderedJson::array();
    for (const DiscoveredStream &stream : result.streams)
        streams.push_back(OrderedJson{
            {"url", stream.url}, {"type", stream.type}, {"bitrate", stream.bitrate}, {"codec", stream.codec}});
    return OrderedJson{{"streams", streams},
                       {"metadata", OrderedJson{{"name", result.name}, {"favicon", result.favicon}}}};
}

} // namespace

void registerDiscoveryRoutes(HttpServer &server, AppContext &app, const OutboundFetcher &fetcher)
{
    server.Post("/api/radio/discover-stream", [&app, &fetcher](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        // Returns without writing a reply, here and after the body check: both helpers are handed
        // res for that purpose.
        if (!user)
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto url = body->find("url");
        // The order matters: the end check protects the dereference, and the type check must
        // precede get, which throws for a value that is not a string.
        if (url == body->end() || !url->is_string() || url->get<std::string>().empty()) {
            sendError(res, 400, "\"url\" must be the address of a web site, playlist or stream");
            return;
        }
        DiscoveryLimits limits;
        limits.total = std::chrono::milliseconds(static_cast<long long>(app.options.discoverSeconds * 1000));
        // Keeps a single probe from being allowed more time than the whole search. If the total is
        // 3000 ms, a probe limit of 5000 ms drops to 3000, while one of 2000 stays.
        limits.probe = std::min(limits.probe, limits.total);
        const auto result = discoverStreams(fetcher, url->get<std::string>(), limits);
        // The status found by discovery becomes the status of this reply, and the same error text
        // goes to the log and to the client.
        if (result.status != 200) {
            logLine("discovery failed: " + std::to_string(result.status) + " " + result.error);
            sendError(res, result.status, result.error);
            return;
        }
        sendJson(res, 200, replyOf(result));
    });
}

void registerDiscoveryTestPages(HttpServer &server, AppContext &app)
{
    // The pattern has no slash, so names below unlabelled/ do not match here and reach the second
    // route.
    server.Get(R"(/discover-test/([a-z0-9.-]+))", [&app](const httplib::Request &req, httplib::Response &res) {
        const std::string name = req.matches[1];
        // Redirects to itself, so a client that follows it gets no page until its own redirect
        // limit stops it.
        if (name == "loop") {
            res.status = 302;
            res.set_header("Location", "/discover-test/loop");
            return;
        }
        if (name == "redirect") {
            // Only to this server's pages or to loopback: no open redirector, even for development.
            const std::string to = req.get_param_value("to");
            // Stays empty for a path, which the check below accepts by its leading slash instead.
            std::string host;
            if (to.rfind("http://", 0) == 0) {
                // Skips the 7 characters of the scheme. If no slash follows, find returns npos,
                // and npos - 7 is still large enough for substr to take the rest.
                const std::string authority = to.substr(7, to.find('/', 7) - 7);
                // An IPv6 literal contains colons itself, so it is cut at the brackets and other
                // hosts at the first colon: [::1]:8000 gives ::1, and localhost:8000 gives
                // localhost.
                host = authority[0] == '[' ? authority.substr(1, authority.find(']') - 1)
                                           : authority.substr(0, authority.find(':'));
            }
            if (to.size() > 2048 || !(to.rfind("/", 0) == 0 || isLoopbackAddress(host))) {
                sendError(res, 400, "\"to\" must be a path or an http address on loopback");
                return;
            }
            res.status = 302;
            res.set_header("Location", to);
            return;
        }
        if (name == "many.m3u") {
            // More entries than discovery looks at.
            std::string list = "#EXTM3U\n";
            // The entry number makes the 25 addresses distinct, so dropping duplicates does not
            // shorten the list.
            for (int i = 1; i <= 25; ++i)
                list += "/stream/mp3?entry=" + std::to_string(i) + "\n";
            res.set_content(list, "audio/x-mpegurl");
            return;
        }
        if (name == "big.html") {
            // No length announced: the reader has to count for itself.
            auto sent = std::make_shared<std::size_t>(0);
            res.set_content_provider("text/html", [sent](std::size_t, httplib::DataSink &sink) {
                // One chunk is 3 + 16376 + 6 = 16385 bytes. The limit of 5242880 is passed with
                // the 320th chunk, at 5243200 bytes plus the 44 of the opening.
                static const std::string chunk = "<p>" + std::string(16 * 1024 - 8, 'x') + "</p>\n\n";
                // The opening is written in the first call alone, because the same call then
                // raises the counter above zero. The 44 is the literal's exact length and must
                // change with it.
                if (*sent == 0 && !sink.write("<html><head><title>Big</title></head><body>\n", 44))
                    return false;
                // Without an announced length, done() is what ends the body.
                if (*sent >= kBigPageBytes) {
                    sink.done();
                    return true;
                }
                *sent += chunk.size();
                return sink.write(chunk.data(), chunk.size());
            });
            return;
        }
        const auto &pages = testPages();
        const auto page = pages.find(name);
        if (page == pages.end()) {
            sendError(res, 404, "no such test page");
            return;
        }
        // The origin is filled in per request, since it depends on how this client reached the
        // server.
        res.set_content(withOrigin(page->second.body, app.origin(req)), page->second.contentType);
    });

    // The start of a live programme with no telling Content-Type: only its bytes say what it is.
    server.Get(R"(/discover-test/unlabelled/([a-z0-9]+))", [&app](const httplib::Request &req, httplib::Response &res) {
        const std::string name = req.matches[1];
        // Checked first so that an unknown name gives 404, while a known programme that cannot be
        // had gives 503.
        if (!ProgrammeStore::knows(name)) {
            sendError(res, 404, "no such stream");
            return;
        }
        std::string error;
        const Programme *programme = app.programmes.get(name, std::chrono::seconds(60), error);
        if (!programme) {
            sendError(res, 503, "stream unavailable: " + error);
            return;
        }
        // Copies the first 65536 bytes, wherever that cut falls in the audio data.
        res.set_content(programme->data.substr(0, kUnlabelledBytes), "application/octet-stream");
    });
}
