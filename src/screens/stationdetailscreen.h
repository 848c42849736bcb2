#pragma once

#include "models/radiostation.h"

#include <QList>
#include <QWidget>

#include <QCoroTask>

class QHBoxLayout;

namespace mirelune {

class NeuIconButton;
class PaginatedListView;
class PlaceTitle;
class RegistryWatcher;
class ServiceRegistry;
class StationDetailHeader;
class StationTile;

// One station: its header with the play button, tags and description, then the stations like it, page by page,
// and the player bar below.
class StationDetailScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationDetailScreen)
public:
    // `queue` is the list the station was chosen from, handed to the player when it plays from here.
    StationDetailScreen(ServiceRegistry &registry, const RadioStation &station, const QList<RadioStation> &queue,
                        QWidget *parent = nullptr);

    const RadioStation &station() const { return m_station; }
    const QList<RadioStation> &queue() const { return m_queue; }
    StationDetailHeader *header() const { return m_header; }
    PaginatedListView *list() const { return m_list; }

    NeuIconButton *editButton() const { return m_edit; }
    NeuIconButton *deleteButton() const { return m_delete; }

private:
    void openTag(const QString &tag);
    void buildHeader();
    void showOwnCopy();
    void confirmDelete();
    QCoro::Task<> removeStation();

    ServiceRegistry &m_registry;
    RadioStation m_station;
    QList<RadioStation> m_queue;
    StationDetailHeader *m_header = nullptr;
    PaginatedListView *m_list;
    PlaceTitle *m_title = nullptr;
    QHBoxLayout *m_titleSlot = nullptr;
    NeuIconButton *m_edit = nullptr;
    NeuIconButton *m_delete = nullptr;
    RegistryWatcher *m_watcher;
};

// Pushes the detail page of `station` on the navigator of `from`.
void openStationDetail(ServiceRegistry &registry, QWidget *from, const RadioStation &station,
                       const QList<RadioStation> &queue);

// Makes the rows `tile` draws open their station's detail page (on the navigator of `from`) instead of playing it.
void openDetailFromRows(ServiceRegistry &registry, StationTile *tile, QWidget *from);

} // namespace mirelune
