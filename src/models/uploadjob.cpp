/*
 * Makes changed copies of an upload job, works out its progress and maps its status to and from
 * names.
 */
#include "models/uploadjob.h"

#include <algorithm>

namespace mirelune {

UploadJob UploadJob::copyWith(const UploadJobChanges &changes) const
{
    UploadJob job = *this;
    if (changes.bytesSent)
        job.bytesSent = *changes.bytesSent;
    // Dereferencing removes the outer optional only, so a change that holds an empty one
    // overwrites the old error with none.
    if (changes.error)
        job.error = *changes.error;
    if (changes.status)
        job.status = *changes.status;
    return job;
}

double UploadJob::progress() const
{
    if (totalBytes < 1)
        return 0.0;
    // Cast first, as integer division would give 0 until the last byte: 50 of 200 gives 0.25. The
    // clamp keeps the result at 1 if bytesSent exceeds totalBytes.
    return std::clamp(static_cast<double>(bytesSent) / static_cast<double>(totalBytes), 0.0, 1.0);
}

QString uploadStatusName(UploadStatus status)
{
    switch (status) {
    case UploadStatus::uploading:
        return QStringLiteral("uploading");
    case UploadStatus::done:
        return QStringLiteral("done");
    case UploadStatus::failed:
        return QStringLiteral("failed");
    // Shares the return below with values outside the enum, the same fallback as in
    // uploadStatusFromName.
    case UploadStatus::queued:
        break;
    }
    return QStringLiteral("queued");
}

UploadStatus uploadStatusFromName(const QString &name)
{
    if (name == u"uploading")
        return UploadStatus::uploading;
    if (name == u"done")
        return UploadStatus::done;
    if (name == u"failed")
        return UploadStatus::failed;
    return UploadStatus::queued;
}

} // namespace mirelune
