/*
 * Turns the configured browse sections into tabs and builds the page of a section the first time
 * it is shown. A change of the configuration reaches showSections(), which rebuilds the tab bar
 * and fills the stack with empty placeholders; showSection() later swaps a placeholder for the
 * page that sectionPage() makes. Tab index, page index, m_sections and m_built run in parallel, so
 * they have to change together. Rows of the country and tag lists push a further page on the
 * navigator.
 */
#include "screens/browsescreen.h"

#include "components/countrowdelegate.h"
#include "components/filterablelist.h"
#include "components/navigator.h"
#include "components/neutabbar.h"
#include "components/paginatedlistview.h"
#include "components/statepages.h"
#include "core/serviceregistry.h"
#include "providers/radioproviders.h"
#include "providers/remoteconfigproviders.h"
#include "screens/placescreen.h"
#include "screens/stationcollectionscreen.h"
#include "screens/topvotedlist.h"

#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mirelune {

namespace {

// sectionPage() takes a kind it does not recognise for a country, so this filter keeps kinds
// outside the known list from getting there.
bool isShown(const BrowseSection &section)
{
    return BrowseSection::kinds().contains(section.kind);
}

// A short list the browse tab loads once: progress, the error, or the filterable rows with their counts.
template <class T>
QWidget *browseList(ServiceRegistry &registry, const AsyncProvider<QList<T>> &entry, const char *name,
                    std::function<bool(const T &)> keep, std::function<QString(const T &)> label,
                    std::function<void(const T &)> open, QWidget *parent)
{
    auto *stack = new StatePages(parent);
    stack->setObjectName(QString::fromLatin1(name));
    auto *list = new FilterableList(stack);
    list->listView()->setItemDelegate(new CountRowDelegate(list->listView()));
    list->listView()->setMouseTracking(true);
    stack->setContent(list);
    // Shared by the watcher, which refills it, and the activation handler, which reads it, so an
    // index counts the kept items and not those of the provider. If the provider has A, B and C
    // and keep() rejects B, index 1 opens C.
    auto kept = std::make_shared<QList<T>>();
    QObject::connect(list, &FilterableList::itemActivated, stack, [kept, open](int index) {
        if (index >= 0 && index < kept->size())
            open(kept->at(index));
    });
    auto *watcher = new RegistryWatcher(registry, stack);
    watcher->watch(entry, [=](const AsyncState<QList<T>> &state) {
        // A value is looked for first, so a state that carries one shows its rows whatever else it
        // reports.
        if (const QList<T> *items = state.valuePtr()) {
            kept->clear();
            for (const T &item : *items)
                if (keep(item))
                    kept->append(item);
            list->setItems<T>(*kept, label, [label](const T &item, int role) -> QVariant {
                if (role == Qt::DisplayRole)
                    return label(item);
                if (role == CountRowDelegate::kCountRole)
                    return QString::number(item.stationcount);
                return {};
            });
            stack->showContent();
        } else if (state.hasError()) {
            stack->showMessage(QStringLiteral("Error: ") + state.errorMessage());
        } else {
            stack->showLoading();
        }
    });
    return stack;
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
    connect(m_tabBar, &QTabBar::currentChanged, this, &BrowseScreen::showSection);
    // Watched last, because the callback works on m_tabBar and m_pages and both must exist
    // whenever it runs.
    m_watcher->watch(
        navConfigProvider, [](const NavConfig &nav) { return nav.browseSections; },
        [this](const QList<BrowseSection> &sections) { showSections(sections); });
}

// A configured title wins, then the fixed names, then the source, and the bare kind is the last
// resort. A "tag" section with the source "jazz" and no title is labelled "jazz".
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
    // Only the ids and their order are compared, so an update that leaves them alone keeps the
    // pages already built and the selected tab. An empty first list gives an empty key, equal to
    // the initial m_key, and stops here too.
    if (key == m_key)
        return;
    m_key = key;
    // Unblocked, removing and adding tabs would emit currentChanged and run showSection() while
    // the pages and m_built do not match the tabs yet.
    const QSignalBlocker block(m_tabBar);
    while (m_tabBar->count() > 0)
        m_tabBar->removeTab(0);
    while (m_pages->count() > 0) {
        QWidget *page = m_pages->widget(0);
        // removeWidget() only takes the page out of the stack; it still has to be deleted.
        m_pages->removeWidget(page);
        page->deleteLater();
    }
    for (const BrowseSection &section : sections) {
        m_tabBar->addTab(sectionLabel(section));
        // A section's page is made when it is first shown, so start-up loads only the first list.
        m_pages->addWidget(new QWidget(m_pages));
    }
    // Many sections scroll from the start; a few share the width.
    m_tabBar->setExpanding(sections.size() <= 3);
    m_tabBar->setUsesScrollButtons(sections.size() > 3);
    m_tabBar->setVisible(sections.size() > 1);
    m_sections = sections;
    // Clears the marks of the previous sections, since each page is a bare placeholder again.
    m_built.assign(static_cast<size_t>(sections.size()), false);
    m_tabBar->setCurrentIndex(0);
    // The blocked tab bar reported no change, so the first page is requested by hand. Without
    // sections, index 0 lies past the end and the call returns at once.
    showSection(0);
}

