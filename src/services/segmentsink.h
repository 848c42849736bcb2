#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

namespace mirelune {

// Where the stream recorder writes one segment. Tests put a sink in that fails on demand (a full disk).
class SegmentSink {
public:
    virtual ~SegmentSink() = default;

    // Creates (or truncates) the file.
    virtual bool open(const QString &path) = 0;
    // Writes all the bytes or fails; after a failure the file holds exactly what earlier writes gave it.
    virtual bool write(QByteArrayView bytes) = 0;
    // Flushes, syncs to the disk and closes. Safe to call once after any failure.
    virtual bool finish() = 0;
    virtual QString errorString() const = 0;
    // The last failure was the disk running out of space (or quota).
    virtual bool outOfSpace() const = 0;
};

using SegmentSinkFactory = std::function<std::unique_ptr<SegmentSink>()>;

} // namespace mirelune
