#include "screens/stationcollectionscreen.h"

#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/paginatedlistview.h"
#include "components/stationrowdelegate.h"
#include "providers/audioproviders.h"
#include "screens/placetitle.h"

#include <QVBoxLayout>

namespace mirelune {

PaginatedListView *stationPagesView(ServiceRegistry &registry, const StationPagesEntry &source, const QStringList &omit,
                                    QWidget *parent)
{
    auto *list = new PaginatedListView(registry, parent);
    list->setEmptyMessage(QStringLiteral("No stations found"));
    list->setEmptyPadding(24);
    list->setItemRowDelegate(new StationRowDelegate(list));
    list->setMouseTracking(true);
    list->setSource<RadioStation>(source, [omit](const RadioStation &station, int role) {
        return StationRowDelegate::data(station, role, omit);
    });
    ServiceRegistry *r = &registry;
    QObject::connect(list, &PaginatedListView::itemActivated, list, [r, list](int index) {
        const QList<RadioStation> loaded = list->items<RadioStation>();
        r->owner(audioPlayerProvider)->play(loaded.at(index), loaded);
    });
    return list;
}

StationCollectionScreen::StationCollectionScreen(ServiceRegistry &registry, const QString &title,
                                                 const StationPagesEntry &source, const QString &subtitle,
                                                 const QStringList &omit, QWidget *parent)
    : QWidget(parent), m_registry(registry)
{
    setObjectName(QStringLiteral("StationCollectionScreen"));
    setProperty("neuPage", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *titleBar = new NeuTitleBar(QString(), this);
    titleBar->setTitleVisible(false);
    titleBar->addBesideTitle(new PlaceTitle(title, subtitle));
    addBackNavigation(this, titleBar);
    layout->addWidget(titleBar);
    m_list = stationPagesView(registry, source, omit, this);
    layout->addWidget(m_list, 1);
}

} // namespace mirelune
