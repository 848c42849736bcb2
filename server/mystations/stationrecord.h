#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <optional>
#include <string>

// A personal station as a client sends it, checked: the text members trimmed, addresses http or https, country
// and subdivision codes in upper case.
struct Station {
    std::map<std::string, std::string> text;
    long long bitrate = 0;

    bool operator==(const Station &other) const { return text == other.text && bitrate == other.bitrate; }
};

// The text members of a station, in the order of its JSON record.
constexpr std::array<const char *, 14> kStationTextKeys = {
    "stationuuid", "name", "url",    "url_resolved", "favicon", "homepage", "country",
    "countrycode", "city", "region", "iso_3166_2",   "tags",    "codec",    "description"};

// Reads and checks a station body; the path's id stands in for a missing "stationuuid". Nothing with `error` set
// when the body is not acceptable.
std::optional<Station> readStation(const nlohmann::json &body, const std::string &pathId, std::string &error);
