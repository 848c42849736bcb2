// The recordings' audio: uploads, the audio itself (by session or by signed address), cuts and waveforms.
#include "appcontext.h"
#include "crypto.h"
#include "database.h"
#include "fileutil.h"
#include "httpserver.h"
#include "httputil.h"
#include "log.h"
#include "options.h"
#include "recordinglibrarystate.h"
#include "recordingmedia.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Takes in recordings, plays them back, cuts them and draws their waveforms. New audio is first
// written under a random name in tmpDir, probed, renamed into filesDir and only then entered in
// the database, so a row does not point at a half-written file. Each file has a random key, and a
// crop makes a new file with a new key instead of changing the old one. UploadSlot counts running
// uploads under uploadsMutex, while crops and waveforms take turns on mediaMutex.
constexpr std::size_t kMaxMetadataBytes = 64 * 1024;
// Room for the form's boundaries and part heads beside the audio.
constexpr long long kFormOverhead = 1024 * 1024;
// The most peaks kept of a recording; a request for fewer gets them pooled.
constexpr std::size_t kStoredPeaks = 10000;

// Owns one file descriptor and closes it when it is replaced or goes out of scope; -1 means it
// holds none. Copying is forbidden because two owners would close the same number twice, and by
// then it may belong to another file.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// write() may take only part of the data: if 60 of 100 bytes are accepted, the pointer moves on by
// 60 and the loop tries the other 40. An interrupted call is repeated. A result of 0 counts as
// failure, or the loop could run forever. An empty input succeeds without a write.
bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Syncing a file does not save its name in the directory, so after a rename the directory is
// synced too; otherwise a power cut could lose the new entry. This is best effort: a failure is
// not reported.
void syncDirectory(const std::string &dir)
{
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// Writes a small file under a temporary name and renames it into place.
bool writeFileAtomically(const std::string &tmpDir, const std::string &target, const std::string &content)
{
    // rename() works only within one file system, so tmpDir and the target's directory must share
    // one.
    const std::string tmp = tmpDir + "/" + crypto::randomToken(12) + ".tmp";
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return false;
    // The content is synced before the rename, so that after a crash the target name does not
    // stand for an empty or partial file.
    if (!writeAll(fd.get(), content.data(), content.size()) || ::fsync(fd.get()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    fd.reset();
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Reads and throws away what is left of a request body (at most `limit` bytes), so that the client reads the
// answer instead of a broken connection.
void drain(const httplib::Request &req, const httplib::ContentReader &reader, long long limit)
{
    long long seen = 0;
    // Returning false makes the reader stop, which ends the draining once more than `limit` bytes
    // have come in.
    auto discard = [&seen, limit](const char *, std::size_t size) {
        seen += static_cast<long long>(size);
        return seen <= limit;
    };
    // httplib reads a multipart body through a pair of callbacks, one for part heads and one for
    // content, so the two kinds of body need different calls.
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

// Builds the download name from the title, or from the original file name without its extension:
// "My.Song.mp3" gives "My.Song", while a title such as "Vol. 2" keeps its dot. Characters outside
// the short list are dropped, among them quotes and line breaks, which would break the
// Content-Disposition header. The base is held to 120 bytes, and the stored extension is added
// last.
std::string safeFilename(const StoredRecording &r)
{
    std::string base = r.trackTitle.empty() ? r.originalFilename : r.trackTitle;
    if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0 && r.trackTitle.empty())
        base.erase(dot);
    std::string out;
    for (unsigned char c : base)
        if (std::isalnum(c) || c == ' ' || c == '-' || c == '_' || c == '.' || c == '(' || c == ')')
            out += static_cast<char>(c);
    if (out.empty())
        out = "recording";
    if (out.size() > 120)
        out.resize(120);
    return out + r.extension;
}

// Holds one of the caller's upload slots; frees it when the handler ends.
class UploadSlot {
public:
    UploadSlot(RecordingLibraryState &library, std::string subject, std::string key)
        : m_library(library), m_subject(std::move(subject)), m_key(std::move(key))
    {}
    ~UploadSlot()
    {
        // The mark exists only after acquire succeeded. Without it nothing was counted, so nothing
        // may be taken off.
        if (!m_cancelled)
            return;
        std::lock_guard lock(m_library.uploadsMutex);
        --m_library.uploadsInAll;
        // The entry goes when its count reaches zero, so the map holds only users with uploads
        // running.
        if (--m_library.uploadsPerUser[m_subject] <= 0)
            m_library.uploadsPerUser.erase(m_subject);
        const auto it = m_library.uploadsByKey.find(m_key);
        // A newer attempt may have put its own mark under this key. Comparing the pointers keeps
        // the older attempt from erasing it as it ends.
        if (it != m_library.uploadsByKey.end() && it->second == m_cancelled)
            m_library.uploadsByKey.erase(it);
    }
    UploadSlot(const UploadSlot &) = delete;
    UploadSlot &operator=(const UploadSlot &) = delete;

    // Takes a slot; false when the caller (or the server) has too many uploads running. A running upload of the
    // same recording is told to stop: this newer attempt replaces it.
    bool acquire(int perUser, int inAll)
    {
        std::lock_guard lock(m_library.uploadsMutex);
        const auto previous = m_library.uploadsByKey.find(m_key);
        const bool replacing = previous != m_library.uploadsByKey.end();
        // A replacement is let through even at the limit, since the attempt it replaces is about
        // to stop. Until that one ends both are counted, so the numbers can go above the limits
        // for a while.
        if (!replacing && (m_library.uploadsPerUser[m_subject] >= perUser || m_library.uploadsInAll >= inAll)) {
            // Reading the count with [] has created an entry of 0 for a new user; it is removed
            // again so that refusals do not fill the map.
            if (m_library.uploadsPerUser[m_subject] == 0)
                m_library.uploadsPerUser.erase(m_subject);
            return false;
        }
        // The old attempt shares this flag and sees it at its next chunk of data, or at a later
        // check in its handler.
        if (replacing)
            previous->second->store(true);
        m_cancelled = std::make_shared<std::atomic<bool>>(false);
        m_library.uploadsByKey[m_key] = m_cancelled;
        ++m_library.uploadsPerUser[m_subject];
        ++m_library.uploadsInAll;
        return true;
    }
    bool superseded() const { return m_cancelled && m_cancelled->load(); }

private:
    RecordingLibraryState &m_library;
    std::string m_subject;
    std::string m_key;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

// The client's description of a new recording, checked. The server keeps only what it cannot measure itself.
bool readUploadMetadata(const std::string &text, const std::string &id, StoredRecording &r, std::string &error)
{
    // The third argument turns exceptions off: broken JSON gives a discarded value, which is not
    // an object and so meets the same refusal.
    const auto body = nlohmann::json::parse(text, nullptr, false);
    if (!body.is_object()) {
        error = "\"metadata\" must be a JSON object";
        return false;
    }
    // The id may be left out, but if it is there it must agree with the path, which is what the
    // recording is stored under.
    if (const auto it = body.find("id"); it != body.end() && (!it->is_string() || it->get<std::string>() != id)) {
        error = "the metadata's \"id\" must be the id in the path";
        return false;
    }
    // The table pairs each JSON key with a member pointer and a maximum size, so a new text member
    // needs only a new row there. Absent and null members leave the field as it was, and the size
    // is measured after trimming.
    for (const recordingstore::TextMember &m : recordingstore::kTextMembers) {
        const auto it = body.find(m.key);
        if (it == body.end() || it->is_null())
            continue;
        if (!it->is_string()) {
            error = std::string("\"") + m.key + "\" must be a string";
            return false;
        }
        const std::string value = trimmedText(it->get<std::string>());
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
            const std::string value = trimmedText(tag.get<std::string>());
            // Tags are compared after trimming, and the first one wins: " jazz", "jazz" and ""
            // leave the single tag "jazz". The limits above apply to the list as it was sent.
            if (!value.empty() && std::find(r.tags.begin(), r.tags.end(), value) == r.tags.end())
                r.tags.push_back(value);
        }
    }
    const auto started = body.find("startedAt");
    std::string suffix;
    if (started == body.end() || !started->is_string() ||
        !parseIsoTime(started->get<std::string>(), r.startedMs, suffix)) {
        error = "\"startedAt\" must be an ISO 8601 date-time";
        return false;
    }
    r.startedAt = started->get<std::string>();
    const std::string source = body.value("source", std::string("stream"));
    // A word the server does not know is stored as "stream" instead of failing the upload.
    r.source = (source == "upload" || source == "mic") ? source : "stream";
    // Only the type is checked here. Whether the folder exists is decided just before the row is
    // inserted, as it may vanish during the upload.
    if (const auto folder = body.find("folderId"); folder != body.end() && !folder->is_null()) {
        if (!folder->is_string()) {
            error = "\"folderId\" must be a folder id or null";
            return false;
        }
        r.folderId = folder->get<std::string>();
    }
    return true;
}

// The end time is the start plus what the file holds, written in the start's own form.
void setDuration(StoredRecording &r, const AudioProbe &probe)
{
    r.duration = probe.durationSeconds;
    std::int64_t ms = 0;
    std::string suffix;
    if (probe.durationSeconds > 0 && parseIsoTime(r.startedAt, ms, suffix))
        r.endedAt = formatIsoTime(ms + std::llround(probe.durationSeconds * 1000), suffix);
    else
        r.endedAt.reset();
}

// Registers the upload route. The handler runs in a fixed order: cheap checks on the request, a
// slot, the streaming, the probe, the rename and the row. Failures before the streaming mostly
// drain the body first, so that the client gets to read the answer.
void registerUpload(HttpServer &server, AppContext &app, RecordingLibraryState &library)
{
    // The file is streamed to disk as it arrives (never held in memory), under a temporary name that no listing
    // sees; only a complete file that ffprobe reads as audio is renamed into place and gets its row.
    server.Put(R"(/api/recordings/([^/]+))", [&app, &library](const httplib::Request &req, httplib::Response &res,
                                                              const httplib::ContentReader &reader) {
        const ServerOptions &options = app.options;
        // This ceiling is for the whole body, so it is larger than the limit for the audio alone.
        // The exact audio size is counted while streaming.
        const long long limit = options.uploadMaxBytes + kFormOverhead;
        const auto user = app.requireUser(req, res);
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
        // A body announced as too large is refused without draining, since reading it would cost
        // the very transfer the limit is there to prevent.
        if (req.has_header("Content-Length") && std::atoll(req.get_header_value("Content-Length").c_str()) > limit) {
            refuse(res, 413, "the file is larger than " + std::to_string(options.uploadMaxBytes) + " bytes");
            return;
        }
        // A repeat of an upload that was stored (its answer was lost): the stored record, nothing stored twice.
        if (const auto stored = recordingstore::find(app.db, user->subject, id)) {
            drain(req, reader, limit);
            sendJson(res, 200, recordingstore::toJson(*stored));
            return;
        }
        // A valid id contains no line break, so the joined key cannot be the same for two
        // different pairs. The slot lives until the handler returns and so covers the probe and
        // the insert as well.
        UploadSlot slot(library, user->subject, user->subject + "\n" + id);
        if (!slot.acquire(options.maxUploadsPerUser, options.maxUploads)) {
            drain(req, reader, limit);
            refuse(res, 429, "too many uploads at once; try again shortly");
            return;
        }

        const std::string tmpPath = library.tmpDir + "/" + crypto::randomToken(18) + ".upload";
        Fd out;
        std::string metadata;
        // The content callback is not told which part its data belongs to, so the head callback
        // notes it here. Both callbacks stop the reading by returning false, and the flags below
        // record why.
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
                    // The second audio part is refused before the file is opened again, so the
                    // data of two parts cannot end up mixed.
                    if (++audioParts > 1) {
                        badForm = true;
                        return false;
                    }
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
                // Checked for each chunk, so a replaced upload or a stopping server ends a long
                // transfer early.
                if (slot.superseded() || app.stopping)
                    return false;
                if (part == Part::fields) {
                    metadata.append(data, size);
                    // Metadata is the one part kept in memory, so it has its own limit of 64 KiB.
                    if (metadata.size() > kMaxMetadataBytes) {
                        badForm = true;
                        return false;
                    }
                } else if (part == Part::audio) {
                    if (audioBytes == 0 && size > 0)
                        logLine("recording upload " + id + " receiving");
                    audioBytes += static_cast<long long>(size);
                    // From the first byte over the limit each later chunk takes this branch too,
                    // so writeAll is never reached with the closed descriptor.
                    if (audioBytes > options.uploadMaxBytes) {
                        // Read on (up to the ceiling) without keeping anything, so that the client gets the 413
                        // rather than a connection reset in the middle of its sending.
                        tooLarge = true;
                        out.reset();
                        ::unlink(tmpPath.c_str());
                        return audioBytes <= limit;
                    }
                    if (!writeAll(out.get(), data, size)) {
                        writeFailed = true;
                        return false;
                    }
                    sinceDelay += static_cast<long long>(size);
                    // An optional brake on the reading: with a delay of 50 ms after every 64 KiB,
                    // an upload gets at most about 1.25 MiB per second.
                    if (options.uploadReadDelayMs > 0 && sinceDelay >= 64 * 1024) {
                        sinceDelay = 0;
                        std::this_thread::sleep_for(std::chrono::milliseconds(options.uploadReadDelayMs));
                    }
                }
                return true;
            });
        // Cleans up on every return below. After the rename the temporary name is gone and the
        // unlink does nothing. It keeps a reference, so tmpPath must be declared before it and
        // outlive it.
        struct RemoveTemp {
            const std::string &path;
            ~RemoveTemp() { ::unlink(path.c_str()); }
        } removeTemp{tmpPath};

        // The order of these checks decides the answer. Size, replacement and write failures also
        // make the reader stop, so they must be asked before the general `!read` case, or they
        // would all be reported as a broken form.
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
        // A stopping server ends up here as well, since its callback returns false without setting
        // a flag.
        if (!read || badForm) {
            logLine("recording upload " + id + " ended early");
            refuse(res, 400, "the upload ended early or is not a well-formed form");
            return;
        }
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
        // The data must be on disk before the file gets its final name and a row, or a crash could
        // leave a stored recording without its content.
        if (::fsync(out.get()) != 0) {
            refuse(res, 507, "the file cannot be stored");
            return;
        }
        out.reset();
        // The type comes from the file itself, not from what the client claims. The probe runs on
        // the temporary name, so a file that is not audio never reaches filesDir.
        const auto probe = probeAudio(tmpPath);
        if (!probe) {
            refuse(res, 415, "not a supported audio file");
            return;
        }
        // A fresh key rather than the recording id names the file, so two attempts at the same
        // upload cannot overwrite each other's audio.
        r.fileKey = crypto::randomToken(18);
        r.extension = probe->extension;
        r.contentType = probe->contentType;
        r.container = probe->container;
        r.codec = probe->codec;
        r.bitrate = probe->bitrateKbps;
        r.fileSize = audioBytes;
        setDuration(r, *probe);
        const std::string finalPath = library.audioPath(r);
        // The file is moved before its row is written. A crash in between leaves a file without a
        // row, not a row without a file. From here on the temporary clean-up no longer covers it,
        // so each failure below has to call removeFiles.
        if (::rename(tmpPath.c_str(), finalPath.c_str()) != 0) {
            refuse(res, 507, "the file cannot be stored");
            return;
        }
        syncDirectory(library.filesDir);

        // The look-up before the transfer may be long out of date, so it is repeated inside the
        // transaction that does the insert.
        Transaction tx(app.db);
        if (const auto stored = recordingstore::find(app.db, user->subject, id)) {
            // Another attempt finished first.
            library.removeFiles(r);
            sendJson(res, 200, recordingstore::toJson(*stored));
            return;
        }
        // The last chance to give way to a newer attempt, which may have started while this file
        // was being synced and probed.
        if (slot.superseded()) {
            library.removeFiles(r);
            refuse(res, 409, "a newer attempt of this upload replaced this one");
            return;
        }
        // A folder deleted while the file was on its way: the recording lands at the top level, not nowhere.
        if (r.folderId &&
            (!validRecordingId(*r.folderId) || !recordingstore::folder(app.db, user->subject, *r.folderId)))
            r.folderId.reset();
        try {
            recordingstore::insert(app.db, user->subject, r);
            tx.commit();
        } catch (...) {
            // Without a committed row nothing would refer to the file again, so it is removed
            // before the exception goes on.
            library.removeFiles(r);
            throw;
        }
        logLine("recording upload " + id + " stored (" + std::to_string(audioBytes) + " bytes)");
        sendJson(res, 201, recordingstore::toJson(r));
    });
}

// Sends a recording's file for both ways of access, after the caller has done its checks. Size and
// type go to httplib together with a provider, so the file is read piece by piece instead of being
// loaded whole.
void serveAudio(const httplib::Request &req, httplib::Response &res, const RecordingLibraryState &library,
                const StoredRecording &r)
{
    const std::string path = library.audioPath(r);
    // The provider runs after this function has returned, so it shares ownership of the
    // descriptor; the last copy closes the file.
    auto fd = std::make_shared<Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // The size is taken from the open descriptor, so it belongs to the very file that will be
    // read, even if the name is removed in between.
    if (fd->get() < 0 || ::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        sendError(res, 404, "no such recording");
        return;
    }
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "private, no-store");
    if (req.get_param_value("download") == "1")
        res.set_header("Content-Disposition", "attachment; filename=\"" + safeFilename(r) + "\"");
    // The open descriptor keeps serving this file even when a crop replaces it meanwhile. httplib cuts the
    // requested range out of what the provider gives (206 with Content-Range).
    res.set_content_provider(static_cast<std::size_t>(info.st_size), r.contentType,
                             [fd](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                 char buffer[64 * 1024];
                                 // At most 64 KiB are read per call. httplib calls again with a
                                 // larger offset until the range is done, so a short read is fine.
                                 const std::size_t want = std::min(length, sizeof buffer);
                                 // pread takes the offset with each call and leaves no file
                                 // position behind to keep in step.
                                 const ssize_t got = ::pread(fd->get(), buffer, want, static_cast<off_t>(offset));
                                 if (got <= 0)
                                     return false;
                                 return sink.write(buffer, static_cast<std::size_t>(got));
                             });
}

// Registers playback and the route that issues signed addresses. "/audio" accepts either a
// signature or a session; the signature serves players that can only open a plain URL.
void registerAudio(HttpServer &server, AppContext &app, RecordingLibraryState &library)
{
    server.Get(R"(/api/recordings/([^/]+)/audio)",
               [&app, &library](const httplib::Request &req, httplib::Response &res) {
                   const std::string id = req.matches[1];
                   // The presence of "sig" alone picks this branch, and it does not fall back to
                   // the session: a bad signature ends in 403 even for a signed-in user.
                   if (req.has_param("sig")) {
                       // A signed address: it names the file and the recording, and stops working at its expiry.
                       const std::string key = req.get_param_value("k");
                       const std::string sig = req.get_param_value("sig");
                       std::int64_t expires = 0;
                       // stoll throws on a missing, non-numeric or oversized value. The expiry is
                       // then 0, and the decision is left to verify.
                       try {
                           expires = std::stoll(req.get_param_value("exp"));
                       } catch (...) {
                           expires = 0;
                       }
                       if (!library.signer.verify(key, id, expires, sig)) {
                           sendError(res, 403, "the address is not valid or has expired");
                           return;
                       }
                       // The look-up goes by file key, with no user involved. A crop gives the
                       // recording a new key, so addresses signed before it end in 404.
                       const auto r = recordingstore::findByFileKey(app.db, key);
                       if (!r || r->id != id) {
                           sendError(res, 404, "no such recording");
                           return;
                       }
                       serveAudio(req, res, library, *r);
                       return;
                   }
                   const auto user = app.requireUser(req, res);
                   if (!user)
                       return;
                   const auto r = validRecordingId(id) ? recordingstore::find(app.db, user->subject, id) : std::nullopt;
                   if (!r) {
                       sendError(res, 404, "no such recording");
                       return;
                   }
                   serveAudio(req, res, library, *r);
               });

    server.Get(R"(/api/recordings/([^/]+)/signed-url)",
               [&app, &library](const httplib::Request &req, httplib::Response &res) {
                   const auto user = app.requireUser(req, res);
                   if (!user)
                       return;
                   const std::string id = req.matches[1];
                   // Searching under the user's own subject makes another user's recording look
                   // the same as a missing one.
                   const auto r = validRecordingId(id) ? recordingstore::find(app.db, user->subject, id) : std::nullopt;
                   if (!r) {
                       sendError(res, 404, "no such recording");
                       return;
                   }
                   // Counted in seconds on the signer's clock, the one meant to judge it later;
                   // "expiresAt" below multiplies it by 1000 because formatIsoTime takes
                   // milliseconds.
                   const std::int64_t expires = library.signer.now() + app.options.signedUrlSeconds;
                   // The names k, exp and sig must match what "/audio" reads, and sign must get
                   // the same key, id and expiry that verify is given there.
                   const std::string url = app.origin(req) + "/api/recordings/" + id + "/audio?k=" + r->fileKey +
                                           "&exp=" + std::to_string(expires) +
                                           "&sig=" + library.signer.sign(r->fileKey, id, expires);
                   sendJson(res, 200,
                            OrderedJson{{"url", url},
                                        {"contentType", r->contentType},
                                        {"stream", false},
                                        {"expiresAt", formatIsoTime(expires * 1000, "Z")}});
               });
}

// Registers the crop and the waveform, the two routes that do heavy work on stored audio. They
// share mediaMutex, so a request may wait here for another one's run to finish.
void registerEditing(HttpServer &server, AppContext &app, RecordingLibraryState &library)
{
    server.Post(
        R"(/api/recordings/([^/]+)/crop)", [&app, &library](const httplib::Request &req, httplib::Response &res) {
            const auto user = app.requireUser(req, res);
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
            // Comparisons with NaN are false, so the finite check is needed to keep such a value
            // from passing the other two.
            if (!std::isfinite(from) || !std::isfinite(to) || from < 0 || to - from < 0.05) {
                sendError(res, 400, "the range must start at 0 or later and end at least 0.05 s after its start");
                return;
            }
            // The lock is taken before the recording is looked up, so a second crop that waited
            // here starts from the result of the first and not from a file that has been removed.
            std::lock_guard lock(library.mediaMutex);
            auto r = validRecordingId(id) ? recordingstore::find(app.db, user->subject, id) : std::nullopt;
            if (!r) {
                sendError(res, 404, "no such recording");
                return;
            }
            // A length of 0 means it is not known, and the range cannot be checked. Otherwise half
            // a second of rounding is forgiven and then cut off: for a 60 s recording an end of
            // 60.3 becomes 60, while 60.6 is refused.
            if (r->duration > 0) {
                if (from >= r->duration || to > r->duration + 0.5) {
                    sendError(res, 400, "the range lies outside the recording");
                    return;
                }
                to = std::min(to, r->duration);
            }
            // The cut keeps the extension of the original, which is why the extension and content
            // type of the record stay as they are.
            const std::string cutPath = library.tmpDir + "/" + crypto::randomToken(18) + r->extension;
            struct RemoveTemp {
                const std::string &path;
                ~RemoveTemp() { ::unlink(path.c_str()); }
            } removeTemp{cutPath};
            AudioProbe original;
            original.container = r->container;
            // The cut has to be made and also be readable as audio; if either fails, cutProbe is
            // empty and the original stays untouched.
            const auto cutProbe =
                cropAudio(library.audioPath(*r), cutPath, original, from, to) ? probeAudio(cutPath) : std::nullopt;
            if (!cutProbe) {
                sendError(res, 422, "the recording cannot be cut there");
                return;
            }
            // Keeps the old file key. It is needed to notice a change of the row and, at the end,
            // to remove the old files.
            const StoredRecording before = *r;
            struct stat info {};
            ::stat(cutPath.c_str(), &info);
            r->fileKey = crypto::randomToken(18);
            r->fileSize = static_cast<long long>(info.st_size);
            // Some files do not reveal their bitrate; the value of the original is then kept
            // instead of a 0.
            r->bitrate = cutProbe->bitrateKbps > 0 ? cutProbe->bitrateKbps : r->bitrate;
            setDuration(*r, *cutProbe);
            if (::rename(cutPath.c_str(), library.audioPath(*r).c_str()) != 0) {
                sendError(res, 507, "the file cannot be stored");
                return;
            }
            syncDirectory(library.filesDir);
            try {
                Transaction tx(app.db);
                const auto current = recordingstore::find(app.db, user->subject, id);
                // The cut may have taken long, and the row can have been deleted or given another
                // file meanwhile. The new file is then dropped, so that a deleted recording does
                // not come back.
                if (!current || current->fileKey != before.fileKey) {
                    library.removeFiles(*r);
                    sendError(res, 404, "no such recording");
                    return;
                }
                recordingstore::update(app.db, user->subject, *r);
                tx.commit();
            } catch (...) {
                library.removeFiles(*r);
                throw;
            }
            // The old files go only after the commit. Removed earlier, a failed update would leave
            // the row pointing at audio that no longer exists.
            library.removeFiles(before);
            sendJson(res, 200, recordingstore::toJson(*r));
        });

    server.Get(R"(/api/recordings/([^/]+)/waveform)",
               [&app, &library](const httplib::Request &req, httplib::Response &res) {
                   const auto user = app.requireUser(req, res);
                   if (!user)
                       return;
                   const std::string id = req.matches[1];
                   std::string error;
                   // The request is checked before the lock is taken, so a bad value need not wait
                   // for a running cut.
                   const auto buckets = queryInteger(req, "buckets", 1, static_cast<long long>(kStoredPeaks), error);
                   if (!error.empty()) {
                       sendError(res, 400, "\"buckets\" must be 1 to " + std::to_string(kStoredPeaks));
                       return;
                   }
                   const auto r = validRecordingId(id) ? recordingstore::find(app.db, user->subject, id) : std::nullopt;
                   if (!r) {
                       sendError(res, 404, "no such recording");
                       return;
                   }
                   // Computed once per file (a crop makes a new file, so a new waveform) and kept beside it.
                   std::vector<float> peaks;
                   {
                       // When two clients ask for the same new waveform, the second waits and then
                       // finds the stored file instead of computing it again.
                       std::lock_guard lock(library.mediaMutex);
                       const auto stored = readFile(library.peaksPath(*r));
                       // A missing file gives null and a damaged one a discarded value. Neither is
                       // an array, so both lead to a new computation.
                       const auto json = stored ? nlohmann::json::parse(*stored, nullptr, false) : nlohmann::json();
                       if (json.is_array()) {
                           for (const auto &value : json)
                               peaks.push_back(value.is_number() ? value.get<float>() : 0.0f);
                       } else {
                           // The full set is computed and stored whatever number was asked for, so
                           // later requests with other bucket counts can be served from the same
                           // file.
                           const auto computed = computePeaks(library.audioPath(*r), kStoredPeaks);
                           if (!computed) {
                               sendError(res, 422, "the recording's audio cannot be read");
                               return;
                           }
                           peaks = *computed;
                           nlohmann::json out = nlohmann::json::array();
                           for (float p : peaks)
                               out.push_back(std::round(p * 10000.0f) / 10000.0f);
                           // Failing to keep the waveform costs only a new computation next time,
                           // so it is logged and the request still gets its peaks.
                           if (!writeFileAtomically(library.tmpDir, library.peaksPath(*r), out.dump()))
                               logLine("recordings: cannot keep a waveform");
                       }
                   }
                   // Reduced after the lock is released, as it works on this request's own copy.
                   // Without "buckets" the target is 4000.
                   peaks = reducePeaks(peaks, static_cast<std::size_t>(buckets.value_or(4000)));
                   OrderedJson list = OrderedJson::array();
                   // Rounded to four decimals like the stored values, so 0.123456 goes by way of
                   // 1235 to 0.1235. The first answer, made from fresh peaks, thus has the same
                   // precision as later ones.
                   for (float p : peaks)
                       list.push_back(std::round(p * 10000.0f) / 10000.0f);
                   sendJson(res, 200, OrderedJson{{"peaks", list}, {"durationSec", r->duration}});
               });
}

} // namespace

// The handlers registered here keep references to `app` and `library`, so both must outlive the
// server's handling of requests.
void registerRecordingMediaRoutes(HttpServer &server, AppContext &app, RecordingLibraryState &library)
{
    registerUpload(server, app, library);
    registerAudio(server, app, library);
    registerEditing(server, app, library);
}
