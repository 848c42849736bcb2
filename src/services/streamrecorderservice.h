#pragma once

#include "models/recording.h"
#include "services/oggpagesplitter.h"
#include "services/segmentsink.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace mirelune {

class Clock;
class StreamConnection;

// Records one live station into files, one per song, over a connection of its own.
//
// ICY blocks are taken out of the audio; each new ICY title closes the file and opens the next. Ogg stations
// carry no ICY blocks: each song is a new chained logical stream whose comment header names it, so a new chain
// closes the file the same way. Ogg files are cut only between pages, and a file cut at an ICY title starts with
// the current chain's header pages, so each file plays alone.
//
// Nothing waits in memory: a segment is written as it arrives under a ".part" name, and at its end it is synced,
// described in a sidecar (".json") and renamed, before it is handed on. After a crash `recoverStaged` finds the
// finished segments that were not handed on and removes the unfinished one. A write failure (a full disk) stops
// the recording and keeps what was written.
class StreamRecorderService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StreamRecorderService)
public:
    static constexpr qsizetype kAudioBlockBytes = 8192;
    static constexpr std::chrono::seconds kShortestSegment{2};
    static constexpr qint64 kMaxMetaint = 16 * 1024 * 1024;

    struct Options {
        QString stationName;
        QString stationuuid;
        QString codec;
        int bitrate = 0;
        QString outputDir;
        std::shared_ptr<Clock> clock;
        // Default: files on disk.
        SegmentSinkFactory sinkFactory;
    };

    // Callbacks run on the event loop, in stream order.
    std::function<void(qint64 total)> onBytes;
    std::function<void(const QString &path, const QString &title)> onSegmentStarted;
    std::function<void(const Recording &recording)> onSegmentComplete;
    // The recording stopped because a file could not be written; the text says why, for the user.
    std::function<void(const QString &notice)> onWriteFailure;

    explicit StreamRecorderService(Options options, QObject *parent = nullptr);
    ~StreamRecorderService() override;

    // Connects and records; the response head arrives later (`responseReceived`) or the recording stops.
    void start(const QUrl &url);
    // Finishes the last segment and closes the connection. Idempotent.
    void stop();
    bool isStopped() const { return m_stopped; }

    // The recording of a response whose head is known: its Content-Type and "icy-metaint" (null when absent).
    // `start` calls these; tests feed bytes through them directly. Returns false when the head is unusable.
    bool begin(const QByteArray &contentType, const QByteArray &metaint);
    void consume(QByteArrayView chunk);

    qint64 totalBytes() const { return m_total; }
    int filesOpened() const { return m_filesOpened; }
    QString mediaType() const { return m_mediaType; }

    static QString _sanitize(const QString &text);
    static QString _fileExtension(const QString &codec);
    static QString sidecarPath(const QString &segmentPath);

    // After a crash: removes unfinished ".part" segments and the records of segments that are gone, and answers
    // the finished segments (with their record) that were never handed on. Other files are left alone.
    static QList<Recording> recoverStaged(const QString &outputDir);

Q_SIGNALS:
    void responseReceived();
    void stopped();

private:
    struct Segment {
        std::unique_ptr<SegmentSink> sink;
        QString partPath;
        QString title;
        QDateTime startedAt;
        qint64 bytes = 0;
        bool open = false;
    };

    void _onTitle(const QString &title);
    void _flushBuffer();
    void _write(QByteArrayView bytes);
    void _sinkAdd(QByteArrayView bytes);
    void _splitFile(const QString &title, bool replayHeaders);
    bool _openNewFile(const QString &title, bool replayHeaders);
    void _closeAndReport(Segment segment);
    void _noteChainPage(const OggPage &page);
    void failWrite(const QString &error, bool outOfSpace);
    QString finalPath(const Segment &segment) const;
    void dropConnection();

    Options m_options;
    StreamConnection *m_connection = nullptr;
    bool m_stopped = false;
    bool m_stopping = false;
    bool m_writeFailed = false;
    bool m_begun = false;
    QString m_mediaType;

    Segment m_current;
    qint64 m_total = 0;
    int m_filesOpened = 0;

    // ICY demultiplexing
    qint64 m_metaint = 0;
    qint64 m_audioCount = 0;
    bool m_inMeta = false;
    int m_metaLength = 0;
    QByteArray m_meta;
    QByteArray m_audio;

    std::optional<OggPageSplitter> m_splitter;
    bool m_sniffed = false;
    std::optional<QString> m_pendingTitle;
    // The header pages of the chain being read, until its comment header has given the segment its title.
    QByteArray m_chainHeaders;
    bool m_collectingChain = false;
    // The current file began with the chain being read, so that chain's comments name it.
    bool m_fileOwnsChain = false;
};

} // namespace mirelune
