#pragma once

#include <httplib.h>

// httplib's server with its own connection loop, so that a handler can reach the connection it runs on: stream
// handlers answer with the legacy "ICY 200 OK" status line on request and watch for the listener hanging up.
class HttpServer : public httplib::Server {
public:
    // The connection served by the calling thread, or null outside a handler.
    struct Connection {
        int socket = -1;
        bool legacyStatusLine = false;
    };
    static Connection *currentConnection();

    // True when the peer of the current connection has closed it (or it broke).
    static bool peerClosed();

private:
    bool process_and_close_socket(socket_t sock) override;
};
