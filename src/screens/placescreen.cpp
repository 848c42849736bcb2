/*
 * Shows one place as either a tree of its parts or a list of its stations, and works out which
 * place a station belongs to. A place that cannot be drilled into gets its station list at once.
 * For others the constructor watches the place's data, and each report builds a new page that
 * show() swaps in for the old one. openFor() is the way in from a station: targetFor() turns its
 * fields into a place, a title and a trail for a new screen.
 */
#include "screens/placescreen.h"

#include "components/navigator.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/statepages.h"
#include "core/serviceregistry.h"
#include "models/radiostation.h"
#include "providers/radioproviders.h"
#include "screens/placetitle.h"
#include "screens/placetree.h"
#include "screens/playerbar.h"
#include "screens/stationcollectionscreen.h"

#include <QRegularExpression>
#include <QVBoxLayout>

namespace mirelune {

PlaceScreen::PlaceScreen(ServiceRegistry &registry, const PlaceRef &place, const std::optional<QString> &title,
                         const QStringList &trail, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_place(place), m_title(title), m_trail(trail)
{
    setObjectName(QStringLiteral("PlaceScreen"));
    // Comes first because show() adds pages through layout(), which is null until this has run.
    pageLayout(this);
    const QString subtitle = PlaceTitle::joinTrail(trail);
    // Nothing is watched in this case, so m_watcher stays null and the page is never replaced.
    if (!place.canDrill()) {
        // A city, or the stations without a region or city.
        const QString name = title.value_or(place.city.value_or(place.cc));
        show(new StationCollectionScreen(registry, name, stationsByPlaceProvider(place), subtitle, trail));
        return;
    }
    m_watcher = new RegistryWatcher(registry, this);
    m_watcher->watch(placesProvider(place), [this, subtitle](const AsyncState<PlaceNode> &state) {
        const QString shownTitle = m_title.value_or(m_place.cc);
        if (state.isLoading() || state.hasError()) {
            auto *pages = new StatePages();
            if (state.hasError())
                pages->showMessage(QStringLiteral("Error: ") + state.errorMessage());
            else
                pages->showLoading();
            show(titledPage(shownTitle, pages));
        } else {
            const PlaceNode &node = state.requireValue();
            // The name in the loaded data wins, then the given title, then the country code. While
            // loading, only the last two are available.
            const QString name = !node.name.isEmpty() ? node.name : m_title.value_or(m_place.cc);
            if (showsTree(node)) {
                show(titledPage(name, new PlaceTree(m_registry, m_place, node, name, m_trail)));
            } else {
                // The trail runs innermost first, so this place goes in front: "Bavaria" with the
                // trail {"Germany"} gives {"Bavaria", "Germany"}.
                show(new StationCollectionScreen(m_registry, name, stationsByPlaceProvider(m_place), subtitle,
                                                 QStringList{name} + m_trail));
            }
        }
    });
}

bool PlaceScreen::showsTree(const PlaceNode &node)
{
    // A lone child is worth a tree only if other stations exist beside it. Two children give a
    // tree, one child with other = 3 does too, but one child with other = 0, or no children at
    // all, gives the station list.
    return node.children.size() > 1 || (node.children.size() == 1 && node.other > 0);
}

QWidget *PlaceScreen::titledPage(const QString &title, QWidget *body)
{
    auto *page = new QWidget();
    QVBoxLayout *layout = pageLayout(page);
    auto *titleBar = new NeuTitleBar(QString(), page);
    titleBar->setTitleVisible(false);
    titleBar->addBesideTitle(new PlaceTitle(title, PlaceTitle::joinTrail(m_trail)));
    addBackNavigation(page, titleBar);
    layout->addWidget(titleBar);
    body->setParent(page);
    layout->addWidget(body, 1);
    layout->addWidget(new PlayerBar(m_registry, page));
    return page;
}

void PlaceScreen::show(QWidget *page)
{
    // Has to be asked before the old page is hidden, because hiding a widget takes the focus away
    // from it.
    const bool hadFocus = m_page && m_page->isAncestorOf(focusWidget());
    if (m_page) {
        m_page->hide();
        // Deletion waits for the event loop, so a handler of the old page that is still running
        // can finish.
        m_page->deleteLater();
    }
    m_page = page;
    page->setParent(this);
    layout()->addWidget(page);
    page->show();
    // Hands the focus to the new page only if it was already within this screen, so a late report
    // does not take it from elsewhere.
    if (hadFocus || isAncestorOf(focusWidget()) || hasFocus())
        page->setFocus(Qt::OtherFocusReason);
}

std::optional<PlaceScreen::Target> PlaceScreen::targetFor(const RadioStation &station)
{
    const QString cc = station.countrycode.trimmed().toUpper();
    if (cc.size() != 2)
        return std::nullopt;
    static const QRegularExpression regionCode(QStringLiteral("^[A-Z]{2}-[A-Z0-9]{1,3}$"));
    const QString region = station.iso31662.trimmed().toUpper();
    const bool validRegion = regionCode.match(region).hasMatch();
    const QString cityKey = station.city.trimmed().toLower();
    const QString regionName = station.region;
    // A city counts only together with a valid region code. "de", "DE-BY", " Munich ", "Bavaria"
    // and "Germany" give the place DE, DE-BY, munich with the title "Munich" and the trail
    // {"Bavaria", "Germany"}. A city without such a code falls through to the country.
    if (validRegion && !cityKey.isEmpty()) {
        QStringList trail;
        if (!regionName.isEmpty())
            trail << regionName;
        trail << station.country;
        return Target{PlaceRef{cc, region, cityKey}, station.city.trimmed(), trail};
    }
    if (validRegion)
        return Target{PlaceRef{cc, region, std::nullopt}, regionName.isEmpty() ? region : regionName,
                      QStringList{station.country}};
    return Target{PlaceRef{cc, std::nullopt, std::nullopt}, station.country, {}};
}

void PlaceScreen::openFor(ServiceRegistry &registry, QWidget *from, const RadioStation &station)
{
    const std::optional<Target> target = targetFor(station);
    Navigator *navigator = Navigator::of(from);
    // Both are checked before the screen is created, so none is built without a navigator to take
    // it.
    if (!target || !navigator)
        return;
    navigator->push(new PlaceScreen(registry, target->place, target->title, target->trail));
}

} // namespace mirelune
