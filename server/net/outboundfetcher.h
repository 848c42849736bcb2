#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The one way this server fetches an address a user gave it. Only http and https, no user information, and every
// host (of the first request and of each redirect) is resolved and checked before anything connects: loopback,
// private, link-local, multicast and other local ranges are refused unless the server was told to allow them. The
// connection then goes to the address that was checked, so a second DNS answer cannot swap it.

struct FetchPolicy {
    bool allowLocal = false;
    // Local addresses permitted even without allowLocal (exact numeric addresses, as the resolver prints them).
    std::vector<std::string> allowedAddresses;
    int maxRedirects = 5;
    // Certificate authorities (a PEM file) that station reads trust besides the system's, for tests with a TLS peer
    // of their own; empty for none. Verification itself is never turned off.
    std::string caFile;
};

enum class FetchFailure {
    None,
    BadUrl,           // the address itself is not acceptable (scheme, user information, malformed)
    Refused,          // the host resolves to an address this server will not contact
    BadRedirect,      // a redirect without a usable Location
    TooManyRedirects, // more than FetchPolicy::maxRedirects
    Unreachable,      // no answer (DNS, connection, TLS, broken transfer)
    HttpStatus,       // answered, but not with a success
    TooLarge,         // the body is longer than the request allows
    TimedOut,         // the deadline passed
};

struct FetchResult {
    FetchFailure failure = FetchFailure::None;
    std::string error; // for a person; empty on success
    std::string url;   // the address that answered (after redirects)
    int status = 0;
    httplib::Headers headers;
    std::string body;
    bool complete = false; // the whole body was read
    int redirects = 0;

    bool ok() const { return failure == FetchFailure::None; }
    std::string header(const std::string &name) const;
};

struct FetchRequest {
    std::chrono::steady_clock::time_point deadline;
    std::size_t maxBytes = 2 * 1024 * 1024;
    // A probe: reading stops quietly at maxBytes instead of failing.
    bool stopAtLimit = false;
    // When set, called once after the first `peekBytes` (or at the end, if shorter) with what arrived so far;
    // true stops reading there (a stream never ends, a page does).
    std::size_t peekBytes = 0;
    std::function<bool(const FetchResult &)> enough;
    httplib::Headers headers;
};

class OutboundFetcher {
public:
    explicit OutboundFetcher(FetchPolicy policy);

    FetchResult fetch(const std::string &url, const FetchRequest &request) const;

    // Resolves `host` and checks every address it has. The numeric address to connect to, or nothing with
    // `failure` and `error` set.
    std::optional<std::string> checkedAddress(const std::string &host, FetchFailure &failure, std::string &error) const;

    const FetchPolicy &policy() const { return m_policy; }

private:
    FetchPolicy m_policy;
};

// What kind of local or special address `numericAddress` is ("loopback", "private", "link-local", "multicast",
// "unspecified", "this network", "shared address space", "reserved"), including IPv4 addresses embedded in IPv6
// (mapped, compatible, NAT64, 6to4); nullptr for an ordinary public address. Text that is not a numeric address
// counts as "invalid".
const char *localAddressKind(const std::string &numericAddress);

// `reference` (absolute, scheme-relative, host-relative or relative) resolved against the absolute `base`, as a
// browser does for links and redirects. Surrounding blanks are dropped and inner spaces encoded.
std::string resolveUrl(const std::string &base, const std::string &reference);
