/*
 * Makes one GET request over a fresh connection and hands the answer to two callbacks: the status
 * and headers once, then the body piece by piece as it arrives. exchange() works in a fixed order:
 * connect to the given address, TLS for https, send the request, parse the head, read the body.
 * Connection does the non-blocking socket work with deadlines and notices a cancel; Reader sits on
 * top, so that lines and body bytes come out of the same buffer. A callback that returns false
 * ends the exchange as Stopped, and Connection's destructor closes the socket.
 */
#include "server/net/httpexchange.h"

#include "server/core/text.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits are cut into slices so that a cancel from another thread is noticed promptly without touching the socket.
constexpr int kSliceMs = 100;
// Bounds a chunk's size line, including any extension after ';', and the empty line that follows
// the chunk's data.
constexpr std::size_t kMaxChunkLine = 1024;

bool isNumericHost(const std::string &host)
{
    in6_addr v6{};
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// One connection, plain or TLS, on a non-blocking socket.
class Connection {
public:
    // Keeps references to both arguments, so they must outlive the connection.
    Connection(const std::atomic<bool> &cancelled, const ExchangeOptions &options)
        : m_cancelled(cancelled), m_options(options)
    {}
    // SSL_set_fd leaves the descriptor in our hands, so it is closed here, after the TLS objects
    // that use it. Each member may still be unset if opening stopped early.
    ~Connection()
    {
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_ctx)
            SSL_CTX_free(m_ctx);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would free the TLS objects and close the descriptor twice.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Empty on success, otherwise why not.
    std::string open(const std::string &address, int port)
    {
        addrinfo hints{};
        // Numeric only, so no name lookup happens here: the connection goes to exactly the address
        // the caller chose.
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            return "no connection";
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
        m_fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
        if (m_fd < 0)
            return "no connection";
        if (::connect(m_fd, found->ai_addr, found->ai_addrlen) != 0) {
            // On a non-blocking socket EINPROGRESS is the normal answer; anything else is a real
            // failure.
            if (errno != EINPROGRESS)
                return "no connection";
            if (!wait(POLLOUT, SteadyClock::now() + m_options.connectTimeout))
                return m_cancelled ? "cancelled" : "no connection (timed out)";
            // A writable socket only means that the attempt is over. SO_ERROR tells whether it
            // succeeded, for example 0 or ECONNREFUSED.
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                return "no connection";
        }
        return {};
    }

    // Runs the handshake on the socket that open() connected. Empty on success, otherwise why not.
    // The certificates in `caFile` are accepted in addition to the system's own.
    std::string startTls(const std::string &host, const std::string &caFile)
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        if (!m_ctx)
            return "no TLS connection";
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(m_ctx);
        if (!caFile.empty() && SSL_CTX_load_verify_locations(m_ctx, caFile.c_str(), nullptr) != 1)
            return "no TLS connection (cannot load " + caFile + ")";
        // Makes the handshake itself fail on a bad certificate, before any request is sent.
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
        // Stream servers often close without a TLS goodbye; for an endless body that is simply its end.
        SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
        m_ssl = SSL_new(m_ctx);
        if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1)
            return "no TLS connection";
        // The certificate must name the host the address was written with, whichever address was connected.
        if (isNumericHost(host)) {
            // An address is matched against the certificate's IP entries, and no server name is
            // sent, because SNI carries host names and not addresses.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str());
        } else {
            SSL_set_tlsext_host_name(m_ssl, host.c_str());
            SSL_set1_host(m_ssl, host.c_str());
        }
        // A fresh deadline: connecting and the handshake may each take the full connectTimeout, so
        // 5 s there allows up to 10 s in all.
        const auto deadline = SteadyClock::now() + m_options.connectTimeout;
        for (;;) {
            const int rc = SSL_connect(m_ssl);
            if (rc == 1)
                return {};
            const int error = SSL_get_error(m_ssl, rc);
            // The handshake needs both directions in turn; OpenSSL says which one it is waiting
            // for, and the same call is repeated once the socket is ready.
            if ((error == SSL_ERROR_WANT_READ && wait(POLLIN, deadline)) ||
                (error == SSL_ERROR_WANT_WRITE && wait(POLLOUT, deadline)))
                continue;
            // Asked before the general message, since a failed verification also shows up as a
            // failed SSL_connect.
            if (SSL_get_verify_result(m_ssl) != X509_V_OK)
                return "its certificate is not trusted";
            return m_cancelled ? "cancelled" : "no TLS connection";
        }
    }

    // Sends everything or returns false. One deadline covers the whole of `data`, not each piece.
    bool writeAll(const std::string &data)
    {
        std::size_t at = 0;
        const auto deadline = SteadyClock::now() + m_options.readTimeout;
        while (at < data.size()) {
            ssize_t written = 0;
            if (m_ssl) {
                std::size_t count = 0;
                // After a wait the call is repeated with the same pointer and length, as OpenSSL
                // requires; `at` moves on only after a success.
                const int rc = SSL_write_ex(m_ssl, data.data() + at, data.size() - at, &count);
                if (rc != 1) {
                    const int error = SSL_get_error(m_ssl, rc);
                    if ((error == SSL_ERROR_WANT_READ && wait(POLLIN, deadline)) ||
                        (error == SSL_ERROR_WANT_WRITE && wait(POLLOUT, deadline)))
                        continue;
                    return false;
                }
                written = static_cast<ssize_t>(count);
            } else {
                // MSG_NOSIGNAL turns writing to a closed connection into an error return;
                // otherwise SIGPIPE could end the process.
                written = ::send(m_fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
                if (written < 0) {
                    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLOUT, deadline))
                        continue;
                    if (errno == EINTR)
                        continue;
                    return false;
                }
            }
            at += static_cast<std::size_t>(written);
        }
        return true;
    }

    // Bytes read (more than 0), 0 at the end of the stream, -1 on a failure, a timeout or cancel().
    ssize_t readSome(char *buffer, std::size_t size)
    {
        // The deadline is per call, so a stream may run for hours as long as no single gap in it
        // exceeds readTimeout.
        const auto deadline = SteadyClock::now() + m_options.readTimeout;
        for (;;) {
            // Checked here as well as in wait(), because a peer that keeps data ready would let
            // reads succeed without ever waiting.
            if (m_cancelled)
                return -1;
            if (m_ssl) {
                std::size_t count = 0;
                const int rc = SSL_read_ex(m_ssl, buffer, size, &count);
                if (rc == 1)
                    return static_cast<ssize_t>(count);
                const int error = SSL_get_error(m_ssl, rc);
                // The peer ended the TLS session, which counts as the end of the stream like a
                // recv() of 0.
                if (error == SSL_ERROR_ZERO_RETURN)
                    return 0;
                // Reading can also require writing, since TLS may have protocol messages of its
                // own to send.
                if ((error == SSL_ERROR_WANT_READ && wait(POLLIN, deadline)) ||
                    (error == SSL_ERROR_WANT_WRITE && wait(POLLOUT, deadline)))
                    continue;
                m_failed = true;
                return -1;
            }
            const ssize_t got = ::recv(m_fd, buffer, size, 0);
            if (got >= 0)
                return got;
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLIN, deadline))
                continue;
            m_failed = true;
            return -1;
        }
    }

    // Set by wait() and not cleared again; it separates a timeout from the other reasons behind a
    // -1.
    bool timedOut() const
    {
        return m_timedOut;
    }

