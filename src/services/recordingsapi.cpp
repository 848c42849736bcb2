/*
 * Turns operations on the recordings library into HTTP requests and decodes the JSON answers. Most
 * methods build a target with uri() and the held token, start get() or send(), wait for the
 * response and decode it into a model. In the change bodies a missing member leaves a value alone,
 * while a null folder means the root. uploadStream() and openDownload() take their own path, since
 * they stream audio and judge the status themselves. Coroutine arguments are taken by value, so
 * they live in the coroutine frame across the waits.
 */
#include "services/recordingsapi.h"

#include "net/countingdevice.h"
#include "services/recordingdownload.h"
#include "services/uploadfailed.h"

#include <QHttpMultiPart>
#include <QHttpPart>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>

#include <QCoroSignal>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

namespace {

// An id of "a/b" becomes "a%2Fb". The encoded form is pure ASCII, so reading it as Latin-1 loses
// nothing.
QString encodedSegment(const QString &id)
{
    // Encoded so that an id can only ever name one path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// A file name inside a quoted header parameter: quotes and line breaks would end the parameter early.
QByteArray quotedFilename(const QString &filename)
{
    // A name such as a"b\c goes out as a%22b\\c. The later replacements insert no backslashes, so
    // none is doubled by mistake.
    QByteArray name = filename.toUtf8();
    name.replace('\\', "\\\\");
    name.replace('"', "%22");
    name.replace('\r', "%0D");
    name.replace('\n', "%0A");
    return name;
}

// The "error" text of a JSON object body, else "HTTP <code>".
QString uploadErrorText(const HttpResponse &response)
{
    // A body that is not JSON, such as an HTML error page, gives a null document and falls
    // through: status 413 then reads "HTTP 413". The same happens when "error" is missing or not a
    // string.
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (document.isObject()) {
        const QJsonValue error = document.object().value(u"error");
        if (error.isString())
            return error.toString();
    }
    return u"HTTP "_s + QString::number(response.status);
}

QJsonObject objectOf(const HttpResponse &response)
{
    return json::parseObject(response.body);
}

} // namespace

RecordingsApi::RecordingsApi(QString baseUrl, std::shared_ptr<HttpClient> client, std::optional<QString> token)
    : ApiBase(std::move(baseUrl), std::move(client), std::nullopt, std::move(token))
{}

// The id is encoded here, so callers pass it raw and only append suffixes such as "/crop" to the
// result. Encoding it beforehand would turn each "%" into "%25" and name another recording.
QString RecordingsApi::recordingPath(const QString &id) const
{
    return u"/api/recordings/"_s + encodedSegment(id);
}

QString RecordingsApi::folderPath(const QString &id) const
{
    return u"/api/recordings/folders/"_s + encodedSegment(id);
}

QCoro::Task<QList<Recording>> RecordingsApi::list() const
{
    const QUrl target = uri(u"/api/recordings"_s, {}, token());
    QCoro::Task<HttpResponse> getting = get(target);
    const HttpResponse response = co_await std::move(getting);
    co_return decodeList(response, &Recording::fromJson);
}

QCoro::Task<QList<RecordingSearchHit>> RecordingsApi::search(QString q) const
{
    QueryMap query;
    query.append({u"q"_s, q});
    const QUrl target = uri(u"/api/recordings/search"_s, query, token());
    QCoro::Task<HttpResponse> getting = get(target);
    const HttpResponse response = co_await std::move(getting);
    co_return decodeList(response, &RecordingSearchHit::fromJson);
}

// Builds {"ids":["a"],"delete":true} for a removal, and otherwise
// {"ids":["a"],"set":{"folderId":null,"addTags":["x"]}}. With `remove` the tags and folder
// arguments are dropped, and `moveToRoot` wins over `folderId`. An empty tag list is left out,
// because adding no tags is no change.
QByteArray RecordingsApi::bulkBody(const QStringList &ids, const std::optional<QStringList> &addTags, bool remove,
                                   const std::optional<QString> &folderId, bool moveToRoot)
{
    JsonFields fields{{u"ids"_s, QJsonArray::fromStringList(ids)}};
    if (remove) {
        fields.append({u"delete"_s, true});
        return orderedJsonText(fields);
    }
    JsonFields set;
    if (moveToRoot)
        set.append({u"folderId"_s, QJsonValue()});
    else if (folderId)
        set.append({u"folderId"_s, *folderId});
    if (addTags && !addTags->isEmpty())
        set.append({u"addTags"_s, QJsonArray::fromStringList(*addTags)});
    // The set object is written by hand to keep its order, then embedded as raw text.
    const QByteArray setText = orderedJsonText(set);
    QByteArray out = orderedJsonText(fields);
    // Takes off the closing brace so that "set" can follow "ids" in the same object: {"ids":["a"]}
    // becomes {"ids":["a"] and the brace is put back at the end. The leading comma is valid
    // because `fields` holds "ids" in every case.
    out.chop(1);
    out += ",\"set\":" + setText + '}';
    return out;
}

QCoro::Task<qint64> RecordingsApi::bulk(QStringList ids, std::optional<QStringList> addTags, bool remove,
                                        std::optional<QString> folderId, bool moveToRoot) const
{
    const QUrl target = uri(u"/api/recordings/bulk"_s, {}, token());
    const QString body = QString::fromUtf8(bulkBody(ids, addTags, remove, folderId, moveToRoot));
    QCoro::Task<HttpResponse> sending = send("POST", target, body);
    const HttpResponse response = co_await std::move(sending);
    check(response, true);
    co_return json::integer(objectOf(response), u"applied");
}

// No body is decoded here, so an answer without content is enough once check() accepts it.
QCoro::Task<> RecordingsApi::deleteRecording(QString id) const
{
    const QUrl target = uri(recordingPath(id), {}, token());
    QCoro::Task<HttpResponse> sending = send("DELETE", target);
    const HttpResponse response = co_await std::move(sending);
    check(response);
}

// Only members that were given are written. An engaged but empty value is still a value: an empty
// title goes out as "" and an empty tag list as [], which replaces the tags, unlike the additive
// list in bulkBody().
QByteArray RecordingsApi::metadataBody(const RecordingMetadataUpdate &u)
{
    JsonFields fields;
    if (u.moveToRoot)
        fields.append({u"folderId"_s, QJsonValue()});
    else if (u.folderId)
        fields.append({u"folderId"_s, *u.folderId});
    if (u.trackTitle)
        fields.append({u"trackTitle"_s, *u.trackTitle});
    if (u.artist)
        fields.append({u"artist"_s, *u.artist});
    if (u.album)
        fields.append({u"album"_s, *u.album});
    if (u.stationName)
        fields.append({u"stationName"_s, *u.stationName});
    if (u.description)
        fields.append({u"description"_s, *u.description});
    if (u.tags)
        fields.append({u"tags"_s, QJsonArray::fromStringList(*u.tags)});
    return orderedJsonText(fields);
}

QCoro::Task<Recording> RecordingsApi::updateMetadata(QString id, RecordingMetadataUpdate update) const
{
    const QUrl target = uri(recordingPath(id), {}, token());
    const QString body = QString::fromUtf8(metadataBody(update));
    QCoro::Task<HttpResponse> sending = send("PATCH", target, body);
    const HttpResponse response = co_await std::move(sending);
    check(response);
    // The answer is the changed recording as the server describes it, so callers should take this
    // copy instead of patching their own.
    co_return Recording::fromJson(objectOf(response));
}

// Builds a form with two parts, the metadata JSON and then the audio, and sends it through
// perform() with its own request object. That is why method, URL and headers are filled in by hand
// here.
QCoro::Task<Recording> RecordingsApi::uploadStream(Recording recording, std::shared_ptr<QIODevice> bytes, qint64 length,
                                                   QString filename, Progress onProgress) const
{
    auto form = std::make_shared<QHttpMultiPart>(QHttpMultiPart::FormDataType);

    QHttpPart metadata;
    metadata.setRawHeader("Content-Disposition", "form-data; name=\"metadata\"");
    metadata.setBody(recording.toJsonText());
    form->append(metadata);

    // QHttpPart does not own its body device, so the counting device is made a child of the form.
    // The form is shared by this coroutine and the request, which keeps the device and the `bytes`
    // it was given alive until the upload has ended.
    auto *counting = new CountingDevice(std::move(bytes), length, std::move(onProgress), form.get());
    QHttpPart audio;
    audio.setRawHeader("Content-Disposition",
                       "form-data; name=\"audio\"; filename=\"" + quotedFilename(filename) + '"');
    audio.setRawHeader("Content-Type", "application/octet-stream");
    // For a length of 0 the counting device stays unattached and is deleted with the form, so the
    // form reads nothing through it.
    if (length > 0) {
        audio.setBodyDevice(counting);
    } else {
        // An empty device makes Qt's form writer fail; an empty body is the same part.
        audio.setBody(QByteArray());
    }
    form->append(audio);

    HttpRequest request;
    request.method = QByteArrayLiteral("PUT");
    request.url = uri(recordingPath(recording.id), {}, token());
    if (hasToken())
        request.headers.set(u"Authorization"_s, u"Bearer "_s + *token());
    request.headers.set(u"Idempotency-Key"_s, recording.id);
    request.multipart = form;

    QCoro::Task<HttpResponse> sending = perform(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    // Judged here so that the exception carries both the status and the server's own error text.
    if (response.status < 200 || response.status > 299)
        throw UploadFailed(response.status, uploadErrorText(response));
    co_return Recording::fromJson(objectOf(response));
}

QCoro::Task<Recording> RecordingsApi::crop(QString id, double start, double end) const
{
    const QUrl target = uri(recordingPath(id) + u"/crop"_s, {}, token());
    // The bounds go out as given: 1.5 and 10 make {"startSec":1.5,"endSec":10}.
    const QString body = QString::fromUtf8(orderedJsonText({{u"startSec"_s, start}, {u"endSec"_s, end}}));
    QCoro::Task<HttpResponse> sending = send("POST", target, body);
    const HttpResponse response = co_await std::move(sending);
    check(response);
    co_return Recording::fromJson(objectOf(response));
}

// Asks for 4000 buckets, but takes however many peaks the answer holds, so callers should use the
// size of the list and not assume 4000. Missing or null peaks give an empty list; peaks of another
// type, or one element that is not a number, fail the whole call.
QCoro::Task<QList<double>> RecordingsApi::waveform(QString id) const
{
    QueryMap query;
    query.append({u"buckets"_s, u"4000"_s});
    const QUrl target = uri(recordingPath(id) + u"/waveform"_s, query, token());
    QCoro::Task<HttpResponse> getting = get(target);
    const HttpResponse response = co_await std::move(getting);
    check(response);
    const QJsonObject object = objectOf(response);
    const QJsonValue peaks = object.value(u"peaks");
    QList<double> out;
    if (peaks.isNull() || peaks.isUndefined())
        co_return out;
    if (!peaks.isArray())
        throw DecodingError(u"Invalid JSON for \"peaks\": expected list"_s);
    const QJsonArray array = peaks.toArray();
    out.reserve(array.size());
    // The index goes into the message: for [0.1,"x"] it names element 1.
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isDouble())
            throw DecodingError(u"Invalid JSON for \"peaks\": element %1 is not a number"_s.arg(i));
        out.append(array.at(i).toDouble());
    }
    co_return out;
}

