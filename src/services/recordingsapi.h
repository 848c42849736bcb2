#pragma once

#include "models/recording.h"
#include "models/recordingfolder.h"
#include "models/recordingsearchhit.h"
#include "services/apibase.h"

#include <QList>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;

namespace mirelune {

class RecordingDownload;

// The members of a metadata change; what is not given stays as the server has it.
struct RecordingMetadataUpdate {
    // Into this folder; ignored when `moveToRoot`.
    std::optional<QString> folderId = std::nullopt;
    bool moveToRoot = false;
    std::optional<QString> trackTitle = std::nullopt;
    std::optional<QString> artist = std::nullopt;
    std::optional<QString> album = std::nullopt;
    std::optional<QString> stationName = std::nullopt;
    std::optional<QString> description = std::nullopt;
    std::optional<QStringList> tags = std::nullopt;
};

// An address the audio engine can fetch a recording from by itself.
struct SignedAudioUrl {
    QString url;
    QString contentType;
    // Whether the address streams rather than serves a whole file.
    bool stream = false;
};

// The user's recordings library and its folders on the backend. Every call carries the access token this client
// was built with.
class RecordingsApi final : public ApiBase {
public:
    using Progress = std::function<void(qint64 sent)>;

    RecordingsApi(QString baseUrl, std::shared_ptr<HttpClient> client, std::optional<QString> token);

    QCoro::Task<QList<Recording>> list() const;
    QCoro::Task<QList<RecordingSearchHit>> search(QString q) const;
    // With `remove` nothing else applies. Answers the number of recordings changed.
    QCoro::Task<qint64> bulk(QStringList ids, std::optional<QStringList> addTags = {}, bool remove = false,
                             std::optional<QString> folderId = {}, bool moveToRoot = false) const;
    // `delete` is a keyword, hence the longer name.
    QCoro::Task<> deleteRecording(QString id) const;
    QCoro::Task<Recording> updateMetadata(QString id, RecordingMetadataUpdate update) const;
    // A multipart PUT of the recording's metadata and its audio, read from `bytes` as the request goes out
    // (never held whole). `bytes` must be open for reading. The recording id also goes as the
    // "Idempotency-Key" header, so a repeated upload of the same file cannot make a second recording.
    // Throws UploadFailed for a status outside 200..299.
    QCoro::Task<Recording> uploadStream(Recording recording, std::shared_ptr<QIODevice> bytes, qint64 length,
                                        QString filename, Progress onProgress = {}) const;
    QCoro::Task<Recording> crop(QString id, double start, double end) const;
    QCoro::Task<QList<double>> waveform(QString id) const;
    QCoro::Task<SignedAudioUrl> signedAudioUrl(QString id) const;
    // For players and downloaders that fetch by themselves: the token always goes as "session".
    QString audioUrl(const QString &token, const QString &id) const;
    QUrl audioUri(const QString &id, bool download) const;
    // A GET of the audio with "download" = "1"; the body arrives through the answer as it comes. Throws
    // "HTTP <code>" for a status outside 200..299.
    QCoro::Task<std::unique_ptr<RecordingDownload>> openDownload(QString id) const;
    // The bearer header when a token is held, else empty.
    HttpHeaders authHeaders() const;

    QCoro::Task<QList<RecordingFolder>> listFolders() const;
    QCoro::Task<RecordingFolder> createFolder(QString name, std::optional<QString> parentId) const;
    QCoro::Task<RecordingFolder> updateFolder(QString id, std::optional<QString> name = {},
                                              std::optional<QString> parentId = {}, bool moveToRoot = false) const;
    // Answers the number of recordings deleted with the folder.
    QCoro::Task<qint64> deleteFolder(QString id, bool deleteContents) const;

    // The JSON bodies, in the backend's member order.
    static QByteArray bulkBody(const QStringList &ids, const std::optional<QStringList> &addTags, bool remove,
                               const std::optional<QString> &folderId, bool moveToRoot);
    static QByteArray metadataBody(const RecordingMetadataUpdate &update);

private:
    QString recordingPath(const QString &id) const;
    QString folderPath(const QString &id) const;
};

} // namespace mirelune
