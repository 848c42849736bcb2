#pragma once

#include <chrono>
#include <string>
#include <vector>

class OutboundFetcher;
struct FetchResult;

// Finding the streams behind an address a user names: the address may be a stream itself, a playlist (PLS,
// M3U/M3U8, HLS, XSPF, ASX) or a web page that embeds or links them.

// What the first bytes of a body are, when they are audio.
struct AudioSniff {
    std::string type;  // "mp3", "aac", "ogg"; empty when not audio
    std::string codec; // "MP3", "AAC", "OGG" (Vorbis), "OPUS", "FLAC"; may be empty for Ogg of another codec
    int bitrate = 0;   // kbit/s when the bytes tell (MP3 frame header, Vorbis nominal rate), else 0
};
AudioSniff sniffAudio(const std::string &bytes);

enum class BodyKind { Audio, Pls, M3u, Hls, Xspf, Asx, Html, Unknown };

// By the first bytes first, then by the Content-Type, then by the name the address ends with.
BodyKind classifyBody(const std::string &contentType, const std::string &url, const std::string &body);

struct PlaylistEntry {
    std::string url; // absolute
    std::string title;
};
struct ParsedPage {
    std::vector<PlaylistEntry> entries;
    std::string name;    // the playlist's or page's title
    std::string favicon; // absolute; pages only
};

// Each resolves relative addresses against `baseUrl`. The XML formats are read with a real XML parser that
// expands no entities beyond the predefined ones and reads no DTD; a malformed document gives no entries.
ParsedPage parsePls(const std::string &text, const std::string &baseUrl);
ParsedPage parseM3u(const std::string &text, const std::string &baseUrl);
ParsedPage parseXspf(const std::string &text, const std::string &baseUrl);
ParsedPage parseAsx(const std::string &text, const std::string &baseUrl);
// <audio src>, <source src> inside <audio>, links (<a href>, <link href>) to playlists; <title> or og:site_name,
// and the icon from <link rel="icon">. Read tolerantly: pages are rarely well formed.
ParsedPage parseHtml(const std::string &text, const std::string &baseUrl);

// An HLS playlist as one stream: the highest BANDWIDTH of a master playlist (kbit/s) and the audio codec its
// CODECS name.
struct HlsInfo {
    int bitrate = 0;
    std::string codec;
};
HlsInfo parseHls(const std::string &text);

struct DiscoveredStream {
    std::string url;
    std::string type;
    int bitrate = 0;
    std::string codec;
    std::string name; // the stream's own name (icy-name), when it gave one
};

struct DiscoveryLimits {
    std::chrono::milliseconds total{10000};
    std::chrono::milliseconds probe{3000};
    std::size_t pageBytes = 2 * 1024 * 1024;
    std::size_t probeBytes = 4 * 1024;
    std::size_t maxCandidates = 20;
};

struct DiscoveryResult {
    int status = 200; // 200, or the error status with `error`
    std::string error;
    std::vector<DiscoveredStream> streams;
    std::string name;
    std::string favicon;
};

DiscoveryResult discoverStreams(const OutboundFetcher &fetcher, const std::string &url, const DiscoveryLimits &limits);
