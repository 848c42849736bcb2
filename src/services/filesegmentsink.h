#pragma once

#include "services/segmentsink.h"

#include <QFile>

namespace mirelune {

// A segment file on disk, synced when finished so that a crash right after a title change loses nothing.
class FileSegmentSink final : public SegmentSink {
public:
    bool open(const QString &path) override;
    bool write(QByteArrayView bytes) override;
    bool finish() override;
    QString errorString() const override { return m_error; }
    bool outOfSpace() const override { return m_outOfSpace; }

    // Makes a rename or removal in `directory` durable.
    static void syncDirectory(const QString &directory);

private:
    void noteError(int error);

    QFile m_file;
    qint64 m_good = 0;
    QString m_error;
    bool m_outOfSpace = false;
};

} // namespace mirelune
