/*
 * Presents what topVotedProvider yields by switching between a loading page, a message and the
 * list. The watcher set up in the constructor drives the switching; when stations arrive,
 * showStations stores them in m_stations, from which the delegate takes its queue, and fills the
 * item model the view paints.
 */
#include "screens/topvotedlist.h"

#include "components/stationtile.h"
#include "core/serviceregistry.h"
#include "providers/radioproviders.h"
#include "screens/stationdetailscreen.h"

#include <QListView>
#include <QStandardItemModel>

namespace mirelune {

TopVotedList::TopVotedList(ServiceRegistry &registry, QWidget *parent)
    : StatePages(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("topVotedList"));
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("topVotedStations"));
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    auto *tile = new StationTile(registry, m_list);
    tile->setQueue([this]() { return m_stations; });
    openDetailFromRows(registry, tile, m_list);
    m_list->setItemDelegate(tile);
    m_model = new QStandardItemModel(this);
    m_list->setModel(m_model);
    setContent(m_list);

    // The value is tested before the error, so stations win whenever the state offers both.
    m_watcher->watch(topVotedProvider, [this](const AsyncState<QList<RadioStation>> &state) {
        if (const auto *stations = state.valuePtr())
            showStations(*stations);
        else if (state.hasError())
            showMessage(QStringLiteral("Error: ") + state.errorMessage());
        else
            showLoading();
    });
}

void TopVotedList::showStations(const QList<RadioStation> &stations)
{
    m_stations = stations;
    if (stations.isEmpty()) {
        showMessage(QStringLiteral("No stations found"));
        return;
    }
    // Rows are rebuilt whole and in order, so that row n and entry n of m_stations remain the same
    // station.
    m_model->clear();
    for (const RadioStation &station : stations) {
        auto *item = new QStandardItem(station.name);
        item->setData(StationTile::data(station, StationTile::kStationRole), StationTile::kStationRole);
        m_model->appendRow(item);
    }
    showContent();
}

} // namespace mirelune
