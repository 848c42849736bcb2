#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirelune {

// One section of the browse tab: a kind, and for "tag" and "country" the tag name or country code.
struct BrowseSection {
    QString kind; // "topVoted", "countries", "tags", "tag" or "country"
    std::optional<QString> title;
    std::optional<QString> source;

    static const QStringList &kinds();

    // The kind, or kind ":" source when there is a source.
    QString id() const;

    // None for anything that is not a usable section (unknown kind, "tag"/"country" without a source).
    static std::optional<BrowseSection> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const BrowseSection &) const = default;
};

} // namespace mirelune
