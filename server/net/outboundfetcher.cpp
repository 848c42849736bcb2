/*
 * Fetches a web address under a deadline and a size limit, and refuses hosts that resolve to local
 * or special ranges. fetch() runs one round per hop: it parses the address, has checkedAddress()
 * resolve and judge the host, then hands the chosen numeric address to exchange(), whose callbacks
 * fill the FetchResult. A redirect goes through resolveUrl() and starts the next round, so later
 * hops meet the same checks. One deadline covers all rounds, and a Watchdog thread turns it into
 * the cancel flag that exchange() watches.
 */
#include "server/net/outboundfetcher.h"

#include "server/core/text.h"
#include "server/net/httpexchange.h"
#include "server/net/stationsource.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

bool inRange(std::uint32_t address, std::uint32_t network, int prefix)
{
    // Shifting a 32-bit value by 32 is undefined in C++, so a prefix of 0 gets its empty mask
    // separately.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == (network & mask);
}

// Takes the address in host byte order; nullptr means that no range holds it.
const char *ipv4Kind(std::uint32_t a)
{
    struct Range {
        std::uint32_t network;
        int prefix;
        const char *kind;
    };
    static const Range ranges[] = {
        {0x00000000, 8, "this network"},          // 0.0.0.0/8, with 0.0.0.0 itself
        {0x0A000000, 8, "private"},               // 10.0.0.0/8
        {0x64400000, 10, "shared address space"}, // 100.64.0.0/10 (carrier-grade NAT)
        {0x7F000000, 8, "loopback"},              // 127.0.0.0/8
        {0xA9FE0000, 16, "link-local"},           // 169.254.0.0/16
        {0xAC100000, 12, "private"},              // 172.16.0.0/12
        {0xC0000000, 24, "reserved"},             // 192.0.0.0/24 (protocol assignments)
        {0xC0A80000, 16, "private"},              // 192.168.0.0/16
        {0xC6120000, 15, "reserved"},             // 198.18.0.0/15 (benchmarking)
        {0xE0000000, 4, "multicast"},             // 224.0.0.0/4
        {0xF0000000, 4, "reserved"},              // 240.0.0.0/4 with the broadcast address
    };
    // The ranges do not overlap, so their order does not affect the answer; an overlapping entry
    // would make it matter.
    for (const Range &range : ranges)
        if (inRange(a, range.network, range.prefix))
            return range.kind;
    return nullptr;
}

// Reads network order by shifts, whatever the byte order of the machine: 10, 0, 0, 1 gives
// 0x0A000001. Widening each byte first keeps a top byte of 128 or more out of the sign bit of an
// int.
std::uint32_t ipv4At(const unsigned char *bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

const char *ipv6Kind(const unsigned char *b)
{
    // The range is half-open: zeros(0, 10) looks at bytes 0 to 9.
    const auto zeros = [b](int from, int to) {
        for (int i = from; i < to; ++i)
            if (b[i] != 0)
                return false;
        return true;
    };
    if (zeros(0, 16))
        return "unspecified";
    if (zeros(0, 15) && b[15] == 1)
        return "loopback";
    // IPv4 inside IPv6: mapped (::ffff:a.b.c.d), compatible (::a.b.c.d), NAT64 (64:ff9b::a.b.c.d) and 6to4
    // (2002:aabb:ccdd::) reach the IPv4 address they carry, so they are judged by it.
    if (zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF)
        return ipv4Kind(ipv4At(b + 12));
    if (zeros(0, 12))
        return ipv4Kind(ipv4At(b + 12));
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zeros(4, 12))
        return ipv4Kind(ipv4At(b + 12));
    if (b[0] == 0x20 && b[1] == 0x02)
        return ipv4Kind(ipv4At(b + 2));
    if ((b[0] & 0xFE) == 0xFC)
        return "private"; // fc00::/7, unique local
    // A /10 prefix takes the top two bits of the second byte: fe80 to febf are link-local, fec0 to
    // feff the old site-local range.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
        return "link-local"; // fe80::/10
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)
        return "private"; // fec0::/10, the old site-local
    if (b[0] == 0xFF)
        return "multicast";
    return nullptr;
}

