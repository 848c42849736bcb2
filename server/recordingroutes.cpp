/*
 * Serves the JSON API for a user's recordings: listing, search, bulk changes, a tree of folders,
 * metadata edits and deletion. The handlers here first ask app.requireUser for the caller and pass
 * that subject on to the database work, which ties a request to the caller's own rows. Body checks
 * are shared helpers that send the error themselves and return false, after which the handler just
 * returns. Deletion takes the rows out first and the files afterwards, and the RecordingLibrary
 * constructor clears up files that no row names. That constructor has to run before
 * registerRecordingRoutes, because the handlers keep references to the state it builds.
 */
#include "recordingroutes.h"

#include "appcontext.h"
#include "crypto.h"
#include "database.h"
#include "httpserver.h"
#include "httputil.h"
#include "log.h"
#include "options.h"
#include "recordinglibrarystate.h"
#include "tokenstore.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// Lengths are counted in bytes, not characters, so a name in a non-Latin script reaches its limit
// with fewer letters.
constexpr std::size_t kMaxFolderName = 200;
constexpr int kMaxFolderDepth = 32;
constexpr std::size_t kMaxTag = 64;
constexpr std::size_t kMaxTags = 50;
constexpr std::size_t kMaxBulkIds = 1000;
constexpr int kMaxSearchHits = 200;

// Words that stand as fixed path segments after /api/recordings/. validRecordingId refuses them,
// so no recording or folder can be addressed by an id that a fixed route would catch.
const std::set<std::string> kReservedIds = {"search", "folders", "bulk", "schedules"};

bool hasControlCharacters(const std::string &text)
{
    // The unsigned char matters: as a signed char, the bytes of a UTF-8 sequence would be
    // negative, fall below 0x20 and make every accented letter a control character.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A text member that may be absent (`present` false); null counts as empty. Sends 400 on a wrong type or length.
bool optionalText(const nlohmann::json &body, const char *key, std::size_t maxBytes, std::optional<std::string> &out,
                  httplib::Response &res)
{
    const auto it = body.find(key);
    if (it == body.end())
        return true;
    // Null passes here and becomes an empty string below, so a client can clear a text with null.
    // An absent key leaves `out` without a value, which callers read as "do not change".
    if (!it->is_null() && !it->is_string()) {
        sendError(res, 400, std::string("\"") + key + "\" must be a string");
        return false;
    }
    // Trimming comes before the length check, so blanks around the text do not count towards
    // maxBytes.
    const std::string value = it->is_null() ? std::string() : trimmedText(it->get<std::string>());
    if (value.size() > maxBytes) {
        sendError(res, 400, std::string("\"") + key + "\" is longer than " + std::to_string(maxBytes) + " bytes");
        return false;
    }
    out = value;
    return true;
}

// A list of tags: strings, trimmed, without empties and repeats.
bool tagList(const nlohmann::json &value, const char *key, std::vector<std::string> &out, httplib::Response &res)
{
    if (!value.is_array()) {
        sendError(res, 400, std::string("\"") + key + "\" must be a list of strings");
        return false;
    }
    for (const auto &item : value) {
        if (!item.is_string()) {
            sendError(res, 400, std::string("\"") + key + "\" must be a list of strings");
            return false;
        }
        const std::string tag = trimmedText(item.get<std::string>());
        if (tag.size() > kMaxTag || hasControlCharacters(tag)) {
            sendError(res, 400,
                      "a tag is longer than " + std::to_string(kMaxTag) + " bytes or holds control characters");
            return false;
        }
        // The linear search keeps the tags in the order the client sent them, with the first of
        // several equal ones staying. The comparison is exact, so "Jazz" and "jazz" are two tags.
        if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end())
            out.push_back(tag);
    }
    // Counted after empties and repeats are dropped: 60 items of which 20 are repeats leave 40
    // tags and pass.
    if (out.size() > kMaxTags) {
        sendError(res, 400, "at most " + std::to_string(kMaxTags) + " tags");
        return false;
    }
    return true;
}

