#pragma once

#include "recordingstore.h"
#include "urlsigner.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class HttpServer;
struct AppContext;

// What the recordings routes share (see RecordingLibrary).
struct RecordingLibraryState {
    AppContext &app;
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

    RecordingLibraryState(AppContext &context, const std::string &root, const std::string &keyFile,
                          const std::string &clockOffsetFile);

    std::string audioPath(const StoredRecording &r) const { return filesDir + "/" + r.fileKey + r.extension; }
    std::string peaksPath(const StoredRecording &r) const { return peaksDir + "/" + r.fileKey + ".json"; }
    // Removes a recording's audio and waveform files (after its row is gone or points elsewhere).
    void removeFiles(const StoredRecording &r) const;
};

// Text checks shared by the routes.
bool validRecordingId(const std::string &id);
std::string trimmedText(const std::string &text);

void registerRecordingMediaRoutes(HttpServer &server, AppContext &app, RecordingLibraryState &library);
