/*
 * Runs an accepted socket from its first request to its close. process_and_close_socket puts a
 * Connection on its stack, publishes it through a thread-local pointer and hands httplib a stream
 * over the socket for one request after another. A handler running on that thread can fetch the
 * Connection and set legacyStatusLine, which the stream consumes when the status line is written.
 * Socket waits go through poll with the server's timeouts, so a silent peer cannot hold a read or
 * write for good.
 */
#include "server/http/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Points into the stack frame of process_and_close_socket, so it is valid only while that call
// runs. Other threads see their own value, so code that a handler moves to another thread does not
// find the connection here.
thread_local HttpServer::Connection *t_connection = nullptr;

// A hang-up or error also counts as ready, so the recv or send that follows reports it instead of
// the wait running out. Times are cut to milliseconds: 0 s and 100000 us wait 100 ms, while less
// than 1000 us only polls. A signal restarts the wait with the full timeout.
bool waitFor(int fd, short events, time_t sec, time_t usec)
{
    pollfd p{fd, events, 0};
    const int timeoutMs = static_cast<int>(sec * 1000 + usec / 1000);
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (events | POLLHUP | POLLERR));
}

// When the lookup fails, `ip` and `port` keep what the caller put there. An address that is
// neither IPv4 nor IPv6 empties `ip` and leaves `port` alone.
void addressOf(int fd, bool peer, std::string &ip, int &port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                        : ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    if (rc != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(HttpServer::Connection &connection, time_t readSec, time_t readUsec, time_t writeSec,
                     time_t writeUsec)
        : m_connection(connection), m_readSec(readSec), m_readUsec(readUsec), m_writeSec(writeSec),
          m_writeUsec(writeUsec)
    {}

    bool is_readable() const override { return waitFor(m_connection.socket, POLLIN, m_readSec, m_readUsec); }

    // Asking for the peer as well lets a long reply end when the listener leaves, even while the
    // socket buffer still has room. peerClosed() looks at the calling thread's connection, so this
    // must be called on the thread that serves the stream.
    bool is_writable() const override
    {
        return waitFor(m_connection.socket, POLLOUT, m_writeSec, m_writeUsec) && !HttpServer::peerClosed();
    }

    // Returns -1 on timeout or error and 0 when the peer has ended its side.
    ssize_t read(char *ptr, size_t size) override
    {
        if (!is_readable())
            return -1;
        ssize_t n;
        do {
            n = ::recv(m_connection.socket, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        // The status line goes out in one write; a legacy reply swaps its protocol for "ICY".
        static constexpr char http11[] = "HTTP/1.1 ";
        std::string rewritten;
        // Only a buffer that starts with the 9 bytes "HTTP/1.1 " is rewritten, so the handler must
        // set the flag before the headers go out. "HTTP/1.1 200 OK" becomes "ICY 200 OK".
        if (m_connection.legacyStatusLine && size >= sizeof http11 - 1 &&
            std::memcmp(ptr, http11, sizeof http11 - 1) == 0) {
            // Cleared at the first match, so body data that happens to begin with the same bytes
            // passes unchanged.
            m_connection.legacyStatusLine = false;
            rewritten = "ICY " + std::string(ptr + sizeof http11 - 1, size - (sizeof http11 - 1));
            const ssize_t n = writeAll(rewritten.data(), rewritten.size());
            // Reports the caller's size, not the shorter rewritten one. For "HTTP/1.1 200 OK" with
            // its line end, 12 bytes are sent but 17 reported; a return of 12 would look like a
            // partial write.
            return n < 0 ? n : static_cast<ssize_t>(size);
        }
        return writeAll(ptr, size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        addressOf(m_connection.socket, true, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        addressOf(m_connection.socket, false, ip, port);
    }
    socket_t socket() const override { return m_connection.socket; }

private:
    // Sends all bytes or returns -1, even if part has already gone out. The write timeout applies
    // to each wait, so a slow peer that keeps taking data may take longer in total.
    ssize_t writeAll(const char *ptr, size_t size)
    {
        size_t done = 0;
        while (done < size) {
            if (!waitFor(m_connection.socket, POLLOUT, m_writeSec, m_writeUsec))
                return -1;
            // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which by
            // default ends the process.
            const ssize_t n = ::send(m_connection.socket, ptr + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    HttpServer::Connection &m_connection;
    time_t m_readSec, m_readUsec, m_writeSec, m_writeUsec;
};

} // namespace

HttpServer::Connection *HttpServer::currentConnection()
{
    return t_connection;
}

bool HttpServer::peerClosed()
{
    if (!t_connection)
        return false;
    pollfd p{t_connection->socket, POLLIN | POLLRDHUP, 0};
    // The zero timeout makes this a snapshot that never blocks; no event means the peer is still
    // there.
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char byte;
    // Readable data may be the next request, so the byte is only peeked at and stays for the
    // stream to read. A result of 0 is the end of the stream.
    const ssize_t n = ::recv(t_connection->socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0;
}

bool HttpServer::process_and_close_socket(socket_t sock)
{
    // Replies go out as a header write and a body write: without this, Nagle's algorithm and delayed
    // acknowledgements add about 40 ms to every small reply.
    const int noDelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    Connection connection;
    connection.socket = sock;
    t_connection = &connection;
    ConnectionStream stream(connection, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_);
    bool ok = true;
    auto remaining = keep_alive_max_count_;
    while (remaining > 0 && svr_sock_ != INVALID_SOCKET) {
        // Wait for the next request, giving up after the keep-alive timeout or when the server stops.
        bool readable = false;
        // Waits in slices of 100 ms so that a stopping server is noticed quickly: a keep-alive
        // timeout of 5 s gives 50 slices.
        for (time_t waited = 0; waited < keep_alive_timeout_sec_ * 10 && svr_sock_ != INVALID_SOCKET; ++waited) {
            if (waitFor(sock, POLLIN, 0, 100000)) {
                readable = true;
                break;
            }
        }
        if (!readable)
            break;
        bool closed = false;
        // On the last permitted request the second argument is true, which makes httplib announce
        // the close to the client.
        ok = process_request(stream, remaining == 1, closed, nullptr);
        if (!ok || closed)
            break;
        --remaining;
    }
    // The worker thread goes on to other sockets, so the pointer must not outlive `connection`.
    t_connection = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}
