#pragma once

#include "server/http/reply.h"

#include <cstdint>
#include <optional>
#include <string>

class Database;

struct PlaceFilter {
    std::string countrycode;
    std::optional<std::string> region; // ISO 3166-2 code, or "" for stations without a region
    std::optional<std::string> city;   // folded city key, or "" for stations without a city
};

// Read access to the station catalogue; replies are JSON in the catalogue's record shape. URLs are stored as paths
// and joined to the origin the client used, so the catalogue plays whatever port the server runs on.
class CatalogueStore {
public:
    explicit CatalogueStore(const Database &db) : m_db(db) {}

    OrderedJson topVoted(int count, const std::string &origin) const;
    OrderedJson byCountry(const std::string &codeOrName, int limit, int offset, const std::string &origin) const;
    OrderedJson byTag(const std::string &tag, int limit, int offset, const std::string &origin) const;
    OrderedJson byPlace(const PlaceFilter &place, int limit, int offset, const std::string &origin) const;
    OrderedJson search(const std::string &text, int limit, int offset, const std::string &origin) const;
    // Nothing when the station is unknown.
    std::optional<OrderedJson> similar(const std::string &uuid, int limit, int offset, const std::string &origin) const;
    std::optional<OrderedJson> station(const std::string &uuid, const std::string &origin) const;
    OrderedJson countries() const;
    OrderedJson tags() const;
    std::optional<OrderedJson> countryPlaces(const std::string &countrycode) const;
    std::optional<OrderedJson> regionPlaces(const std::string &countrycode, const std::string &region) const;
    // Counts a click; nothing when the station is unknown.
    std::optional<OrderedJson> click(const std::string &uuid, const std::string &origin) const;

    // A station's name and tags, for the live stations' "icy-name" and "icy-genre"; nothing for an unknown id.
    struct NameAndTags {
        std::string name;
        std::string tags;
    };
    std::optional<NameAndTags> nameAndTags(const std::string &uuid) const;

private:
    const Database &m_db;
};
