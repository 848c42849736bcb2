/*
 * Keeps each user's own stations in the my_stations table and serves them over GET, PUT, POST and
 * DELETE under /api/my-stations. A handler first asks for the signed-in user, whose subject goes
 * into the WHERE clause or the inserted row, so one user's requests do not reach another's rows.
 * PUT and POST pass the body through readStation, which trims, checks and normalises it before it
 * is compared with or written over a stored row. Column order ties the helpers together:
 * kTextKeys, kColumns, storedFrom and bindStation must change in step with the SQL.
 */
#include "mystationsroutes.h"

#include "appcontext.h"
#include "database.h"
#include "httpserver.h"
#include "httputil.h"
#include "stationsource.h"
#include "tokenstore.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// The text members of a station, in the order of its JSON record.
constexpr std::array<const char *, 14> kTextKeys = {"stationuuid", "name",    "url",         "url_resolved", "favicon",
                                                    "homepage",    "country", "countrycode", "city",         "region",
                                                    "iso_3166_2",  "tags",    "codec",       "description"};

// The longest text accepted under a key, in bytes and not characters: a letter that takes two
// bytes in UTF-8 counts twice.
struct Limit {
    const char *key;
    std::size_t maxBytes;
};
// "USA" as a country code already fails here, with the message about length; the check for two
// letters later in readStation catches "U" or "1A".
constexpr Limit kLimits[] = {{"stationuuid", 64}, {"name", 400},        {"url", 2048},     {"url_resolved", 2048},
                             {"favicon", 2048},   {"homepage", 2048},   {"country", 100},  {"countrycode", 2},
                             {"city", 200},       {"region", 200},      {"iso_3166_2", 6}, {"tags", 1000},
                             {"codec", 32},       {"description", 4000}};
constexpr long long kMaxBitrate = 100000;

// What the user can set, without the version and the timestamps. Equality therefore means "the
// same content", which is how PUT tells a repeated creation from a conflict.
struct Station {
    std::map<std::string, std::string> text;
    long long bitrate = 0;

    // The maps compare equal only if they hold the same keys, so a text that is missing must be
    // stored as an empty string, as readStation and storedFrom both do.
    bool operator==(const Station &other) const { return text == other.text && bitrate == other.bitrate; }
};

