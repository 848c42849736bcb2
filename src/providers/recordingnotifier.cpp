#include "providers/recordingnotifier.h"

#include "quillet/providers/authproviders.h"

#include "core/clockprovider.h"
#include "core/logging.h"
#include "models/recording.h"
#include "providers/uploadsproviders.h"
#include "services/streamrecorderservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

RecordingNotifier::RecordingNotifier(Ref &ref, QString outputDir, SegmentSinkFactory sinks)
    : StateOwner<ActiveRecordingState>(ActiveRecordingState::idle()), m_registry(&ref.registry()),
      m_clock(ref.read(clockProvider)), m_outputDir(std::move(outputDir)), m_sinks(std::move(sinks))
{}

RecordingNotifier::~RecordingNotifier()
{
    // Without a dispose first (the registry going away): the last segment is closed and kept for the next start.
    if (m_service) {
        m_service->onSegmentComplete = nullptr;
        m_service->onWriteFailure = nullptr;
        m_service.reset();
    }
}

void RecordingNotifier::startRecording(const RadioStation &station)
{
    if (!storedAccessToken(m_registry))
        return;
    if (state().status == RecordingStatus::recording)
        stopRecording();
    QDir().mkpath(m_outputDir);

    StreamRecorderService::Options options;
    options.stationName = station.name;
    options.stationuuid = station.stationuuid;
    options.codec = station.codec;
    options.bitrate = station.bitrate;
    options.outputDir = m_outputDir;
    options.clock = m_clock;
    options.sinkFactory = m_sinks;
    auto service = std::make_unique<StreamRecorderService>(std::move(options));
    const LifeToken life = lifeToken();
    StreamRecorderService *raw = service.get();
    service->onBytes = [this, life, raw](qint64 total) {
        if (life && m_service.get() == raw)
            setState(state().copyWith({.bytesWritten = total}));
    };
    service->onSegmentStarted = [this, life, raw](const QString &, const QString &title) {
        if (life && m_service.get() == raw)
            setState(state().copyWith({.currentTrackTitle = title}));
    };
    service->onSegmentComplete = [this, life](const Recording &recording) {
        if (life)
            handOff(recording);
    };
    service->onWriteFailure = [this, life, raw](const QString &notice) {
        if (!life || m_service.get() != raw)
            return;
        ActiveRecordingState next = ActiveRecordingState::idle();
        next.notice = notice;
        setState(next);
        // The service stays until the stack that reported the failure has unwound.
        QMetaObject::invokeMethod(
            raw,
            [this, life, raw]() {
                if (life && m_service.get() == raw)
                    m_service.reset();
            },
            Qt::QueuedConnection);
    };
    m_service = std::move(service);

    ActiveRecordingState next;
    next.status = RecordingStatus::recording;
    next.stationuuid = station.stationuuid;
    next.startedAt = m_clock->now();
    setState(next);
    m_service->start(QUrl(station.playUrl()));
}

void RecordingNotifier::stopRecording()
{
    if (std::unique_ptr<StreamRecorderService> service = std::move(m_service))
        service->stop();
    setState(ActiveRecordingState::idle());
}

void RecordingNotifier::clearNotice()
{
    if (!state().notice)
        return;
    ActiveRecordingState next = state();
    next.notice.reset();
    setState(next);
}

void RecordingNotifier::recoverStaged()
{
    // A recording in progress owns its files; recovery is for the start of the program.
    if (m_service)
        return;
    // The queue goes on with what an earlier run staged; nothing else starts it when the user adds nothing new.
    if (m_registry)
        m_registry->owner(uploadsProvider);
    for (const Recording &recording : StreamRecorderService::recoverStaged(m_outputDir)) {
        qCInfo(lcRecordings).noquote() << u"StreamRecorder: handing on a segment of an earlier run: "_s +
                                              recording.filePath.value_or(QString());
        handOff(recording);
    }
}

void RecordingNotifier::handOff(const Recording &recording)
{
    if (!m_registry || !recording.filePath)
        return;
    const QString path = *recording.filePath;
    PickedAudio audio;
    audio.name = QFileInfo(path).fileName();
    audio.size = QFileInfo(path).size();
    audio.path = path;
    // The record goes first: a segment without one is known to be staged already.
    audio.cleanup = [path]() {
        QFile::remove(StreamRecorderService::sidecarPath(path));
        QFile::remove(path);
    };
    m_registry->owner(uploadsProvider)
        ->enqueue(std::move(audio), RecordingSource::stream, recording.startedAt, recording.trackTitle,
                  RecordedStation{.name = recording.stationName,
                                  .stationuuid = recording.stationuuid,
                                  .codec = recording.codec,
                                  .bitrate = recording.bitrate});
}

void RecordingNotifier::onDispose()
{
    if (std::unique_ptr<StreamRecorderService> service = std::move(m_service)) {
        // The last segment is still closed and kept; it is handed on at the next start.
        service->onSegmentComplete = nullptr;
        service->stop();
    }
}

} // namespace mirelune
