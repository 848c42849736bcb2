/*
 * Parses station addresses, reads a station over HTTP and separates its audio from the titles
 * mixed into it. read() starts from a parsed StationUrl and, for each hop, has the fetcher check
 * the host, runs exchange() on the checked address and either follows a redirect or passes the
 * reply and body to the caller's callbacks. cancel() sets the flag that read() and exchange() both
 * watch. IcyReader::feed() works on the body bytes alone and keeps its place between calls, so
 * pieces may be cut anywhere.
 */
#include "server/net/stationsource.h"

#include "server/core/text.h"
#include "server/net/httpexchange.h"
#include "server/net/outboundfetcher.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

std::string StationUrl::origin() const
{
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return scheme + "://" + h + ":" + std::to_string(port);
}

// Returns nothing and sets `error` at the first rule broken; `error` is untouched on success. The
// order matters: later steps rely on the scheme having been found.
std::optional<StationUrl> parseStationUrl(const std::string &text, std::string &error)
{
    if (text.empty() || text.size() > 2048) {
        error = "\"url\" must be a station address of 1 to 2048 characters";
        return std::nullopt;
    }
    // This also keeps line breaks out of the host and the target.
    for (const unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f) {
            error = "\"url\" must not contain spaces, control or non-ASCII characters";
            return std::nullopt;
        }
    }
    const auto schemeEnd = text.find("://");
    StationUrl url;
    url.scheme = schemeEnd == std::string::npos ? std::string() : lowerAscii(text.substr(0, schemeEnd));
    if (url.scheme != "http" && url.scheme != "https") {
        error = "only http and https station addresses are accepted";
        return std::nullopt;
    }
    const std::size_t authorityStart = schemeEnd + 3;
    const std::size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    // With no path, authorityEnd is npos and the length becomes huge; substr cuts it at the end of
    // the text. An "@" in the path or query is not part of this and stays allowed.
    const std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);
    if (authority.find('@') != std::string::npos) {
        error = "station addresses with user information are not accepted";
        return std::nullopt;
    }
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        // For "[::1]:8000" the bracket closes at 4, the host is "::1" and the port text "8000".
        // Only a colon may follow the bracket.
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            error = "\"url\" has a malformed host";
            return std::nullopt;
        }
        url.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                error = "\"url\" has a malformed host";
                return std::nullopt;
            }
            portText = authority.substr(close + 2);
        }
    } else {
        const auto colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            portText = authority.substr(colon + 1);
    }
    // A colon can only come from the bracketed form, since the other form cuts the host at its
    // first colon. "%" is refused, and with it escapes and IPv6 zone names.
    for (const char c : url.host) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_')) {
            error = "\"url\" has a malformed host";
            return std::nullopt;
        }
    }
    if (url.host.empty()) {
        error = "\"url\" has no host";
        return std::nullopt;
    }
    url.port = url.scheme == "https" ? 443 : 80;
    // "host:" with nothing after the colon keeps the default port. from_chars stops at the first
    // character that is not a digit, so the end pointer must be compared too: "80x" reads 80 and
    // is still refused.
    if (!portText.empty()) {
        const auto result = std::from_chars(portText.data(), portText.data() + portText.size(), url.port);
        if (result.ec != std::errc() || result.ptr != portText.data() + portText.size() || url.port < 1 ||
            url.port > 65535) {
            error = "\"url\" has a malformed port";
            return std::nullopt;
        }
    }
    url.target = authorityEnd == std::string::npos ? "/" : text.substr(authorityEnd);
    if (const auto hash = url.target.find('#'); hash != std::string::npos)
        url.target.erase(hash);
    if (url.target.empty() || url.target[0] != '/')
        url.target.insert(0, "/");
    return url;
}

std::string StationReply::header(const std::string &name) const
{
    for (const auto &[key, value] : headers)
        if (lowerAscii(key) == lowerAscii(name))
            return value;
    return {};
}

StationSource::StationSource(StationUrl url, const OutboundFetcher &fetcher) : m_url(std::move(url)), m_fetcher(fetcher)
{}

