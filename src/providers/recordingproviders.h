#pragma once

#include "core/serviceregistry.h"
#include "providers/recordingnotifier.h"
#include "services/segmentsink.h"

#include <QMetaObject>
#include <QStandardPaths>

#include <memory>

namespace mirelune {

// Where live recordings are written until the upload queue has staged them; tests point it at a temporary folder.
inline const Provider<QString> recordingOutputDirProvider{
    "recordingOutputDirProvider", [](Ref &) -> QString {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/recordings");
    }};

// How segment files are written; tests give sinks that fail like a full disk. Empty: files on disk.
inline const Provider<SegmentSinkFactory> segmentSinkFactoryProvider{"segmentSinkFactoryProvider",
                                                                     [](Ref &) { return SegmentSinkFactory(); }};

// The live recording. Segments an earlier run finished but never handed on go to the upload queue once the
// registry is complete.
inline const StateProvider<RecordingNotifier> activeRecordingProvider{
    "activeRecordingProvider", [](Ref &ref) {
        auto notifier = std::make_shared<RecordingNotifier>(ref, ref.read(recordingOutputDirProvider),
                                                            ref.read(segmentSinkFactoryProvider));
        const std::weak_ptr<RecordingNotifier> weak = notifier;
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
