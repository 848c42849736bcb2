/*
 * Turns a client's JSON into a Station or a message saying which member is wrong. The texts are
 * first collected and trimmed, then measured, and only then checked for meaning, so each check
 * sees the value that will be stored. The first failure ends the reading.
 */
#include "server/mystations/stationrecord.h"

#include "server/core/text.h"
#include "server/net/stationsource.h"

#include <algorithm>
#include <cctype>

namespace {

struct Limit {
    const char *key;
    std::size_t maxBytes;
};
// Counted in bytes after trimming, so a letter that takes two bytes in UTF-8 counts twice. Every
// key of kStationTextKeys needs an entry here, or its length goes unchecked.
constexpr Limit kLimits[] = {{"stationuuid", 64}, {"name", 400},        {"url", 2048},     {"url_resolved", 2048},
                             {"favicon", 2048},   {"homepage", 2048},   {"country", 100},  {"countrycode", 2},
                             {"city", 200},       {"region", 200},      {"iso_3166_2", 6}, {"tags", 1000},
                             {"codec", 32},       {"description", 4000}};
constexpr long long kMaxBitrate = 100000;

bool httpAddress(const std::string &text)
{
    std::string ignored;
    // The parser's reason is dropped, since readStation words its own message with the member's
    // name.
    return parseStationUrl(text, ignored).has_value();
}

} // namespace

std::optional<Station> readStation(const nlohmann::json &body, const std::string &pathId, std::string &error)
{
    Station station;
    for (const char *key : kStationTextKeys) {
        const auto it = body.find(key);
        std::string value;
        // Absent and null both end as an empty string, so the map holds all 14 keys and later at()
        // calls do not throw.
        if (it != body.end() && !it->is_null()) {
            if (!it->is_string()) {
                error = std::string("\"") + key + "\" must be a string";
                return std::nullopt;
            }
            value = trimmed(it->get<std::string>());
        }
        station.text[key] = value;
    }
    for (const Limit &limit : kLimits) {
        if (station.text[limit.key].size() > limit.maxBytes) {
            error = std::string("\"") + limit.key + "\" is longer than " + std::to_string(limit.maxBytes) + " bytes";
            return std::nullopt;
        }
    }
    // A reference into the map, so filling in the path's id changes the station itself.
    std::string &id = station.text["stationuuid"];
    if (id.empty())
        id = pathId;
    if (id != pathId) {
        error = "\"stationuuid\" must be the id in the path";
        return std::nullopt;
    }
    // A name of blanks alone was trimmed to nothing and is refused here too.
    if (station.text["name"].empty()) {
        error = "\"name\" is required";
        return std::nullopt;
    }
    if (station.text["url"].empty()) {
        error = "\"url\" is required";
        return std::nullopt;
    }
    for (const char *key : {"url", "url_resolved", "favicon", "homepage"}) {
        const std::string &value = station.text[key];
        // Empty passes for the optional addresses; an empty "url" has already been refused above.
        if (!value.empty() && !httpAddress(value)) {
            error = std::string("\"") + key + "\" must be an http or https address";
            return std::nullopt;
        }
    }
    std::string &code = station.text["countrycode"];
    if (!code.empty()) {
        // The size is tested before the letters are read. The casts matter because isalpha is
        // undefined for negative char values.
        if (code.size() != 2 || !std::isalpha(static_cast<unsigned char>(code[0])) ||
            !std::isalpha(static_cast<unsigned char>(code[1]))) {
            error = "\"countrycode\" must be two letters";
            return std::nullopt;
        }
        code = upperAscii(code);
    }
    std::string &subdivision = station.text["iso_3166_2"];
    if (!subdivision.empty()) {
        // At least 4 bytes here and at most 6 from kLimits leave one to three characters after the
        // hyphen: "de-by" passes and becomes "DE-BY", while "DE-" is too short.
        const bool shaped =
            subdivision.size() >= 4 && std::isalpha(static_cast<unsigned char>(subdivision[0])) &&
            std::isalpha(static_cast<unsigned char>(subdivision[1])) && subdivision[2] == '-' &&
            std::all_of(subdivision.begin() + 3, subdivision.end(), [](unsigned char c) { return std::isalnum(c); });
        if (!shaped) {
            error = "\"iso_3166_2\" must be a country code, a hyphen and one to three letters or digits";
            return std::nullopt;
        }
        subdivision = upperAscii(subdivision);
    }
    const auto bitrate = body.find("bitrate");
    if (bitrate != body.end() && !bitrate->is_null()) {
        // 100000 is accepted, while 100001 and 128.0 are not. The type is tested first, because
        // get would convert a fraction silently.
        if (!bitrate->is_number_integer() || bitrate->get<long long>() < 0 || bitrate->get<long long>() > kMaxBitrate) {
            error = "\"bitrate\" must be a whole number from 0 to " + std::to_string(kMaxBitrate);
            return std::nullopt;
        }
        station.bitrate = bitrate->get<long long>();
    }
    return station;
}