// The folder and every folder below it.
std::set<std::string> subtree(const std::vector<RecordingFolderRow> &all, const std::string &root)
{
    // Sweeps over the rows until a sweep adds nothing, so the order of the rows does not matter.
    // With rows C (parent B) and B (parent A) and root A, the first sweep adds B, the second C,
    // and the third ends the loop. The set only grows, so even a ring of parents comes to an end.
    std::set<std::string> ids{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const RecordingFolderRow &f : all)
            if (f.parentId && ids.count(*f.parentId) && ids.insert(f.id).second)
                grew = true;
    }
    return ids;
}

// Counts the levels from a folder up to the top: no id gives 0, a top-level folder 1, a folder
// inside that 2. The depth checks of the folder routes rest on this counting.
int depthOf(const std::vector<RecordingFolderRow> &all, std::optional<std::string> id)
{
    int depth = 0;
    std::set<std::string> seen;
    // `seen` ends the walk if the parents form a ring, where following parentId would otherwise
    // never stop.
    while (id && seen.insert(*id).second) {
        ++depth;
        const auto it = std::find_if(all.begin(), all.end(), [&](const RecordingFolderRow &f) { return f.id == *id; });
        if (it == all.end())
            break;
        id = it->parentId;
    }
    return depth;
}

// A folder member of a body: absent, null (the top level) or the id of one of the caller's folders. Sends the
// error itself (404 for a folder that is not the caller's, like one that does not exist).
bool folderMember(const AppContext &app, const std::string &subject, const nlohmann::json &body, const char *key,
                  bool &given, std::optional<std::string> &folderId, httplib::Response &res)
{
    const auto it = body.find(key);
    // `given` tells "not sent" from "sent as null". Both leave the caller's folderId empty, but
    // the first means no move and the second a move to the top level.
    given = it != body.end();
    if (!given)
        return true;
    if (it->is_null()) {
        folderId.reset();
        return true;
    }
    if (!it->is_string()) {
        sendError(res, 400, std::string("\"") + key + "\" must be a folder id or null");
        return false;
    }
    const std::string id = it->get<std::string>();
    // The form of the id is checked before the lookup, so a malformed or reserved id gets the same
    // 404 as an unknown one and never reaches the database.
    if (!validRecordingId(id) || !recordingstore::folder(app.db, subject, id)) {
        sendError(res, 404, "no such folder");
        return false;
    }
    folderId = id;
    return true;
}

// A piece of `original` around the first place where its folded form holds `folded`.
std::string snippetOf(const std::string &original, const std::string &foldedOriginal, const std::string &folded)
{
    constexpr std::size_t kWidth = 100;
    if (original.size() <= kWidth)
        return original;
    std::size_t at = foldedOriginal.find(folded);
    // The position was found in the folded text and is used for the original only when both have
    // the same byte size. Folding can change the length of a letter, and then the piece starts at
    // the beginning instead.
    if (at == std::string::npos || foldedOriginal.size() != original.size())
        at = 0;
    // Leaves about a third of the width as context before the match. In a text of 300 bytes with a
    // match at 120, begin is 120 - 33 = 87 and end 187. The comparison keeps the unsigned
    // subtraction from wrapping for a match near the start.
    std::size_t begin = at > kWidth / 3 ? at - kWidth / 3 : 0;
    std::size_t end = std::min(original.size(), begin + kWidth);
    // Never cut a UTF-8 sequence in two.
    while (begin > 0 && (static_cast<unsigned char>(original[begin]) & 0xC0) == 0x80)
        --begin;
    while (end < original.size() && (static_cast<unsigned char>(original[end]) & 0xC0) == 0x80)
        ++end;
    return (begin > 0 ? "…" : "") + original.substr(begin, end - begin) + (end < original.size() ? "…" : "");
}

