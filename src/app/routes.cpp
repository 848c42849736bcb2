/*
 * Turns a route name into a new page. Fixed names are looked up in a table of builder functions,
 * and a name not found there is tried as a place route. The table also supplies the list of known
 * names, so a screen added to it is both reachable and listed.
 */
#include "app/routes.h"

#include "models/placeref.h"
#include "screens/placescreen.h"

#include "quillet/screens/settingsscreen.h"
#include "screens/aboutscreen.h"
#include "screens/podcastsscreen.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <utility>

namespace mirelune {

namespace {

using Builder = std::function<QWidget *(ServiceRegistry &)>;

// A screen's route is listed here once the screen exists.
const std::vector<std::pair<QString, Builder>> &routes()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid between
    // calls.
    static const std::vector<std::pair<QString, Builder>> table{
        {QStringLiteral("/settings"), [](ServiceRegistry &r) -> QWidget * { return new SettingsScreen(r); }},
        {QStringLiteral("/about"), [](ServiceRegistry &r) -> QWidget * { return new AboutScreen(r); }},
        {QStringLiteral("/podcasts"), [](ServiceRegistry &r) -> QWidget * { return new PodcastsScreen(r); }},
    };
    return table;
}

} // namespace

// A page is built afresh on each call, and the fixed pages get no parent here, so the caller has
// to take ownership.
QWidget *buildRoute(ServiceRegistry &registry, const QString &name)
{
    for (const auto &[route, builder] : routes()) {
        // The match is exact and case-sensitive: "/about" finds its page, "/About" does not.
        if (route == name)
            return builder(registry);
    }
    // Any other name may name a place ("/browse/de/DE-BY/...").
    if (const std::optional<PlaceRef> place = PlaceRef::fromRoute(name))
        return new PlaceScreen(registry, *place, std::nullopt, {});
    return nullptr;
}

// Gives the fixed names in table order; place routes are open-ended and do not appear.
QStringList routeNames()
{
    QStringList names;
    for (const auto &entry : routes())
        names << entry.first;
    return names;
}

} // namespace mirelune
