// One recording's metadata: PATCH and DELETE "/api/recordings/<id>".
#include "server/recordings/recordingsfeature.h"

#include "server/core/database.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/recordings/recordingfields.h"

void RecordingsFeature::registerMetadataRoutes(RouteContext &routes)
{
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;
    const RecordingStore &store = m_store;
    const RecordingLibrary &library = m_library;
    // The text members and tags are checked before the recording is looked up, so a bad one gets
    // its 400 even when the id does not exist.
    server.Patch(R"(/api/recordings/([^/]+))", [&access, &store](const httplib::Request &req, httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        const std::string id = req.matches[1];
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        // Holds the checked values until the recording is loaded; the pointers refer to entries of
        // kTextMembers itself, not to copies.
        std::vector<std::pair<const recordingtexts::TextMember *, std::string>> changes;
        for (const recordingtexts::TextMember &m : recordingtexts::kTextMembers) {
            if (!m.editable)
                continue;
            std::optional<std::string> value;
            if (!optionalText(*body, m.key, m.max, value, res))
                return;
            // An absent member leaves `value` empty and the stored text alone, while null arrives
            // as an empty string and clears it.
            if (value)
                changes.emplace_back(&m, *value);
        }
        // Empty means "tags" was absent and the stored ones stay. A list replaces them whole,
        // unlike "addTags" in the bulk route, and null or [] removes them all.
        std::optional<std::vector<std::string>> tags;
        if (const auto it = body->find("tags"); it != body->end()) {
            tags.emplace();
            if (!it->is_null() && !tagList(*it, "tags", *tags, res))
                return;
        }
        // Opened before the read, so that loading the recording, checking the folder and writing
        // the row back share one transaction.
        Transaction tx(store.database());
        auto r = ownRecording(store, user->subject, id, res);
        if (!r)
            return;
        bool moving = false;
        std::optional<std::string> folderId;
        if (!folderMember(store, user->subject, *body, "folderId", moving, folderId, res))
            return;
        if (moving)
            r->folderId = folderId;
        for (const auto &[member, value] : changes)
            (*r).*(member->field) = value;
        if (tags)
            r->tags = *tags;
        store.update(user->subject, *r);
        tx.commit();
        sendJson(res, 200, toJson(*r));
    });

    server.Delete(R"(/api/recordings/([^/]+))",
                  [&access, &store, &library](const httplib::Request &req, httplib::Response &res) {
                      const auto user = access.requireUser(req, res);
                      if (!user)
                          return;
                      const std::string id = req.matches[1];
                      // Read before the row is removed, because the file paths are built from its
                      // contents.
                      const auto r = validRecordingId(id) ? store.find(user->subject, id) : std::nullopt;
                      // A row that disappears between the lookup and the removal also ends in the
                      // 404, and its files are left alone here.
                      if (!r || !store.remove(user->subject, id)) {
                          sendError(res, 404, "no such recording");
                          return;
                      }
                      library.removeFiles(*r);
                      res.status = 204;
                  });
}