// Text made of whitespace alone becomes empty, so a name of three spaces counts as missing.
std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The lambda takes unsigned char because std::isalnum is undefined for negative values, which
// bytes above 127 would be where char is signed.
bool validId(const std::string &id)
{
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

// Uses the parser for station addresses as a yes or no test; its reason is dropped because
// readStation words its own message with the key in it.
bool httpAddress(const std::string &text)
{
    std::string ignored;
    return parseStationUrl(text, ignored).has_value();
}

// Reads and checks a station body; the path's id stands in for a missing "stationuuid". Nothing with `error` set
// when the body is not acceptable.
std::optional<Station> readStation(const nlohmann::json &body, const std::string &pathId, std::string &error)
{
    Station station;
    for (const char *key : kTextKeys) {
        const auto it = body.find(key);
        std::string value;
        if (it != body.end() && !it->is_null()) {
            if (!it->is_string()) {
                error = std::string("\"") + key + "\" must be a string";
                return std::nullopt;
            }
            value = trimmed(it->get<std::string>());
        }
        // Entered even when the body lacks the key or has null there. Later code reads with at(),
        // which would throw on a missing key.
        station.text[key] = value;
    }
    // Measured after trimming, so surrounding whitespace does not count towards the limit.
    for (const Limit &limit : kLimits) {
        if (station.text[limit.key].size() > limit.maxBytes) {
            error = std::string("\"") + limit.key + "\" is longer than " + std::to_string(limit.maxBytes) + " bytes";
            return std::nullopt;
        }
    }
    // A reference into the map, so filling in the path's id also completes the station that is
    // returned.
    std::string &id = station.text["stationuuid"];
    if (id.empty())
        id = pathId;
    if (id != pathId) {
        error = "\"stationuuid\" must be the id in the path";
        return std::nullopt;
    }
    if (station.text["name"].empty()) {
        error = "\"name\" is required";
        return std::nullopt;
    }
    if (station.text["url"].empty()) {
        error = "\"url\" is required";
        return std::nullopt;
    }
    // An empty value passes: three of these are optional, and "url" has already been found
    // non-empty above.
    for (const char *key : {"url", "url_resolved", "favicon", "homepage"}) {
        const std::string &value = station.text[key];
        if (!value.empty() && !httpAddress(value)) {
            error = std::string("\"") + key + "\" must be an http or https address";
            return std::nullopt;
        }
    }
    std::string &code = station.text["countrycode"];
    if (!code.empty()) {
        // The length is tested first, so that both index accesses stay inside the text.
        if (code.size() != 2 || !std::isalpha(static_cast<unsigned char>(code[0])) ||
            !std::isalpha(static_cast<unsigned char>(code[1]))) {
            error = "\"countrycode\" must be two letters";
            return std::nullopt;
        }
        // "de" is stored as "DE". Doing this before any comparison lets a repeated PUT with "de"
        // match the row it created.
        std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
    }
    std::string &subdivision = station.text["iso_3166_2"];
    if (!subdivision.empty()) {
        // "us-ca" has five characters, letters at 0 and 1, the hyphen at 2 and "ca" after it, and
        // becomes "US-CA". At least four characters are needed for begin() + 3 to leave something
        // to check; the upper end of three comes from the 6 byte limit in kLimits.
        const bool shaped =
            subdivision.size() >= 4 && std::isalpha(static_cast<unsigned char>(subdivision[0])) &&
            std::isalpha(static_cast<unsigned char>(subdivision[1])) && subdivision[2] == '-' &&
            std::all_of(subdivision.begin() + 3, subdivision.end(), [](unsigned char c) { return std::isalnum(c); });
        if (!shaped) {
            error = "\"iso_3166_2\" must be a country code, a hyphen and one to three letters or digits";
            return std::nullopt;
        }
        std::transform(subdivision.begin(), subdivision.end(), subdivision.begin(),
                       [](unsigned char c) { return std::toupper(c); });
    }
    const auto bitrate = body.find("bitrate");
    if (bitrate != body.end() && !bitrate->is_null()) {
        // 128.0 is refused because it is not a JSON integer. An unsigned value too large for long
        // long turns negative on conversion and fails the test against 0.
        if (!bitrate->is_number_integer() || bitrate->get<long long>() < 0 || bitrate->get<long long>() > kMaxBitrate) {
            error = "\"bitrate\" must be a whole number from 0 to " + std::to_string(kMaxBitrate);
            return std::nullopt;
        }
        station.bitrate = bitrate->get<long long>();
    }
    return station;
}

// The order is what storedFrom relies on: the texts as in kTextKeys at 0 to 13, then the bitrate
// at 14 and the version at 15.
const char *const kColumns = "stationuuid, name, url, url_resolved, favicon, homepage, country, countrycode, city, "
                             "region, iso_3166_2, tags, codec, description, bitrate, version";

struct Stored {
    Station station;
    long long version = 0;
};

// Reads by position, so the row must come from a SELECT of kColumns.
Stored storedFrom(const Statement &row)
{
    Stored stored;
    for (std::size_t i = 0; i < kTextKeys.size(); ++i)
        stored.station.text[kTextKeys[i]] = row.text(static_cast<int>(i));
    stored.station.bitrate = row.int64(14);
    stored.version = row.int64(15);
    return stored;
}

OrderedJson toJson(const Stored &stored)
{
    OrderedJson json;
    for (const char *key : {"stationuuid", "name", "url", "url_resolved", "favicon", "homepage", "country",
                            "countrycode", "city", "region", "iso_3166_2", "tags", "codec"})
        json[key] = stored.station.text.at(key);
    json["bitrate"] = stored.station.bitrate;
    json["description"] = stored.station.text.at("description");
    // A text, so that the client treats it as an opaque revision.
    json["version"] = std::to_string(stored.version);
    return json;
}

// Empty when this user has no such station, whether or not another user has one under the same id.
std::optional<Stored> findStation(const AppContext &app, const std::string &subject, const std::string &id)
{
    auto select =
        app.db.prepare(std::string("SELECT ") + kColumns + " FROM my_stations WHERE subject = ? AND stationuuid = ?");
    select.bind(1, subject).bind(2, id);
    if (!select.step())
        return std::nullopt;
    Stored stored = storedFrom(select);
    // UNIQUE (subject, stationuuid) allows one match at most; stepping on to the end finishes the
    // statement before the caller writes to the same table.
    while (select.step()) {
    }
    return stored;
}

// Binds 14 parameters in a row from `first`: 13 texts, then the bitrate. With first = 3, as in the
// INSERT, "name" goes to 3, "description" to 15 and the bitrate to 16, so the caller goes on at
// 17.
void bindStation(Statement &statement, int first, const Station &station)
{
    for (std::size_t i = 1; i < kTextKeys.size(); ++i) // every text but the id
        statement.bind(first + static_cast<int>(i) - 1, station.text.at(kTextKeys[i]));
    statement.bind(first + static_cast<int>(kTextKeys.size()) - 1, static_cast<std::int64_t>(station.bitrate));
}

} // namespace

