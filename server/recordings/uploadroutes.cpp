// Uploads: PUT "/api/recordings/<id>", a multipart form with the record and its audio.
#include "server/recordings/recordingsfeature.h"

#include "server/core/database.h"
#include "server/core/files.h"
#include "server/core/log.h"
#include "server/core/random.h"
#include "server/core/text.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/recordings/recordingmedia.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Bounds the one part that is collected in memory; the audio goes to disk.
constexpr std::size_t kMaxMetadataBytes = 64 * 1024;
// Room for the form's boundaries and part heads beside the audio.
constexpr long long kFormOverhead = 1024 * 1024;

using Fd = FileDescriptor;

// Reads and throws away what is left of a request body (at most `limit` bytes), so that the client reads the
// answer instead of a broken connection.
void drain(const httplib::Request &req, const httplib::ContentReader &reader, long long limit)
{
    long long seen = 0;
    auto discard = [&seen, limit](const char *, std::size_t size) {
        seen += static_cast<long long>(size);
        // Returning false ends the read once the limit is passed, so the discarding has an end.
        return seen <= limit;
    };
    // httplib reads a multipart body through a pair of callbacks, one for part heads and one for
    // data, and other bodies through the data callback alone.
    if (req.is_multipart_form_data())
        reader([](const httplib::MultipartFormData &) { return true; }, discard);
    else
        reader(discard);
}

// The JSON answer of a refused upload. The connection closes afterwards: the body may not have been read whole.
void refuse(httplib::Response &res, int status, const std::string &message)
{
    res.set_header("Connection", "close");
    sendError(res, status, message);
}

// Holds one of the caller's upload slots; frees it when the handler ends.
class UploadSlot {
public:
    // Takes nothing yet: a slot is held only after acquire has returned true.
    UploadSlot(RecordingLibrary &library, std::string subject, std::string key)
        : m_library(library), m_subject(std::move(subject)), m_key(std::move(key))
    {}
    ~UploadSlot()
    {
        // The flag exists only after a successful acquire, so a refused slot gives nothing back
        // and the counts stay balanced.
        if (!m_cancelled)
            return;
        std::lock_guard lock(m_library.uploadsMutex);
        --m_library.uploadsInAll;
        // Dropping the entry at zero keeps the map to users with an upload running.
        if (--m_library.uploadsPerUser[m_subject] <= 0)
            m_library.uploadsPerUser.erase(m_subject);
        const auto it = m_library.uploadsByKey.find(m_key);
        // A newer attempt may have put its own flag under this key. Comparing the pointers keeps
        // the end of the older slot from removing the newer entry, which a third attempt would
        // need to find.
        if (it != m_library.uploadsByKey.end() && it->second == m_cancelled)
            m_library.uploadsByKey.erase(it);
    }
    // A copy would release the same slot twice.
    UploadSlot(const UploadSlot &) = delete;
    UploadSlot &operator=(const UploadSlot &) = delete;

