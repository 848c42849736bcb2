/*
 * Switches a widget stack between a hint and a paged result list as the watched search query
 * changes. Each new non-empty query gets a fresh list page, and the old one is taken out first, so
 * the stack holds at most one besides the hint.
 */
#include "screens/stationsearchresults.h"

#include "components/paginatedlistview.h"
#include "core/serviceregistry.h"
#include "providers/radioproviders.h"
#include "screens/stationcollectionscreen.h"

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
    // A repeated query keeps its list and scroll position. An empty query at the start also
    // returns here, with the hint already showing as the first page added.
    if (query == m_query && (query.isEmpty() || m_list))
        return;
    m_query = query;
    // The previous query's pages go once nothing watches them.
    if (m_list) {
        // removeWidget() takes the page out of the stack without deleting it. Deletion waits for
        // the event loop, and clearing m_list keeps list() from returning the outgoing page.
        removeWidget(m_list);
        m_list->deleteLater();
        m_list = nullptr;
    }
    if (query.isEmpty()) {
        setCurrentWidget(m_hint);
        return;
    }
    m_list = stationPagesView(m_registry, searchResultsProvider(query), {}, this);
    m_list->setObjectName(QStringLiteral("searchResultsList"));
    addWidget(m_list);
    setCurrentWidget(m_list);
}

} // namespace mirelune
