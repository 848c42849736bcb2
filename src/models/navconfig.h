#pragma once

#include "models/browsesection.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>

namespace mirelune {

// Order of the drawer, the home tabs and the browse sections.
struct NavConfig {
    QStringList drawer;
    QStringList homeTabs;
    QList<BrowseSection> browseSections;

    static const QStringList &drawerNames();
    static const QStringList &homeTabNames();
    static NavConfig builtIn();

    // All three lists equal, in order, to the built-in ones.
    bool isDefault() const;

    // Each list falls back to its built-in form on its own when missing, malformed or empty.
    static NavConfig fromJson(const QJsonValue &value);
    // Only the lists that differ from the built-in ones.
    QJsonObject toJson() const;

    bool operator==(const NavConfig &) const = default;
};

} // namespace mirelune
