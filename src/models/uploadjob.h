#pragma once

#include <QString>

#include <optional>

namespace mirelune {

enum class UploadStatus { queued, uploading, done, failed };

// Replacements for UploadJob::copyWith; unset fields are kept.
struct UploadJobChanges {
    std::optional<qint64> bytesSent = std::nullopt;
    // Set a text to show it, an empty optional inside to clear it.
    std::optional<std::optional<QString>> error = std::nullopt;
    std::optional<UploadStatus> status = std::nullopt;
};

// One file on its way into the recordings library, as the uploads list shows it.
struct UploadJob {
    // Random UUID, also the id of the new recording.
    QString id;
    QString filename;
    qint64 totalBytes = 0;
    qint64 bytesSent = 0;
    UploadStatus status = UploadStatus::queued;
    std::optional<QString> error = std::nullopt;

    UploadJob copyWith(const UploadJobChanges &changes) const;
    // Share of the bytes sent, 0 to 1; 0 for an empty file.
    double progress() const;
    bool operator==(const UploadJob &) const = default;
};

QString uploadStatusName(UploadStatus status);
// Unknown names give `queued`.
UploadStatus uploadStatusFromName(const QString &name);

} // namespace mirelune
