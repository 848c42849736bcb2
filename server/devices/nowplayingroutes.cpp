/*
 * Serves and replaces the signed-in user's now-playing document. The PUT handler checks the
 * members one after another and answers the first fault with 400, so nothing is saved from a
 * partly valid body. It then builds a new document, stamps it with the server's time, stores it as
 * JSON text and returns it; GET sends that text back without parsing it.
 */
#include "server/devices/devicesfeature.h"

#include "server/core/clock.h"
#include "server/core/isotime.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/http/requestchecks.h"

std::vector<Migration> DevicesFeature::migrations() const
{
    // `subject` as primary key allows one row per user, whatever the number of devices. The empty
    // last member means the step has no `run` function.
    return {{1,
             R"SQL(
CREATE TABLE IF NOT EXISTS podcast_now_playing (
    subject TEXT PRIMARY KEY,
    document TEXT NOT NULL
);
)SQL",
             {}}};
}

void DevicesFeature::registerRoutes(RouteContext &routes)
{
    // The handlers run long after this method has returned. They hold `this` and a reference to
    // the guard, so both must live as long as the server takes requests.
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;
    server.Get("/api/podcasts/now-playing", [this, &access](const httplib::Request &req, httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        const auto document = m_store.document(user->subject);
        if (!document) {
            // A user without a report gets 200 with an empty object, not an error.
            sendJson(res, 200, OrderedJson::object());
            return;
        }
        sendJsonText(res, 200, *document);
    });

    server.Put("/api/podcasts/now-playing", [this, &access](const httplib::Request &req, httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto item = body->find("item");
        // The order matters: `item` may be dereferenced once it is known to exist, and "type" may
        // be read once it is known to be there.
        if (item == body->end() || !item->is_object() || !item->contains("type") || !(*item)["type"].is_string()) {
            sendError(res, 400, "\"item\" must be an object with a \"type\" text");
            return;
        }
        std::string error;
        bool present = false;
        // The ceiling is 100 days, 8640000 seconds.
        const auto position = numberMember(*body, "position_seconds", 100LL * 86400, present, error);
        if (!error.empty()) {
            sendError(res, 400, error);
            return;
        }
        const auto playing = body->find("is_playing");
        if (playing == body->end() || !playing->is_boolean()) {
            sendError(res, 400, "\"is_playing\" must be true or false");
            return;
        }
        // Both members must be present. The limit counts bytes, not characters: 200 pass, 201 do
        // not. A name may be empty, an id may not.
        for (const char *key : {"device_id", "device_name"}) {
            const auto it = body->find(key);
            if (it == body->end() || !it->is_string() || it->get<std::string>().size() > 200 ||
                (std::string(key) == "device_id" && it->get<std::string>().empty())) {
                sendError(res, 400,
                          std::string("\"") + key + "\" must be a text of at most 200 bytes" +
                              (std::string(key) == "device_id" ? ", not empty" : ""));
                return;
            }
        }
        // Built member by member, so unknown members at the top level of the body are dropped,
        // while `item` is kept whole with whatever it holds.
        OrderedJson document;
        document["item"] = *item;
        // A position that was not given is stored as 0.
        document["position_seconds"] = position.value_or(0);
        document["is_playing"] = playing->get<bool>();
        document["device_id"] = (*body)["device_id"];
        document["device_name"] = (*body)["device_name"];
        document["updated_at"] = isoTime(m_clock.nowSeconds());
        // Written compactly. With `replace`, malformed UTF-8 in a client's text becomes U+FFFD;
        // the default handler would throw here.
        m_store.save(user->subject, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        sendJson(res, 200, document);
    });
}