StationSource::~StationSource() = default;

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// Returns an empty string when the body ended, a callback stopped it or it was cancelled, and
// otherwise a message for a person. A followed redirect is not shown to onReply.
std::string StationSource::read(bool icyMetadata, const std::function<bool(const StationReply &)> &onReply,
                                const std::function<bool(const char *, std::size_t)> &onData)
{
    ExchangeOptions options;
    options.caFile = m_fetcher.policy().caFile;
    if (icyMetadata)
        options.headers = {{"Icy-MetaData", "1"}};
    // A copy, so redirects last for this read only and the next one starts at the original
    // address.
    StationUrl url = m_url;
    for (int redirects = 0;;) {
        // read() does not clear the flag, so a read begun after cancel() returns at once.
        if (m_cancelled)
            return {};
        FetchFailure failure = FetchFailure::None;
        std::string error;
        const auto address = m_fetcher.checkedAddress(url.host, failure, error);
        if (!address)
            return error;
        std::string location;
        // The checked address, not a second lookup of the name.
        const ExchangeResult result = exchange(
            url, *address, options, m_cancelled,
            [&](const StationReply &reply) {
                // A redirect status without a Location goes to the caller as an ordinary reply.
                if (isRedirect(reply.status) && !reply.header("Location").empty()) {
                    location = reply.header("Location");
                    return false;
                }
                return onReply(reply);
            },
            onData);
        if (!location.empty()) {
            // A redirect is a new address: parsed, resolved and checked like the first one.
            if (++redirects > m_fetcher.policy().maxRedirects)
                return "the station redirects more than " + std::to_string(m_fetcher.policy().maxRedirects) + " times";
            const auto next = parseStationUrl(resolveUrl(url.origin() + url.target, location), error);
            if (!next)
                return "the station redirects to an unusable address: " + error;
            url = *next;
            continue;
        }
        switch (result.outcome) {
        case ExchangeResult::Outcome::Unreachable:
            // A connection that breaks during a cancel is no error worth reporting.
            return m_cancelled ? std::string() : "the station could not be reached (" + result.why + ")";
        case ExchangeResult::Outcome::Malformed:
            return m_cancelled ? std::string() : "the station sent " + result.why;
        default:
            return {};
        }
    }
}

void StationSource::cancel()
{
    m_cancelled = true;
}

// The stream repeats m_metaint bytes of audio, one length byte and a block of 16 times that many
// bytes. Audio ahead of a block is appended before onTitle runs, so audio.size() at that moment
// marks where the title begins.
void IcyReader::feed(const char *data, std::size_t size, std::string &audio,
                     const std::function<void(const std::string &)> &onTitle)
{
    if (m_metaint == 0) {
        audio.append(data, size);
        return;
    }
    // The stream opens with a full run of audio, not with a length byte.
    if (!m_started) {
        m_started = true;
        m_audioLeft = m_metaint;
    }
    std::size_t at = 0;
    while (at < size) {
        if (m_needLength) {
            // The cast matters where char is signed: a byte of 200 must mean 3200, not a negative
            // number. The block is at most 255 * 16 = 4080 bytes; a length of 0 means no block,
            // and audio resumes at once.
            m_blockLeft = static_cast<unsigned char>(data[at++]) * 16u;
            m_needLength = false;
            m_inBlock = m_blockLeft > 0;
            m_block.clear();
            if (!m_inBlock)
                m_audioLeft = m_metaint;
            continue;
        }
        if (m_inBlock) {
            // A block may continue in the next call, so it is collected in m_block and searched
            // only when complete.
            const std::size_t take = std::min(m_blockLeft, size - at);
            m_block.append(data + at, take);
            at += take;
            m_blockLeft -= take;
            if (m_blockLeft == 0) {
                m_inBlock = false;
                m_audioLeft = m_metaint;
                static const std::string key = "StreamTitle='";
                const auto start = m_block.find(key);
                if (start != std::string::npos) {
                    // Looking for "';" and not a lone quote keeps apostrophes in titles. In
                    // "StreamTitle='A';" the key is 13 long and the end is at 14, which leaves 1
                    // character, "A".
                    const auto end = m_block.find("';", start + key.size());
                    onTitle(m_block.substr(start + key.size(),
                                           end == std::string::npos ? std::string::npos : end - start - key.size()));
                }
            }
            continue;
        }
        const std::size_t take = std::min(m_audioLeft, size - at);
        audio.append(data + at, take);
        at += take;
        m_audioLeft -= take;
        if (m_audioLeft == 0)
            m_needLength = true;
    }
}
