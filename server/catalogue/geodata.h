#pragma once

#include <cstddef>
#include <span>

// Countries (ISO 3166-1), regions (ISO 3166-2) and cities for the sample catalogue.
struct GeoRegion {
    const char *code;   // "DE-BY"
    const char *name;   // "Bayern"
    const char *type;   // "Land", "State", ...
    const char *cities; // "München|Nürnberg|Augsburg"
};

struct GeoCountry {
    const char *code;   // "DE"
    const char *name;   // "Germany"
    double weight;      // share of the catalogue's stations
    const char *cities; // cities of countries without listed regions, "A|B"
    const char *language;
};

std::span<const GeoCountry> geoCountries();
std::span<const GeoRegion> geoRegions();