void BrowseScreen::showSection(int index)
{
    // The tab bar reports -1 once it has no tabs left.
    if (index < 0 || index >= m_pages->count())
        return;
    if (!m_built[static_cast<size_t>(index)]) {
        m_built[static_cast<size_t>(index)] = true;
        QWidget *placeholder = m_pages->widget(index);
        // The new page goes in front of the placeholder and takes over its index. For index 2, the
        // page lands at 2, the placeholder moves to 3, and removing it leaves the later pages
        // where they were.
        m_pages->insertWidget(index, sectionPage(m_sections.at(index)));
        m_pages->removeWidget(placeholder);
        placeholder->deleteLater();
    }
    m_pages->setCurrentIndex(index);
}

QWidget *BrowseScreen::sectionPage(const BrowseSection &section)
{
    if (section.kind == QLatin1String("topVoted"))
        return new TopVotedList(m_registry, m_pages);
    // The row handlers run long after this call, so they hold the registry itself by pointer, and
    // it has to outlive the pages.
    ServiceRegistry *registry = &m_registry;
    if (section.kind == QLatin1String("countries")) {
        return browseList<RadioCountry>(
            m_registry, countriesProvider, "countriesList", [](const RadioCountry &c) { return c.stationcount > 0; },
            [](const RadioCountry &c) { return c.name; },
            [this, registry](const RadioCountry &c) {
                // Looked up at each activation rather than when the list is built; without a
                // navigator the row does nothing.
                Navigator *navigator = Navigator::of(this);
                if (!navigator)
                    return;
                // A country with a code opens as a place. One without a code falls back to the
                // stations found by its name.
                if (!c.countrycode.isEmpty())
                    navigator->push(
                        new PlaceScreen(*registry, PlaceRef{c.countrycode, std::nullopt, std::nullopt}, c.name, {}));
                else
                    navigator->push(new StationCollectionScreen(*registry, c.name, stationsByCountryProvider(c.name)));
            },
            m_pages);
    }
    if (section.kind == QLatin1String("tags")) {
        return browseList<RadioTag>(
            m_registry, tagsProvider, "tagsList",
            [](const RadioTag &t) { return t.stationcount > 0 && !t.name.isEmpty(); },
            [](const RadioTag &t) { return t.name; },
            [this, registry](const RadioTag &t) {
                if (Navigator *navigator = Navigator::of(this))
                    navigator->push(new StationCollectionScreen(*registry, t.name, stationsByTagProvider(t.name)));
            },
            m_pages);
    }
    // Only "tag" is tested by name below, so each remaining kind is read as a country. A missing
    // source becomes an empty string.
    const QString source = section.source.value_or(QString());
    const auto &entry =
        section.kind == QLatin1String("tag") ? stationsByTagProvider(source) : stationsByCountryProvider(source);
    PaginatedListView *list = stationPagesView(m_registry, entry, {}, m_pages);
    return list;
}

} // namespace mirelune
