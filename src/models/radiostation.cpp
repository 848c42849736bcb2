#include "models/radiostation.h"

#include "services/json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

RadioStation RadioStation::fromJson(const QJsonObject &json)
{

    RadioStation s;
    s.stationuuid = json::text(json, u"stationuuid");
    s.name = json::text(json, u"name");
    s.url = json::text(json, u"url");
    s.urlResolved = json::text(json, u"url_resolved");
    s.favicon = json::text(json, u"favicon");
    s.homepage = json::text(json, u"homepage");
    s.country = json::text(json, u"country");
    s.countrycode = json::text(json, u"countrycode");
    s.city = json::text(json, u"city");
    s.region = json::text(json, u"region");
    s.iso31662 = json::text(json, u"iso_3166_2");
    s.tags = json::text(json, u"tags");
    s.codec = json::text(json, u"codec");
    s.bitrate = static_cast<int>(json::integer(json, u"bitrate"));
    s.description = json::text(json, u"description");
    s.version = json::optText(json, u"version");
    return s;
}

QList<std::pair<QString, QJsonValue>> RadioStation::toJsonFields() const
{
    QList<std::pair<QString, QJsonValue>> f;
    f.reserve(16);
    f.append({u"stationuuid"_s, stationuuid});
    f.append({u"name"_s, name});
    f.append({u"url"_s, url});
    f.append({u"url_resolved"_s, urlResolved});
    f.append({u"favicon"_s, favicon});
    f.append({u"homepage"_s, homepage});
    f.append({u"country"_s, country});
    f.append({u"countrycode"_s, countrycode});
    if (!city.isEmpty())
        f.append({u"city"_s, city});
    if (!region.isEmpty())
        f.append({u"region"_s, region});
    if (!iso31662.isEmpty())
        f.append({u"iso_3166_2"_s, iso31662});
    f.append({u"tags"_s, tags});
    f.append({u"codec"_s, codec});
    f.append({u"bitrate"_s, bitrate});
    f.append({u"description"_s, description});
    if (version)
        f.append({u"version"_s, *version});
    return f;
}

QJsonObject RadioStation::toJson() const
{
    QJsonObject json;
    for (const auto &[key, value] : toJsonFields())
        json.insert(key, value);
    return json;
}

QByteArray RadioStation::toJsonText() const
{
    // QJsonObject keeps its keys sorted, so the wire order is written by hand; values go through
    // QJsonDocument for correct escaping.
    QByteArray out("{");
    bool first = true;
    for (const auto &[key, value] : toJsonFields()) {
        if (!first)
            out += ',';
        first = false;
        const QByteArray pair = QJsonDocument(QJsonArray{key, value}).toJson(QJsonDocument::Compact);
        const qsizetype comma = pair.indexOf("\",");
        out += pair.mid(1, comma + 1 - 1) + ':' + pair.mid(comma + 2, pair.size() - comma - 3);
    }
    out += '}';
    return out;
}

RadioStation RadioStation::copyWith(const RadioStationChanges &c) const
{
    RadioStation s = *this;
    s.name = c.name.value_or(name);
    s.url = c.url.value_or(url);
    s.urlResolved = c.urlResolved.value_or(urlResolved);
    s.favicon = c.favicon.value_or(favicon);
    s.homepage = c.homepage.value_or(homepage);
    s.country = c.country.value_or(country);
    s.countrycode = c.countrycode.value_or(countrycode);
    s.tags = c.tags.value_or(tags);
    s.codec = c.codec.value_or(codec);
    s.bitrate = c.bitrate.value_or(bitrate);
    s.description = c.description.value_or(description);
    return s;
}

QString RadioStation::playUrl() const
{
    return urlResolved.isEmpty() ? url : urlResolved;
}

QStringList RadioStation::tagList() const
{
    QStringList result;
    for (const QStringView piece : QStringView(tags).split(u',')) {
        const QStringView trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            result.append(trimmed.toString());
    }
    return result;
}

QString RadioStation::placeLabelOmitting(const QStringList &omit) const
{
    QStringList omitted;
    omitted.reserve(omit.size());
    for (const QString &o : omit)
        omitted.append(o.trimmed().toLower());
    QStringList taken;
    QStringList takenLower;
    for (const QString *part : {&city, &region, &country}) {
        const QString value = part->trimmed();
        if (value.isEmpty())
            continue;
        const QString lower = value.toLower();
        if (omitted.contains(lower) || takenLower.contains(lower))
            continue;
        taken.append(value);
        takenLower.append(lower);
    }
    return taken.join(u", "_s);
}

} // namespace mirelune
