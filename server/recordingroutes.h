#pragma once

#include <memory>

class HttpServer;
struct AppContext;
struct RecordingLibraryState;

// The recordings library's storage: the audio files under DATA/recordings, the address signing key, and the
// uploads in progress. Made once at start-up; it removes what an earlier run left half-written.
class RecordingLibrary {
public:
    explicit RecordingLibrary(AppContext &app);
    ~RecordingLibrary();
    RecordingLibrary(const RecordingLibrary &) = delete;
    RecordingLibrary &operator=(const RecordingLibrary &) = delete;

    RecordingLibraryState &state() { return *m_state; }

private:
    std::unique_ptr<RecordingLibraryState> m_state;
};

// "/api/recordings...": each signed-in user's recordings and folders (except the schedules). Another user's
// recording or folder answers 404 exactly like one that does not exist.
void registerRecordingRoutes(HttpServer &server, AppContext &app, RecordingLibrary &library);