// Maps a member name from searchableTexts to the unfolded text, for display. The result refers
// either into `r` or to `scratch`, so both must live as long as it is used. A name not listed
// below is taken to mean the tags.
const std::string &originalText(const StoredRecording &r, const std::string &member, std::string &scratch)
{
    if (member == "trackTitle")
        return r.trackTitle;
    if (member == "artist")
        return r.artist;
    if (member == "album")
        return r.album;
    if (member == "stationName")
        return r.stationName;
    if (member == "description")
        return r.description;
    if (member == "originalFilename")
        return r.originalFilename;
    // Tags have no single stored text to refer to, so they are joined here: "jazz" and "live" give
    // "jazz, live".
    scratch.clear();
    for (const std::string &tag : r.tags)
        scratch += (scratch.empty() ? "" : ", ") + tag;
    return scratch;
}

// Removes the rows only; the caller removes the files once the transaction is committed.
void deleteRows(const AppContext &app, const std::string &subject, const std::vector<StoredRecording> &gone)
{
    // Opens no transaction of its own; both callers hold one, so the rows go together with their
    // other changes.
    for (const StoredRecording &r : gone)
        recordingstore::remove(app.db, subject, r.id);
}

// The handlers capture app and library by reference and run long after this function has returned,
// so both must live as long as the server takes requests.
void registerLibrary(HttpServer &server, AppContext &app, RecordingLibraryState &library)
{
    server.Get("/api/recordings", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        OrderedJson list = OrderedJson::array();
        for (const StoredRecording &r : recordingstore::list(app.db, user->subject))
            list.push_back(recordingstore::toJson(r));
        sendJson(res, 200, list);
    });

    server.Get("/api/recordings/search", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        const std::string q = trimmedText(req.get_param_value("q"));
        // Measured in bytes after trimming, so a single "é", two bytes in UTF-8, is long enough
        // while a single "e" is not.
        if (q.size() < 2 || q.size() > 200) {
            sendError(res, 400, "\"q\" must be 2 to 200 bytes");
            return;
        }
        const std::string folded = foldCase(q);
        OrderedJson hits = OrderedJson::array();
        for (const StoredRecording &r : recordingstore::search(app.db, user->subject, folded, kMaxSearchHits)) {
            // The empty snippet and the null matchedIn stay as they are when none of the
            // searchable texts holds the folded query; the recording is still listed.
            OrderedJson hit{{"id", r.id}, {"snippet", ""}, {"matchedIn", nullptr}};
            for (const auto &[member, text] : recordingstore::searchableTexts(r)) {
                // Both sides are folded, which makes this a plain byte search. The first text that
                // matches supplies the snippet, so the order given by searchableTexts decides
                // which member is reported.
                if (text.find(folded) == std::string::npos)
                    continue;
                // originalText may return a reference to this string, so it has to outlive the
                // snippetOf call.
                std::string scratch;
                hit["snippet"] = snippetOf(originalText(r, member, scratch), text, folded);
                hit["matchedIn"] = member;
                break;
            }
            hits.push_back(hit);
        }
        sendJson(res, 200, hits);
    });

    server.Post("/api/recordings/bulk", [&app, &library](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto ids = body->find("ids");
        if (ids == body->end() || !ids->is_array() || ids->empty() || ids->size() > kMaxBulkIds ||
            !std::all_of(ids->begin(), ids->end(), [](const nlohmann::json &id) { return id.is_string(); })) {
            // The text spells out 1000, so it must change together with kMaxBulkIds.
            sendError(res, 400, "\"ids\" must be a list of 1 to 1000 recording ids");
            return;
        }
        const auto remove = body->find("delete");
        if (remove != body->end() && !remove->is_boolean()) {
            sendError(res, 400, "\"delete\" must be true or false");
            return;
        }
        // An absent "delete" counts as false. When it is true, "set" is not looked at, not even
        // for errors.
        const bool deleting = remove != body->end() && remove->get<bool>();
        bool moving = false;
        std::optional<std::string> folderId;
        std::vector<std::string> addTags;
        if (!deleting) {
            const auto set = body->find("set");
            if (set == body->end() || !set->is_object()) {
                sendError(res, 400, "\"set\" must be an object");
                return;
            }
            if (!folderMember(app, user->subject, *set, "folderId", moving, folderId, res))
                return;
            // Null is refused here because tagList wants an array, unlike "tags" in the metadata
            // PATCH, where null clears the list.
            if (const auto tags = set->find("addTags"); tags != set->end() && !tagList(*tags, "addTags", addTags, res))
                return;
        }
        // Repeats fall away, so the ids a, b, a are handled as two recordings and "applied" is at
        // most 2.
        std::set<std::string> unique;
        for (const auto &id : *ids)
            unique.insert(id.get<std::string>());
        std::vector<StoredRecording> deleted;
        long long applied = 0;
        {
            Transaction tx(app.db);
            for (const std::string &id : unique) {
                auto r = validRecordingId(id) ? recordingstore::find(app.db, user->subject, id) : std::nullopt;
                if (!r)
                    continue; // someone else's or gone: skipped without a trace
                ++applied;
                if (deleting) {
                    deleted.push_back(*r);
                    continue;
                }
                if (moving)
                    r->folderId = folderId;
                // Adds to the existing tags and skips those already there. Once a recording has
                // kMaxTags, further ones are left out without an error: one with 49 tags takes the
                // first of two new tags.
                for (const std::string &tag : addTags)
                    if (std::find(r->tags.begin(), r->tags.end(), tag) == r->tags.end() && r->tags.size() < kMaxTags)
                        r->tags.push_back(tag);
                recordingstore::update(app.db, user->subject, *r);
            }
            deleteRows(app, user->subject, deleted);
            tx.commit();
        }
        // Files go after the commit, because a removed file cannot be brought back if the database
        // work fails. A crash between the two leaves files without rows, which the next start
        // clears away.
        for (const StoredRecording &r : deleted)
            library.removeFiles(r);
        sendJson(res, 200, OrderedJson{{"applied", applied}});
    });
}