private:
    // Waits for the socket until `deadline`, in slices that notice cancel().
    bool wait(short events, SteadyClock::time_point deadline)
    {
        for (;;) {
            if (m_cancelled)
                return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
            // Less than a whole millisecond left is rounded down to 0 and counts as expired.
            if (left <= 0) {
                m_timedOut = true;
                return false;
            }
            pollfd entry{m_fd, events, 0};
            // With 250 ms left the polls last up to 100, 100 and 50 ms, with a look at the cancel
            // flag before each.
            const int rc = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
            // An error or hang-up also wakes poll; the socket call that the caller then repeats
            // reports it.
            if (rc > 0)
                return true;
            if (rc < 0 && errno != EINTR)
                return false;
        }
    }

    const std::atomic<bool> &m_cancelled;
    const ExchangeOptions &m_options;
    int m_fd = -1;
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
    bool m_timedOut = false;
    bool m_failed = false;
};

// Reads lines and blocks from a connection through a small buffer.
class Reader {
public:
    explicit Reader(Connection &connection) : m_connection(connection) {}

    // One line without its terminator ("\r\n" or a bare "\n"). False at the end of the stream, on a failure, or
    // when the line is longer than `limit` (`tooLong` then says so).
    bool line(std::string &out, std::size_t limit, bool &tooLong)
    {
        // Collects the line over as many reads as it takes. If "ab\r" ends one read and "\n"
        // starts the next, `out` holds "ab\r" until the newline is found, and then loses the "\r".
        out.clear();
        tooLong = false;
        for (;;) {
            const auto newline = std::find(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_at), m_buffer.end(), '\n');
            const std::size_t available = static_cast<std::size_t>(newline - m_buffer.begin()) - m_at;
            // Tested before appending, so a peer that sends no newline cannot make `out` grow
            // without bound. The extra byte leaves room for the "\r".
            if (out.size() + available > limit + 1) {
                tooLong = true;
                return false;
            }
            out.append(m_buffer, m_at, available);
            if (newline != m_buffer.end()) {
                // Steps past the newline and leaves the rest in the buffer: the bytes after the
                // empty header line are already the start of the body.
                m_at += available + 1;
                if (!out.empty() && out.back() == '\r')
                    out.pop_back();
                return true;
            }
            // Marks the buffer as used up, since fill() overwrites it.
            m_at = m_buffer.size();
            if (!fill())
                return false;
        }
    }

    // Up to `size` bytes: whatever is buffered, or one read from the connection. 0 at the end, -1 on a failure.
    ssize_t some(char *out, std::size_t size)
    {
        // Reads from the connection only when nothing is buffered, so bytes that have already
        // arrived are not held back by a wait.
        if (m_at == m_buffer.size() && !fill())
            return m_ended ? 0 : -1;
        const std::size_t take = std::min(size, m_buffer.size() - m_at);
        std::memcpy(out, m_buffer.data() + m_at, take);
        m_at += take;
        return static_cast<ssize_t>(take);
    }

    bool ended() const { return m_ended; }

