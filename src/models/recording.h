#pragma once

#include "models/orderedjson.h"
#include "models/recordingsource.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace mirelune {

// One recording of the user's library on the backend, or one that waits on this device for its upload.
struct Recording {
    QString id;
    // Where the file waits on this device before its upload; means nothing on other devices.
    std::optional<QString> filePath = std::nullopt;
    QString stationName;
    QString stationuuid;
    QString trackTitle;
    QString artist;
    QString album;
    QString description;
    QStringList tags;
    QString codec;
    QString streamContentType;
    int bitrate = 0;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt = std::nullopt;
    // Bytes.
    qint64 fileSize = 0;
    RecordingSource source = RecordingSource::stream;
    QString originalFilename;
    // None is the top level of the library.
    std::optional<QString> folderId = std::nullopt;

    // Throws DecodingError when "id" or "startedAt" is missing or a member has the wrong type.
    static Recording fromJson(const QJsonObject &json);
    // The members in the backend's order; empty artist, album, content type and file name, and absent file path,
    // end and folder are left out.
    JsonFields toJsonFields() const;
    QByteArray toJsonText() const;

    QString displayTitle() const;
    QString displaySubtitle() const;
    // End minus start; none while the end is unknown.
    std::optional<std::chrono::milliseconds> duration() const;
};

// Extended ISO 8601 with milliseconds; "Z" for UTC times (offsets are written as UTC), no zone designator for
// local times, the form recordings made on this device carry.
QString recordingTimeText(const QDateTime &time);

} // namespace mirelune
