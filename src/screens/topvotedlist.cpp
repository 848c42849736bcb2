#include "screens/topvotedlist.h"

#include "components/stationtile.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "providers/radioproviders.h"

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace mirelune {

TopVotedList::TopVotedList(ServiceRegistry &registry, QWidget *parent)
    : QStackedWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("topVotedList"));
    m_progress = new QWidget(this);
    auto *progressLayout = new QVBoxLayout(m_progress);
    auto *bar = new QProgressBar(m_progress);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(160, 8);
    progressLayout->addWidget(bar, 0, Qt::AlignCenter);
    addWidget(m_progress);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("topVotedMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(24, 24, 24, 24);
    addWidget(m_message);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("topVotedStations"));
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    auto *tile = new StationTile(registry, m_list);
    tile->setQueue([this]() { return m_stations; });
    // Until stations have a screen of their own, opening one plays it.
    tile->setOpenDetail([this](const RadioStation &station, const QList<RadioStation> &queue) {
        m_registry.owner(audioPlayerProvider)->play(station, queue);
    });
    m_list->setItemDelegate(tile);
    m_model = new QStandardItemModel(this);
    m_list->setModel(m_model);
    addWidget(m_list);

    m_watcher->watch(topVotedProvider, [this](const AsyncState<QList<RadioStation>> &state) {
        if (const auto *stations = state.valuePtr())
            showStations(*stations);
        else if (state.hasError()) {
            m_message->setText(QStringLiteral("Error: ") + state.errorMessage());
            setCurrentWidget(m_message);
        } else {
            setCurrentWidget(m_progress);
        }
    });
}

void TopVotedList::showStations(const QList<RadioStation> &stations)
{
    m_stations = stations;
    if (stations.isEmpty()) {
        m_message->setText(QStringLiteral("No stations found"));
        setCurrentWidget(m_message);
        return;
    }
    m_model->clear();
    for (const RadioStation &station : stations) {
        auto *item = new QStandardItem(station.name);
        item->setData(StationTile::data(station, StationTile::kStationRole), StationTile::kStationRole);
        m_model->appendRow(item);
    }
    setCurrentWidget(m_list);
}

} // namespace mirelune
