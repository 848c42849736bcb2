#include "screens/browsescreen.h"

#include "components/neutabbar.h"
#include "components/paginatedlistview.h"
#include "components/stationtile.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "providers/radioproviders.h"
#include "providers/remoteconfigproviders.h"
#include "screens/topvotedlist.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace mirelune {

namespace {

// Kinds whose pages exist in this build.
bool isShown(const BrowseSection &section)
{
    return section.kind == QLatin1String("topVoted") || section.kind == QLatin1String("tag") ||
           section.kind == QLatin1String("country");
}

} // namespace

BrowseScreen::BrowseScreen(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("BrowseScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabBar = new NeuTabBar(this);
    m_tabBar->setObjectName(QStringLiteral("browseTabs"));
    layout->addWidget(m_tabBar);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages, 1);
    connect(m_tabBar, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
    m_watcher->watch(
        navConfigProvider, [](const NavConfig &nav) { return nav.browseSections; },
        [this](const QList<BrowseSection> &sections) { showSections(sections); });
}

QString BrowseScreen::sectionLabel(const BrowseSection &section)
{
    if (section.title && !section.title->isEmpty())
        return *section.title;
    if (section.kind == QLatin1String("topVoted"))
        return QStringLiteral("Top Voted");
    if (section.kind == QLatin1String("countries"))
        return QStringLiteral("Countries");
    if (section.kind == QLatin1String("tags"))
        return QStringLiteral("Tags");
    if (section.source && !section.source->isEmpty())
        return *section.source;
    return section.kind;
}

void BrowseScreen::showSections(const QList<BrowseSection> &all)
{
    QList<BrowseSection> sections;
    QStringList ids;
    for (const BrowseSection &s : all) {
        if (isShown(s)) {
            sections << s;
            ids << s.id();
        }
    }
    // A change of the sections starts again from the first tab.
    const QString key = ids.join(QLatin1Char('|'));
    if (key == m_key)
        return;
    m_key = key;
    const QSignalBlocker block(m_tabBar);
    while (m_tabBar->count() > 0)
        m_tabBar->removeTab(0);
    while (m_pages->count() > 0) {
        QWidget *page = m_pages->widget(0);
        m_pages->removeWidget(page);
        page->deleteLater();
    }
    for (const BrowseSection &section : sections) {
        m_tabBar->addTab(sectionLabel(section));
        m_pages->addWidget(sectionPage(section));
    }
    // Many sections scroll from the start; a few share the width.
    m_tabBar->setExpanding(sections.size() <= 3);
    m_tabBar->setUsesScrollButtons(sections.size() > 3);
    m_tabBar->setVisible(sections.size() > 1);
    m_tabBar->setCurrentIndex(0);
    m_pages->setCurrentIndex(0);
}

QWidget *BrowseScreen::sectionPage(const BrowseSection &section)
{
    if (section.kind == QLatin1String("topVoted"))
        return new TopVotedList(m_registry, m_pages);
    auto *list = new PaginatedListView(m_registry, m_pages);
    list->setEmptyMessage(QStringLiteral("No stations found"));
    list->setEmptyPadding(24);
    const QString source = section.source.value_or(QString());
    const auto &entry =
        section.kind == QLatin1String("tag") ? stationsByTagProvider(source) : stationsByCountryProvider(source);
    list->setMouseTracking(true);
    list->setSource<RadioStation>(entry, &StationTile::data);
    auto *tile = new StationTile(m_registry, list);
    tile->setQueue([list]() { return list->items<RadioStation>(); });
    // Until stations have a screen of their own, opening one plays it.
    tile->setOpenDetail([this](const RadioStation &station, const QList<RadioStation> &queue) {
        m_registry.owner(audioPlayerProvider)->play(station, queue);
    });
    list->setItemRowDelegate(tile);
    return list;
}

} // namespace mirelune
