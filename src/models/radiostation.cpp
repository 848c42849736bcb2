/*
 * Reads, writes and edits radio stations and derives their display texts. Reading dispatches each
 * JSON member to a strict local reader that throws on a wrong type, with null treated like a
 * missing member. Both writers draw on toJsonFields, so the order and the rules for leaving
 * members out live in one place. The remaining methods compute their results from the stored
 * fields without changing the station.
 */
#include "models/radiostation.h"

#include "core/json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

namespace {

// Single-value readers with the rules of the shared JSON helpers. A station reply can hold thousands of
// records, so each object is walked once instead of looking every key up.
[[noreturn]] void wrongType(const QString &key, const char *expected, const QJsonValue &value)
{
    // "object" is simply what remains, so callers have to rule out null and undefined first, as
    // both readers below do.
    const char *got = value.isBool()     ? "bool"
                      : value.isDouble() ? "number"
                      : value.isString() ? "text"
                      : value.isArray()  ? "list"
                                         : "object";
    throw DecodingError(QStringLiteral("Invalid JSON for \"%1\": expected %2, got %3")
                            .arg(key, QLatin1String(expected), QLatin1String(got)));
}

bool absent(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

QString textOf(const QString &key, const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // Only null and undefined get past this check, and they read as empty text.
    if (!absent(value))
        wrongType(key, "text", value);
    return QString();
}

// JSON numbers are doubles, so 128.0 is accepted as 128 while 128.5 throws. Absent or null counts
// as 0.
int integerOf(const QString &key, const QJsonValue &value)
{
    if (absent(value))
        return 0;
    if (!value.isDouble())
        wrongType(key, "integer", value);
    const double d = value.toDouble();
    // The range has to be checked before the cast, because converting a double that does not fit
    // into an int is undefined behaviour.
    if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
        throw DecodingError(QStringLiteral("Invalid JSON for \"%1\": expected integer, got %2").arg(key).arg(d));
    return static_cast<int>(d);
}

} // namespace

RadioStation RadioStation::fromJson(const QJsonObject &json)
{
    RadioStation s;
    // Unknown keys fall through every branch and are ignored; missing ones keep their defaults.
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == u"stationuuid")
            s.stationuuid = textOf(key, value);
        else if (key == u"name")
            s.name = textOf(key, value);
        else if (key == u"url")
            s.url = textOf(key, value);
        else if (key == u"url_resolved")
            s.urlResolved = textOf(key, value);
        else if (key == u"favicon")
            s.favicon = textOf(key, value);
        else if (key == u"homepage")
            s.homepage = textOf(key, value);
        else if (key == u"country")
            s.country = textOf(key, value);
        else if (key == u"countrycode")
            s.countrycode = textOf(key, value);
        else if (key == u"city")
            s.city = textOf(key, value);
        else if (key == u"region")
            s.region = textOf(key, value);
        else if (key == u"iso_3166_2")
            s.iso31662 = textOf(key, value);
        else if (key == u"tags")
            s.tags = textOf(key, value);
        else if (key == u"codec")
            s.codec = textOf(key, value);
        else if (key == u"bitrate")
            s.bitrate = integerOf(key, value);
        else if (key == u"description")
            s.description = textOf(key, value);
        else if (key == u"version" && !absent(value))
            s.version = textOf(key, value);
    }
    return s;
}

QList<std::pair<QString, QJsonValue>> RadioStation::toJsonFields() const
{
    QList<std::pair<QString, QJsonValue>> f;
    // Room for the full set: 13 members that are always written minus none, plus up to 4 optional
    // ones is the upper bound to keep in mind when adding fields.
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
    // Tests for presence, not for emptiness: a version that is an empty string is still written.
    if (version)
        f.append({u"version"_s, *version});
    return f;
}

// Suited to callers that need an object and not the order, which QJsonObject does not keep.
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
        // Wraps key and value in a two-element array so that Qt escapes both, for example
        // ["name","Jazz"].
        const QByteArray pair = QJsonDocument(QJsonArray{key, value}).toJson(QJsonDocument::Compact);
        // Finds the quote that closes the key. The first match is the right one because the keys
        // contain no quotes themselves.
        const qsizetype comma = pair.indexOf("\",");
        // In the example the quote is at index 6: the first slice is "name" with its quotes, the
        // second starts at index 8 and takes 15 - 6 - 3 = 6 characters, "Jazz" with its quotes,
        // leaving off the closing bracket.
        out += pair.mid(1, comma + 1 - 1) + ':' + pair.mid(comma + 2, pair.size() - comma - 3);
    }
    out += '}';
    return out;
}

RadioStation RadioStation::copyWith(const RadioStationChanges &c) const
{
    // Starting from a full copy is what carries over the fields that have no counterpart in the
    // changes.
    RadioStation s = *this;
    // A change set to an empty string still counts as given and blanks the field.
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

// Splits on views into the stored text and copies only the pieces that are kept: "jazz, ,rock"
// gives "jazz" and "rock".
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

// Compares trimmed, lower-cased names but shows the original spelling. City "Berlin", region
// "Berlin" and country "Germany" give "Berlin, Germany"; omitting "germany" leaves "Berlin".
QString RadioStation::placeLabelOmitting(const QStringList &omit) const
{
    QStringList omitted;
    omitted.reserve(omit.size());
    for (const QString &o : omit)
        omitted.append(o.trimmed().toLower());
    QStringList taken;
    QStringList takenLower;
    // The order fixes both the label and which duplicate survives: the most specific place comes
    // first and wins.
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
