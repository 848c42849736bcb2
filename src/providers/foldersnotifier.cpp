/*
 * Keeps a local folder tree in step with the server by sending each change and then fetching the
 * whole list again, rather than editing the tree in place. Requests need an access token; without
 * one a load empties the tree and a change returns at once. After a request has been awaited, a
 * life token taken beforehand tells whether this owner still exists, and the reload is skipped if
 * it doesn't.
 */
#include "providers/foldersnotifier.h"

#include "quillet/providers/authproviders.h"

#include "core/logging.h"
#include "providers/recordingsproviders.h"
#include "services/recordingsapi.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

FoldersNotifier::FoldersNotifier(Ref &ref) : StateOwner<FolderTree>(FolderTree()), m_registry(&ref.registry()) {}

std::optional<QString> FoldersNotifier::accessToken() const
{
    return storedAccessToken(m_registry);
}

std::shared_ptr<RecordingsApi> FoldersNotifier::api() const
{
    // Read again for each request instead of being kept, so a client the registry has replaced is
    // not used for the next one.
    return m_registry->read(recordingsApiProvider);
}

QCoro::Task<> FoldersNotifier::load()
{
    if (!accessToken()) {
        setState(FolderTree());
        co_return;
    }
    const LifeToken life = lifeToken();
    try {
        QCoro::Task<QList<RecordingFolder>> listing = api()->listFolders();
        QList<RecordingFolder> folders = co_await std::move(listing);
        // The owner may be gone once the await returns; `life` is a local in the coroutine frame,
        // so it can be tested before `this` is touched.
        if (life)
            setState(FolderTree(std::move(folders)));
    } catch (...) {
        qCDebug(lcRecordings).noquote() << u"folders load failed: "_s +
                                               describeException(std::current_exception()).message;
    }
}

QCoro::Task<std::optional<RecordingFolder>> FoldersNotifier::create(QString name, std::optional<QString> parentId)
{
    // None means that no request was sent; a failed request throws instead.
    if (!accessToken())
        co_return std::nullopt;
    const LifeToken life = lifeToken();
    QCoro::Task<RecordingFolder> creating = api()->createFolder(std::move(name), std::move(parentId));
    RecordingFolder folder = co_await std::move(creating);
    if (life) {
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    }
    // Returned even if the owner has gone, because the server has already created the folder.
    co_return folder;
}

QCoro::Task<> FoldersNotifier::rename(QString id, QString name)
{
    if (!accessToken())
        co_return;
    const LifeToken life = lifeToken();
    QCoro::Task<RecordingFolder> updating = api()->updateFolder(std::move(id), std::move(name));
    co_await std::move(updating);
    if (!life)
        co_return;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<> FoldersNotifier::move(QString id, std::optional<QString> parentId)
{
    if (!accessToken())
        co_return;
    const LifeToken life = lifeToken();
    // `rename()` passes no parent either, so a missing `parentId` can't by itself mean the top
    // level. None gives `toRoot` true; a parent id gives false.
    const bool toRoot = !parentId.has_value();
    QCoro::Task<RecordingFolder> updating = api()->updateFolder(std::move(id), std::nullopt, parentId, toRoot);
    co_await std::move(updating);
    if (!life)
        co_return;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<qint64> FoldersNotifier::deleteFolder(QString id, bool deleteContents)
{
    if (!accessToken())
        co_return 0;
    const LifeToken life = lifeToken();
    // Copied into the frame because the owner may go during the folder reload, after which
    // `m_registry` can't be read. The `QPointer` turns null if the registry is destroyed.
    const QPointer<ServiceRegistry> registry = m_registry;
    QCoro::Task<qint64> deleting = api()->deleteFolder(std::move(id), deleteContents);
    const qint64 deleted = co_await std::move(deleting);
    if (!life)
        co_return deleted;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
    if (registry) {
        // Held as a shared pointer so the library notifier outlives its own load.
        const std::shared_ptr<RecordingsLibraryNotifier> library = registry->owner(recordingsLibraryProvider);
        QCoro::Task<> reloadingLibrary = library->load();
        co_await std::move(reloadingLibrary);
    }
    co_return deleted;
}

} // namespace mirelune
