#include "screens/topvotedlist.h"

#include "components/stationrowdelegate.h"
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
    m_list->setItemDelegate(new StationRowDelegate(m_list));
    m_model = new QStandardItemModel(this);
    m_list->setModel(m_model);
    addWidget(m_list);
    connect(m_list, &QListView::activated, this, [this](const QModelIndex &index) {
        if (index.row() < m_stations.size())
            m_registry.owner(audioPlayerProvider)->play(m_stations.at(index.row()), m_stations);
    });
    connect(m_list, &QListView::clicked, m_list, &QListView::activated);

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
        for (int role : {int(Qt::ToolTipRole), StationRowDelegate::kSubtitleRole})
            item->setData(StationRowDelegate::data(station, role), role);
        m_model->appendRow(item);
    }
    setCurrentWidget(m_list);
}

} // namespace mirelune
