/*
 * Wires recordings into the server: the tables, the permission for large upload bodies, the
 * routes, the clean-up at start and the rule for ids. The route groups work on one shared store
 * for the rows and one shared library for files and settings. Upload bodies are allowed first,
 * then the routers are added in a fixed order.
 */
#include "server/recordings/recordingsfeature.h"

#include "server/core/log.h"
#include "server/core/text.h"
#include "server/http/httpserver.h"
#include "server/http/requestbody.h"

#include <set>

namespace {
// Ids the client may not choose: fixed paths under "/api/recordings/".
const std::set<std::string> kReservedIds = {"search", "folders", "bulk", "schedules"};
} // namespace

bool validRecordingId(const std::string &id)
{
    // A reserved word can be well formed and is still refused, as a recording named "search" would
    // share its path with another route. The comparison is exact, so "Search" is not reserved.
    return validId(id) && !kReservedIds.count(id);
}

std::vector<Migration> RecordingsFeature::migrations() const
{
    // Ids are unique per subject only, so two users may hold the same id, while file_key is unique
    // over the whole table. SQLite fills seq itself, as an INTEGER PRIMARY KEY.
    return {{1,
             R"SQL(
CREATE TABLE IF NOT EXISTS recording_folders (
    subject TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    parent_id TEXT,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (subject, id)
);
CREATE TABLE IF NOT EXISTS recordings (
    seq INTEGER PRIMARY KEY,
    subject TEXT NOT NULL,
    id TEXT NOT NULL,
    file_key TEXT NOT NULL UNIQUE,
    extension TEXT NOT NULL,
    content_type TEXT NOT NULL,
    container TEXT NOT NULL,
    station_name TEXT NOT NULL,
    stationuuid TEXT NOT NULL,
    track_title TEXT NOT NULL,
    artist TEXT NOT NULL,
    album TEXT NOT NULL,
    description TEXT NOT NULL,
    tags TEXT NOT NULL,
    codec TEXT NOT NULL,
    stream_content_type TEXT NOT NULL,
    bitrate INTEGER NOT NULL,
    started_at TEXT NOT NULL,
    started_ms INTEGER NOT NULL,
    ended_at TEXT,
    duration REAL NOT NULL,
    file_size INTEGER NOT NULL,
    source TEXT NOT NULL,
    original_filename TEXT NOT NULL,
    folder_id TEXT,
    search_text TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    UNIQUE (subject, id)
);
CREATE INDEX IF NOT EXISTS recordings_by_owner ON recordings (subject, started_ms DESC, seq DESC);
CREATE INDEX IF NOT EXISTS recordings_by_folder ON recordings (subject, folder_id);
)SQL",
             {}}};
}

void RecordingsFeature::registerRoutes(RouteContext &routes)
{
    // Uploads stream to disk and count their own bytes; room for the form's boundaries and part heads beside the
    // audio.
    const long long uploadCeiling = m_library.settings.uploadMaxBytes + 2 * static_cast<long long>(kMaxBodyBytes);
    routes.bodies.allowStreamedBody(
        [](const httplib::Request &req) {
            // PUT "/api/recordings/<id>".
            static const std::string prefix = "/api/recordings/";
            // A further slash ends the match: "/api/recordings/a1" gets the streamed allowance,
            // "/api/recordings/a1/audio" does not.
            return req.method == "PUT" && req.path.compare(0, prefix.size(), prefix) == 0 &&
                   req.path.find('/', prefix.size()) == std::string::npos;
        },
        static_cast<std::size_t>(uploadCeiling));
    // The fixed paths first: the patterns with an id would take "search", "folders" and "bulk" for ids.
    registerLibraryRoutes(routes);
    registerFolderRoutes(routes);
    registerUploadRoutes(routes);
    registerAudioRoutes(routes);
    registerEditRoutes(routes);
    registerMetadataRoutes(routes);
}

void RecordingsFeature::start()
{
    // A start that finds nothing to clean writes no log line.
    if (const int removed = m_library.sweep(m_store); removed > 0)
        logLine("recordings: removed " + std::to_string(removed) + " unfinished or orphaned files");
}