// Parent links make the folders a tree. The handlers that create, move or remove folders keep it
// free of rings, at most kMaxFolderDepth deep and without links to removed folders.
void registerFolders(HttpServer &server, AppContext &app, RecordingLibraryState &library)
{
    server.Get("/api/recordings/folders", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        OrderedJson list = OrderedJson::array();
        for (const RecordingFolderRow &f : recordingstore::folders(app.db, user->subject))
            list.push_back(recordingstore::toJson(f));
        sendJson(res, 200, list);
    });

    // Shared by creating and renaming. An absent name passes, since a PATCH may leave it out, and
    // POST checks for that itself. Null arrives as an empty string and is refused.
    auto folderName = [](const nlohmann::json &body, std::optional<std::string> &name, httplib::Response &res) {
        if (!optionalText(body, "name", kMaxFolderName, name, res))
            return false;
        if (name && (name->empty() || hasControlCharacters(*name))) {
            sendError(res, 400, "a folder needs a name without control characters");
            return false;
        }
        return true;
    };

    // folderName is captured by copy, because the local lambda is gone once registerFolders
    // returns.
    server.Post("/api/recordings/folders", [&app, folderName](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        std::optional<std::string> name;
        if (!folderName(*body, name, res))
            return;
        if (!name) {
            sendError(res, 400, "\"name\" is required");
            return;
        }
        // The parent and depth checks belong in the same transaction as the insert. Outside it,
        // another request could move or delete the parent between check and insert.
        Transaction tx(app.db);
        bool parentGiven = false;
        std::optional<std::string> parentId;
        if (!folderMember(app, user->subject, *body, "parentId", parentGiven, parentId, res))
            return;
        // The new folder sits one level below its parent, so a parent at depth 31 is accepted and
        // one at 32 refused. Without a parent the depth is 0.
        if (depthOf(recordingstore::folders(app.db, user->subject), parentId) >= kMaxFolderDepth) {
            sendError(res, 400, "folders nest at most " + std::to_string(kMaxFolderDepth) + " deep");
            return;
        }
        const RecordingFolderRow folder{crypto::randomUuid(), *name, parentId};
        app.db
            .prepare("INSERT INTO recording_folders (subject, id, name, parent_id, created_at) VALUES (?, ?, ?, ?, ?)")
            .bind(1, user->subject)
            .bind(2, folder.id)
            .bind(3, folder.name)
            .bind(4, folder.parentId)
            .bind(5, TokenStore::nowMs())
            .run();
        tx.commit();
        sendJson(res, 201, recordingstore::toJson(folder));
    });

    server.Patch(
        R"(/api/recordings/folders/([^/]+))", [&app, folderName](const httplib::Request &req, httplib::Response &res) {
            const auto user = app.requireUser(req, res);
            if (!user)
                return;
            const std::string id = req.matches[1];
            const auto body = jsonObjectBody(req, res);
            if (!body)
                return;
            std::optional<std::string> name;
            if (!folderName(*body, name, res))
                return;
            Transaction tx(app.db);
            auto folder = validRecordingId(id) ? recordingstore::folder(app.db, user->subject, id) : std::nullopt;
            if (!folder) {
                sendError(res, 404, "no such folder");
                return;
            }
            bool moving = false;
            std::optional<std::string> parentId;
            if (!folderMember(app, user->subject, *body, "parentId", moving, parentId, res))
                return;
            if (moving) {
                const auto all = recordingstore::folders(app.db, user->subject);
                // subtree holds the folder itself too, so this one test covers a move into itself
                // and a move into a descendant. Either would cut the branch off from the top level
                // as a ring.
                if (parentId && subtree(all, id).count(*parentId)) {
                    sendError(res, 409, "a folder cannot move into itself or a folder inside it");
                    return;
                }
                const auto below = subtree(all, id);
                int height = 0;
                // Height is the number of levels below the folder, 0 if it holds no folders. The
                // whole branch moves along, so its deepest folder decides: with height 3, a parent
                // at depth 28 gives 28 + 1 + 3 = 32 and passes, while one at 29 gives 33 and is
                // refused.
                for (const std::string &inner : below)
                    height = std::max(height, depthOf(all, inner) - depthOf(all, id));
                if (depthOf(all, parentId) + 1 + height > kMaxFolderDepth) {
                    sendError(res, 400, "folders nest at most " + std::to_string(kMaxFolderDepth) + " deep");
                    return;
                }
                folder->parentId = parentId;
            }
            if (name)
                folder->name = *name;
            // Both columns are written every time; a member the body left out keeps the value read
            // above in the same transaction.
            app.db.prepare("UPDATE recording_folders SET name = ?, parent_id = ? WHERE subject = ? AND id = ?")
                .bind(1, folder->name)
                .bind(2, folder->parentId)
                .bind(3, user->subject)
                .bind(4, id)
                .run();
            tx.commit();
            sendJson(res, 200, recordingstore::toJson(*folder));
        });

    // "delete" removes the folder, the folders inside it and every recording in them; "lift" removes only the
    // folder and hands what it held (recordings and folders) to its parent.
    server.Delete(R"(/api/recordings/folders/([^/]+))", [&app, &library](const httplib::Request &req,
                                                                         httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        const std::string id = req.matches[1];
        const std::string mode = req.get_param_value("mode");
        // There is no default mode: a missing parameter reads as an empty string and is refused,
        // so leaving it out can never delete recordings.
        if (mode != "delete" && mode != "lift") {
            sendError(res, 400, "\"mode\" must be delete or lift");
            return;
        }
        std::vector<StoredRecording> deleted;
        {
            Transaction tx(app.db);
            const auto folder = validRecordingId(id) ? recordingstore::folder(app.db, user->subject, id) : std::nullopt;
            if (!folder) {
                sendError(res, 404, "no such folder");
                return;
            }
            if (mode == "delete") {
                // The branch is worked out before any row goes, since it is found through the
                // parent links of the rows about to be deleted.
                const auto ids = subtree(recordingstore::folders(app.db, user->subject), id);
                for (const StoredRecording &r : recordingstore::list(app.db, user->subject))
                    if (r.folderId && ids.count(*r.folderId))
                        deleted.push_back(r);
                deleteRows(app, user->subject, deleted);
                for (const std::string &gone : ids)
                    app.db.prepare("DELETE FROM recording_folders WHERE subject = ? AND id = ?")
                        .bind(1, user->subject)
                        .bind(2, gone)
                        .run();
            } else {
                // The contents are handed over before the folder row is deleted, so nothing is
                // left pointing at a folder that is gone. In A > B > C, lifting B puts C directly
                // under A. Folders move up by one level, so no depth check is needed; a lifted
                // top-level folder leaves its contents at the top level.
                app.db.prepare("UPDATE recordings SET folder_id = ? WHERE subject = ? AND folder_id = ?")
                    .bind(1, folder->parentId)
                    .bind(2, user->subject)
                    .bind(3, id)
                    .run();
                app.db.prepare("UPDATE recording_folders SET parent_id = ? WHERE subject = ? AND parent_id = ?")
                    .bind(1, folder->parentId)
                    .bind(2, user->subject)
                    .bind(3, id)
                    .run();
                app.db.prepare("DELETE FROM recording_folders WHERE subject = ? AND id = ?")
                    .bind(1, user->subject)
                    .bind(2, id)
                    .run();
            }
            tx.commit();
        }
        // In "lift" mode the list is empty, so no file is touched and the answer reports 0.
        // Deleted folders are not part of that number.
        for (const StoredRecording &r : deleted)
            library.removeFiles(r);
        sendJson(res, 200, OrderedJson{{"deletedRecordings", deleted.size()}});
    });
}