    // Takes a slot; false when the caller (or the server) has too many uploads running. A running upload of the
    // same recording is told to stop: this newer attempt replaces it.
    bool acquire(int perUser, int inAll)
    {
        // One lock spans the lookup, the limits and the counting, so two uploads cannot both take
        // the last free slot.
        std::lock_guard lock(m_library.uploadsMutex);
        const auto previous = m_library.uploadsByKey.find(m_key);
        const bool replacing = previous != m_library.uploadsByKey.end();
        // A replacement skips both limits, since the attempt it stops will give its slot back.
        // With a limit of 2 and two uploads running, a retry of one of them counts as 3 for a
        // moment.
        if (!replacing && (m_library.uploadsPerUser[m_subject] >= perUser || m_library.uploadsInAll >= inAll)) {
            // The lookup in the condition above creates an entry of 0 for a user with no uploads,
            // for instance when the server-wide limit refuses them; this takes it out again.
            if (m_library.uploadsPerUser[m_subject] == 0)
                m_library.uploadsPerUser.erase(m_subject);
            return false;
        }
        // Only sets the flag and does not wait. The older handler notices at its next chunk or at
        // one of its later checks.
        if (replacing)
            previous->second->store(true);
        // Slot and map share ownership of the flag, so it outlives whichever lets go first. Being
        // atomic, it can be read by superseded() without the mutex.
        m_cancelled = std::make_shared<std::atomic<bool>>(false);
        m_library.uploadsByKey[m_key] = m_cancelled;
        ++m_library.uploadsPerUser[m_subject];
        ++m_library.uploadsInAll;
        return true;
    }
    bool superseded() const { return m_cancelled && m_cancelled->load(); }

private:
    RecordingLibrary &m_library;
    std::string m_subject;
    std::string m_key;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

// The client's description of a new recording, checked. The server keeps only what it cannot measure itself.
bool readUploadMetadata(const std::string &text, const std::string &id, StoredRecording &r, std::string &error)
{
    const auto parsed = parseClientJson(text);
    if (!parsed || !parsed->is_object()) {
        error = "\"metadata\" must be a JSON object";
        return false;
    }
    const nlohmann::json &body = *parsed;
    // The id may be absent from the JSON, but one that is present must equal the path's; null
    // counts as a mismatch.
    if (const auto it = body.find("id"); it != body.end() && (!it->is_string() || it->get<std::string>() != id)) {
        error = "the metadata's \"id\" must be the id in the path";
        return false;
    }
    // Key, limit and target come from one table entry: "artist" is held to 400 bytes and stored
    // through the pointer to its member. An absent or null text keeps the default.
    for (const recordingtexts::TextMember &m : recordingtexts::kTextMembers) {
        const auto it = body.find(m.key);
        if (it == body.end() || it->is_null())
            continue;
        if (!it->is_string()) {
            error = std::string("\"") + m.key + "\" must be a string";
            return false;
        }
        const std::string value = trimmed(it->get<std::string>());
        // Counts bytes after trimming, not characters: 201 characters of two bytes each make 402
        // and exceed a limit of 400.
        if (value.size() > m.max) {
            error = std::string("\"") + m.key + "\" is longer than " + std::to_string(m.max) + " bytes";
            return false;
        }
        r.*(m.field) = value;
    }
    if (const auto tags = body.find("tags"); tags != body.end() && !tags->is_null()) {
        if (!tags->is_array() || tags->size() > 50) {
            error = "\"tags\" must be a list of at most 50 strings";
            return false;
        }
        for (const auto &tag : *tags) {
            if (!tag.is_string() || tag.get<std::string>().size() > 64) {
                error = "\"tags\" must be a list of strings of at most 64 bytes";
                return false;
            }
            // The length was checked before trimming. Blank tags and exact repeats are dropped
            // without an error, so " jazz", "jazz" and "" leave one tag, while "Jazz" and "jazz"
            // both stay.
            const std::string value = trimmed(tag.get<std::string>());
            if (!value.empty() && std::find(r.tags.begin(), r.tags.end(), value) == r.tags.end())
                r.tags.push_back(value);
        }
    }
    // The one member that is required. parseIsoTime fills startedMs, which the listings sort by,
    // and startedAt keeps the client's own spelling.
    const auto started = body.find("startedAt");
    std::string suffix;
    if (started == body.end() || !started->is_string() ||
        !parseIsoTime(started->get<std::string>(), r.startedMs, suffix)) {
        error = "\"startedAt\" must be an ISO 8601 date-time";
        return false;
    }
    r.startedAt = started->get<std::string>();
    const std::string source = body.value("source", std::string("stream"));
    // An unknown source name is stored as "stream" rather than refused.
    r.source = (source == "upload" || source == "mic") ? source : "stream";
    // Checks the type only. Whether the folder exists is decided just before the insert, because
    // it may disappear during the transfer.
    if (const auto folder = body.find("folderId"); folder != body.end() && !folder->is_null()) {
        if (!folder->is_string()) {
            error = "\"folderId\" must be a folder id or null";
            return false;
        }
        r.folderId = folder->get<std::string>();
    }
    return true;
}

} // namespace