private:
    // Replaces the buffer's content, so it may be called only once everything in it is consumed.
    // False both at the end and on a failure; m_ended tells them apart.
    bool fill()
    {
        m_buffer.resize(16 * 1024);
        const ssize_t got = m_connection.readSome(m_buffer.data(), m_buffer.size());
        m_at = 0;
        m_buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        m_ended = got == 0;
        return got > 0;
    }

    Connection &m_connection;
    std::string m_buffer;
    std::size_t m_at = 0;
    bool m_ended = false;
};

// "HTTP/1.0 200 OK", "HTTP/1.1 302 Found", "ICY 200 OK": the status, or 0 when the line is none of these.
int parseStatusLine(const std::string &line)
{
    // Where the three digits start: "HTTP/1.1 302 Found" has them at 9, "ICY 200 OK" at 4.
    std::size_t at = 0;
    if (line.rfind("ICY ", 0) == 0)
        at = 4;
    else if (line.size() > 9 && line.rfind("HTTP/1.", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[7])) &&
             line[8] == ' ')
        at = 9;
    else
        return 0;
    // The code must be followed by a space or the end of the line: "ICY 200" passes, "HTTP/1.1
    // 2000" does not.
    if (line.size() < at + 3 || (line.size() > at + 3 && line[at + 3] != ' '))
        return 0;
    int status = 0;
    for (std::size_t i = at; i < at + 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status >= 100 ? status : 0;
}

