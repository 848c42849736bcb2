/*
 * Answers questions about a flat list of folders linked by parent ids. Lookups by id and the walk
 * up to the top go through a hash index, while children and subtree scan the list itself. The list
 * does not change after construction, which is what lets copies share one index.
 */
#include "models/foldertree.h"

#include <algorithm>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

FolderTree::FolderTree(QList<RecordingFolder> folders) : m_folders(std::move(folders)) {}

// The index sits behind a shared pointer, so this const method can fill it and every copy made
// earlier or later sees the result. If two folders share an id, the later one wins.
const QHash<QString, RecordingFolder> &FolderTree::_byId() const
{
    if (!*m_index) {
        QHash<QString, RecordingFolder> index;
        index.reserve(m_folders.size());
        for (const RecordingFolder &folder : m_folders)
            index.insert(folder.id, folder);
        *m_index = std::move(index);
    }
    return **m_index;
}

std::optional<RecordingFolder> FolderTree::byId(const std::optional<QString> &id) const
{
    if (!id)
        return std::nullopt;
    const auto &index = _byId();
    const auto it = index.constFind(*id);
    if (it == index.cend())
        return std::nullopt;
    return *it;
}

QList<RecordingFolder> FolderTree::children(const std::optional<QString> &parentId) const
{
    QList<RecordingFolder> out;
    for (const RecordingFolder &folder : m_folders)
        if (folder.parentId == parentId)
            out.append(folder);
    // Names that differ only in case compare equal, and the stable sort keeps those in list order.
    std::stable_sort(out.begin(), out.end(), [](const RecordingFolder &a, const RecordingFolder &b) {
        return a.name.toLower() < b.name.toLower();
    });
    return out;
}

QList<RecordingFolder> FolderTree::path(const QString &id) const
{
    QList<RecordingFolder> chain;
    QSet<QString> seen;
    std::optional<RecordingFolder> current = byId(id);
    // Walks upward, hence the prepend. A parent id that is not in the tree also ends the walk,
    // leaving the chain to start at the last folder found.
    while (current && !seen.contains(current->id)) {
        seen.insert(current->id);
        chain.prepend(*current);
        current = byId(current->parentId);
    }
    return chain;
}

QString FolderTree::pathLabel(const QString &id) const
{
    QStringList names;
    for (const RecordingFolder &folder : path(id))
        names.append(folder.name);
    return names.join(u" › "_s);
}

QSet<QString> FolderTree::subtree(const QString &id) const
{
    QSet<QString> ids{id};
    bool grew = true;
    // Repeats until a pass adds nothing, because a child may stand before its parent in the list.
    // With C (under B) listed before B (under A), the subtree of A gains B in the first pass and C
    // in the second. Ids are added once, so a cycle cannot keep it going.
    while (grew) {
        grew = false;
        for (const RecordingFolder &folder : m_folders) {
            if (folder.parentId && ids.contains(*folder.parentId) && !ids.contains(folder.id)) {
                ids.insert(folder.id);
                grew = true;
            }
        }
    }
    return ids;
}

} // namespace mirelune
