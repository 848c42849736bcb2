#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

class RecordingStore;
struct RecordingFolderRow;
struct StoredRecording;

// Checks of the members that several recordings routes read. Each answers the 4xx itself and returns false.

constexpr std::size_t kMaxTag = 64;
constexpr std::size_t kMaxTags = 50;

// A text member that may be absent (`out` left empty); null counts as empty. Trimmed; longer than `maxBytes` is a
// fault.
bool optionalText(const nlohmann::json &body, const char *key, std::size_t maxBytes, std::optional<std::string> &out,
                  httplib::Response &res);

// A list of tags: strings, trimmed, without empties and repeats.
bool tagList(const nlohmann::json &value, const char *key, std::vector<std::string> &out, httplib::Response &res);

// The caller's recording or folder `id`; nothing, with the 404 answered, for one that does not exist or is another
// user's (the two look the same).
std::optional<StoredRecording> ownRecording(const RecordingStore &store, const std::string &subject,
                                            const std::string &id, httplib::Response &res);
std::optional<RecordingFolderRow> ownFolder(const RecordingStore &store, const std::string &subject,
                                            const std::string &id, httplib::Response &res);

// A folder member: absent (`given` false), null (the top level) or the id of one of the caller's folders (404 for
// a folder that is not the caller's, like one that does not exist).
bool folderMember(const RecordingStore &store, const std::string &subject, const nlohmann::json &body, const char *key,
                  bool &given, std::optional<std::string> &folderId, httplib::Response &res);
