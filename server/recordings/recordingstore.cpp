/*
 * Keeps recordings and folders in SQL tables and turns rows into structs and structs into the
 * client's JSON. Reads of recordings select one shared column list and pass each row through one
 * mapping function; insert and update share one binder, which also writes the folded text that the
 * search matches. The column order is therefore a contract between list, mapper, binder and
 * statements. Calls that take a subject filter by it, while the file key lookups work across
 * users. Nothing here touches audio files or opens a transaction, so both are left to the callers.
 */
#include "server/recordings/recordingstore.h"

#include "server/core/clock.h"
#include "server/core/database.h"
#include "server/core/text.h"

#include <cstdio>
#include <ctime>

// Works in three stages: the fixed 19 characters of date and time, an optional fraction, then the
// zone. The offset is checked for its form but not applied: "2024-05-01T12:00:00.5+02:00" gives
// the milliseconds of 12:00:00.500 UTC and the suffix "+02:00". On failure ms is untouched, but
// suffix may already hold the refused rest.
bool parseIsoTime(const std::string &text, std::int64_t &ms, std::string &suffix)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n is not counted among the six conversions. Its value must be 19, which refuses shortened
    // fields: "2024-5-01T12:00:00Z" is long enough, but its scan ends at 18.
    if (text.size() < 19 || text.size() > 40 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) !=
            6 ||
        used != 19)
        return false;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    std::size_t at = 19;
    int millis = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        int digits = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            // Digits after the third are read past but dropped, so ".1239" gives 123, cut and not
            // rounded.
            if (digits < 3)
                millis = millis * 10 + (text[at] - '0');
            ++digits;
            ++at;
        }
        if (digits == 0)
            return false;
        // Scales a short fraction up to milliseconds: ".5" reads as 5 with one digit, and two
        // passes make it 500.
        for (int d = digits; d < 3; ++d)
            millis *= 10;
    }
    suffix = text.substr(at);
    const bool zoneOk =
        suffix.empty() || suffix == "Z" ||
        (suffix.size() == 6 && (suffix[0] == '+' || suffix[0] == '-') &&
         std::isdigit(static_cast<unsigned char>(suffix[1])) && std::isdigit(static_cast<unsigned char>(suffix[2])) &&
         suffix[3] == ':' && std::isdigit(static_cast<unsigned char>(suffix[4])) &&
         std::isdigit(static_cast<unsigned char>(suffix[5])));
    if (!zoneOk)
        return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm takes the fields as UTC whatever the server's time zone; mktime would shift the
    // result by the local offset.
    ms = static_cast<std::int64_t>(timegm(&tm)) * 1000 + millis;
    return true;
}

// Counterpart of parseIsoTime: writes the wall time as it is and appends the suffix without
// applying its offset. Three decimals are written even for whole seconds; 1500 with "Z" becomes
// "1970-01-01T00:00:01.500Z".
std::string formatIsoTime(std::int64_t ms, const std::string &suffix)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text + suffix;
}

