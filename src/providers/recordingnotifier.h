#pragma once

#include "core/clock.h"
#include "core/stateowner.h"
#include "models/activerecordingstate.h"
#include "models/radiostation.h"
#include "services/segmentsink.h"

#include <QPointer>

#include <memory>

namespace mirelune {

class Ref;
class ServiceRegistry;
class StreamRecorderService;
struct Recording;

// Starts and stops the live recording of a station and publishes its progress. Every finished segment goes to
// the upload queue, which stages it and uploads it when it can; the recorder's own folder is only where a
// segment waits until then.
class RecordingNotifier final : public StateOwner<ActiveRecordingState> {
public:
    RecordingNotifier(Ref &ref, QString outputDir, SegmentSinkFactory sinks = {});
    ~RecordingNotifier() override;

    // Stops any recording in progress (its last segment is handed on), then records `station`. Nothing happens
    // without a signed-in user.
    void startRecording(const RadioStation &station);
    // Closes the last segment, hands it on, and goes idle.
    void stopRecording();
    void clearNotice();
    // At the start of the program: starts the upload queue, so that what an earlier run staged goes on, hands it the
    // finished segments that run left behind, and removes unfinished ones.
    void recoverStaged();

    StreamRecorderService *service() const { return m_service.get(); }

protected:
    void onDispose() override;

private:
    void handOff(const Recording &recording);

    QPointer<ServiceRegistry> m_registry;
    std::shared_ptr<Clock> m_clock;
    QString m_outputDir;
    SegmentSinkFactory m_sinks;
    std::unique_ptr<StreamRecorderService> m_service;
};

} // namespace mirelune
