// The caller's folders: "/api/recordings/folders" (list, create) and ".../folders/<id>" (rename or move, delete).
#include "server/recordings/recordingsfeature.h"

#include "server/core/database.h"
#include "server/core/random.h"
#include "server/core/text.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/recordings/recordingfields.h"

#include <algorithm>
#include <set>

namespace {

constexpr std::size_t kMaxFolderName = 200;
// Counts the folder itself: a top-level folder has depth 1, so the deepest one allowed has 31
// folders above it.
constexpr int kMaxFolderDepth = 32;

// The folder and every folder below it.
std::set<std::string> subtree(const std::vector<RecordingFolderRow> &all, const std::string &root)
{
    // The root is included from the start, even if no row has its id; the move check relies on
    // this to refuse a folder as its own parent.
    std::set<std::string> ids{root};
    // Rows may come in any order, so passes repeat until one adds nothing. For A > B > C listed as
    // C, B, A, the first pass adds B, the second adds C and the third ends the loop. Only new ids
    // count as growth, so even a circular chain of parents ends.
    for (bool grew = true; grew;) {
        grew = false;
        for (const RecordingFolderRow &f : all)
            if (f.parentId && ids.count(*f.parentId) && ids.insert(f.id).second)
                grew = true;
    }
    return ids;
}

// Counts the folders from id up to the top level, id included: no id gives 0, a top-level folder
// 1, and C in A > B > C gives 3.
int depthOf(const std::vector<RecordingFolderRow> &all, std::optional<std::string> id)
{
    int depth = 0;
    std::set<std::string> seen;
    // Remembering visited ids stops the walk if the parents ever form a circle.
    while (id && seen.insert(*id).second) {
        ++depth;
        const auto it = std::find_if(all.begin(), all.end(), [&](const RecordingFolderRow &f) { return f.id == *id; });
        if (it == all.end())
            break;
        id = it->parentId;
    }
    return depth;
}

} // namespace