void registerMetadata(HttpServer &server, AppContext &app, RecordingLibraryState &library)
{
    server.Patch(R"(/api/recordings/([^/]+))", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        const std::string id = req.matches[1];
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        // All text changes and tags are checked before the recording is read, so one bad member
        // refuses the whole request and nothing is half applied. The pointers refer to entries of
        // kTextMembers, not to copies.
        std::vector<std::pair<const recordingstore::TextMember *, std::string>> changes;
        for (const recordingstore::TextMember &m : recordingstore::kTextMembers) {
            // A member that is not editable is passed over without an error, even if the body
            // holds it.
            if (!m.editable)
                continue;
            std::optional<std::string> value;
            if (!optionalText(*body, m.key, m.max, value, res))
                return;
            if (value)
                changes.emplace_back(&m, *value);
        }
        // No value means the tags stay as they are, and an empty list clears them. Null counts as
        // an empty list. A given list replaces the old tags, while addTags in the bulk route adds
        // to them.
        std::optional<std::vector<std::string>> tags;
        if (const auto it = body->find("tags"); it != body->end()) {
            tags.emplace();
            if (!it->is_null() && !tagList(*it, "tags", *tags, res))
                return;
        }
        Transaction tx(app.db);
        auto r = validRecordingId(id) ? recordingstore::find(app.db, user->subject, id) : std::nullopt;
        if (!r) {
            sendError(res, 404, "no such recording");
            return;
        }
        bool moving = false;
        std::optional<std::string> folderId;
        if (!folderMember(app, user->subject, *body, "folderId", moving, folderId, res))
            return;
        if (moving)
            r->folderId = folderId;
        // `field` is a pointer to a member of StoredRecording, so the table entry that gave the
        // key and the limit also says where the value goes.
        for (const auto &[member, value] : changes)
            (*r).*(member->field) = value;
        if (tags)
            r->tags = *tags;
        recordingstore::update(app.db, user->subject, *r);
        tx.commit();
        sendJson(res, 200, recordingstore::toJson(*r));
    });

    server.Delete(R"(/api/recordings/([^/]+))", [&app, &library](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        const std::string id = req.matches[1];
        // The row is read before it is removed, because removeFiles needs its data to find the
        // files.
        const auto r = validRecordingId(id) ? recordingstore::find(app.db, user->subject, id) : std::nullopt;
        // If the row vanished between the lookup and the removal, this answers 404 too and leaves
        // the files alone.
        if (!r || !recordingstore::remove(app.db, user->subject, id)) {
            sendError(res, 404, "no such recording");
            return;
        }
        library.removeFiles(*r);
        res.status = 204;
    });
}

} // namespace

