#pragma once

#include <QStackedWidget>

class QLabel;

namespace mirelune {

class PaginatedListView;
class RegistryWatcher;
class ServiceRegistry;

// The station search results of the home screen: a hint while the query is empty, else the results of the
// query, each query from its first page.
class StationSearchResults final : public QStackedWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationSearchResults)
public:
    explicit StationSearchResults(ServiceRegistry &registry, QWidget *parent = nullptr);

    PaginatedListView *list() const { return m_list; }

private:
    void showQuery(const QString &query);

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    QLabel *m_hint;
    PaginatedListView *m_list = nullptr;
    QString m_query;
};

} // namespace mirelune
