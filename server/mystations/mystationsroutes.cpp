/*
 * Serves a user's own stations over HTTP: list, create, update and delete, plus the table they are
 * kept in. Each handler first asks the access guard for the user and passes that subject to the
 * store, so a request reaches the rows of its own user. Bodies go through readStation before they
 * are written, and the create and update handlers hold one transaction across the lookup and the
 * write.
 */
#include "server/mystations/mystationsfeature.h"

#include "server/core/database.h"
#include "server/core/text.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"

namespace {

// Reads the texts with at(), which throws on a missing key, so a Stored must carry all of
// kStationTextKeys. Rows read by the store and results of readStation both do, with empty strings
// for what was not given.
OrderedJson toJson(const MyStationStore::Stored &stored)
{
    OrderedJson json;
    for (const char *key : {"stationuuid", "name", "url", "url_resolved", "favicon", "homepage", "country",
                            "countrycode", "city", "region", "iso_3166_2", "tags", "codec"})
        json[key] = stored.station.text.at(key);
    json["bitrate"] = stored.station.bitrate;
    // Set apart from the loop because members are sent in the order they are added, and the
    // description follows the bitrate.
    json["description"] = stored.station.text.at("description");
    // A text, so that the client treats it as an opaque revision.
    json["version"] = std::to_string(stored.version);
    return json;
}

} // namespace

// The unique pair lets two users hold the same station id while each has it once. The numeric id
// gives the list its order. Text columns are NOT NULL, which fits readStation turning absent
// members into empty strings. The column names are repeated in the store's statements and must
// change together with them.
std::vector<Migration> MyStationsFeature::migrations() const
{
    return {{1,
             R"SQL(
CREATE TABLE IF NOT EXISTS my_stations (
    id INTEGER PRIMARY KEY,
    subject TEXT NOT NULL,
    stationuuid TEXT NOT NULL,
    name TEXT NOT NULL,
    url TEXT NOT NULL,
    url_resolved TEXT NOT NULL,
    favicon TEXT NOT NULL,
    homepage TEXT NOT NULL,
    country TEXT NOT NULL,
    countrycode TEXT NOT NULL,
    city TEXT NOT NULL,
    region TEXT NOT NULL,
    iso_3166_2 TEXT NOT NULL,
    tags TEXT NOT NULL,
    codec TEXT NOT NULL,
    description TEXT NOT NULL,
    bitrate INTEGER NOT NULL,
    version INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (subject, stationuuid)
);
)SQL",
             {}}};
}

void MyStationsFeature::registerRoutes(RouteContext &routes)
{
    registerStationRoutes(routes);
    registerDiscoveryRoutes(routes);
}

void MyStationsFeature::registerStationRoutes(RouteContext &routes)
{
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;
    const Database &db = m_store.database();

    // In the order they were added, so that the list does not reshuffle when one is edited.
    server.Get("/api/my-stations", [this, &access](const httplib::Request &req, httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        // A user without stations gets [] and not null.
        OrderedJson list = OrderedJson::array();
        for (const auto &stored : m_store.list(user->subject))
            list.push_back(toJson(stored));
        sendJson(res, 200, list);
    });

    // Creates a station. Repeating the same creation (a retry after a lost answer) answers the stored station
    // again; a different station under an id already taken is a conflict, never an overwrite.
    server.Put(R"(/api/my-stations/([^/]+))",
               [this, &access, &db](const httplib::Request &req, httplib::Response &res) {
                   const auto user = access.requireUser(req, res);
                   if (!user)
                       return;
                   // Group 1 is the last path segment; the pattern keeps it non-empty and free of
                   // slashes, and validId checks the rest.
                   const std::string id = req.matches[1];
                   if (!validId(id)) {
                       sendError(res, 400, "the station id must be 1 to 64 letters, digits, '-', '_' or '.'");
                       return;
                   }
                   const auto body = jsonObjectBody(req, res);
                   if (!body)
                       return;
                   std::string error;
                   const auto station = readStation(*body, id, error);
                   if (!station) {
                       sendError(res, 400, error);
                       return;
                   }
                   // Opened once the input is known to be good. It spans find and insert, so the
                   // answer about an existing id still holds when the row is written; the returns
                   // before commit have changed nothing.
                   Transaction tx(db);
                   if (const auto existing = m_store.find(user->subject, id)) {
                       // Compares the checked form, so a retry that sends "de" matches a stored
                       // "DE". The revision is not part of the comparison: a station since edited
                       // to other contents gives 409 for the original body.
                       if (existing->station == *station) {
                           sendJson(res, 200, toJson(*existing));
                           return;
                       }
                       sendError(res, 409, "a different station with this id already exists");
                       return;
                   }
                   m_store.insert(user->subject, *station);
                   tx.commit();
                   // The 1 repeats the revision written literally in the store's INSERT; the two
                   // must stay equal.
                   sendJson(res, 201, toJson({*station, 1}));
               });

    // Replaces the whole station: a member left out of the body is stored as empty, and a missing
    // bitrate as 0. The lookup comes before the body's contents are checked, so an unknown id
    // gives 404 even when the station in the body is unacceptable too.
    server.Post(R"(/api/my-stations/([^/]+))",
                [this, &access, &db](const httplib::Request &req, httplib::Response &res) {
                    const auto user = access.requireUser(req, res);
                    if (!user)
                        return;
                    const std::string id = req.matches[1];
                    const auto body = jsonObjectBody(req, res);
                    if (!body)
                        return;
                    Transaction tx(db);
                    // An id of the wrong shape cannot have been created by the PUT route, so it
                    // counts as not found here instead of as a bad request.
                    const auto existing = validId(id) ? m_store.find(user->subject, id) : std::nullopt;
                    if (!existing) {
                        sendError(res, 404, "no such station");
                        return;
                    }
                    std::string error;
                    const auto station = readStation(*body, id, error);
                    if (!station) {
                        sendError(res, 400, error);
                        return;
                    }
                    // The revision moves on with every update, even one that changes nothing: the client asked to save.
                    const long long version = existing->version + 1;
                    // The new revision counts on from the stored row, 3 becoming 4, within the
                    // transaction that read it.
                    m_store.update(user->subject, *station, version);
                    tx.commit();
                    sendJson(res, 200, toJson({*station, version}));
                });

    // Needs no transaction, being a single statement whose row count tells whether there was
    // anything to delete. Repeating a successful delete therefore gives 404.
    server.Delete(R"(/api/my-stations/([^/]+))", [this, &access](const httplib::Request &req, httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        const std::string id = req.matches[1];
        if (!validId(id) || !m_store.remove(user->subject, id)) {
            sendError(res, 404, "no such station");
            return;
        }
        res.status = 204;
    });
}
