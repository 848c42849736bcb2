/*
 * Builds the owner of the live recording from two smaller providers, the output folder and the
 * sink factory. Each time that owner is built, one recovery pass over the segments left by earlier
 * runs is scheduled with it.
 */
#include "providers/recordingproviders.h"

#include "platform/appdirectories.h"
#include "providers/recordingnotifier.h"

#include <QMetaObject>

#include <memory>

namespace mirelune {

const Provider<QString> recordingOutputDirProvider{"recordingOutputDirProvider", [](Ref &ref) -> QString {
                                                       return ref.read(appDirectoriesProvider).documents +
                                                              QStringLiteral("/recordings");
                                                   }};

const Provider<SegmentSinkFactory> segmentSinkFactoryProvider{"segmentSinkFactoryProvider",
                                                              [](Ref &) { return SegmentSinkFactory(); }};

const StateProvider<RecordingNotifier> activeRecordingProvider{
    "activeRecordingProvider", [](Ref &ref) {
        auto notifier = std::make_shared<RecordingNotifier>(ref, ref.read(recordingOutputDirProvider),
                                                            ref.read(segmentSinkFactoryProvider));
        const std::weak_ptr<RecordingNotifier> weak = notifier;
        // Queued rather than called directly, because recoverStaged() builds or reads other
        // entries of the registry while this one is still under construction. The weak pointer
        // turns the call into nothing if the notifier is gone by then.
        QMetaObject::invokeMethod(
            &ref.registry(),
            [weak]() {
                if (auto owner = weak.lock())
                    owner->recoverStaged();
            },
            Qt::QueuedConnection);
        return notifier;
    }};

} // namespace mirelune
