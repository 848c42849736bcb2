/*
 * Reads and writes browse sections as JSON, dropping an entry whose kind is not in the fixed list
 * or whose required source is missing, so the rest can rely on both.
 */
#include "models/browsesection.h"

namespace mirelune {

namespace {

// A text value, trimmed, when it has something left.
std::optional<QString> trimmedText(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    QString text = value.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

const QStringList &BrowseSection::kinds()
{
    static const QStringList all{QStringLiteral("topVoted"), QStringLiteral("countries"), QStringLiteral("tags"),
                                 QStringLiteral("tag"), QStringLiteral("country")};
    return all;
}

// A "tag" section with source "jazz" gives "tag:jazz", while "countries" without a source gives
// just "countries". The title plays no part, so two sections differing only in title share an id.
QString BrowseSection::id() const
{
    return source ? kind + u':' + *source : kind;
}

std::optional<BrowseSection> BrowseSection::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue kind = o.value(QLatin1String("kind"));
    if (!kind.isString() || !kinds().contains(kind.toString()))
        return std::nullopt;
    BrowseSection section;
    section.kind = kind.toString();
    section.source = trimmedText(o.value(QLatin1String("source")));
    // Runs after trimming, so a source of only spaces counts as missing here. The other kinds need
    // no source but keep one if it is given.
    if ((section.kind == QLatin1String("tag") || section.kind == QLatin1String("country")) && !section.source)
        return std::nullopt;
    section.title = trimmedText(o.value(QLatin1String("title")));
    return section;
}

QJsonObject BrowseSection::toJson() const
{
    QJsonObject o{{QLatin1String("kind"), kind}};
    if (title)
        o.insert(QLatin1String("title"), *title);
    if (source)
        o.insert(QLatin1String("source"), *source);
    return o;
}

} // namespace mirelune