namespace {

// The position in this list is the index that fromRow reads: id is 0, tags 11, folder_id 22. A new
// column has to be added to both, and to bindMembers and the insert and update statements.
const char *const kColumns =
    "id, file_key, extension, content_type, container, station_name, stationuuid, track_title, artist, album, "
    "description, tags, codec, stream_content_type, bitrate, started_at, started_ms, ended_at, duration, file_size, "
    "source, original_filename, folder_id";

StoredRecording fromRow(const Statement &row)
{
    StoredRecording r;
    r.id = row.text(0);
    r.fileKey = row.text(1);
    r.extension = row.text(2);
    r.contentType = row.text(3);
    r.container = row.text(4);
    r.stationName = row.text(5);
    r.stationuuid = row.text(6);
    r.trackTitle = row.text(7);
    r.artist = row.text(8);
    r.album = row.text(9);
    r.description = row.text(10);
    // Parses with exceptions off: broken JSON gives a value that is no array, so the recording
    // loads without tags instead of failing the whole list.
    const auto tags = nlohmann::json::parse(row.text(11), nullptr, false);
    if (tags.is_array())
        for (const auto &tag : tags)
            if (tag.is_string())
                r.tags.push_back(tag.get<std::string>());
    r.codec = row.text(12);
    r.streamContentType = row.text(13);
    r.bitrate = row.int64(14);
    r.startedAt = row.text(15);
    r.startedMs = row.int64(16);
    // NULL leaves endedAt unset, and toJson then omits the member.
    if (!row.isNull(17))
        r.endedAt = row.text(17);
    r.duration = row.real(18);
    r.fileSize = row.int64(19);
    r.source = row.text(20);
    r.originalFilename = row.text(21);
    if (!row.isNull(22))
        r.folderId = row.text(22);
    return r;
}

RecordingFolderRow folderFromRow(const Statement &row)
{
    return {row.text(0), row.text(1), row.isNull(2) ? std::nullopt : std::optional<std::string>(row.text(2))};
}

// Builds the search_text column. The newline after each text keeps a term from matching across two
// fields: with artist "blue" and album "note", a search for "bluenote" finds nothing.
std::string searchText(const StoredRecording &r)
{
    std::string all;
    for (const auto &[member, text] : recordingtexts::searchableTexts(r)) {
        all += text;
        all += '\n';
    }
    return all;
}

// Binds members 2.. in the order of kColumns after the id.
void bindMembers(Statement &s, int first, const StoredRecording &r)
{
    nlohmann::json tags = nlohmann::json::array();
    for (const std::string &tag : r.tags)
        tags.push_back(tag);
    // Fills 23 consecutive parameters, the last being the search text. insert passes 3 and gets 3
    // to 25 filled, update passes 1 and gets 1 to 23. Computing the search text here keeps it in
    // step with the members written beside it.
    s.bind(first, r.fileKey)
        .bind(first + 1, r.extension)
        .bind(first + 2, r.contentType)
        .bind(first + 3, r.container)
        .bind(first + 4, r.stationName)
        .bind(first + 5, r.stationuuid)
        .bind(first + 6, r.trackTitle)
        .bind(first + 7, r.artist)
        .bind(first + 8, r.album)
        .bind(first + 9, r.description)
        .bind(first + 10, tags.dump())
        .bind(first + 11, r.codec)
        .bind(first + 12, r.streamContentType)
        .bind(first + 13, static_cast<std::int64_t>(r.bitrate))
        .bind(first + 14, r.startedAt)
        .bind(first + 15, r.startedMs)
        .bind(first + 16, r.endedAt)
        .bind(first + 17, r.duration)
        .bind(first + 18, static_cast<std::int64_t>(r.fileSize))
        .bind(first + 19, r.source)
        .bind(first + 20, r.originalFilename)
        .bind(first + 21, r.folderId)
        .bind(first + 22, searchText(r));
}

} // namespace

// Tags are joined before folding, so "jazz" and "live" are searched as "jazz, live". The member
// names let a caller say where a match lies; searchText uses the texts alone.
std::vector<std::pair<const char *, std::string>> recordingtexts::searchableTexts(const StoredRecording &r)
{
    std::string tags;
    for (const std::string &tag : r.tags)
        tags += (tags.empty() ? "" : ", ") + tag;
    return {{"trackTitle", foldCase(r.trackTitle)},
            {"artist", foldCase(r.artist)},
            {"album", foldCase(r.album)},
            {"stationName", foldCase(r.stationName)},
            {"tags", foldCase(tags)},
            {"description", foldCase(r.description)},
            {"originalFilename", foldCase(r.originalFilename)}};
}

// Several members are left out when they hold nothing, while description and tags are sent even
// when empty. The file key, extension, content type and container are not sent to the client.
OrderedJson toJson(const StoredRecording &r)
{
    OrderedJson j;
    j["id"] = r.id;
    j["stationName"] = r.stationName;
    j["stationuuid"] = r.stationuuid;
    j["trackTitle"] = r.trackTitle;
    if (!r.artist.empty())
        j["artist"] = r.artist;
    if (!r.album.empty())
        j["album"] = r.album;
    j["description"] = r.description;
    j["tags"] = r.tags;
    j["codec"] = r.codec;
    if (!r.streamContentType.empty())
        j["streamContentType"] = r.streamContentType;
    j["bitrate"] = r.bitrate;
    j["startedAt"] = r.startedAt;
    if (r.endedAt)
        j["endedAt"] = *r.endedAt;
    j["fileSize"] = r.fileSize;
    j["source"] = r.source;
    if (!r.originalFilename.empty())
        j["originalFilename"] = r.originalFilename;
    if (r.folderId)
        j["folderId"] = *r.folderId;
    return j;
}

