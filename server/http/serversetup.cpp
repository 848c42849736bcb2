/*
 * Installs the hooks httplib calls around a request: the body check before routing, the JSON
 * answers for errors and exceptions, and the log line after the reply. It also sets the size of
 * the worker pool and the timeouts.
 */
#include "server/http/serversetup.h"

#include "server/core/log.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"

namespace {

std::string pathOnly(const std::string &target)
{
    // Query values may carry a session token: never log them.
    return target.substr(0, target.find('?'));
}

} // namespace

// Call it after the streaming routes have registered with `bodies`: the ceiling is read once here,
// so one raised later would not reach httplib. `bodies` is also captured by reference and must
// outlive the server.
void configureHttpServer(HttpServer &server, int threads, const BodyLimits &bodies)
{
    // httplib takes ownership of the queue returned here and deletes it when listening ends.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    // Streamed uploads count their own bytes, so the library's limit is only their ceiling; every other request is
    // refused above kMaxBodyBytes before its body is read.
    server.set_payload_max_length(bodies.ceiling());
    server.set_pre_routing_handler([&bodies](const httplib::Request &req, httplib::Response &res) {
        return bodies.refuseOversized(req, res) ? httplib::Server::HandlerResponse::Handled
                                                : httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_keep_alive_max_count(1000);
    // A connection holds a pool worker even while idle, so a longer keep-alive leaves fewer
    // workers for new clients.
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(10);
    server.set_write_timeout(10);
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        logLine(req.method + " " + pathOnly(req.target) + " " + std::to_string(res.status));
    });
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // httplib also calls this for error statuses a handler set itself; a body already present
        // is that handler's own message and must stay.
        if (!res.body.empty())
            return;
        switch (res.status) {
        case 404:
            sendError(res, 404, "not found");
            break;
        case 413:
            sendError(res, 413, "request body too large");
            break;
        case 400:
            sendError(res, 400, "bad request");
            break;
        default:
            sendError(res, res.status, "request failed");
            break;
        }
    });
    // The exception's text goes to the log only, and the client gets a fixed message. Rethrowing
    // is how the text is reached, since an exception_ptr cannot be read directly.
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        try {
            if (ep)
                std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            logLine(std::string("internal error: ") + e.what());
        } catch (...) {
            logLine("internal error");
        }
        sendError(res, 500, "internal server error");
    });
}