// parseStationUrl() refuses raw blanks, so a reference such as "a b" has to become "a%20b" before
// it can be fetched. Tabs and line breaks are dropped instead of encoded.
std::string percentEncodeBlanks(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        if (c == ' ')
            out += "%20";
        else if (c != '\t' && c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

// Drops "." and ".." segments of an absolute path.
std::string removeDotSegments(const std::string &path)
{
    // The segments work as a stack: "/a/b/../c" pushes a and b, pops b, pushes c and gives "/a/c".
    // A ".." with nothing left to pop is ignored, so a path cannot climb above the root.
    std::vector<std::string> segments;
    std::size_t at = 1;
    // The bound includes path.size() so that a trailing slash yields a last, empty segment: "/a/"
    // gives "a" and "", which join to "/a/" again.
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string segment = path.substr(at, end - at);
        const bool last = slash == std::string::npos;
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
            // A dot segment at the end names a directory, so an empty segment keeps its slash:
            // "/a/b/.." becomes "/a/".
            if (last)
                segments.emplace_back();
        } else if (segment == ".") {
            if (last)
                segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string &segment : segments)
        out += "/" + segment;
    return out.empty() ? "/" : out;
}

// Calls `onExpiry` from its own thread when `deadline` passes before the watchdog is destroyed.
class Watchdog {
public:
    // wait_until returns false only when the deadline has passed with m_done still unset; the
    // predicate also absorbs spurious wakeups. The lock is released before onExpiry, so a slow
    // callback does not block fired() or the destructor's own locking.
    Watchdog(SteadyClock::time_point deadline, std::function<void()> onExpiry)
        : m_thread([this, deadline, onExpiry = std::move(onExpiry)] {
              std::unique_lock lock(m_mutex);
              if (!m_cv.wait_until(lock, deadline, [this] { return m_done; })) {
                  m_fired = true;
                  lock.unlock();
                  onExpiry();
              }
          })
    {}
    // Setting m_done under the mutex keeps the wakeup from slipping in between the thread's check
    // and its wait. After the join onExpiry can no longer run, so whatever it refers to need only
    // outlive the watchdog.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    bool fired()
    {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_fired = false;
    // Declared last because members are constructed in this order: the thread uses the mutex, the
    // condition variable and the flags as soon as it starts.
    std::thread m_thread;
};

// Other 3xx codes, such as 304, are not followed; fetch() reports them as HttpStatus failures.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whole mebibytes print as MB, anything else as KB rounded down: 2097152 gives "2 MB", 1536 gives
// "1 KB".
std::string kibibytes(std::size_t bytes)
{
    if (bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MB";
    return std::to_string(bytes / 1024) + " KB";
}

} // namespace

// The "invalid" answer is not null, so checkedAddress() treats text that inet_pton cannot read
// like a local address, and refuses it unless the policy allows it.
const char *localAddressKind(const std::string &numericAddress)
{
    in_addr v4{};
    if (inet_pton(AF_INET, numericAddress.c_str(), &v4) == 1)
        return ipv4Kind(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, numericAddress.c_str(), &v6) == 1)
        return ipv6Kind(v6.s6_addr);
    return "invalid";
}

std::string resolveUrl(const std::string &base, const std::string &reference)
{
    const std::string clean = trimmed(reference);
    if (clean.empty())
        return base;
    std::string ref = percentEncodeBlanks(clean);
    if (const auto hash = ref.find('#'); hash != std::string::npos)
        ref.erase(hash);

    // An absolute reference has a scheme before any of "/?#".
    const auto colon = ref.find(':');
    // A colon after a slash, question mark or hash belongs to the path or query: "a/b:c" is
    // relative. When none of these occurs, find_first_of returns npos, which is greater than any
    // colon position.
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(ref[0])) &&
        ref.find_first_of("/?#") > colon) {
        bool schemeChars = true;
        for (std::size_t i = 0; i < colon; ++i) {
            const char c = ref[i];
            schemeChars =
                schemeChars && (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
        }
        if (schemeChars)
            return ref;
    }

    const auto schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos)
        return ref;
    const std::string scheme = base.substr(0, schemeEnd);
    if (ref.rfind("//", 0) == 0)
        return scheme + ":" + ref;
    const auto pathStart = base.find_first_of("/?#", schemeEnd + 3);
    const std::string origin = base.substr(0, pathStart);
    std::string basePath = pathStart == std::string::npos ? "/" : base.substr(pathStart);
    if (const auto hash = basePath.find('#'); hash != std::string::npos)
        basePath.erase(hash);
    if (basePath.empty() || basePath[0] != '/')
        basePath.insert(0, "/");
    // Only a fragment was given, such as "#top": the base's own path and query stay.
    if (ref.empty())
        return origin + basePath;
    // Dot segments are removed from the path alone; a query may contain "/../" as plain data and
    // is appended unchanged.
    if (ref[0] == '/')
        return origin + removeDotSegments(ref.substr(0, ref.find('?'))) +
               (ref.find('?') == std::string::npos ? "" : ref.substr(ref.find('?')));
    const std::string baseDirPath = basePath.substr(0, basePath.find('?'));
    if (ref[0] == '?')
        return origin + baseDirPath + ref;
    // Everything after the last slash of the base is replaced: "/a/b" leaves "/a/", while "/a/b/"
    // stays whole. basePath starts with a slash, so rfind finds one.
    const std::string dir = baseDirPath.substr(0, baseDirPath.rfind('/') + 1);
    const auto query = ref.find('?');
    const std::string joined = removeDotSegments(dir + ref.substr(0, query));
    return origin + joined + (query == std::string::npos ? "" : ref.substr(query));
}

