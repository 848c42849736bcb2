/*
 * Builds a page that shows one paged list of stations between a title bar and the player bar, and
 * the list view itself for use in other screens. The list gets its pages from the given source,
 * and one tile delegate draws the rows and handles their clicks.
 */
#include "screens/stationcollectionscreen.h"

#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/paginatedlistview.h"
#include "components/stationtile.h"
#include "screens/placetitle.h"
#include "screens/playerbar.h"
#include "screens/stationdetailscreen.h"

#include <QVBoxLayout>

namespace mirelune {

PaginatedListView *stationPagesView(ServiceRegistry &registry, const StationPagesEntry &source, const QStringList &omit,
                                    QWidget *parent)
{
    auto *list = new PaginatedListView(registry, parent);
    list->setEmptyMessage(QStringLiteral("No stations found"));
    list->setEmptyPadding(24);
    list->setMouseTracking(true);
    list->setSource<RadioStation>(source, &StationTile::data);
    auto *tile = new StationTile(registry, list);
    // The queue is read from the list when the tile asks for it, so it includes pages loaded after
    // this setup. The tile is a child of the list it captures.
    tile->setQueue([list]() { return list->items<RadioStation>(); });
    openDetailFromRows(registry, tile, list);
    if (!omit.isEmpty())
        tile->setOmit(omit);
    list->setItemRowDelegate(tile);
    return list;
}

StationCollectionScreen::StationCollectionScreen(ServiceRegistry &registry, const QString &title,
                                                 const StationPagesEntry &source, const QString &subtitle,
                                                 const QStringList &omit, QWidget *parent)
    : QWidget(parent), m_registry(registry)
{
    setObjectName(QStringLiteral("StationCollectionScreen"));
    QVBoxLayout *layout = pageLayout(this);
    auto *titleBar = new NeuTitleBar(QString(), this);
    // The bar's own title is hidden because PlaceTitle shows the title and subtitle beside it.
    titleBar->setTitleVisible(false);
    titleBar->addBesideTitle(new PlaceTitle(title, subtitle));
    addBackNavigation(this, titleBar);
    layout->addWidget(titleBar);
    m_list = stationPagesView(registry, source, omit, this);
    layout->addWidget(m_list, 1);
    layout->addWidget(new PlayerBar(registry, this));
}

} // namespace mirelune