QCoro::Task<SignedAudioUrl> RecordingsApi::signedAudioUrl(QString id) const
{
    const QUrl target = uri(recordingPath(id) + u"/signed-url"_s, {}, token());
    QCoro::Task<HttpResponse> getting = get(target);
    const HttpResponse response = co_await std::move(getting);
    check(response);
    const QJsonObject object = objectOf(response);
    // Only the address is required. Without a content type "audio/mpeg" is assumed, and without a
    // stream flag the address counts as a whole file.
    const QJsonValue url = object.value(u"url");
    if (!url.isString())
        throw DecodingError(u"Invalid JSON for \"url\": expected text"_s);
    SignedAudioUrl out;
    out.url = url.toString();
    out.contentType = json::optText(object, u"contentType").value_or(u"audio/mpeg"_s);
    out.stream = json::boolean(object, u"stream", false);
    co_return out;
}

// Uses the token passed in, not the one held by this object. It is percent-encoded because
// characters such as "&" would otherwise end the query value: "a&b" becomes "a%26b".
QString RecordingsApi::audioUrl(const QString &token, const QString &id) const
{
    return baseUrl() + recordingPath(id) + u"/audio?session="_s + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

// Puts no token in the address, so a caller that needs authorisation has to send it separately,
// for example with authHeaders().
QUrl RecordingsApi::audioUri(const QString &id, bool download) const
{
    QUrl url(baseUrl() + recordingPath(id) + u"/audio"_s, QUrl::TolerantMode);
    if (download)
        url.setQuery(u"download=1"_s);
    return url;
}

// Returns as soon as the response head is in, while the body may still be arriving. On a throw the
// unique_ptr destroys the download, and its connection with it as a child object.
QCoro::Task<std::unique_ptr<RecordingDownload>> RecordingsApi::openDownload(QString id) const
{
    QueryMap query;
    query.append({u"download"_s, u"1"_s});
    const QUrl target = uri(recordingPath(id) + u"/audio"_s, query, token());
    QList<std::pair<QByteArray, QByteArray>> requestHeaders;
    for (const auto &[name, value] : headers().entries())
        requestHeaders.append({name.toUtf8(), value.toUtf8()});
    auto download = std::make_unique<RecordingDownload>();
    download->start(target, requestHeaders);
    // The head may already be complete when start() returns. Waiting for the signal then would
    // never end, since it reports only later emissions, hence the test before the wait.
    if (!download->head()->isDone()) {
        CompletionSignal *head = download->head();
        co_await qCoro(head, &CompletionSignal::done);
    }
    // Tested before the status, because a connection that failed also completes the head and may
    // have no status to judge.
    if (const std::optional<QString> error = download->error())
        throw AppError(*error);
    const int status = download->statusCode();
    if (status < 200 || status > 299)
        throw HttpStatusError(status, u"HTTP "_s + QString::number(status));
    co_return download;
}

HttpHeaders RecordingsApi::authHeaders() const
{
    HttpHeaders out;
    if (hasToken())
        out.set(u"Authorization"_s, u"Bearer "_s + *token());
    return out;
}

QCoro::Task<QList<RecordingFolder>> RecordingsApi::listFolders() const
{
    const QUrl target = uri(u"/api/recordings/folders"_s, {}, token());
    QCoro::Task<HttpResponse> getting = get(target);
    const HttpResponse response = co_await std::move(getting);
    co_return decodeList(response, &RecordingFolder::fromJson);
}

// "parentId" is sent in both cases, as null for a folder at the root:
// {"name":"Live","parentId":null}. In updateFolder() leaving it out has a different meaning.
QCoro::Task<RecordingFolder> RecordingsApi::createFolder(QString name, std::optional<QString> parentId) const
{
    const QUrl target = uri(u"/api/recordings/folders"_s, {}, token());
    const QString body = QString::fromUtf8(
        orderedJsonText({{u"name"_s, name}, {u"parentId"_s, parentId ? QJsonValue(*parentId) : QJsonValue()}}));
    QCoro::Task<HttpResponse> sending = send("POST", target, body);
    const HttpResponse response = co_await std::move(sending);
    check(response, true);
    co_return RecordingFolder::fromJson(objectOf(response));
}

// The parent has three states: null moves the folder to the root, an id moves it under that
// folder, and no member at all leaves it where it is. `moveToRoot` wins when an id is given too.
QCoro::Task<RecordingFolder> RecordingsApi::updateFolder(QString id, std::optional<QString> name,
                                                         std::optional<QString> parentId, bool moveToRoot) const
{
    const QUrl target = uri(folderPath(id), {}, token());
    JsonFields fields;
    if (name)
        fields.append({u"name"_s, *name});
    if (moveToRoot)
        fields.append({u"parentId"_s, QJsonValue()});
    else if (parentId)
        fields.append({u"parentId"_s, *parentId});
    const QString body = QString::fromUtf8(orderedJsonText(fields));
    QCoro::Task<HttpResponse> sending = send("PATCH", target, body);
    const HttpResponse response = co_await std::move(sending);
    check(response, true);
    co_return RecordingFolder::fromJson(objectOf(response));
}

QCoro::Task<qint64> RecordingsApi::deleteFolder(QString id, bool deleteContents) const
{
    QueryMap query;
    // The mode is spelled out in both cases, so what happens to the contents does not depend on a
    // server default.
    query.append({u"mode"_s, deleteContents ? u"delete"_s : u"lift"_s});
    const QUrl target = uri(folderPath(id), query, token());
    QCoro::Task<HttpResponse> sending = send("DELETE", target);
    const HttpResponse response = co_await std::move(sending);
    check(response, true);
    co_return json::integer(objectOf(response), u"deletedRecordings");
}

} // namespace mirelune
