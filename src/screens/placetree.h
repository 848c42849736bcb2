#pragma once

#include "models/placenode.h"
#include "models/placeref.h"
#include "models/radiostation.h"

#include <QWidget>

#include <optional>
#include <vector>

class QListView;

namespace mirelune {

class ListFilterField;
class PlaceTreeModel;
class RegistryWatcher;
class ServiceRegistry;

// The regions or cities of a country or region: a fixed "All stations in" row, a filter from 40 children on,
// one expandable row per child (one expanded at a time; a region opens its cities, a city its stations), and
// the stations that belong to no child under their own heading. Rows are one flat model drawn by a delegate.
class PlaceTree final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaceTree)
public:
    static constexpr int kFilterFrom = 40;
    static constexpr int kIndent = 20;

    enum class RowKind { child, allStations, heading, station, spinner, note, showMore };
    struct Row {
        RowKind kind = RowKind::child;
        int level = 0;
        QString text = {};     // name, heading or note
        QString subtitle = {}; // child subtitle, station place line
        int count = -1;        // shown at the right when not negative
        bool expanded = false;
        QString key = {};      // child key
        PlaceRef place = {};   // what the row opens or loads
        QStringList omit = {}; // for station lists opened from the row
        RadioStation station = {};
        QList<RadioStation> queue = {};
    };

    PlaceTree(ServiceRegistry &registry, const PlaceRef &place, const PlaceNode &node, const QString &title,
              const QStringList &trail, QWidget *parent = nullptr);
    ~PlaceTree() override;

    const std::vector<Row> &rows() const;
    QListView *view() const { return m_view; }
    ListFilterField *filterField() const { return m_filter; }

    // The key of a child: its code, else its city, else its name.
    static QString keyOf(const PlaceChild &child);
    // Children whose name contains the trimmed, lower-cased query (all when it is empty), in order.
    static QList<PlaceChild> filtered(const QList<PlaceChild> &children, const QString &query);

    // What a click or Enter on row `row` does: expand or collapse it, open its list or station, load more.
    void activate(int row);

private:
    struct Inline;
    void toggleChild(const QString &key);
    void toggleCity(const QString &key);
    void rebuild();
    void appendChildBody(std::vector<Row> &rows, const PlaceChild &child);
    void appendInline(std::vector<Row> &rows, const PlaceRef &place, const QStringList &omit, int level);
    void watchInline(const PlaceRef &place, RegistryWatcher *watcher);
    void openCollection(const QString &title, const QString &subtitle, const PlaceRef &place, const QStringList &omit);
    void maybeLoadMoreOther();

    ServiceRegistry &m_registry;
    PlaceRef m_place;
    PlaceNode m_node;
    QString m_title;
    QStringList m_trail;
    QStringList m_ownTrail;
    std::optional<PlaceRef> m_otherBucket;
    ListFilterField *m_filter = nullptr;
    QListView *m_view;
    PlaceTreeModel *m_model;
    QString m_query;
    std::optional<QString> m_expanded;
    std::optional<QString> m_expandedCity;
    // Watchers of what the expanded rows show; replaced when the expansion changes.
    RegistryWatcher *m_bodyWatcher = nullptr;
    RegistryWatcher *m_cityWatcher = nullptr;
    RegistryWatcher *m_otherWatcher = nullptr;
    std::unique_ptr<Inline> m_state;
};

} // namespace mirelune