OrderedJson toJson(const RecordingFolderRow &f)
{
    OrderedJson j;
    j["id"] = f.id;
    j["name"] = f.name;
    // A top-level folder sends an explicit null, unlike a recording's folderId, which is omitted.
    j["parentId"] = f.parentId ? OrderedJson(*f.parentId) : OrderedJson(nullptr);
    return j;
}

// Both values are needed, as an id is unique only within its subject. An id that belongs to
// another user gives the same empty result as an unknown one.
std::optional<StoredRecording> RecordingStore::find(const std::string &subject, const std::string &id) const
{
    auto s = m_db.prepare(std::string("SELECT ") + kColumns + " FROM recordings WHERE subject = ? AND id = ?");
    s.bind(1, subject).bind(2, id);
    return s.firstRow(fromRow);
}

// Searches across all users; the UNIQUE file_key allows at most one match. The returned record
// does not say who owns it.
std::optional<StoredRecording> RecordingStore::findByFileKey(const std::string &fileKey) const
{
    auto s = m_db.prepare(std::string("SELECT ") + kColumns + " FROM recordings WHERE file_key = ?");
    s.bind(1, fileKey);
    return s.firstRow(fromRow);
}

std::vector<StoredRecording> RecordingStore::list(const std::string &subject) const
{
    // seq settles the order of recordings that started in the same millisecond. The index
    // recordings_by_owner holds the rows in this same order.
    auto s = m_db.prepare(std::string("SELECT ") + kColumns +
                          " FROM recordings WHERE subject = ? ORDER BY started_ms DESC, seq DESC");
    s.bind(1, subject);
    std::vector<StoredRecording> out;
    while (s.step())
        out.push_back(fromRow(s));
    return out;
}

std::vector<StoredRecording> RecordingStore::search(const std::string &subject, const std::string &folded,
                                                    int limit) const
{
    // The doubled backslash is a single one in the SQL text. Declaring it as the escape character
    // lets a pattern contain a literal percent sign or underscore, which LIKE would otherwise take
    // as wildcards.
    auto s = m_db.prepare(std::string("SELECT ") + kColumns +
                          " FROM recordings WHERE subject = ? AND search_text LIKE ? ESCAPE '\\' "
                          "ORDER BY started_ms DESC, seq DESC LIMIT ?");
    s.bind(1, subject).bind(2, likeContaining(folded)).bind(3, limit);
    std::vector<StoredRecording> out;
    while (s.step())
        out.push_back(fromRow(s));
    return out;
}

