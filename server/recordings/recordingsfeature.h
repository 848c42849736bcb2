#pragma once

#include "server/http/serverfeature.h"
#include "server/recordings/recordinglibrary.h"
#include "server/recordings/recordingstore.h"

// Recording and folder ids: 1 to 64 letters, digits, "-", "_" or ".", and none of the fixed paths below
// "/api/recordings/".
bool validRecordingId(const std::string &id);

// "/api/recordings...": each signed-in user's recordings and folders (except the schedules). Another user's
// recording or folder answers 404 exactly like one that does not exist.
class RecordingsFeature final : public ServerFeature {
public:
    // Makes the library's folders and its signing key; throws when it cannot.
    RecordingsFeature(RecordingsSettings settings, const Database &db, const Clock &clock)
        : m_store(db, clock), m_library(std::move(settings), clock), m_clock(clock)
    {}

    std::string name() const override { return "recordings"; }
    std::vector<Migration> migrations() const override;
    void registerRoutes(RouteContext &routes) override;
    // Removes what an earlier run left half-written.
    void start() override;
    void eraseAccount(const std::string &subject) override { m_store.eraseSubject(subject); }

private:
    // One router per resource.
    void registerLibraryRoutes(RouteContext &routes);
    void registerFolderRoutes(RouteContext &routes);
    void registerUploadRoutes(RouteContext &routes);
    void registerAudioRoutes(RouteContext &routes);
    void registerEditRoutes(RouteContext &routes);
    void registerMetadataRoutes(RouteContext &routes);

    RecordingStore m_store;
    RecordingLibrary m_library;
    const Clock &m_clock;
};
