#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// A station stream address that this server may open for a listener: http or https only, no user information, no
// spaces or control characters. Nothing from it ever reaches a shell.
struct StationUrl {
    std::string scheme; // "http" or "https"
    std::string host;   // without brackets
    int port = 0;
    std::string target; // path and query, at least "/"

    // "http://host:port", as the HTTP client takes it.
    std::string origin() const;
};

std::optional<StationUrl> parseStationUrl(const std::string &text, std::string &error);

// What the station answered before its body.
struct StationReply {
    int status = 0;
    httplib::Headers headers;

    std::string header(const std::string &name) const;
};

class OutboundFetcher;

// One connection to a station's stream server. read() blocks until the stream ends, a callback says stop, or
// cancel() is called from another thread. The station's host, and that of every redirect, passes the outbound
// fetcher's address check first, and the connection goes to the address that was checked.
//
// Its own small HTTP client rather than httplib's: stream servers of the Shoutcast lineage answer with the status
// line "ICY 200 OK", which httplib refuses. Both that and "HTTP/1.x NNN" are accepted; bodies may be chunked, have a
// length or run until the connection closes.
class StationSource {
public:
    StationSource(StationUrl url, const OutboundFetcher &fetcher);
    ~StationSource();
    StationSource(const StationSource &) = delete;
    StationSource &operator=(const StationSource &) = delete;

    // `onReply` sees the status and headers first (false ends the read); then `onData` gets the body as it comes.
    // Returns an error text for a person, or empty when the stream simply ended or a callback ended it.
    std::string read(bool icyMetadata, const std::function<bool(const StationReply &)> &onReply,
                     const std::function<bool(const char *, std::size_t)> &onData);
    // Returns promptly (within a tenth of a second) from a read() on another thread.
    void cancel();

    // Limits on what a station may send before its body.
    static constexpr std::size_t kMaxHeaderLine = 8 * 1024;
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxHeaders = 100;

private:
    StationUrl m_url;
    const OutboundFetcher &m_fetcher;
    std::atomic<bool> m_cancelled = false;
};

// Removes the ICY metadata blocks from a stream with "icy-metaint" and reports each new StreamTitle.
class IcyReader {
public:
    explicit IcyReader(std::size_t metaint) : m_metaint(metaint) {}

    // Appends the audio bytes of `data` to `audio`; calls `onTitle` for each block carrying a title.
    void feed(const char *data, std::size_t size, std::string &audio,
              const std::function<void(const std::string &)> &onTitle);

private:
    std::size_t m_metaint;
    std::size_t m_audioLeft = 0;
    bool m_started = false;
    std::size_t m_blockLeft = 0;
    bool m_inBlock = false;
    bool m_needLength = false;
    std::string m_block;
};
