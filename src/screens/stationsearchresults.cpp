#include "screens/stationsearchresults.h"

#include "components/paginatedlistview.h"
#include "components/stationtile.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "providers/radioproviders.h"

#include <QLabel>

namespace mirelune {

StationSearchResults::StationSearchResults(ServiceRegistry &registry, QWidget *parent)
    : QStackedWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("stationSearchResults"));
    m_hint = new QLabel(QStringLiteral("Type to search stations"), this);
    m_hint->setObjectName(QStringLiteral("searchHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    addWidget(m_hint);
    m_watcher->watch(searchQueryProvider, [this](const QString &query) { showQuery(query); });
}

void StationSearchResults::showQuery(const QString &query)
{
    if (query == m_query && (query.isEmpty() || m_list))
        return;
    m_query = query;
    // The previous query's pages go once nothing watches them.
    if (m_list) {
        removeWidget(m_list);
        m_list->deleteLater();
        m_list = nullptr;
    }
    if (query.isEmpty()) {
        setCurrentWidget(m_hint);
        return;
    }
    m_list = new PaginatedListView(m_registry, this);
    m_list->setObjectName(QStringLiteral("searchResultsList"));
    m_list->setEmptyMessage(QStringLiteral("No stations found"));
    m_list->setEmptyPadding(24);
    m_list->setMouseTracking(true);
    m_list->setSource<RadioStation>(searchResultsProvider(query), &StationTile::data);
    PaginatedListView *list = m_list;
    auto *tile = new StationTile(m_registry, list);
    tile->setQueue([list]() { return list->items<RadioStation>(); });
    // Until stations have a screen of their own, opening one plays it.
    tile->setOpenDetail([this](const RadioStation &station, const QList<RadioStation> &queue) {
        m_registry.owner(audioPlayerProvider)->play(station, queue);
    });
    list->setItemRowDelegate(tile);
    addWidget(m_list);
    setCurrentWidget(m_list);
}

} // namespace mirelune