// Names compare without regard to case. An absent header and an empty one both give an empty
// string.
std::string FetchResult::header(const std::string &name) const
{
    const std::string wanted = lowerAscii(name);
    for (const auto &[key, value] : headers)
        if (lowerAscii(key) == wanted)
            return value;
    return {};
}

OutboundFetcher::OutboundFetcher(FetchPolicy policy) : m_policy(std::move(policy)) {}

// The answer is the first usable address in the resolver's order, but it is returned only after
// the whole list has passed.
std::optional<std::string> OutboundFetcher::checkedAddress(const std::string &host, FetchFailure &failure,
                                                           std::string &error) const
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        failure = FetchFailure::Unreachable;
        error = "cannot resolve the host " + host;
        return std::nullopt;
    }
    // Frees the resolver's list on every return below.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
    std::optional<std::string> chosen;
    // Every address of the name is judged: a name that also points inward is refused as a whole, whichever
    // address a connection would happen to use.
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        const std::string address = text;
        const char *kind = localAddressKind(address);
        // A null `kind` makes this true at once, so the refusal text below has a kind to print.
        // The exceptions compare as text: another spelling of the same IPv6 address does not
        // match.
        const bool allowed = !kind || m_policy.allowLocal ||
                             std::find(m_policy.allowedAddresses.begin(), m_policy.allowedAddresses.end(), address) !=
                                 m_policy.allowedAddresses.end();
        if (!allowed) {
            failure = FetchFailure::Refused;
            error = "refusing to fetch from " + host + ": " + address + " is a " + kind + " address";
            return std::nullopt;
        }
        if (!chosen)
            chosen = address;
    }
    if (!chosen) {
        failure = FetchFailure::Unreachable;
        error = "cannot resolve the host " + host;
    }
    return chosen;
}

