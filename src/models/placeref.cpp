/*
 * Names a place by country, region and city, and converts it to query parameters and from a route
 * such as "/browse/US/US-CA". Each level is optional below the country. A region of "-" stands for
 * no region, which is different from a region that is not set.
 */
#include "models/placeref.h"

#include <QRegularExpression>
#include <QUrl>

namespace mirelune {

namespace {

const QString kNone = QStringLiteral("-");

// Accepts upper case only, so callers convert the text first.
bool isCountryCode(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[A-Z]{2}$"));
    return re.match(text).hasMatch();
}

// Two letters, a hyphen and one to three letters or digits, as in "US-CA". A lone "-" does not
// match and is checked separately.
bool isSubdivisionCode(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[A-Z]{2}-[A-Z0-9]{1,3}$"));
    return re.match(text).hasMatch();
}

// Path segments as a URI parser gives them: one leading slash ignored, empty segments kept, each decoded.
QStringList decodedPathSegments(const QString &routeName)
{
    const QUrl url(routeName);
    if (!url.isValid())
        return {};
    // Kept encoded until after the split, so an encoded slash stays inside its segment: "A%2FB" is
    // one segment and decodes to "A/B". Decoding first would cut it in two.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // Splitting an empty path would give one empty segment instead of none.
    if (path.isEmpty())
        return {};
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString &segment : segments)
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    return segments;
}

} // namespace

bool PlaceRef::isRegion() const
{
    return region.has_value() && *region != kNone && !city.has_value();
}

// A country alone or a real region can be opened further; a city or the "-" region cannot.
bool PlaceRef::canDrill() const
{
    return (!region.has_value() && !city.has_value()) || isRegion();
}

// Without a child region the current one is kept, so a city below US-CA stays in US-CA. The city
// is always replaced, even by none.
PlaceRef PlaceRef::child(const std::optional<QString> &childRegion, const std::optional<QString> &childCity) const
{
    return PlaceRef{cc, childRegion.has_value() ? childRegion : region, childCity};
}

QList<std::pair<QString, QString>> PlaceRef::queryParams() const
{
    QList<std::pair<QString, QString>> params{{QStringLiteral("cc"), cc}};
    if (region)
        params.append({QStringLiteral("region"), *region});
    if (city)
        params.append({QStringLiteral("city"), *city});
    return params;
}

QString PlaceRef::toString() const
{
    const auto show = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("null"); };
    return QStringLiteral("PlaceRef(") + cc + QStringLiteral(", ") + show(region) + QStringLiteral(", ") + show(city) +
           QStringLiteral(")");
}

// Takes "browse", a country and optionally a region and a city. "/browse/us/us-ca/Fresno" gives
// US, US-CA and Fresno: the codes are upper-cased before they are checked, while the city keeps
// its spelling and is not checked. A city needs a region segment before it, and "-" fills that
// spot when there is no region.
std::optional<PlaceRef> PlaceRef::fromRoute(const QString &routeName)
{
    const QStringList segments = decodedPathSegments(routeName);
    if (segments.size() < 2 || segments.size() > 4 || segments.first() != QLatin1String("browse"))
        return std::nullopt;
    PlaceRef place;
    place.cc = segments.at(1).toUpper();
    if (!isCountryCode(place.cc))
        return std::nullopt;
    if (segments.size() >= 3) {
        const QString region = segments.at(2).toUpper();
        if (region != kNone && !isSubdivisionCode(region))
            return std::nullopt;
        place.region = region;
    }
    if (segments.size() == 4)
        place.city = segments.at(3);
    return place;
}

size_t qHash(const PlaceRef &place, size_t seed) noexcept
{
    // The presence flags keep "no region" apart from an empty region text.
    return qHashMulti(seed, place.cc, place.region.has_value(), place.region.value_or(QString()),
                      place.city.has_value(), place.city.value_or(QString()));
}

} // namespace mirelune
