/*
 * Creates two tables and installs the HTTP handlers that register and delete an account, take
 * feedback, serve the client configuration and accept crash reports. Where a route needs them, the
 * caller is settled first, then the body, then its fields; a check that fails has already sent the
 * response, so the handler just returns. Each handler captures the AppContext by reference, which
 * must therefore live as long as the routes are served. Registration and deletion group their
 * statements in a transaction, while the other handlers write a single row per request.
 */
#include "accountroutes.h"

#include "appcontext.h"
#include "crypto.h"
#include "database.h"
#include "httpserver.h"
#include "httputil.h"
#include "log.h"
#include "tokenstore.h"

#include <regex>

namespace {

// Strips spaces, tabs and line ends from both ends and keeps those inside, so "  a b\n" gives "a
// b". Text made of nothing else gives an empty string, which is how the feedback handler
// recognises a blank message.
std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    // Both positions are inclusive, hence the + 1: for " ab " first is 1 and last is 2, which
    // gives a length of 2.
    return text.substr(first, last - first + 1);
}

// Reads a text member; `required` members must be present. Sends the 400 itself and returns false on a fault.
bool textField(const nlohmann::json &body, const char *key, bool required, std::size_t maxBytes, std::string &out,
               httplib::Response &res)
{
    const auto it = body.find(key);
    // A null counts as absent. An optional member that is missing or null succeeds and leaves
    // `out` untouched, so the caller has to pass in the value that should stand for "not given".
    if (it == body.end() || it->is_null()) {
        if (required) {
            sendError(res, 400, std::string("\"") + key + "\" is required");
            return false;
        }
        return true;
    }
    if (!it->is_string()) {
        sendError(res, 400, std::string("\"") + key + "\" must be a string");
        return false;
    }
    out = it->get<std::string>();
    // The limit counts bytes of UTF-8, not characters, so accented text reaches it sooner. A text
    // of exactly maxBytes passes.
    if (out.size() > maxBytes) {
        sendError(res, 400, std::string("\"") + key + "\" is too long");
        return false;
    }
    return true;
}

} // namespace