// Used for folder ids as well as recording ids. The character set has no slash, and "." and ".."
// are refused by name, so an accepted id is always one ordinary path segment. A UUID in its usual
// form of 36 characters passes.
bool validRecordingId(const std::string &id)
{
    return !id.empty() && id.size() <= 64 && id != "." && id != ".." && !kReservedIds.count(id) &&
           std::all_of(id.begin(), id.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; });
}

std::string trimmedText(const std::string &text)
{
    // Only blanks, tabs and line breaks in ASCII are trimmed. A text of nothing else returns
    // early, since substr would throw with npos as its start.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    // For two blanks, "a b" and a line break, first is 2 and last is 4, which gives length 3 and
    // keeps the inner blank.
    return text.substr(first, last - first + 1);
}

// Works out the paths but creates no directories; the RecordingLibrary constructor has done that
// by the time it builds this state.
RecordingLibraryState::RecordingLibraryState(AppContext &context, const std::string &root, const std::string &keyFile,
                                             const std::string &clockOffsetFile)
    : app(context), filesDir(root + "/files"), tmpDir(root + "/tmp"), peaksDir(root + "/peaks"),
      signer(keyFile, clockOffsetFile)
{}

void RecordingLibraryState::removeFiles(const StoredRecording &r) const
{
    // The error_code overloads do not throw, and a missing file is no error for them. The callers
    // here have already removed the row, so a file that cannot be deleted must not make the
    // request fail.
    std::error_code ignored;
    fs::remove(audioPath(r), ignored);
    fs::remove(peaksPath(r), ignored);
}

