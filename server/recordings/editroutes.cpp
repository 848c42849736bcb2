// Editing a recording's audio: ".../<id>/crop" (cut by ffmpeg, stream copy) and ".../<id>/waveform".
#include "server/recordings/recordingsfeature.h"

#include "server/core/database.h"
#include "server/core/files.h"
#include "server/core/log.h"
#include "server/core/random.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/http/requestchecks.h"
#include "server/recordings/recordingfields.h"
#include "server/recordings/recordingmedia.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

namespace {
// The most peaks kept of a recording; a request for fewer gets them pooled.
constexpr std::size_t kStoredPeaks = 10000;
} // namespace

// A crop writes a new file under a new key, switches the database row to it, and only then deletes
// the old file, so a failure on the way leaves the old recording usable. The waveform is cached
// per file and shares the crop's mutex.
void RecordingsFeature::registerEditRoutes(RouteContext &routes)
{
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;
    const RecordingStore &store = m_store;
    RecordingLibrary &library = m_library;
    server.Post(R"(/api/recordings/([^/]+)/crop)", [&access, &store, &library](const httplib::Request &req,
                                                                               httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        const std::string id = req.matches[1];
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto start = body->find("startSec");
        const auto end = body->find("endSec");
        if (start == body->end() || end == body->end() || !start->is_number() || !end->is_number()) {
            sendError(res, 400, "\"startSec\" and \"endSec\" must be numbers");
            return;
        }
        const double from = start->get<double>();
        double to = end->get<double>();
        // The difference test also refuses reversed ranges: 10 to 10.04 is too short, and 10 to 9
        // gives -1.
        if (!std::isfinite(from) || !std::isfinite(to) || from < 0 || to - from < 0.05) {
            sendError(res, 400, "the range must start at 0 or later and end at least 0.05 s after its start");
            return;
        }
        // Held until the handler returns, so crops run one at a time. It is taken before the
        // recording is read, so a second crop of the same recording starts from the first one's
        // result instead of a file already replaced.
        std::lock_guard lock(library.mediaMutex);
        auto r = ownRecording(store, user->subject, id, res);
        if (!r)
            return;
        // A duration of 0 means the length is not known, and the range is then left for the
        // cutting step to accept or refuse.
        if (r->duration > 0) {
            // Half a second of overshoot is tolerated for clients whose idea of the length is
            // slightly off: for a 180 s recording an end of 180.3 is accepted and trimmed to 180,
            // while 180.6 is refused.
            if (from >= r->duration || to > r->duration + 0.5) {
                sendError(res, 400, "the range lies outside the recording");
                return;
            }
            to = std::min(to, r->duration);
        }
        // The cut is later moved into place with rename, which works only within one filesystem,
        // so the temporary directory must share one with the audio files.
        const std::string cutPath = library.tmpDir + "/" + randomToken(18) + r->extension;
        // Removes the temporary file on every way out, exceptions included. After a successful
        // rename the path no longer exists and the unlink has nothing to do. It holds a reference,
        // so cutPath must be declared before it.
        struct RemoveTemp {
            const std::string &path;
            ~RemoveTemp() { ::unlink(path.c_str()); }
        } removeTemp{cutPath};
        AudioProbe original;
        original.container = r->container;
        // The cut is probed instead of trusting the requested range, because a stream copy can cut
        // only at packet boundaries and the real length may differ a little from to - from.
        const auto cutProbe =
            cropAudio(library.audioPath(*r), cutPath, original, from, to) ? probeAudio(cutPath) : std::nullopt;
        if (!cutProbe) {
            sendError(res, 422, "the recording cannot be cut there");
            return;
        }
        // Keeps the old key, needed below to notice a concurrent change and to delete the old
        // files.
        const StoredRecording before = *r;
        struct stat info {};
        ::stat(cutPath.c_str(), &info);
        // The new key changes the path that audioPath gives, so the rename below does not
        // overwrite the audio the database still points to.
        r->fileKey = randomToken(18);
        r->fileSize = static_cast<long long>(info.st_size);
        // A probe without a bitrate keeps the earlier figure.
        r->bitrate = cutProbe->bitrateKbps > 0 ? cutProbe->bitrateKbps : r->bitrate;
        setDuration(*r, *cutProbe);
        if (::rename(cutPath.c_str(), library.audioPath(*r).c_str()) != 0) {
            sendError(res, 507, "the file cannot be stored");
            return;
        }
        // Makes the new directory entry durable before the row refers to it; otherwise a power
        // loss could leave a committed row naming a file that is gone.
        syncDirectory(library.filesDir);
        try {
            Transaction tx(store.database());
            // The mutex covers media work only. Deleting a folder, for one, does not take it, so
            // the recording may have vanished during the cut; it is read again inside the
            // transaction, and the new file is dropped if the row is gone or has another key.
            const auto current = store.find(user->subject, id);
            if (!current || current->fileKey != before.fileKey) {
                library.removeFiles(*r);
                sendError(res, 404, "no such recording");
                return;
            }
            store.update(user->subject, *r);
            tx.commit();
        } catch (...) {
            // The row still names the old file when the update fails, so the new one is removed
            // before the error travels on.
            library.removeFiles(*r);
            throw;
        }
        // Must stay after the commit: until then the old file is the one the database names.
        library.removeFiles(before);
        sendJson(res, 200, toJson(*r));
    });

    server.Get(R"(/api/recordings/([^/]+)/waveform)",
               [&access, &store, &library](const httplib::Request &req, httplib::Response &res) {
                   const auto user = access.requireUser(req, res);
                   if (!user)
                       return;
                   const std::string id = req.matches[1];
                   std::string error;
                   const auto buckets = queryInteger(req, "buckets", 1, static_cast<long long>(kStoredPeaks), error);
                   if (!error.empty()) {
                       sendError(res, 400, "\"buckets\" must be 1 to " + std::to_string(kStoredPeaks));
                       return;
                   }
                   const auto r = ownRecording(store, user->subject, id, res);
                   if (!r)
                       return;
                   // Computed once per file (a crop makes a new file, so a new waveform) and kept beside it.
                   std::vector<float> peaks;
                   {
                       // Held through the computation, so simultaneous first requests for one
                       // recording do the work once and the later ones find the stored peaks.
                       std::lock_guard lock(library.mediaMutex);
                       const auto stored = readFile(library.peaksPath(*r));
                       // Parsing with exceptions off turns damaged text into a value that is not
                       // an array, so a missing or unreadable cache file leads to a fresh
                       // computation.
                       const auto json = stored ? nlohmann::json::parse(*stored, nullptr, false) : nlohmann::json();
                       if (json.is_array()) {
                           for (const auto &value : json)
                               peaks.push_back(value.is_number() ? value.get<float>() : 0.0f);
                       } else {
                           const auto computed = computePeaks(library.audioPath(*r), kStoredPeaks);
                           if (!computed) {
                               sendError(res, 422, "the recording's audio cannot be read");
                               return;
                           }
                           // These are the unrounded values, while later requests read the rounded
                           // ones from disk; the rounding of the reply below makes up for most of
                           // the difference.
                           peaks = *computed;
                           nlohmann::json out = nlohmann::json::array();
                           // Four decimals keep the stored text small: 0.123456 is written as
                           // about 0.1235.
                           for (float p : peaks)
                               out.push_back(std::round(p * 10000.0f) / 10000.0f);
                           // A failed write costs only a new computation next time, so the request
                           // still gets its answer.
                           if (!writeFileAtomically(library.peaksPath(*r), out.dump(), library.tmpDir))
                               logLine("recordings: cannot keep a waveform");
                       }
                   }
                   // The full set is stored and reduced per request, so one cache file serves any
                   // bucket count; without "buckets" the reply is reduced to 4000.
                   peaks = reducePeaks(peaks, static_cast<std::size_t>(buckets.value_or(4000)));
                   OrderedJson list = OrderedJson::array();
                   for (float p : peaks)
                       list.push_back(std::round(p * 10000.0f) / 10000.0f);
                   sendJson(res, 200, OrderedJson{{"peaks", list}, {"durationSec", r->duration}});
               });
}