// A subject and id already present, or a file key in use, breaks a UNIQUE rule of the table. The
// upload handler therefore looks the id up again inside its transaction before it calls this.
void RecordingStore::insert(const std::string &subject, const StoredRecording &r) const
{
    auto s =
        m_db.prepare("INSERT INTO recordings (subject, id, file_key, extension, content_type, container, "
                     "station_name, stationuuid, track_title, artist, album, description, tags, codec, "
                     "stream_content_type, bitrate, started_at, started_ms, ended_at, duration, file_size, source, "
                     "original_filename, folder_id, search_text, created_at) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, subject).bind(2, r.id);
    bindMembers(s, 3, r);
    // Parameter 26 follows the binder's last one, 25. update leaves created_at alone, so it stays
    // the time of the insert.
    s.bind(26, m_clock.nowMs());
    s.run();
}

// Expects a complete record, such as one read with find and then changed: a member left at its
// default overwrites the stored value. When no row matches, nothing is written and the caller is
// not told.
void RecordingStore::update(const std::string &subject, const StoredRecording &r) const
{
    auto s = m_db.prepare("UPDATE recordings SET file_key = ?, extension = ?, content_type = ?, container = ?, "
                          "station_name = ?, stationuuid = ?, track_title = ?, artist = ?, album = ?, description = ?, "
                          "tags = ?, codec = ?, stream_content_type = ?, bitrate = ?, started_at = ?, started_ms = ?, "
                          "ended_at = ?, duration = ?, file_size = ?, source = ?, original_filename = ?, "
                          "folder_id = ?, search_text = ? WHERE subject = ? AND id = ?");
    bindMembers(s, 1, r);
    // The binder has used 1 to 23, so the WHERE values follow as 24 and 25.
    s.bind(24, subject).bind(25, r.id);
    s.run();
}

// The count of changed rows tells a real deletion from an id that was not there. The audio file is
// not touched.
bool RecordingStore::remove(const std::string &subject, const std::string &id) const
{
    auto s = m_db.prepare("DELETE FROM recordings WHERE subject = ? AND id = ?");
    s.bind(1, subject).bind(2, id);
    s.run();
    return s.changes() > 0;
}

std::vector<std::string> RecordingStore::allFileKeys() const
{
    auto s = m_db.prepare("SELECT file_key FROM recordings");
    std::vector<std::string> out;
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

std::vector<RecordingFolderRow> RecordingStore::folders(const std::string &subject) const
{
    // The id settles the order of folders created in the same millisecond, so repeated calls list
    // them alike.
    auto s =
        m_db.prepare("SELECT id, name, parent_id FROM recording_folders WHERE subject = ? ORDER BY created_at, id");
    s.bind(1, subject);
    std::vector<RecordingFolderRow> out;
    while (s.step())
        out.push_back(folderFromRow(s));
    return out;
}

std::optional<RecordingFolderRow> RecordingStore::folder(const std::string &subject, const std::string &id) const
{
    auto s = m_db.prepare("SELECT id, name, parent_id FROM recording_folders WHERE subject = ? AND id = ?");
    s.bind(1, subject).bind(2, id);
    return s.firstRow(folderFromRow);
}

// The id must be new for this subject, as both together form the primary key. An unset parentId
// means the top level.
void RecordingStore::addFolder(const std::string &subject, const RecordingFolderRow &folder) const
{
    m_db.prepare("INSERT INTO recording_folders (subject, id, name, parent_id, created_at) VALUES (?, ?, ?, ?, ?)")
        .bind(1, subject)
        .bind(2, folder.id)
        .bind(3, folder.name)
        .bind(4, folder.parentId)
        .bind(5, m_clock.nowMs())
        .run();
}

// created_at is not written, so a renamed or moved folder keeps its place in the order of
// folders().
void RecordingStore::saveFolder(const std::string &subject, const RecordingFolderRow &folder) const
{
    m_db.prepare("UPDATE recording_folders SET name = ?, parent_id = ? WHERE subject = ? AND id = ?")
        .bind(1, folder.name)
        .bind(2, folder.parentId)
        .bind(3, subject)
        .bind(4, folder.id)
        .run();
}

// No foreign key links contents to their folder, so rows that still name this id would point at
// nothing. Call moveFolderContents for them in the same transaction.
void RecordingStore::removeFolder(const std::string &subject, const std::string &id) const
{
    m_db.prepare("DELETE FROM recording_folders WHERE subject = ? AND id = ?").bind(1, subject).bind(2, id).run();
}

// Moves direct children only: if B lies in A and holds C, emptying B into A gives C the parent A,
// and what C holds stays in C. The two updates are separate statements, so a caller who needs both
// or neither has to wrap them in a transaction.
void RecordingStore::moveFolderContents(const std::string &subject, const std::string &id,
                                        const std::optional<std::string> &parent) const
{
    m_db.prepare("UPDATE recordings SET folder_id = ? WHERE subject = ? AND folder_id = ?")
        .bind(1, parent)
        .bind(2, subject)
        .bind(3, id)
        .run();
    m_db.prepare("UPDATE recording_folders SET parent_id = ? WHERE subject = ? AND parent_id = ?")
        .bind(1, parent)
        .bind(2, subject)
        .bind(3, id)
        .run();
}

void RecordingStore::eraseSubject(const std::string &subject) const
{
    // A table name cannot be a bound parameter, so it is joined in from this fixed list; the
    // subject is still bound.
    for (const char *table : {"recordings", "recording_folders"})
        m_db.prepare(std::string("DELETE FROM ") + table + " WHERE subject = ?").bind(1, subject).run();
}
