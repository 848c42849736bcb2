#pragma once

#include "server/net/urlsigner.h"
#include "server/recordings/recordingstore.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class Clock;

struct RecordingsSettings {
    std::string rootDir; // DATA/recordings
    std::string urlKeyFile;
    long long uploadMaxBytes = 500LL * 1000 * 1000;
    int maxUploadsPerUser = 2;
    int maxUploads = 8;
    int signedUrlSeconds = 3600;
    // Test hook: a pause after each 64 KiB of upload body, to make uploads slow on purpose.
    int uploadReadDelayMs = 0;
};

// The recordings library's files under DATA/recordings and what the routes share: the audio, the waveforms, the
// address signer, the uploads being received.
struct RecordingLibrary {
    RecordingsSettings settings;
    std::string filesDir; // finished audio, named <file key><extension>
    std::string tmpDir;   // uploads and cuts being written
    std::string peaksDir; // waveforms, named <file key>.json
    UrlSigner signer;

    // Uploads being received: per user and in all, and per (user, recording id) the mark that tells an older
    // attempt of the same upload that a newer one took over.
    std::mutex uploadsMutex;
    std::map<std::string, int> uploadsPerUser;
    int uploadsInAll = 0;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> uploadsByKey;

    // Cuts and waveforms run one at a time: each is a whole ffmpeg run on a small machine.
    std::mutex mediaMutex;

    // Makes the folders and reads (or makes) the signing key; throws when it cannot.
    RecordingLibrary(RecordingsSettings settings, const Clock &clock);

    std::string audioPath(const StoredRecording &r) const { return filesDir + "/" + r.fileKey + r.extension; }
    std::string peaksPath(const StoredRecording &r) const { return peaksDir + "/" + r.fileKey + ".json"; }
    // Removes a recording's audio and waveform files (after its row is gone or points elsewhere).
    void removeFiles(const StoredRecording &r) const;
    // Deletes what a crash left behind: half-received uploads and cuts, and files no row names. Returns how many.
    int sweep(const RecordingStore &store) const;
};
