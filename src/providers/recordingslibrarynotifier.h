#pragma once

#include "core/asyncstate.h"
#include "core/stateowner.h"
#include "models/recording.h"
#include "models/recordingsearchhit.h"
#include "services/recordingsapi.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace mirelune {

class Ref;
class ServiceRegistry;

// The signed-in user's recordings as the backend lists them, in the backend's order. Without an access token
// the list is empty and changes do nothing.
class RecordingsLibraryNotifier final : public StateOwner<AsyncState<QList<Recording>>> {
public:
    explicit RecordingsLibraryNotifier(Ref &ref);

    // Loads overlap freely; the one that finishes last publishes last.
    QCoro::Task<> load();
    // Uploads a finished local file; it is deleted only once the backend answered with the stored record, and
    // stays where it is after any failure.
    QCoro::Task<> uploadRecording(Recording recording);
    // Each sends the change, then reloads; a failure of the request reaches the caller.
    QCoro::Task<> updateRecording(QString id, RecordingMetadataUpdate update);
    QCoro::Task<> deleteRecording(QString id);
    // Answers the number of recordings changed; no ids, no request.
    QCoro::Task<qint64> bulk(QStringList ids, std::optional<QStringList> addTags = {}, bool remove = false,
                             std::optional<QString> folderId = {}, bool moveToRoot = false);
    // Queries shorter than two characters (trimmed) find nothing without asking.
    QCoro::Task<QList<RecordingSearchHit>> search(QString query);
    // Throws AppError "Not logged in" without a token.
    QCoro::Task<Recording> cropRecording(QString id, double start, double end);

private:
    std::optional<QString> accessToken() const;
    std::shared_ptr<RecordingsApi> api() const;

    QPointer<ServiceRegistry> m_registry;
};

} // namespace mirelune