// Prepares the storage in a fixed order: directories, state, tables, then the sweep. The sweep
// empties the tmp directory completely, so no upload may be running on the same data directory,
// not even from a second process.
RecordingLibrary::RecordingLibrary(AppContext &app)
{
    const std::string root = app.options.dataDir + "/recordings";
    // Without an error_code this throws when a directory cannot be created, so construction stops
    // here. Directories that already exist are fine.
    for (const char *dir : {"/files", "/tmp", "/peaks"})
        fs::create_directories(root + dir);
    const std::string keyFile =
        app.options.urlSecretFile.empty() ? app.options.dataDir + "/url-signing.key" : app.options.urlSecretFile;
    m_state = std::make_unique<RecordingLibraryState>(app, root, keyFile, app.options.clockOffsetFile);
    // The tables must exist before allFileKeys reads them for the sweep below.
    recordingstore::createSchema(app.db);

    // What a crash left behind: half-received uploads and cuts, and files no row names (a crash between the
    // rename and the insert). Nothing is listed that has no complete file.
    std::error_code error;
    int removed = 0;
    // With the error_code, a directory that cannot be opened gives an empty range, so the start
    // goes on without cleaning it.
    for (const auto &entry : fs::directory_iterator(m_state->tmpDir, error)) {
        fs::remove(entry.path(), error);
        ++removed;
    }
    const auto keys = recordingstore::allFileKeys(app.db);
    const std::set<std::string> known(keys.begin(), keys.end());
    for (const std::string &dir : {m_state->filesDir, m_state->peaksDir}) {
        for (const auto &entry : fs::directory_iterator(dir, error)) {
            // stem() drops the last extension, so "abc.mp3" is looked up as "abc". File names must
            // therefore be the file key plus at most one extension, or the sweep would delete
            // files that are in use.
            const std::string stem = entry.path().stem().string();
            if (!known.count(stem)) {
                fs::remove(entry.path(), error);
                ++removed;
            }
        }
    }
    if (removed > 0)
        logLine("recordings: removed " + std::to_string(removed) + " unfinished or orphaned files");
}

// Defined here, where RecordingLibraryState is a complete type, as the unique_ptr needs that to
// destroy it.
RecordingLibrary::~RecordingLibrary() = default;

// The handlers keep references to library's state, so the library must outlive the server's
// request handling. The server takes the first pattern that matches in order of registration.
void registerRecordingRoutes(HttpServer &server, AppContext &app, RecordingLibrary &library)
{
    // The fixed paths first: the patterns with an id would take "search", "folders" and "bulk" for ids.
    registerLibrary(server, app, library.state());
    registerFolders(server, app, library.state());
    registerRecordingMediaRoutes(server, app, library.state());
    // The id patterns match a single path segment, so a path such as /api/recordings/folders/x
    // does not fall to them.
    registerMetadata(server, app, library.state());
}