void registerAccountRoutes(HttpServer &server, AppContext &app)
{
    // Which program versions ask for the configuration, and what the crash reporter delivered.
    app.db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS config_requests (
    app_version TEXT NOT NULL,
    platform TEXT NOT NULL,
    requests INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    PRIMARY KEY (app_version, platform)
);
CREATE TABLE IF NOT EXISTS crash_reports (
    id INTEGER PRIMARY KEY,
    report TEXT NOT NULL,
    received_at INTEGER NOT NULL
);
)SQL");

    server.Post("/api/register-oidc", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        // A body is optional here, but one that is sent must be a JSON object, even though none of
        // its members is read.
        if (!req.body.empty() && !jsonObjectBody(req, res))
            return;
        // The lookup and the insert belong to one transaction. The 409 path leaves without
        // commit(), having written nothing.
        Transaction tx(app.db);
        auto existing = app.db.prepare("SELECT user_id FROM users WHERE subject = ?");
        existing.bind(1, user->subject);
        if (existing.step()) {
            sendJson(res, 409,
                     OrderedJson{{"message", "User already registered"}, {"error", "User already registered"}});
            return;
        }
        // The user id is random and independent of the subject; the subject remains the key by
        // which the account's rows are found and deleted.
        const std::string userId = crypto::randomUuid();
        app.db.prepare("INSERT INTO users (subject, user_id, username, created_at) VALUES (?, ?, ?, ?)")
            .bind(1, user->subject)
            .bind(2, userId)
            .bind(3, user->username)
            .bind(4, TokenStore::nowMs())
            .run();
        tx.commit();
        logLine("registered " + user->username);
        sendJson(res, 200, OrderedJson{{"user_id", userId}, {"username", user->username}});
    });

    server.Delete("/api/account", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        // The deletes are grouped to take effect together at commit(). One that matches no row is
        // no error, so a caller who never registered gets the same answer. Table names are joined
        // into the SQL because a placeholder can only stand for a value; they come from the fixed
        // list below.
        Transaction tx(app.db);
        app.db.prepare("DELETE FROM feedback WHERE subject = ?").bind(1, user->subject).run();
        app.db.prepare("DELETE FROM my_stations WHERE subject = ?").bind(1, user->subject).run();
        // The recordings' files go with the next start's sweep of files that no row names.
        for (const char *table :
             {"podcast_subscriptions", "podcast_positions", "podcast_now_playing", "recordings", "recording_folders"})
            app.db.prepare(std::string("DELETE FROM ") + table + " WHERE subject = ?").bind(1, user->subject).run();
        app.db.prepare("DELETE FROM users WHERE subject = ?").bind(1, user->subject).run();
        app.tokens.revokeSubject(user->subject);
        tx.commit();
        logLine("deleted the account of " + user->username);
        sendJson(res, 200, OrderedJson{{"deleted", true}});
    });

    server.Post("/api/feedback", [&app](const httplib::Request &req, httplib::Response &res) {
        // Feedback may be anonymous: without a credential the handler goes on with no identity,
        // but a bad credential is refused instead of being taken as anonymous.
        const auto who = app.caller(req, res);
        if (who.rejected)
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        std::string message, contact, appVersion, platform, deviceInfo;
        // The checks run in order and stop at the first fault, so only one 400 is sent. The limits
        // apply to the text before it is trimmed.
        if (!textField(*body, "message", true, 20000, message, res) ||
            !textField(*body, "contact", false, 320, contact, res) ||
            !textField(*body, "appVersion", true, 64, appVersion, res) ||
            !textField(*body, "platform", true, 32, platform, res) ||
            !textField(*body, "deviceInfo", true, 128, deviceInfo, res))
            return;
        message = trimmed(message);
        contact = trimmed(contact);
        // textField() accepts an empty string for a required member, so an empty or blank message
        // is caught here.
        if (message.empty()) {
            sendError(res, 400, "\"message\" must not be empty");
            return;
        }
        // A missing identity and a blank contact are bound as no value instead of empty text. An
        // anonymous row therefore has no subject, and deleting an account does not reach it.
        app.db
            .prepare("INSERT INTO feedback (subject, message, contact, app_version, platform, device_info, created_at) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(1, who.identity ? std::optional<std::string>(who.identity->subject) : std::nullopt)
            .bind(2, message)
            .bind(3, contact.empty() ? std::nullopt : std::optional<std::string>(contact))
            .bind(4, appVersion)
            .bind(5, platform)
            .bind(6, deviceInfo)
            .bind(7, TokenStore::nowMs())
            .run();
        const auto id = app.db.lastInsertId();
        logLine("feedback " + std::to_string(id) + " received from " + platform);
        sendJson(res, 201, OrderedJson{{"id", id}});
    });

    server.Get("/api/config", [&app](const httplib::Request &req, httplib::Response &res) {
        // Matches one to four dotted numbers with an optional suffix that begins with + or -: "7"
        // and "1.2.3-beta.1" pass, "v1.2" and "1.2.3.4.5" do not. Being static, both patterns are
        // compiled once, on the first request.
        static const std::regex versionPattern(R"(^\d+(\.\d+){0,3}([+-][0-9A-Za-z.+-]*)?$)");
        static const std::regex platformPattern("^[a-z][a-z0-9_-]{0,31}$");
        const std::string version = req.get_header_value("X-App-Version");
        const std::string platform = req.get_header_value("X-App-Platform");
        // A missing header reads as an empty string and is accepted, so such requests are counted
        // under an empty version or platform. The length is tested first, which keeps the regex to
        // at most 64 characters.
        if (!version.empty() && (version.size() > 64 || !std::regex_match(version, versionPattern))) {
            sendError(res, 400, "X-App-Version must be a version such as 1.2.3");
            return;
        }
        if (!platform.empty() && !std::regex_match(platform, platformPattern)) {
            sendError(res, 400, "X-App-Platform must be a lower-case platform name");
            return;
        }
        // Keeps one row per pair of version and platform: the first request inserts it with a
        // count of 1, the second raises that to 2. `excluded` is the row that could not be
        // inserted, so last_seen takes the new time.
        app.db
            .prepare("INSERT INTO config_requests (app_version, platform, requests, last_seen) VALUES (?, ?, 1, ?) "
                     "ON CONFLICT (app_version, platform) DO UPDATE SET requests = requests + 1, "
                     "last_seen = excluded.last_seen")
            .bind(1, version)
            .bind(2, platform)
            .bind(3, TokenStore::nowMs())
            .run();
        auto select = app.db.prepare("SELECT document FROM client_config WHERE id = 1");
        // Without a stored row the client still gets valid JSON, an empty object.
        std::string document = select.step() ? select.text(0) : std::string("{}");
        // The document may differ by client version and platform in future; caches must key on both.
        res.set_header("Vary", "X-App-Version, X-App-Platform");
        // With "no-cache" a cache may keep the answer but has to check with the server before
        // using it again.
        res.set_header("Cache-Control", "no-cache");
        res.status = 200;
        res.set_content(document, "application/json");
    });
    // The crash reporter has no session: anyone on this machine may deliver a report, but only a JSON object
    // with a text "message", within the global body limit.
    server.Post("/api/crash-reports", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        std::string message;
        // The text is only checked here; the whole object is stored, so further members of the
        // report are kept.
        if (!textField(*body, "message", true, 64 * 1024, message, res))
            return;
        // dump() writes the parsed object out anew, so the stored text can differ in spacing from
        // what was sent.
        app.db.prepare("INSERT INTO crash_reports (report, received_at) VALUES (?, ?)")
            .bind(1, body->dump())
            .bind(2, TokenStore::nowMs())
            .run();
        const auto id = app.db.lastInsertId();
        logLine("crash report " + std::to_string(id) + " received");
        sendJson(res, 202, OrderedJson{{"id", id}});
    });
}