bool isTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

ExchangeResult unreachable(std::string why)
{
    return {ExchangeResult::Outcome::Unreachable, std::move(why)};
}

ExchangeResult malformed(std::string why)
{
    return {ExchangeResult::Outcome::Malformed, std::move(why)};
}

// The Host value brackets an IPv6 address and names the port only when it is not the scheme's
// default: "::1" with port 8000 gives "[::1]:8000".
std::string requestFor(const StationUrl &url, const httplib::Headers &extra)
{
    const bool defaultPort = url.port == (url.scheme == "https" ? 443 : 80);
    const std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    httplib::Headers headers{{"User-Agent", "mirelune-server"}, {"Accept", "*/*"}};
    // The map compares names without case.
    for (const auto &[name, value] : extra)
        headers.erase(name);
    // Inserted after all erasing is done, so an extra header replaces a default of the same name,
    // while a name given twice in `extra` is sent twice.
    headers.insert(extra.begin(), extra.end());
    std::string request = "GET " + url.target + " HTTP/1.1\r\nHost: " + host +
                          (defaultPort ? "" : ":" + std::to_string(url.port)) + "\r\n";
    for (const auto &[name, value] : headers)
        request += name + ": " + value + "\r\n";
    // Asks the peer to close after its answer, which marks the end of a body that has no length.
    return request + "Connection: close\r\n\r\n";
}

} // namespace

