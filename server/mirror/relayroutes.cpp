// GET "/api/radio/relay" (the station's own stream passed through) and POST "/api/radio/relay/keepalive".
#include "server/mirror/mirrorfeature.h"

#include "server/core/text.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/mirror/relaysessions.h"
#include "server/net/outboundfetcher.h"
#include "server/net/stationsource.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Tested before a chunk is added, so the buffer can exceed this by up to one chunk.
constexpr std::size_t kMaxBuffered = 2 * 1024 * 1024;
// How long the listener's request waits for the station's reply headers before it is answered with
// 502.
constexpr auto kReplyWait = std::chrono::seconds(15);

bool validSid(const std::string &sid)
{
    // An empty id is invalid here; the relay route skips this check when the parameter is absent,
    // so "?sid=" is refused while no "sid" at all is accepted.
    if (sid.empty() || sid.size() > 64)
        return false;
    for (const char c : sid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
            return false;
    return true;
}

// The station's side of one relay: a thread reads it into a bounded buffer that the listener's reply drains.
class RelayPipe {
public:
    RelayPipe(StationUrl url, bool icy, const OutboundFetcher &fetcher) : m_source(std::move(url), fetcher)
    {
        // Started in the body, when all members exist, because the thread uses them at once.
        m_thread = std::thread([this, icy] { run(icy); });
    }

    ~RelayPipe()
    {
        {
            // The flag wakes a reader that waits for room in the buffer, and cancel() is for one
            // that is busy inside the source. The lock must be released before the join, since
            // run() takes it once more at its end and would otherwise deadlock.
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            m_changed.notify_all();
        }
        m_source.cancel();
        m_thread.join();
    }
    RelayPipe(const RelayPipe &) = delete;
    RelayPipe &operator=(const RelayPipe &) = delete;

    // The station's reply, or nothing when it failed (`error` says why) or took too long.
    std::optional<StationReply> waitForReply(std::string &error)
    {
        std::unique_lock lock(m_mutex);
        // A timeout does not stop the reader thread; that happens when the pipe is destroyed.
        if (!m_changed.wait_for(lock, kReplyWait, [this] { return m_reply || m_done; })) {
            error = "the station did not answer in time";
            return std::nullopt;
        }
        // Without a reply the reader has finished, so m_error is final.
        if (!m_reply)
            error = m_error.empty() ? "the station could not be reached" : m_error;
        return m_reply;
    }

    // Up to one chunk of the body; empty with `ended` once the station's stream is over.
    std::string take(bool &ended)
    {
        std::unique_lock lock(m_mutex);
        // The short wait returns an empty chunk with `ended` false when the station is silent,
        // which lets produce() look again at whether the relay should go on.
        m_changed.wait_for(lock, std::chrono::milliseconds(200), [this] { return !m_chunks.empty() || m_done; });
        // Chunks still buffered after the reader has finished are delivered first; only then is
        // the stream reported as over.
        ended = m_chunks.empty() && m_done;
        if (m_chunks.empty())
            return {};
        std::string chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_buffered -= chunk.size();
        // Wakes a reader that is waiting for the buffer to drop below its limit.
        m_changed.notify_all();
        return chunk;
    }

private:
    // Body of the reader thread. The first callback publishes the reply headers, the second fills
    // the buffer, and a false return from either asks the source to stop.
    void run(bool icy)
    {
        const std::string error = m_source.read(
            icy,
            [this](const StationReply &reply) {
                std::lock_guard lock(m_mutex);
                // m_reply stays unset, so waitForReply() keeps waiting until m_done and then
                // reports this message.
                if (reply.status != 200) {
                    m_error = "the station answered HTTP " + std::to_string(reply.status);
                    return false;
                }
                m_reply = reply;
                m_changed.notify_all();
                return true;
            },
            [this](const char *data, std::size_t size) {
                std::unique_lock lock(m_mutex);
                // Back pressure: while a slow listener leaves the buffer full, the station is not
                // read any further. Without the cancel condition the destructor would wait forever
                // for this thread.
                m_changed.wait(lock, [this] { return m_buffered < kMaxBuffered || m_cancelled; });
                if (m_cancelled)
                    return false;
                m_chunks.emplace_back(data, size);
                m_buffered += size;
                m_changed.notify_all();
                return true;
            });
        std::lock_guard lock(m_mutex);
        // A message set by the reply callback is more precise than the result of the read it
        // stopped, so it is kept.
        if (m_error.empty())
            m_error = error;
        // Set under the same lock as m_error, so whoever sees the end also sees the reason.
        m_done = true;
        m_changed.notify_all();
    }

    StationSource m_source;
    std::mutex m_mutex;
    // Shared by both directions, the reader waiting for room and the listener waiting for data,
    // hence notify_all throughout.
    std::condition_variable m_changed;
    std::optional<StationReply> m_reply;
    std::deque<std::string> m_chunks;
    std::size_t m_buffered = 0;
    std::string m_error;
    bool m_done = false;
    bool m_cancelled = false;
    std::thread m_thread;
};

// One listener's relay: holds its connection slot until the reply ends.
struct RelayConnection {
    RelaySessions &sessions;
    const std::atomic<bool> &stopping;
    std::string subject;
    std::string sid;
    // Handed out by open() and passed back to alive() with the id and the opening time, so that
    // call can tell this connection from another one with the same id.
    unsigned long long generation = 0;
    SteadyClock::time_point openedAt = SteadyClock::now();
    std::unique_ptr<RelayPipe> pipe;

    RelayConnection(RelaySessions &s, const std::atomic<bool> &stop, std::string who, std::string id,
                    unsigned long long g)
        : sessions(s), stopping(stop), subject(std::move(who)), sid(std::move(id)), generation(g)
    {}
    ~RelayConnection()
    {
        // Destroying the pipe joins its thread, so the slot is given back only after the station
        // is no longer being read. Created only after a successful open(), so each close() matches
        // one.
        pipe.reset();
        sessions.close(subject);
    }
    RelayConnection(const RelayConnection &) = delete;
    RelayConnection &operator=(const RelayConnection &) = delete;

    // Called repeatedly by the HTTP server for more of the body; returning false ends the reply.
    // While the station is silent, the conditions are checked again about every 200 ms.
    bool produce(httplib::DataSink &sink)
    {
        if (stopping || HttpServer::peerClosed() || !sessions.alive(sid, generation, openedAt))
            return false;
        bool ended = false;
        const std::string chunk = pipe->take(ended);
        if (ended)
            return false;
        // Nothing to send yet is no failure: true makes the server ask again.
        return chunk.empty() || sink.write(chunk.data(), chunk.size());
    }
};

} // namespace

