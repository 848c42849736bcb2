// The recordings' audio: "/api/recordings/<id>/audio" (by session or by signed address) and ".../signed-url".
#include "server/recordings/recordingsfeature.h"

#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/mediareply.h"
#include "server/http/origin.h"
#include "server/http/reply.h"
#include "server/recordings/recordingfields.h"

#include <cctype>

namespace {

// Builds the download name: the track title, or the uploaded name without its last extension,
// reduced to a small character set, capped, then given the stored extension. With no title, "My
// song.final.mp3" becomes "My song.final" before the extension is added.
std::string safeFilename(const StoredRecording &r)
{
    std::string base = r.trackTitle.empty() ? r.originalFilename : r.trackTitle;
    // Only an uploaded name loses its ending, because a dot in a title such as "Vol. 2" is part of
    // the text. The dot > 0 test keeps a name like ".live" from becoming empty.
    if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0 && r.trackTitle.empty())
        base.erase(dot);
    std::string out;
    // The result goes inside a quoted header value, so quotes, backslashes, slashes and line
    // breaks must not get through: "AC/DC live" becomes "ACDC live". The loop variable is unsigned
    // because std::isalnum is undefined for negative char values.
    for (unsigned char c : base)
        if (std::isalnum(c) || c == ' ' || c == '-' || c == '_' || c == '.' || c == '(' || c == ')')
            out += static_cast<char>(c);
    if (out.empty())
        out = "recording";
    if (out.size() > 120)
        out.resize(120);
    return out + r.extension;
}

void serveAudio(const httplib::Request &req, httplib::Response &res, const RecordingLibrary &library,
                const StoredRecording &r)
{
    // The open file keeps serving even when a crop replaces it meanwhile.
    if (!sendFile(res, library.audioPath(r), r.contentType)) {
        sendError(res, 404, "no such recording");
        return;
    }
    // Set only once the file has been found, so the 404 above does not carry it.
    res.set_header("Cache-Control", "private, no-store");
    if (req.get_param_value("download") == "1")
        res.set_header("Content-Disposition", "attachment; filename=\"" + safeFilename(r) + "\"");
}

} // namespace

// Both handlers run long after this method returns, so the store, library, access guard and origin
// they capture by reference must outlive the server's use of them. The second handler issues, to a
// signed-in owner, the address that the first accepts without a session.
void RecordingsFeature::registerAudioRoutes(RouteContext &routes)
{
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;
    const ServerOrigin &origin = routes.origin;
    const RecordingStore &store = m_store;
    const RecordingLibrary &library = m_library;
    server.Get(R"(/api/recordings/([^/]+)/audio)",
               [&access, &store, &library](const httplib::Request &req, httplib::Response &res) {
                   const std::string id = req.matches[1];
                   // The mere presence of "sig" picks this branch, and a bad signature ends in 403
                   // rather than falling back to the session.
                   if (req.has_param("sig")) {
                       // A signed address: it names the file and the recording, and stops working at its expiry.
                       const std::string key = req.get_param_value("k");
                       const std::string sig = req.get_param_value("sig");
                       std::int64_t expires = 0;
                       try {
                           expires = std::stoll(req.get_param_value("exp"));
                       } catch (...) {
                           // std::stoll throws on missing, non-numeric or too large values; 0 then
                           // goes through the same signature check, so bad input gets the ordinary
                           // 403.
                           expires = 0;
                       }
                       if (!library.signer.verify(key, id, expires, sig)) {
                           sendError(res, 403, "the address is not valid or has expired");
                           return;
                       }
                       const auto r = store.findByFileKey(key);
                       // The key finds the recording, and the id in the path must belong to that
                       // same recording. A crop gives the recording a new key, so addresses issued
                       // before it end here with 404.
                       if (!r || r->id != id) {
                           sendError(res, 404, "no such recording");
                           return;
                       }
                       serveAudio(req, res, library, *r);
                       return;
                   }
                   const auto user = access.requireUser(req, res);
                   if (!user)
                       return;
                   const auto r = ownRecording(store, user->subject, id, res);
                   if (!r)
                       return;
                   serveAudio(req, res, library, *r);
               });

    server.Get(R"(/api/recordings/([^/]+)/signed-url)",
               [&access, &origin, &store, &library](const httplib::Request &req, httplib::Response &res) {
                   const auto user = access.requireUser(req, res);
                   if (!user)
                       return;
                   const std::string id = req.matches[1];
                   const auto r = ownRecording(store, user->subject, id, res);
                   if (!r)
                       return;
                   const std::int64_t expires = library.signer.now() + library.settings.signedUrlSeconds;
                   // The key, id and expiry must be signed in the order the audio handler verifies
                   // them, and the expiry in the query must be the very number that was signed.
                   const std::string url = origin.of(req) + "/api/recordings/" + id + "/audio?k=" + r->fileKey +
                                           "&exp=" + std::to_string(expires) +
                                           "&sig=" + library.signer.sign(r->fileKey, id, expires);
                   // The expiry is counted in seconds while the formatter is given milliseconds:
                   // 1700003600 is passed as 1700003600000.
                   sendJson(res, 200,
                            OrderedJson{{"url", url},
                                        {"contentType", r->contentType},
                                        {"stream", false},
                                        {"expiresAt", formatIsoTime(expires * 1000, "Z")}});
               });
}