ExchangeResult exchange(const StationUrl &url, const std::string &address, const ExchangeOptions &options,
                        const std::atomic<bool> &cancelled, const std::function<bool(const StationReply &)> &onReply,
                        const std::function<bool(const char *, std::size_t)> &onData)
{
    const ExchangeResult stopped{ExchangeResult::Outcome::Stopped, {}};
    const ExchangeResult cancel{ExchangeResult::Outcome::Cancelled, {}};
    Connection connection(cancelled, options);
    if (const std::string why = connection.open(address, url.port); !why.empty())
        return cancelled ? cancel : unreachable(why);
    if (url.scheme == "https") {
        if (const std::string why = connection.startTls(url.host, options.caFile); !why.empty())
            return cancelled ? cancel : unreachable(why);
    }
    if (!connection.writeAll(requestFor(url, options.headers)))
        return cancelled ? cancel : unreachable("the connection broke");

    Reader reader(connection);
    // Words a failed read. Cancelling comes first, because it also surfaces as a failed read, and
    // a timeout comes before the general reasons.
    const auto broken = [&] {
        if (cancelled)
            return cancel;
        if (connection.timedOut())
            return unreachable("no answer in time");
        return unreachable(reader.ended() ? "it closed the connection" : "the connection broke");
    };
    std::string line;
    bool tooLong = false;
    if (!reader.line(line, StationSource::kMaxHeaderLine, tooLong))
        return tooLong ? malformed("an overlong status line") : broken();
    StationReply reply;
    reply.status = parseStatusLine(line);
    if (reply.status == 0)
        return malformed("an answer that is neither HTTP nor ICY");
    // Counts the whole head, with 2 bytes for each header's line ending, so that many lines of
    // permitted length still meet a common limit.
    std::size_t headBytes = line.size();
    auto lastHeader = reply.headers.end();
    for (;;) {
        if (!reader.line(line, StationSource::kMaxHeaderLine, tooLong))
            return tooLong ? malformed("an overlong header line") : broken();
        if (line.empty())
            break;
        headBytes += line.size() + 2;
        if (headBytes > StationSource::kMaxHeadBytes)
            return malformed("too many header bytes");
        // lastHeader is end() until a header has been stored. An indented line before that falls
        // through to the checks below, where its leading space makes it malformed.
        if ((line[0] == ' ' || line[0] == '\t') && lastHeader != reply.headers.end()) {
            // An obsolete folded line continues the header before it.
            lastHeader->second = trimmed(lastHeader->second + " " + trimmed(line));
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0 ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), isTokenChar))
            return malformed("a malformed header line");
        if (static_cast<int>(reply.headers.size()) >= StationSource::kMaxHeaders)
            return malformed("more than " + std::to_string(StationSource::kMaxHeaders) + " headers");
        lastHeader = reply.headers.emplace(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
    // The head is complete at this point and no body byte has been passed on, so the caller can
    // turn the answer down by its status or type.
    if (!onReply(reply))
        return stopped;

    // The body: chunked, of a given length, or until the peer closes the connection.
    char buffer[16 * 1024];
    // Looked at before Content-Length, so chunked framing wins when both are present.
    const std::string coding = lowerAscii(reply.header("Transfer-Encoding"));
    if (coding.find("chunked") != std::string::npos) {
        for (;;) {
            if (!reader.line(line, kMaxChunkLine, tooLong))
                return tooLong ? malformed("a malformed chunk") : broken();
            // The part after ';' is an extension and is dropped: "1a;x=y" gives "1a", which is 26
            // bytes.
            const std::string size = trimmed(line.substr(0, line.find(';')));
            std::size_t left = 0;
            const auto parsed = std::from_chars(size.data(), size.data() + size.size(), left, 16);
            // The whole text must be hexadecimal digits: "0x10" stops at the "x" and is refused.
            // 15 digits make 60 bits, which fits a 64-bit size.
            if (size.empty() || size.size() > 15 || parsed.ec != std::errc() || parsed.ptr != size.data() + size.size())
                return malformed("a malformed chunk");
            if (left == 0)
                return {}; // the trailer after the last chunk is of no interest
            while (left > 0) {
                // Asks for no more than is left of the chunk, so the line ending after it stays in
                // the reader for the check below.
                const ssize_t got = reader.some(buffer, std::min(left, sizeof buffer));
                if (got <= 0)
                    return broken();
                left -= static_cast<std::size_t>(got);
                if (!onData(buffer, static_cast<std::size_t>(got)))
                    return stopped;
            }
            // The data must be followed directly by a line ending; anything else means that the
            // size and the data are out of step.
            if (!reader.line(line, kMaxChunkLine, tooLong) || !line.empty())
                return cancelled ? cancel : malformed("a malformed chunk");
        }
    }
    const std::string lengthText = reply.header("Content-Length");
    std::optional<std::uint64_t> length;
    // A value that is not wholly a number, or does not fit 64 bits, leaves `length` unset, and the
    // body then runs until the peer closes.
    if (!lengthText.empty()) {
        std::uint64_t value = 0;
        const auto parsed = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), value);
        if (parsed.ec == std::errc() && parsed.ptr == lengthText.data() + lengthText.size())
            length = value;
    }
    // These answers have no body whatever their headers say; without this the loop could wait for
    // bytes that do not come.
    if (reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200))
        length = 0;
    // With a length of 40000 the requests are for at most 16384, 16384 and then the rest, and a
    // length of 0 skips the loop.
    for (std::uint64_t read = 0; !length || read < *length;) {
        const std::size_t want =
            length ? static_cast<std::size_t>(std::min<std::uint64_t>(*length - read, sizeof buffer)) : sizeof buffer;
        const ssize_t got = reader.some(buffer, want);
        // Without a length, the close is the regular end of the body; with one, a close before the
        // last byte is reported as broken.
        if (got == 0 && !length)
            return {};
        if (got <= 0)
            return broken();
        read += static_cast<std::uint64_t>(got);
        if (!onData(buffer, static_cast<std::size_t>(got)))
            return stopped;
    }
    return {};
}
