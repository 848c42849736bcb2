#include "screens/stationdetailscreen.h"

#include "components/navigator.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/paginatedlistview.h"
#include "components/stationtile.h"
#include "providers/radioproviders.h"
#include "screens/placescreen.h"
#include "screens/placetitle.h"
#include "screens/playerbar.h"
#include "screens/stationcollectionscreen.h"
#include "screens/stationdetailheader.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelune {

StationDetailScreen::StationDetailScreen(ServiceRegistry &registry, const RadioStation &station,
                                         const QList<RadioStation> &queue, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_station(station), m_queue(queue)
{
    // The user's own copy of the station (from their station list, so edits show at once) replaces `station` here.
    setObjectName(QStringLiteral("StationDetailScreen"));
    QVBoxLayout *layout = pageLayout(this);
    auto *titleBar = new NeuTitleBar(QString(), this);
    titleBar->setTitleVisible(false);
    titleBar->addBesideTitle(new PlaceTitle(m_station.name, QString()));
    addBackNavigation(this, titleBar);
    // Title bar actions go here: "Edit" and "Delete" for the user's own station, "Edit as admin" for administrators.
    layout->addWidget(titleBar);

    m_list = stationPagesView(registry, similarStationsProvider(m_station.stationuuid), {}, this);
    m_list->setObjectName(QStringLiteral("similarStations"));
    m_list->setEmptyMessage(QStringLiteral("No similar stations found"));
    m_header = new StationDetailHeader(registry, m_station, queue);
    connect(m_header, &StationDetailHeader::placeActivated, this,
            [this]() { PlaceScreen::openFor(m_registry, this, m_station); });
    connect(m_header, &StationDetailHeader::tagActivated, this, &StationDetailScreen::openTag);
    m_list->setHeader(m_header);
    layout->addWidget(m_list, 1);
    layout->addWidget(new PlayerBar(registry, this));
    setFocusProxy(m_header->playButton());
}

void StationDetailScreen::openTag(const QString &tag)
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->push(new StationCollectionScreen(m_registry, tag, stationsByTagProvider(tag)));
}

void openStationDetail(ServiceRegistry &registry, QWidget *from, const RadioStation &station,
                       const QList<RadioStation> &queue)
{
    if (Navigator *navigator = Navigator::of(from))
        navigator->push(new StationDetailScreen(registry, station, queue));
}

void openDetailFromRows(ServiceRegistry &registry, StationTile *tile, QWidget *from)
{
    tile->setOpenDetail([registry = &registry, from = QPointer<QWidget>(from)](const RadioStation &station,
                                                                               const QList<RadioStation> &queue) {
        if (from)
            openStationDetail(*registry, from, station, queue);
    });
}

} // namespace mirelune
