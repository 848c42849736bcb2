/*
 * Converts a country entry from and to JSON.
 */
#include "models/radiocountry.h"

#include "core/json.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

RadioCountry RadioCountry::fromJson(const QJsonObject &json)
{

    // Upper-casing on read lets "de" and "DE" yield the same code, and toJson then writes the
    // upper-case form.
    return RadioCountry{json::text(json, u"name"), json::text(json, u"countrycode").toUpper(),
                        static_cast<int>(json::count(json, u"stationcount"))};
}

QJsonObject RadioCountry::toJson() const
{
    return QJsonObject{{u"name"_s, name}, {u"countrycode"_s, countrycode}, {u"stationcount"_s, stationcount}};
}

} // namespace mirelune