// Creates the table if needed before any handler can query it. The handlers keep a reference to
// `app`, which must outlive the server's use of them.
void registerMyStationsRoutes(HttpServer &server, AppContext &app)
{
    app.db.exec(R"SQL(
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
)SQL");

    // In the order they were added, so that the list does not reshuffle when one is edited.
    server.Get("/api/my-stations", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        auto select =
            app.db.prepare(std::string("SELECT ") + kColumns + " FROM my_stations WHERE subject = ? ORDER BY id");
        select.bind(1, user->subject);
        OrderedJson list = OrderedJson::array();
        while (select.step())
            list.push_back(toJson(storedFrom(select)));
        sendJson(res, 200, list);
    });

    // Creates a station. Repeating the same creation (a retry after a lost answer) answers the stored station
    // again; a different station under an id already taken is a conflict, never an overwrite.
    server.Put(R"(/api/my-stations/([^/]+))", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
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
        // The lookup and the insert belong to one transaction, so that the decision that the id is
        // free still holds when the row is written. The returns before commit() have written
        // nothing.
        Transaction tx(app.db);
        if (const auto existing = findStation(app, user->subject, id)) {
            // Compares the normalised body with the stored row; the answer carries the stored
            // version, which may be above 1 if updates came back to the same content.
            if (existing->station == *station) {
                sendJson(res, 200, toJson(*existing));
                return;
            }
            sendError(res, 409, "a different station with this id already exists");
            return;
        }
        // Taken once, so that created_at and updated_at of a new row are equal.
        const auto now = TokenStore::nowMs();
        auto insert = app.db.prepare(
            "INSERT INTO my_stations (subject, stationuuid, name, url, url_resolved, favicon, homepage, country, "
            "countrycode, city, region, iso_3166_2, tags, codec, description, bitrate, version, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?)");
        insert.bind(1, user->subject).bind(2, id);
        bindStation(insert, 3, *station);
        insert.bind(17, now).bind(18, now);
        insert.run();
        tx.commit();
        // The 1 repeats the version literal in the INSERT; the two must agree, or the client would
        // hold a wrong revision.
        sendJson(res, 201, toJson(Stored{*station, 1}));
    });

    // Replaces the whole station rather than merging: a text the body leaves out is stored empty
    // and a missing bitrate becomes 0. The id itself cannot be changed, since readStation insists
    // on the one in the path.
    server.Post(R"(/api/my-stations/([^/]+))", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        const std::string id = req.matches[1];
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        Transaction tx(app.db);
        // A malformed id skips the query and answers like an unknown one. This comes before the
        // fields are checked, so an unknown station gives 404 even when its fields are also
        // unacceptable.
        const auto existing = validId(id) ? findStation(app, user->subject, id) : std::nullopt;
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
        auto update = app.db.prepare(
            "UPDATE my_stations SET name = ?, url = ?, url_resolved = ?, favicon = ?, homepage = ?, country = ?, "
            "countrycode = ?, city = ?, region = ?, iso_3166_2 = ?, tags = ?, codec = ?, description = ?, "
            "bitrate = ?, version = ?, updated_at = ? WHERE subject = ? AND stationuuid = ?");
        // With first = 1 the texts take 1 to 13 and the bitrate 14, which leaves 15 to 18 for the
        // version, the time and the WHERE clause.
        bindStation(update, 1, *station);
        update.bind(15, static_cast<std::int64_t>(version))
            .bind(16, TokenStore::nowMs())
            .bind(17, user->subject)
            .bind(18, id);
        update.run();
        tx.commit();
        sendJson(res, 200, toJson(Stored{*station, version}));
    });

    // A single statement, so it needs no lookup first and no explicit transaction.
    server.Delete(R"(/api/my-stations/([^/]+))", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        const std::string id = req.matches[1];
        if (!validId(id)) {
            sendError(res, 404, "no such station");
            return;
        }
        auto remove = app.db.prepare("DELETE FROM my_stations WHERE subject = ? AND stationuuid = ?");
        remove.bind(1, user->subject).bind(2, id);
        remove.run();
        // The number of deleted rows tells whether the station existed; deleting it a second time
        // therefore answers 404.
        if (remove.changes() == 0) {
            sendError(res, 404, "no such station");
            return;
        }
        res.status = 204;
    });
}