void MirrorFeature::registerRelayRoutes(RouteContext &routes)
{
    const AccessGuard &access = routes.access;
    const std::atomic<bool> &stopping = routes.stopping;
    RelaySessions &sessions = m_relays;
    const OutboundFetcher &fetcher = m_fetcher;
    routes.server.Get("/api/radio/relay", [&access, &stopping, &sessions, &fetcher](const httplib::Request &req,
                                                                                    httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        std::string error;
        const auto url = parseStationUrl(req.get_param_value("url"), error);
        if (!url) {
            sendError(res, 400, error);
            return;
        }
        FetchFailure failure = FetchFailure::None;
        // Only a refused address is answered here. Other lookup failures go on to the connection
        // attempt, which ends in 502 if it fails too.
        if (!fetcher.checkedAddress(url->host, failure, error) && failure == FetchFailure::Refused) {
            sendError(res, 403, error);
            return;
        }
        const std::string sid = req.get_param_value("sid");
        if (req.has_param("sid") && !validSid(sid)) {
            sendError(res, 400, "\"sid\" must be a session id of up to 64 letters, digits and hyphens");
            return;
        }
        // Takes one of the user's slots. From here on the connection object gives it back, on the
        // early return below as well as at the end of the reply.
        const auto slot = sessions.open(user->subject, sid);
        if (slot.status != 200) {
            sendError(res, slot.status, slot.error);
            return;
        }
        auto connection = std::make_shared<RelayConnection>(sessions, stopping, user->subject, sid, slot.generation);
        connection->pipe = std::make_unique<RelayPipe>(*url, req.get_header_value("Icy-MetaData") == "1", fetcher);
        // Headers can only be set before the body starts, so the station's reply must be known
        // first.
        const auto reply = connection->pipe->waitForReply(error);
        if (!reply) {
            sendError(res, 502, error);
            return;
        }
        // The station's own description of its stream goes through; nothing about its connection does.
        for (const auto &[name, value] : reply->headers) {
            if (lowerAscii(name).starts_with("icy-"))
                res.set_header(name, value);
        }
        res.set_header("Cache-Control", "no-cache, no-store");
        std::string type = reply->header("Content-Type");
        if (type.empty())
            type = "application/octet-stream";
        // The provider's copy of the shared pointer keeps the relay alive after this handler
        // returns; when the server drops the provider, the reader is joined and the slot released.
        res.set_content_provider(
            type, [connection](std::size_t, httplib::DataSink &sink) { return connection->produce(sink); });
    });

    routes.server.Post("/api/radio/relay/keepalive",
                       [&access, &sessions](const httplib::Request &req, httplib::Response &res) {
                           const auto user = access.requireUser(req, res);
                           if (!user)
                               return;
                           const auto body = jsonObjectBody(req, res);
                           if (!body)
                               return;
                           const auto sid = body->find("sid");
                           // The id is required here, unlike in the relay request, and its type is
                           // tested before its text is read.
                           if (sid == body->end() || !sid->is_string() || !validSid(sid->get<std::string>())) {
                               sendError(res, 400, "\"sid\" must be a relay session id");
                               return;
                           }
                           // The user goes along with the id, so the lookup is not by the id
                           // alone.
                           if (!sessions.keepalive(user->subject, sid->get<std::string>())) {
                               sendError(res, 404, "no such relay session");
                               return;
                           }
                           sendJson(res, 200, OrderedJson{{"ok", true}});
                       });
}
