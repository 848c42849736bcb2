// The library as a whole: "/api/recordings" (the list), ".../search" and ".../bulk".
#include "server/recordings/recordingsfeature.h"

#include "server/core/database.h"
#include "server/core/text.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/recordings/recordingfields.h"

#include <algorithm>
#include <set>

namespace {

// The 400 message in the bulk handler spells this limit out as text, so change the two together.
constexpr std::size_t kMaxBulkIds = 1000;
constexpr int kMaxSearchHits = 200;

// A piece of `original` around the first place where its folded form holds `folded`.
std::string snippetOf(const std::string &original, const std::string &foldedOriginal, const std::string &folded)
{
    // Counted in bytes, not characters. The result can run a little over, as the end is moved out
    // to a whole UTF-8 sequence and ellipses are added.
    constexpr std::size_t kWidth = 100;
    if (original.size() <= kWidth)
        return original;
    std::size_t at = foldedOriginal.find(folded);
    // An offset in the folded text fits the original only while both have the same length. When
    // folding changed the byte count, or nothing was found, the snippet starts at the beginning
    // instead.
    if (at == std::string::npos || foldedOriginal.size() != original.size())
        at = 0;
    // A third of the width goes before the hit: in a text of 300 bytes, a hit at byte 150 gives
    // bytes 117 to 217, and one at byte 20 gives 0 to 100.
    std::size_t begin = at > kWidth / 3 ? at - kWidth / 3 : 0;
    std::size_t end = std::min(original.size(), begin + kWidth);
    // Never cut a UTF-8 sequence in two.
    while (begin > 0 && (static_cast<unsigned char>(original[begin]) & 0xC0) == 0x80)
        --begin;
    while (end < original.size() && (static_cast<unsigned char>(original[end]) & 0xC0) == 0x80)
        ++end;
    return (begin > 0 ? "…" : "") + original.substr(begin, end - begin) + (end < original.size() ? "…" : "");
}

// Returns a reference into `r` or to `scratch`, so both must outlive its use. A member name
// without a branch here falls through to the tags, joined as in "rock, live"; a new searchable
// text therefore needs its own branch.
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
    scratch.clear();
    for (const std::string &tag : r.tags)
        scratch += (scratch.empty() ? "" : ", ") + tag;
    return scratch;
}

} // namespace

void RecordingsFeature::registerLibraryRoutes(RouteContext &routes)
{
    // The handlers run after this function has returned and hold references, so the guard, the
    // store and the library must live as long as the server answers requests.
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;
    const RecordingStore &store = m_store;
    const RecordingLibrary &library = m_library;
    server.Get("/api/recordings", [&access, &store](const httplib::Request &req, httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        OrderedJson list = OrderedJson::array();
        for (const StoredRecording &r : store.list(user->subject))
            list.push_back(toJson(r));
        sendJson(res, 200, list);
    });

    server.Get("/api/recordings/search", [&access, &store](const httplib::Request &req, httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        // A missing "q" reads as an empty string and fails the length check. The length is in
        // bytes after trimming, so a lone "é", two bytes in UTF-8, passes.
        const std::string q = trimmed(req.get_param_value("q"));
        if (q.size() < 2 || q.size() > 200) {
            sendError(res, 400, "\"q\" must be 2 to 200 bytes");
            return;
        }
        const std::string folded = foldCase(q);
        OrderedJson hits = OrderedJson::array();
        for (const StoredRecording &r : store.search(user->subject, folded, kMaxSearchHits)) {
            // These defaults stay when none of the texts below holds the query; the recording is
            // listed all the same.
            OrderedJson hit{{"id", r.id}, {"snippet", ""}, {"matchedIn", nullptr}};
            // The first text that holds the query wins, so the order of searchableTexts decides
            // which member is reported.
            for (const auto &[member, text] : recordingtexts::searchableTexts(r)) {
                if (text.find(folded) == std::string::npos)
                    continue;
                std::string scratch;
                hit["snippet"] = snippetOf(originalText(r, member, scratch), text, folded);
                hit["matchedIn"] = member;
                break;
            }
            hits.push_back(hit);
        }
        sendJson(res, 200, hits);
    });

    server.Post("/api/recordings/bulk", [&access, &store, &library](const httplib::Request &req,
                                                                    httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto ids = body->find("ids");
        // The count is taken before repeats are dropped: 1001 copies of one id are refused.
        if (ids == body->end() || !ids->is_array() || ids->empty() || ids->size() > kMaxBulkIds ||
            !std::all_of(ids->begin(), ids->end(), [](const nlohmann::json &id) { return id.is_string(); })) {
            sendError(res, 400, "\"ids\" must be a list of 1 to 1000 recording ids");
            return;
        }
        const auto remove = body->find("delete");
        if (remove != body->end() && !remove->is_boolean()) {
            sendError(res, 400, "\"delete\" must be true or false");
            return;
        }
        const bool deleting = remove != body->end() && remove->get<bool>();
        bool moving = false;
        std::optional<std::string> folderId;
        std::vector<std::string> addTags;
        // With "delete" true, "set" is neither required nor looked at.
        if (!deleting) {
            const auto set = body->find("set");
            if (set == body->end() || !set->is_object()) {
                sendError(res, 400, "\"set\" must be an object");
                return;
            }
            if (!folderMember(store, user->subject, *set, "folderId", moving, folderId, res))
                return;
            if (const auto tags = set->find("addTags"); tags != set->end() && !tagList(*tags, "addTags", addTags, res))
                return;
        }
        // Repeats collapse here, so ["a", "b", "a"] is handled as two ids and adds at most 2 to
        // "applied".
        std::set<std::string> unique;
        for (const auto &id : *ids)
            unique.insert(id.get<std::string>());
        std::vector<StoredRecording> deleted;
        long long applied = 0;
        {
            Transaction tx(store.database());
            for (const std::string &id : unique) {
                auto r = validRecordingId(id) ? store.find(user->subject, id) : std::nullopt;
                if (!r)
                    continue; // someone else's or gone: skipped without a trace
                // Counts the recordings found, even one that already has the folder and tags asked
                // for.
                ++applied;
                if (deleting) {
                    // The copy keeps the file key and extension, which removeFiles needs once the
                    // row is gone.
                    deleted.push_back(*r);
                    continue;
                }
                if (moving)
                    r->folderId = folderId;
                // Tags past the limit are dropped without an error: a recording with 49 tags that
                // is given three new ones gets only the first.
                for (const std::string &tag : addTags)
                    if (std::find(r->tags.begin(), r->tags.end(), tag) == r->tags.end() && r->tags.size() < kMaxTags)
                        r->tags.push_back(tag);
                store.update(user->subject, *r);
            }
            for (const StoredRecording &r : deleted)
                store.remove(user->subject, r.id);
            tx.commit();
        }
        // Files go only after the commit, since a rollback could not bring them back. If the
        // process dies in between, the files left over have no row and RecordingLibrary::sweep
        // deletes them.
        for (const StoredRecording &r : deleted)
            library.removeFiles(r);
        sendJson(res, 200, OrderedJson{{"applied", applied}});
    });
}