FetchResult OutboundFetcher::fetch(const std::string &url, const FetchRequest &request) const
{
    FetchResult result;
    // Returns a copy of the result so far, so a failure still carries the url, status, headers and
    // redirect count of the hop that failed.
    const auto fail = [&result](FetchFailure failure, std::string error) {
        result.failure = failure;
        result.error = std::move(error);
        return result;
    };
    std::string current = url;
    for (;;) {
        result.url = current;
        // What the previous hop left must go: a stale status would pass for an answer if the next
        // host could not be reached. Only the redirect count carries over.
        result.status = 0;
        result.headers.clear();
        result.body.clear();
        std::string error;
        const auto parsed = parseStationUrl(current, error);
        if (!parsed) {
            if (result.redirects == 0)
                return fail(FetchFailure::BadUrl, error);
            return fail(FetchFailure::BadRedirect, "the page redirects to an unusable address: " + error);
        }
        FetchFailure failure = FetchFailure::None;
        const auto address = checkedAddress(parsed->host, failure, error);
        if (!address)
            return fail(failure, error);
        // The cast truncates, so less than one millisecond left counts as none. Time spent in
        // earlier hops and in the lookup is already gone from this value.
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - SteadyClock::now());
        if (remaining <= std::chrono::milliseconds::zero())
            return fail(FetchFailure::TimedOut, "the time limit ran out");
        ExchangeOptions options;
        options.connectTimeout = std::min<std::chrono::milliseconds>(remaining, std::chrono::seconds(5));
        // The watchdog below ends the fetch at the deadline; the socket limit only backs it up, a little later, so
        // that a rounded-down timeout never passes for a dead peer.
        options.readTimeout = remaining + std::chrono::seconds(1);
        options.caFile = m_policy.caFile;
        // Asking for an unencoded body makes maxBytes and peekBytes count bytes of the content
        // itself.
        options.headers = {{"User-Agent", "mirelune-server"}, {"Accept-Encoding", "identity"}};
        for (const auto &[name, value] : request.headers) {
            // Headers is a multimap, so without the erase both the default and the caller's value
            // would be sent.
            options.headers.erase(name);
            options.headers.emplace(name, value);
        }

        bool stoppedEarly = false, tooLarge = false, peeked = false;
        // Setting `peeked` first keeps `enough` from being asked again, by a later piece or at the
        // end of the body.
        const auto peek = [&] {
            peeked = true;
            return request.enough && request.enough(result);
        };
        std::atomic<bool> expired = false;
        ExchangeResult exchanged;
        {
            // Leaving this block joins the watchdog, so `expired` has its final value when it is
            // read below. The flag is atomic because the watchdog's thread writes it while
            // exchange() reads it.
            Watchdog watchdog(request.deadline, [&expired] { expired = true; });
            // The checked address, not a second lookup of the name.
            exchanged = exchange(
                *parsed, *address, options, expired,
                [&](const StationReply &reply) {
                    result.status = reply.status;
                    result.headers = reply.headers;
                    if (reply.status < 200 || reply.status > 299)
                        return false;
                    const std::string length = reply.header("Content-Length");
                    // Fails early on a declared size. At most 18 digits always fit 64 bits, so
                    // stoull cannot throw; any other value is left to the byte count in the next
                    // callback.
                    if (!request.stopAtLimit && !length.empty() && length.size() < 19 &&
                        std::all_of(length.begin(), length.end(), [](unsigned char c) { return std::isdigit(c); }) &&
                        std::stoull(length) > request.maxBytes) {
                        tooLarge = true;
                        return false;
                    }
                    return true;
                },
                [&](const char *data, std::size_t size) {
                    // Neither flag is set here; the clock test after the exchange is then true as
                    // well and reports TimedOut.
                    if (SteadyClock::now() >= request.deadline)
                        return false;
                    // Cannot wrap, since the body never grows past maxBytes. With a limit of 100
                    // and 90 bytes read, room is 10: a piece of 20 fails as too large, or under
                    // stopAtLimit adds 10 bytes and stops.
                    const std::size_t room = request.maxBytes - result.body.size();
                    if (size > room) {
                        if (!request.stopAtLimit) {
                            tooLarge = true;
                            return false;
                        }
                        result.body.append(data, room);
                        stoppedEarly = true;
                        return false;
                    }
                    result.body.append(data, size);
                    // Stops at exactly maxBytes instead of waiting for another piece, which a slow
                    // stream might not send soon.
                    if (request.stopAtLimit && result.body.size() >= request.maxBytes) {
                        stoppedEarly = true;
                        return false;
                    }
                    if (request.enough && !peeked && result.body.size() >= request.peekBytes && peek()) {
                        stoppedEarly = true;
                        return false;
                    }
                    return true;
                });
        }
        if (tooLarge)
            return fail(FetchFailure::TooLarge,
                        "the answer from " + parsed->host + " is larger than " + kibibytes(request.maxBytes));
        // A deliberate stop is a success with `complete` left false.
        if (stoppedEarly)
            return result;
        // Tested before the transport outcome, so that an exchange cut off by the deadline is not
        // reported as an unreachable host.
        if (expired || SteadyClock::now() >= request.deadline)
            return fail(FetchFailure::TimedOut, "the time limit ran out while reading from " + parsed->host);
        if (isRedirect(result.status)) {
            const std::string location = result.header("Location");
            if (location.empty())
                return fail(FetchFailure::BadRedirect, "a redirect from " + parsed->host + " has no Location");
            // With a maximum of 5, five redirects are followed and the sixth fails.
            if (result.redirects >= m_policy.maxRedirects)
                return fail(FetchFailure::TooManyRedirects,
                            "more than " + std::to_string(m_policy.maxRedirects) + " redirects");
            ++result.redirects;
            // The next round parses and checks the new address exactly like the first one.
            current = resolveUrl(current, location);
            continue;
        }
        // Status 0 means that no reply arrived; the outcome tests below explain why.
        if (result.status != 0 && (result.status < 200 || result.status > 299))
            return fail(FetchFailure::HttpStatus, parsed->host + " answered HTTP " + std::to_string(result.status));
        if (exchanged.outcome == ExchangeResult::Outcome::Unreachable)
            return fail(FetchFailure::Unreachable, parsed->host + " could not be reached (" + exchanged.why + ")");
        if (exchanged.outcome == ExchangeResult::Outcome::Malformed)
            return fail(FetchFailure::Unreachable, parsed->host + " sent " + exchanged.why);
        result.complete = true;
        // The body ended before peekBytes was reached. `enough` still sees it, with `complete`
        // already set, but its answer no longer matters.
        if (request.enough && !peeked)
            peek();
        return result;
    }
}