// Changes are checked and written within one transaction, and the early returns inside it leave
// before the commit. The handlers answer only with the caller's folders, since each store call is
// given the user's subject.
void RecordingsFeature::registerFolderRoutes(RouteContext &routes)
{
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;
    const RecordingStore &store = m_store;
    const RecordingLibrary &library = m_library;
    server.Get("/api/recordings/folders", [&access, &store](const httplib::Request &req, httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        OrderedJson list = OrderedJson::array();
        for (const RecordingFolderRow &f : store.folders(user->subject))
            list.push_back(toJson(f));
        sendJson(res, 200, list);
    });

    // Shared by create and rename. False tells the handler to stop; true can still leave the name
    // unset, which a rename accepts and a create refuses. The handlers capture this lambda by
    // value because it is a local that is gone by the time they run.
    auto folderName = [](const nlohmann::json &body, std::optional<std::string> &name, httplib::Response &res) {
        if (!optionalText(body, "name", kMaxFolderName, name, res))
            return false;
        if (name && (name->empty() || hasControlCharacters(*name))) {
            sendError(res, 400, "a folder needs a name without control characters");
            return false;
        }
        return true;
    };

    server.Post("/api/recordings/folders",
                [&access, &store, folderName](const httplib::Request &req, httplib::Response &res) {
                    const auto user = access.requireUser(req, res);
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
                    // Opened before the parent is looked up, so that the parent check, the depth
                    // check and the insert belong to one transaction.
                    Transaction tx(store.database());
                    bool parentGiven = false;
                    std::optional<std::string> parentId;
                    if (!folderMember(store, user->subject, *body, "parentId", parentGiven, parentId, res))
                        return;
                    // The new folder sits one level below its parent, hence >=: a parent at depth
                    // 31 gives a folder at 32, which is allowed, and a parent at 32 is refused.
                    // Without a parent the depth is 0.
                    if (depthOf(store.folders(user->subject), parentId) >= kMaxFolderDepth) {
                        sendError(res, 400, "folders nest at most " + std::to_string(kMaxFolderDepth) + " deep");
                        return;
                    }
                    const RecordingFolderRow folder{randomUuid(), *name, parentId};
                    store.addFolder(user->subject, folder);
                    tx.commit();
                    sendJson(res, 201, toJson(folder));
                });

    server.Patch(R"(/api/recordings/folders/([^/]+))",
                 [&access, &store, folderName](const httplib::Request &req, httplib::Response &res) {
                     const auto user = access.requireUser(req, res);
                     if (!user)
                         return;
                     const std::string id = req.matches[1];
                     const auto body = jsonObjectBody(req, res);
                     if (!body)
                         return;
                     std::optional<std::string> name;
                     if (!folderName(*body, name, res))
                         return;
                     Transaction tx(store.database());
                     auto folder = ownFolder(store, user->subject, id, res);
                     if (!folder)
                         return;
                     bool moving = false;
                     std::optional<std::string> parentId;
                     if (!folderMember(store, user->subject, *body, "parentId", moving, parentId, res))
                         return;
                     // Tells a request that names a parent from one that does not: a plain rename
                     // leaves the folder where it is, while a move with an empty parentId puts it
                     // at the top level.
                     if (moving) {
                         const auto all = store.folders(user->subject);
                         // Such a move would cut the whole branch off from the top level and make
                         // a circle of parents. An empty parentId skips the test, as the top level
                         // is never inside a folder.
                         if (parentId && subtree(all, id).count(*parentId)) {
                             sendError(res, 409, "a folder cannot move into itself or a folder inside it");
                             return;
                         }
                         const auto below = subtree(all, id);
                         // The number of levels below the moved folder, found by comparing depths
                         // in its present place: a folder at depth 2 whose deepest descendant is
                         // at depth 4 has height 2.
                         int height = 0;
                         for (const std::string &inner : below)
                             height = std::max(height, depthOf(all, inner) - depthOf(all, id));
                         // The whole branch must fit, not just the folder. With height 2, a parent
                         // at depth 29 gives 29 + 1 + 2 = 32, which is allowed; a parent at depth
                         // 30 gives 33 and is refused.
                         if (depthOf(all, parentId) + 1 + height > kMaxFolderDepth) {
                             sendError(res, 400, "folders nest at most " + std::to_string(kMaxFolderDepth) + " deep");
                             return;
                         }
                         folder->parentId = parentId;
                     }
                     if (name)
                         folder->name = *name;
                     store.saveFolder(user->subject, *folder);
                     tx.commit();
                     sendJson(res, 200, toJson(*folder));
                 });

    // "delete" removes the folder, the folders inside it and every recording in them; "lift" removes only the
    // folder and hands what it held (recordings and folders) to its parent.
    server.Delete(R"(/api/recordings/folders/([^/]+))",
                  [&access, &store, &library](const httplib::Request &req, httplib::Response &res) {
                      const auto user = access.requireUser(req, res);
                      if (!user)
                          return;
                      const std::string id = req.matches[1];
                      const std::string mode = req.get_param_value("mode");
                      // The mode has no default, so a request that leaves it out deletes nothing.
                      if (mode != "delete" && mode != "lift") {
                          sendError(res, 400, "\"mode\" must be delete or lift");
                          return;
                      }
                      // Declared outside the transaction's block because the files are removed
                      // after it closes. It stays empty for "lift", which then reports 0 deleted
                      // recordings.
                      std::vector<StoredRecording> deleted;
                      {
                          Transaction tx(store.database());
                          const auto folder = ownFolder(store, user->subject, id, res);
                          if (!folder)
                              return;
                          if (mode == "delete") {
                              const auto ids = subtree(store.folders(user->subject), id);
                              // Recordings outside any folder have no folderId and are passed
                              // over. The matches are copied whole, since their files must still
                              // be found once the rows are gone.
                              for (const StoredRecording &r : store.list(user->subject))
                                  if (r.folderId && ids.count(*r.folderId))
                                      deleted.push_back(r);
                              for (const StoredRecording &r : deleted)
                                  store.remove(user->subject, r.id);
                              for (const std::string &gone : ids)
                                  store.removeFolder(user->subject, gone);
                          } else {
                              // The contents move out first, while the folder still exists.
                              // Lifting a top-level folder passes an empty parent, so what it held
                              // becomes top-level too.
                              store.moveFolderContents(user->subject, id, folder->parentId);
                              store.removeFolder(user->subject, id);
                          }
                          tx.commit();
                      }
                      // Files go only after the commit: if the transaction fails, the rows remain
                      // and their audio is still there.
                      for (const StoredRecording &r : deleted)
                          library.removeFiles(r);
                      sendJson(res, 200, OrderedJson{{"deletedRecordings", deleted.size()}});
                  });
}
