/*
 * Checks members of a JSON request body and looks up the caller's recordings and folders for the
 * route handlers. A failed check has already written its error to `res`, so the caller must return
 * at once and send nothing more. Checked values come back through out parameters, looked-up rows
 * as optionals. Lookups test the form of the id first and pass the subject to the store, which
 * keeps one user's ids from reaching another's rows.
 */
#include "server/recordings/recordingfields.h"

#include "server/core/text.h"
#include "server/http/reply.h"
#include "server/recordings/recordingsfeature.h"
#include "server/recordings/recordingstore.h"

#include <algorithm>

bool optionalText(const nlohmann::json &body, const char *key, std::size_t maxBytes, std::optional<std::string> &out,
                  httplib::Response &res)
{
    const auto it = body.find(key);
    if (it == body.end())
        return true;
    if (!it->is_null() && !it->is_string()) {
        sendError(res, 400, std::string("\"") + key + "\" must be a string");
        return false;
    }
    // Null needs its own case because get<std::string>() throws on it. The limit below applies to
    // the trimmed text, so outer blanks do not count.
    const std::string value = it->is_null() ? std::string() : trimmed(it->get<std::string>());
    if (value.size() > maxBytes) {
        sendError(res, 400, std::string("\"") + key + "\" is longer than " + std::to_string(maxBytes) + " bytes");
        return false;
    }
    out = value;
    return true;
}

// Adds to `out` without clearing it, so pass an empty list. After a failure it may hold the tags
// read so far.
bool tagList(const nlohmann::json &value, const char *key, std::vector<std::string> &out, httplib::Response &res)
{
    if (!value.is_array()) {
        sendError(res, 400, std::string("\"") + key + "\" must be a list of strings");
        return false;
    }
    for (const auto &item : value) {
        if (!item.is_string()) {
            sendError(res, 400, std::string("\"") + key + "\" must be a list of strings");
            return false;
        }
        const std::string tag = trimmed(item.get<std::string>());
        if (tag.size() > kMaxTag || hasControlCharacters(tag)) {
            sendError(res, 400,
                      "a tag is longer than " + std::to_string(kMaxTag) + " bytes or holds control characters");
            return false;
        }
        // Repeats are compared byte for byte: "Rock" and "rock" both stay.
        if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end())
            out.push_back(tag);
    }
    // Checked after empties and repeats are gone, so 60 entries with 15 repeats pass as 45.
    if (out.size() > kMaxTags) {
        sendError(res, 400, "at most " + std::to_string(kMaxTags) + " tags");
        return false;
    }
    return true;
}

bool folderMember(const RecordingStore &store, const std::string &subject, const nlohmann::json &body, const char *key,
                  bool &given, std::optional<std::string> &folderId, httplib::Response &res)
{
    const auto it = body.find(key);
    // Set before the value is checked, so `given` alone does not mean that `folderId` is valid;
    // the return value must be true as well.
    given = it != body.end();
    if (!given)
        return true;
    // Here `given` is true and `folderId` empty, which callers take as a move to the top level.
    if (it->is_null()) {
        folderId.reset();
        return true;
    }
    if (!it->is_string()) {
        sendError(res, 400, std::string("\"") + key + "\" must be a folder id or null");
        return false;
    }
    const std::string id = it->get<std::string>();
    // A malformed id gets the same 404 as an unknown one and never reaches the store.
    if (!validRecordingId(id) || !store.folder(subject, id)) {
        sendError(res, 404, "no such folder");
        return false;
    }
    folderId = id;
    return true;
}

std::optional<StoredRecording> ownRecording(const RecordingStore &store, const std::string &subject,
                                            const std::string &id, httplib::Response &res)
{
    auto r = validRecordingId(id) ? store.find(subject, id) : std::nullopt;
    if (!r)
        sendError(res, 404, "no such recording");
    return r;
}

std::optional<RecordingFolderRow> ownFolder(const RecordingStore &store, const std::string &subject,
                                            const std::string &id, httplib::Response &res)
{
    auto folder = validRecordingId(id) ? store.folder(subject, id) : std::nullopt;
    if (!folder)
        sendError(res, 404, "no such folder");
    return folder;
}
