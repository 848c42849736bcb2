#pragma once

#include "server/net/stationsource.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

// One GET over a fresh connection to an address its caller checked: the HTTP client under both the station reader
// and the outbound fetcher. It accepts the status lines "HTTP/1.x NNN" and the legacy "ICY NNN" of older stream
// servers, bodies that are chunked, have a length or run until the peer closes, and at most
// StationSource::kMaxHeaders header lines of kMaxHeaderLine bytes (kMaxHeadBytes in all). Redirects are answers like
// any other: the caller judges each Location as it judged the first address.

struct ExchangeOptions {
    std::chrono::milliseconds connectTimeout{10000};
    // The longest wait for the peer at any one point.
    std::chrono::milliseconds readTimeout{15000};
    // Certificate authorities trusted besides the system's (a PEM file); empty for none.
    std::string caFile;
    // Sent besides Host, User-Agent and Accept, replacing those of the same name.
    httplib::Headers headers;
};

struct ExchangeResult {
    enum class Outcome {
        Finished,    // the body ended as the answer said it would
        Stopped,     // a callback ended it
        Cancelled,   // the cancel flag was set
        Unreachable, // no connection, or it broke: `why` says how
        Malformed,   // the answer is not well-formed HTTP: `why` completes "... sent " (e.g. "a malformed chunk")
    };
    Outcome outcome = Outcome::Finished;
    std::string why;
};

// `onReply` sees the status and headers (false ends the exchange before the body); then `onData` gets the body as it
// comes (false ends it). Returns promptly, within a tenth of a second, once `cancelled` is set.
ExchangeResult exchange(const StationUrl &url, const std::string &address, const ExchangeOptions &options,
                        const std::atomic<bool> &cancelled, const std::function<bool(const StationReply &)> &onReply,
                        const std::function<bool(const char *, std::size_t)> &onData);
