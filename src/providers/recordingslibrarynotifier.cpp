/*
 * Keeps the list of recordings in step with the backend: a change goes to the client first, and
 * after it succeeds the whole list is loaded again rather than patched in place. The client is
 * looked up in the registry at the start of each operation, so work begun after a new access token
 * uses the client built for it. Coroutines that touch this object after an await take a life token
 * beforehand and check it, since the owner may be gone when the answer arrives.
 */
#include "providers/recordingslibrarynotifier.h"

#include "quillet/providers/authproviders.h"

#include "core/logging.h"
#include "providers/recordingsproviders.h"

#include <QFile>
#include <QFileInfo>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

namespace {

QString messageOf(std::exception_ptr error)
{
    return describeException(error).message;
}

// The part after the last "/" or "\".
QString baseName(const QString &path)
{
    // lastIndexOf gives -1 for a missing separator, so a bare name comes back whole through
    // mid(0). For "a/b\c.mp3" the separators are at 1 and 3, and mid(4) gives "c.mp3".
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1);
}

} // namespace

RecordingsLibraryNotifier::RecordingsLibraryNotifier(Ref &ref)
    : StateOwner<AsyncState<QList<Recording>>>(AsyncState<QList<Recording>>::value({})), m_registry(&ref.registry())
{}

std::optional<QString> RecordingsLibraryNotifier::accessToken() const
{
    return storedAccessToken(m_registry);
}

std::shared_ptr<RecordingsApi> RecordingsLibraryNotifier::api() const
{
    return m_registry->read(recordingsApiProvider);
}

// A failed request ends up in the published state as an error and is not thrown. The methods that
// reload after a change therefore report only the failure of the change itself.
QCoro::Task<> RecordingsLibraryNotifier::load()
{
    if (!accessToken()) {
        setState(AsyncState<QList<Recording>>::value({}));
        co_return;
    }
    const LifeToken life = lifeToken();
    // Held in a local so that the client outlives the await even if its provider is rebuilt
    // meanwhile.
    const std::shared_ptr<RecordingsApi> client = api();
    setState(AsyncState<QList<Recording>>::loading());
    try {
        QCoro::Task<QList<Recording>> listing = client->list();
        QList<Recording> recordings = co_await std::move(listing);
        if (life)
            setState(AsyncState<QList<Recording>>::value(std::move(recordings)));
    } catch (...) {
        if (life)
            setState(AsyncState<QList<Recording>>::error(std::current_exception()));
    }
}

QCoro::Task<> RecordingsLibraryNotifier::uploadRecording(Recording recording)
{
    if (!accessToken() || !recording.filePath)
        co_return;
    const LifeToken life = lifeToken();
    const std::shared_ptr<RecordingsApi> client = api();
    const QString path = *recording.filePath;
    try {
        const QString filename = baseName(path);
        auto file = std::make_shared<QFile>(path);
        // Caught below like a failed request: it is logged, and the file stays where it is.
        if (!file->open(QIODevice::ReadOnly))
            throw AppError(file->errorString());
        const qint64 length = QFileInfo(path).size();
        QCoro::Task<Recording> uploading = client->uploadStream(recording, file, length, filename);
        co_await std::move(uploading);
        // Closed before the removal, since Windows does not delete a file that is still open in
        // the usual way.
        file->close();
        // Only now, with the stored record in hand, is the local copy no longer needed.
        if (QFile::exists(path)) {
            QFile local(path);
            // A failed removal is only logged; the upload itself succeeded, so the reload still
            // follows.
            if (!local.remove())
                qCDebug(lcRecordings).noquote() << u"Failed to delete local recording file: "_s + local.errorString();
        }
        // Checked only after the local copy is dealt with, because that step uses nothing but
        // locals and is due whether or not the owner still exists.
        if (!life)
            co_return;
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    } catch (...) {
        qCDebug(lcRecordings).noquote() << u"Failed to upload recording: "_s + messageOf(std::current_exception());
    }
}

QCoro::Task<> RecordingsLibraryNotifier::updateRecording(QString id, RecordingMetadataUpdate update)
{
    if (!accessToken())
        co_return;
    const LifeToken life = lifeToken();
    QCoro::Task<Recording> updating = api()->updateMetadata(std::move(id), std::move(update));
    // An exception here leaves the coroutine at once, so the published list stays as it was and no
    // reload is sent.
    co_await std::move(updating);
    if (!life)
        co_return;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<> RecordingsLibraryNotifier::deleteRecording(QString id)
{
    if (!accessToken())
        co_return;
    const LifeToken life = lifeToken();
    QCoro::Task<> deleting = api()->deleteRecording(std::move(id));
    co_await std::move(deleting);
    if (!life)
        co_return;
    // The deleted entry leaves the published list through this reload, not before.
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<qint64> RecordingsLibraryNotifier::bulk(QStringList ids, std::optional<QStringList> addTags, bool remove,
                                                    std::optional<QString> folderId, bool moveToRoot)
{
    if (!accessToken() || ids.isEmpty())
        co_return 0;
    const LifeToken life = lifeToken();
    QCoro::Task<qint64> applying =
        api()->bulk(std::move(ids), std::move(addTags), remove, std::move(folderId), moveToRoot);
    const qint64 applied = co_await std::move(applying);
    // Only the reload depends on the owner; the count is returned to the caller either way.
    if (life) {
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    }
    co_return applied;
}

QCoro::Task<QList<RecordingSearchHit>> RecordingsLibraryNotifier::search(QString query)
{
    const QString trimmed = query.trimmed();
    // The length is taken after trimming: " a " counts as 1 and sends nothing, while " ab " is
    // sent as "ab". The hits go to the caller alone and leave the published list untouched.
    if (!accessToken() || trimmed.size() < 2)
        co_return QList<RecordingSearchHit>();
    QCoro::Task<QList<RecordingSearchHit>> searching = api()->search(trimmed);
    co_return co_await std::move(searching);
}

QCoro::Task<Recording> RecordingsLibraryNotifier::cropRecording(QString id, double start, double end)
{
    if (!accessToken())
        throw AppError(u"Not logged in"_s);
    const LifeToken life = lifeToken();
    QCoro::Task<Recording> cropping = api()->crop(std::move(id), start, end);
    Recording cropped = co_await std::move(cropping);
    // As in bulk(), the caller gets the result even if the owner went away during the request.
    if (life) {
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    }
    co_return cropped;
}

} // namespace mirelune
