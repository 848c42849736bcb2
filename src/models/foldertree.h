#pragma once

#include "models/recordingfolder.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace mirelune {

// All folders of the user at one moment. Copies share the index, which is built once, on first use.
class FolderTree {
public:
    FolderTree() = default;
    explicit FolderTree(QList<RecordingFolder> folders);

    const QList<RecordingFolder> &folders() const { return m_folders; }
    bool isEmpty() const { return m_folders.isEmpty(); }

    std::optional<RecordingFolder> byId(const std::optional<QString> &id) const;
    // Folders directly under `parentId` (none: the top level), by name without regard to case.
    QList<RecordingFolder> children(const std::optional<QString> &parentId) const;
    // From the top level down to the folder; empty when it is not in the tree. A cycle in the parent links ends
    // the walk at the first folder seen twice.
    QList<RecordingFolder> path(const QString &id) const;
    // The names along `path` joined by " › ".
    QString pathLabel(const QString &id) const;
    // The folder's id and the ids of every folder below it.
    QSet<QString> subtree(const QString &id) const;

private:
    const QHash<QString, RecordingFolder> &_byId() const;

    QList<RecordingFolder> m_folders;
    std::shared_ptr<std::optional<QHash<QString, RecordingFolder>>> m_index =
        std::make_shared<std::optional<QHash<QString, RecordingFolder>>>();
};

} // namespace mirelune
