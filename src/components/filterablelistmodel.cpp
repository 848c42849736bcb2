/*
 * Keeps lower-cased labels beside a list of the item indexes that match the query, so a shown row
 * is only a position in that list. New items and new queries both rebuild the list inside a model
 * reset, and data() goes through it to ask the callback for the right item.
 */
#include "components/filterablelistmodel.h"

namespace mirelune {

QList<int> FilterableListModel::filterIndexes(const QStringList &lowerLabels, const QString &query,
                                              const QList<int> *within)
{
    QList<int> out;
    if (within) {
        out.reserve(within->size());
        for (int i : *within) {
            // Each index in `within` must be valid for `lowerLabels`, so the list passed has to
            // come from the same set of labels.
            if (lowerLabels.at(i).contains(query))
                out.append(i);
        }
        return out;
    }
    const int count = static_cast<int>(lowerLabels.size());
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (query.isEmpty() || lowerLabels.at(i).contains(query))
            out.append(i);
    }
    return out;
}

void FilterableListModel::setItems(const QStringList &labels, ItemData data)
{
    beginResetModel();
    m_lowerLabels.clear();
    m_lowerLabels.reserve(labels.size());
    for (const QString &label : labels)
        m_lowerLabels.append(label.toLower());
    m_data = std::move(data);
    // A full scan is needed here, as the old m_shown holds indexes into the labels just replaced.
    m_shown = filterIndexes(m_lowerLabels, m_query);
    endResetModel();
}

void FilterableListModel::setFilter(const QString &text)
{
    const QString query = text.trimmed().toLower();
    if (query == m_query)
        return;
    // Typing on narrows what is already shown instead of scanning everything again.
    const bool narrowing = !m_query.isEmpty() && query.contains(m_query);
    // The old query may sit anywhere in the new one: "an" to "ban" narrows, as a label with "ban"
    // also has "an". Going back to "an" scans all labels.
    QList<int> shown = narrowing ? filterIndexes(m_lowerLabels, query, &m_shown) : filterIndexes(m_lowerLabels, query);
    beginResetModel();
    m_query = query;
    m_shown = std::move(shown);
    endResetModel();
}

int FilterableListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

QVariant FilterableListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    const int item = m_shown.at(index.row());
    if (role == ItemIndexRole)
        return item;
    return m_data ? m_data(item, role) : QVariant();
}

} // namespace mirelune
