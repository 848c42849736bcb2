#pragma once

#include "server/http/reply.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Clock;
class Database;

// One stored recording of one user. `fileKey` names its audio file, which the server made; the client's names
// are kept for display only.
struct StoredRecording {
    std::string id;
    std::string fileKey;
    std::string extension;
    std::string contentType;
    std::string container;
    std::string stationName;
    std::string stationuuid;
    std::string trackTitle;
    std::string artist;
    std::string album;
    std::string description;
    std::vector<std::string> tags;
    std::string codec;
    std::string streamContentType;
    long long bitrate = 0;
    std::string startedAt;
    std::int64_t startedMs = 0;
    std::optional<std::string> endedAt;
    double duration = 0;
    long long fileSize = 0;
    std::string source = "stream";
    std::string originalFilename;
    std::optional<std::string> folderId;
};

struct RecordingFolderRow {
    std::string id;
    std::string name;
    std::optional<std::string> parentId;
};

// ISO 8601 date-times as the client writes them, with or without a zone: `ms` is the wall time read as UTC and
// `suffix` the zone designator as written ("", "Z" or "+02:00"), so that an end time keeps the start's form.
bool parseIsoTime(const std::string &text, std::int64_t &ms, std::string &suffix);
std::string formatIsoTime(std::int64_t ms, const std::string &suffix);

// Each user's recordings and folders.
class RecordingStore {
public:
    RecordingStore(const Database &db, const Clock &clock) : m_db(db), m_clock(clock) {}

    // For the transactions that span several calls.
    const Database &database() const { return m_db; }

    std::optional<StoredRecording> find(const std::string &subject, const std::string &id) const;
    std::optional<StoredRecording> findByFileKey(const std::string &fileKey) const;
    // Newest first.
    std::vector<StoredRecording> list(const std::string &subject) const;
    // Recordings whose texts contain `folded` (already case-folded), newest first, at most `limit`.
    std::vector<StoredRecording> search(const std::string &subject, const std::string &folded, int limit) const;
    void insert(const std::string &subject, const StoredRecording &r) const;
    // Writes every member back (metadata, file, folder).
    void update(const std::string &subject, const StoredRecording &r) const;
    bool remove(const std::string &subject, const std::string &id) const;
    // Every file key of the table, to find files no row names.
    std::vector<std::string> allFileKeys() const;

    std::vector<RecordingFolderRow> folders(const std::string &subject) const;
    std::optional<RecordingFolderRow> folder(const std::string &subject, const std::string &id) const;
    void addFolder(const std::string &subject, const RecordingFolderRow &folder) const;
    // Writes the name and the parent back.
    void saveFolder(const std::string &subject, const RecordingFolderRow &folder) const;
    // Removes the folder row alone.
    void removeFolder(const std::string &subject, const std::string &id) const;
    // Hands what the folder holds (recordings and folders) to `parent` (nothing: the top level).
    void moveFolderContents(const std::string &subject, const std::string &id,
                            const std::optional<std::string> &parent) const;

    // Every recording and folder of `subject`; their files go with the next start's sweep.
    void eraseSubject(const std::string &subject) const;

private:
    const Database &m_db;
    const Clock &m_clock;
};

OrderedJson toJson(const StoredRecording &r);
OrderedJson toJson(const RecordingFolderRow &f);

namespace recordingtexts {

// The text members a client may send with an upload, with their byte limits; the `editable` ones may also be
// changed afterwards. One table, so an edit never accepts what an upload would refuse.
struct TextMember {
    const char *key;
    std::size_t max;
    std::string StoredRecording::*field;
    bool editable;
};
inline constexpr TextMember kTextMembers[] = {
    {"stationName", 400, &StoredRecording::stationName, true},
    {"stationuuid", 64, &StoredRecording::stationuuid, false},
    {"trackTitle", 400, &StoredRecording::trackTitle, true},
    {"artist", 400, &StoredRecording::artist, true},
    {"album", 400, &StoredRecording::album, true},
    {"description", 4000, &StoredRecording::description, true},
    {"streamContentType", 100, &StoredRecording::streamContentType, false},
    {"originalFilename", 255, &StoredRecording::originalFilename, false},
};

// The texts a search looks into, folded, with the member each comes from.
std::vector<std::pair<const char *, std::string>> searchableTexts(const StoredRecording &r);

} // namespace recordingtexts
