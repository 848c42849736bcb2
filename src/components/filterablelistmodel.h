#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

#include <functional>

namespace mirelune {

// The rows of a FilterableList: the items whose label contains the filter text, in their order.
class FilterableListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FilterableListModel)
public:
    enum Role { ItemIndexRole = Qt::UserRole + 1000 };
    using ItemData = std::function<QVariant(int index, int role)>;

    using QAbstractListModel::QAbstractListModel;

    // `labels` are the texts the filter searches, one per item.
    void setItems(const QStringList &labels, ItemData data);
    // Trimmed and lower-cased before use; empty shows every item.
    void setFilter(const QString &text);

    int itemCount() const { return static_cast<int>(m_lowerLabels.size()); }
    int itemIndex(int row) const { return m_shown.at(row); }

    // Indexes of the labels that contain `query` (already lower-case). When `within` is given, only those
    // indexes are looked at: a longer query never matches more.
    static QList<int> filterIndexes(const QStringList &lowerLabels, const QString &query,
                                    const QList<int> *within = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QStringList m_lowerLabels;
    ItemData m_data;
    QList<int> m_shown;
    QString m_query;
};

} // namespace mirelune