// The handler runs the checks that need no body first, then takes a slot, streams the form, probes
// the file and stores the row. It captures references to the store, the library, the guard and the
// stopping flag, so these must outlive the server's requests.
void RecordingsFeature::registerUploadRoutes(RouteContext &routes)
{
    const AccessGuard &access = routes.access;
    const std::atomic<bool> &stopping = routes.stopping;
    const RecordingStore &store = m_store;
    RecordingLibrary &library = m_library;
    // The file is streamed to disk as it arrives (never held in memory), under a temporary name that no listing
    // sees; only a complete file that ffprobe reads as audio is renamed into place and gets its row.
    routes.server.Put(R"(/api/recordings/([^/]+))", [&access, &stopping, &store,
                                                     &library](const httplib::Request &req, httplib::Response &res,
                                                               const httplib::ContentReader &reader) {
        const RecordingsSettings &options = library.settings;
        const long long limit = options.uploadMaxBytes + kFormOverhead;
        const auto user = access.requireUser(req, res);
        if (!user) {
            drain(req, reader, limit);
            return;
        }
        const std::string id = req.matches[1];
        if (!validRecordingId(id)) {
            drain(req, reader, limit);
            refuse(res, 400, "the recording id must be 1 to 64 letters, digits, '-', '_' or '.'");
            return;
        }
        // The recording id itself makes a retry repeatable, through the lookup below. A key with
        // another value would promise something that lookup does not provide.
        if (req.has_header("Idempotency-Key") && req.get_header_value("Idempotency-Key") != id) {
            drain(req, reader, limit);
            refuse(res, 400, "the Idempotency-Key must be the recording id");
            return;
        }
        if (!req.is_multipart_form_data()) {
            drain(req, reader, limit);
            refuse(res, 400, "an upload is a multipart form with the parts \"metadata\" and \"audio\"");
            return;
        }
        // Refused on the announced size, without draining the body first. A request without this
        // header passes here and is caught by counting bytes as they arrive.
        if (req.has_header("Content-Length") && std::atoll(req.get_header_value("Content-Length").c_str()) > limit) {
            refuse(res, 413, "the file is larger than " + std::to_string(options.uploadMaxBytes) + " bytes");
            return;
        }
        // A repeat of an upload that was stored (its answer was lost): the stored record, nothing stored twice.
        if (const auto stored = store.find(user->subject, id)) {
            drain(req, reader, limit);
            sendJson(res, 200, toJson(*stored));
            return;
        }
        // The key contains the subject, so equal ids of two users do not replace each other. The
        // slot stays held through the probe and the insert, and its destructor frees it on each
        // return below.
        UploadSlot slot(library, user->subject, user->subject + "\n" + id);
        if (!slot.acquire(options.maxUploadsPerUser, options.maxUploads)) {
            drain(req, reader, limit);
            refuse(res, 429, "too many uploads at once; try again shortly");
            return;
        }

        // A random name for each attempt keeps a replaced upload and its successor from writing
        // into the same file.
        const std::string tmpPath = library.tmpDir + "/" + randomToken(18) + ".upload";
        Fd out;
        std::string metadata;
        // Set by the head callback and read by the data callback, since a chunk does not say which
        // part it belongs to.
        enum class Part { none, fields, audio, other } part = Part::none;
        int audioParts = 0;
        long long audioBytes = 0;
        long long sinceDelay = 0;
        bool tooLarge = false, badForm = false, writeFailed = false;
        const bool read = reader(
            [&](const httplib::MultipartFormData &head) {
                if (head.name == "metadata") {
                    part = Part::fields;
                } else if (head.name == "audio") {
                    part = Part::audio;
                    // Stops before a second open, so the file holds the bytes of one part only.
                    if (++audioParts > 1) {
                        badForm = true;
                        return false;
                    }
                    // O_EXCL fails on an existing name instead of writing into it, O_CLOEXEC keeps
                    // the descriptor out of programs the server starts, and 0600 limits the file
                    // to the server's own account.
                    out.reset(::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                    if (out.get() < 0) {
                        writeFailed = true;
                        return false;
                    }
                } else {
                    part = Part::other;
                }
                return true;
            },
            [&](const char *data, std::size_t size) {
                // Asked for each chunk, so a replaced upload or a stopping server ends the
                // transfer at the next data. Both make read false; superseded() tells them apart
                // afterwards.
                if (slot.superseded() || stopping)
                    return false;
                if (part == Part::fields) {
                    metadata.append(data, size);
                    // Checked after appending, so the string exceeds the limit by one chunk at
                    // most before the read stops.
                    if (metadata.size() > kMaxMetadataBytes) {
                        badForm = true;
                        return false;
                    }
                } else if (part == Part::audio) {
                    if (audioBytes == 0 && size > 0)
                        logLine("recording upload " + id + " receiving");
                    // Counted before writing, so the chunk that crosses the limit is not written.
                    audioBytes += static_cast<long long>(size);
                    if (audioBytes > options.uploadMaxBytes) {
                        // Read on (up to the ceiling) without keeping anything, so that the client gets the 413
                        // rather than a connection reset in the middle of its sending.
                        tooLarge = true;
                        // Later chunks come through here again, when the file is already closed
                        // and removed. audioBytes only grows, so none of them reaches writeAll.
                        out.reset();
                        ::unlink(tmpPath.c_str());
                        return audioBytes <= limit;
                    }
                    if (!writeAll(out.get(), data, size)) {
                        writeFailed = true;
                        return false;
                    }
                    sinceDelay += static_cast<long long>(size);
                    // Pauses once at least 64 KiB have arrived since the last pause; a delay of 0
                    // turns this off. One large chunk brings one pause, as the counter restarts at
                    // 0.
                    if (options.uploadReadDelayMs > 0 && sinceDelay >= 64 * 1024) {
                        sinceDelay = 0;
                        std::this_thread::sleep_for(std::chrono::milliseconds(options.uploadReadDelayMs));
                    }
                }
                return true;
            });
        // Clears the temporary file on each way out from here on. After a successful rename the
        // old name is gone and unlink has no effect.
        struct RemoveTemp {
            const std::string &path;
            ~RemoveTemp() { ::unlink(path.c_str()); }
        } removeTemp{tmpPath};

        // The order of the answers matters: a file over the limit, a replacement or a failed write
        // can also leave read false, so they are tested before the general 400.
        if (tooLarge || audioBytes > options.uploadMaxBytes) {
            refuse(res, 413, "the file is larger than " + std::to_string(options.uploadMaxBytes) + " bytes");
            return;
        }
        if (slot.superseded()) {
            refuse(res, 409, "a newer attempt of this upload replaced this one");
            return;
        }
        if (writeFailed) {
            refuse(res, 507, "the file cannot be stored");
            return;
        }
        if (!read || badForm) {
            logLine("recording upload " + id + " ended early");
            refuse(res, 400, "the upload ended early or is not a well-formed form");
            return;
        }
        // A second audio part has already been refused through badForm, so the count can only be
        // wrong here by being 0. Past this check the output file is known to have been opened.
        if (audioParts != 1 || metadata.empty()) {
            refuse(res, 400, "an upload needs one \"metadata\" part and one \"audio\" part");
            return;
        }
        StoredRecording r;
        r.id = id;
        std::string error;
        if (!readUploadMetadata(metadata, id, r, error)) {
            refuse(res, 400, error);
            return;
        }
        // Brings the data to disk before the rename, so the final name does not stand for contents
        // still waiting in memory.
        if (::fsync(out.get()) != 0) {
            refuse(res, 507, "the file cannot be stored");
            return;
        }
        out.reset();
        const auto probe = probeAudio(tmpPath);
        if (!probe) {
            refuse(res, 415, "not a supported audio file");
            return;
        }
        // The stored name is random and owes nothing to the client's id. Key and extension are set
        // before audioPath is given the record.
        r.fileKey = randomToken(18);
        r.extension = probe->extension;
        r.contentType = probe->contentType;
        r.container = probe->container;
        r.codec = probe->codec;
        r.bitrate = probe->bitrateKbps;
        // Size, codec and bitrate come from the received bytes and the probe; the client's
        // metadata is not consulted for them.
        r.fileSize = audioBytes;
        setDuration(r, *probe);
        const std::string finalPath = library.audioPath(r);
        // rename replaces the name in one step but works only within one file system, so the
        // temporary and the final folder must share one. Otherwise it fails and the client gets
        // the 507.
        if (::rename(tmpPath.c_str(), finalPath.c_str()) != 0) {
            refuse(res, 507, "the file cannot be stored");
            return;
        }
        // The new name is a change to the directory, which the fsync of the file does not cover.
        syncDirectory(library.filesDir);

        // The file is in place before its row. A stop between the two leaves a file without a row,
        // not a row without its audio.
        Transaction tx(store.database());
        // The lookup before the transfer may be long out of date, so the id is checked again. This
        // attempt's own file is removed and the client gets the record already stored.
        if (const auto stored = store.find(user->subject, id)) {
            // Another attempt finished first.
            library.removeFiles(r);
            sendJson(res, 200, toJson(*stored));
            return;
        }
        // Last look at the flag. If it is set later, this upload still gets its row, and the newer
        // attempt finds that row in its own check above.
        if (slot.superseded()) {
            library.removeFiles(r);
            refuse(res, 409, "a newer attempt of this upload replaced this one");
            return;
        }
        // A folder deleted while the file was on its way: the recording lands at the top level, not nowhere.
        if (r.folderId && (!validRecordingId(*r.folderId) || !store.folder(user->subject, *r.folderId)))
            r.folderId.reset();
        // When the insert or the commit throws, no row will name the new file, so it is removed
        // before the error travels on.
        try {
            store.insert(user->subject, r);
            tx.commit();
        } catch (...) {
            library.removeFiles(r);
            throw;
        }
        logLine("recording upload " + id + " stored (" + std::to_string(audioBytes) + " bytes)");
        // 201 marks a newly stored recording; the branches that return an existing one answer 200.
        sendJson(res, 201, toJson(r));
    });
}
