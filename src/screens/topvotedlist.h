#pragma once

#include "models/radiostation.h"

#include "components/statepages.h"

class QListView;
class QStandardItemModel;

namespace mirelune {

class RegistryWatcher;
class ServiceRegistry;

// The top-voted stations: a progress indicator until they arrive, the error if they do not, else one row per
// station that opens it, and plays it with the whole list as its queue.
class TopVotedList final : public StatePages {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TopVotedList)
public:
    explicit TopVotedList(ServiceRegistry &registry, QWidget *parent = nullptr);

    QListView *list() const { return m_list; }

private:
    void showStations(const QList<RadioStation> &stations);

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    QListView *m_list;
    QStandardItemModel *m_model;
    QList<RadioStation> m_stations;
};

} // namespace mirelune
