/*
 * Holds the order of the drawer, the home tabs and the browse sections, and reads and writes it as
 * JSON. The built-in configuration is the reference for both directions: reading fills in any list
 * it cannot use, and writing leaves out any list equal to it. A saved object therefore holds just
 * the differences and follows the built-in order for the rest.
 */
#include "models/navconfig.h"

#include <QJsonArray>
#include <QSet>

namespace mirelune {

namespace {

// Accepted names from a list, first occurrence wins; the fallback when the value is no list or nothing is left.
QStringList nameList(const QJsonValue &value, const QStringList &accepted, const QStringList &fallback)
{
    if (!value.isArray())
        return fallback;
    QStringList names;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            continue;
        const QString name = item.toString();
        // The comparison is case-sensitive. For the drawer, ["about", "x", "about"] leaves
        // ["about"]; names left out of the list are not added back.
        if (accepted.contains(name) && !names.contains(name))
            names.append(name);
    }
    return names.isEmpty() ? fallback : names;
}

// Like nameList, but duplicates are judged by section id: of two "tag:jazz" entries with different
// titles, the first stays with its title.
QList<BrowseSection> sectionList(const QJsonValue &value, const QList<BrowseSection> &fallback)
{
    if (!value.isArray())
        return fallback;
    QList<BrowseSection> sections;
    QSet<QString> seen;
    for (const QJsonValue &item : value.toArray()) {
        auto section = BrowseSection::fromJson(item);
        if (!section || seen.contains(section->id()))
            continue;
        seen.insert(section->id());
        sections.append(*section);
    }
    return sections.isEmpty() ? fallback : sections;
}

} // namespace

// Serves both as the set of accepted names and as the default order, so reordering it also changes
// what counts as default.
const QStringList &NavConfig::drawerNames()
{
    static const QStringList names{QStringLiteral("radio"), QStringLiteral("podcasts"), QStringLiteral("settings"),
                                   QStringLiteral("about")};
    return names;
}

const QStringList &NavConfig::homeTabNames()
{
    static const QStringList names{QStringLiteral("browse"), QStringLiteral("myStations"),
                                   QStringLiteral("recordings")};
    return names;
}

NavConfig NavConfig::builtIn()
{
    NavConfig nav;
    nav.drawer = drawerNames();
    nav.homeTabs = homeTabNames();
    // "tag" and "country" are left out since they mean nothing without a source.
    for (const char *kind : {"topVoted", "countries", "tags"})
        nav.browseSections.append(BrowseSection{QString::fromLatin1(kind), std::nullopt, std::nullopt});
    return nav;
}

bool NavConfig::isDefault() const
{
    return *this == builtIn();
}

// A value that is no object gives the whole built-in configuration. With {"drawer": ["about"]},
// the drawer has one entry and the other two lists stay built-in.
NavConfig NavConfig::fromJson(const QJsonValue &value)
{
    const NavConfig fallback = builtIn();
    if (!value.isObject())
        return fallback;
    const QJsonObject o = value.toObject();
    NavConfig nav;
    nav.drawer = nameList(o.value(QLatin1String("drawer")), drawerNames(), fallback.drawer);
    nav.homeTabs = nameList(o.value(QLatin1String("homeTabs")), homeTabNames(), fallback.homeTabs);
    nav.browseSections = sectionList(o.value(QLatin1String("browseSections")), fallback.browseSections);
    return nav;
}

// The default configuration gives {}, which fromJson turns back into the default.
QJsonObject NavConfig::toJson() const
{
    const NavConfig fallback = builtIn();
    QJsonObject o;
    if (drawer != fallback.drawer)
        o.insert(QLatin1String("drawer"), QJsonArray::fromStringList(drawer));
    if (homeTabs != fallback.homeTabs)
        o.insert(QLatin1String("homeTabs"), QJsonArray::fromStringList(homeTabs));
    // Compares titles and sources too, so a custom title alone is enough to have all sections
    // written.
    if (browseSections != fallback.browseSections) {
        QJsonArray sections;
        for (const BrowseSection &s : browseSections)
            sections.append(s.toJson());
        o.insert(QLatin1String("browseSections"), sections);
    }
    return o;
}

} // namespace mirelune
