#include "server/recordings/recordinglibrary.h"

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

RecordingLibrary::RecordingLibrary(RecordingsSettings libSettings, const Clock &clock)
    : settings(std::move(libSettings)), filesDir(settings.rootDir + "/files"), tmpDir(settings.rootDir + "/tmp"),
      peaksDir(settings.rootDir + "/peaks"), signer(settings.urlKeyFile, clock)
{
    for (const std::string &dir : {filesDir, tmpDir, peaksDir})
        fs::create_directories(dir);
}

void RecordingLibrary::removeFiles(const StoredRecording &r) const
{
    std::error_code ignored;
    fs::remove(audioPath(r), ignored);
    fs::remove(peaksPath(r), ignored);
}

int RecordingLibrary::sweep(const RecordingStore &store) const
{
    // Nothing is listed that has no complete file, and no file stays that nothing lists (a crash between the
    // rename and the insert, or a deleted account).
    std::error_code error;
    int removed = 0;
    for (const auto &entry : fs::directory_iterator(tmpDir, error)) {
        fs::remove(entry.path(), error);
        ++removed;
    }
    const auto keys = store.allFileKeys();
    const std::set<std::string> known(keys.begin(), keys.end());
    for (const std::string &dir : {filesDir, peaksDir}) {
        for (const auto &entry : fs::directory_iterator(dir, error)) {
            if (!known.count(entry.path().stem().string())) {
                fs::remove(entry.path(), error);
                ++removed;
            }
        }
    }
    return removed;
}
