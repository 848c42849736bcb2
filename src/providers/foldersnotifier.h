#pragma once

#include "core/stateowner.h"
#include "models/foldertree.h"

#include <QPointer>

#include <QCoroTask>

#include <optional>

namespace mirelune {

class Ref;
class RecordingsApi;
class ServiceRegistry;

// The folders of the signed-in user's recordings library, replaced whole by every load.
class FoldersNotifier final : public StateOwner<FolderTree> {
public:
    explicit FoldersNotifier(Ref &ref);

    // A failure only goes to the debug log; the tree stays as it was.
    QCoro::Task<> load();
    // Each sends the change, then reloads; a failure of the request reaches the caller.
    QCoro::Task<std::optional<RecordingFolder>> create(QString name, std::optional<QString> parentId);
    QCoro::Task<> rename(QString id, QString name);
    // None moves the folder to the top level.
    QCoro::Task<> move(QString id, std::optional<QString> parentId);
    // `delete` is a keyword, hence the longer name. Reloads the folders and the library; answers the number of
    // recordings deleted with the folder.
    QCoro::Task<qint64> deleteFolder(QString id, bool deleteContents);

private:
    std::optional<QString> accessToken() const;
    std::shared_ptr<RecordingsApi> api() const;

    QPointer<ServiceRegistry> m_registry;
};

} // namespace mirelune
