/*
 * Answers catalogue queries with SQL and turns the rows into ordered JSON. Station records pass
 * through one shared column list and one row converter, which read by position and so must change
 * together. The list queries bind their values and hand the statement to a collector that steps it
 * to the end, while lookups by uuid return nothing when no row matches. Stored paths become full
 * URLs only here, by joining them to the caller's origin. No state is kept between calls beyond
 * the database reference, and counting a click is the one operation that writes.
 */
#include "server/catalogue/cataloguestore.h"

#include "server/core/database.h"
#include "server/core/text.h"

namespace {

// The order is a contract with stationJson, which reads by index: s.uuid is 0, s.url_kind 3,
// s.lastchange 17. Queries using it must alias stations as "s", and extra columns must come after
// these, as "shared" does in similar().
constexpr const char *kColumns =
    "s.uuid, s.name, s.stream_path, s.url_kind, s.favicon, s.homepage, s.country, s.countrycode, s.region, "
    "s.iso_3166_2, s.city, s.tags, s.codec, s.bitrate, s.description, s.votes, s.clickcount, s.lastchange";

// An empty path stays empty; joining it would turn a missing icon or home page into a link to the
// bare origin.
std::string absolute(const std::string &origin, const std::string &path)
{
    return path.empty() ? std::string() : origin + path;
}

// Needs a statement that has already stepped onto a row. The url kind decides how the two
// addresses differ: by default both are origin plus path, kind 1 makes only "url" https, and kind
// 2 leaves "url_resolved" empty.
OrderedJson stationJson(const Statement &row, const std::string &origin)
{
    const std::string streamPath = row.text(2);
    const auto urlKind = row.int64(3);
    const std::string local = origin + streamPath;
    std::string url = local;
    std::string resolved = local;
    if (urlKind == 1) {
        // Entered as an https address; resolving it led to the plain http stream.
        url = "https://" + origin.substr(origin.find("://") + 3) + streamPath;
    } else if (urlKind == 2) {
        // An empty "url_resolved" is what makes click() fall back to "url".
        resolved.clear();
    }
    return OrderedJson{
        {"stationuuid", row.text(0)},
        {"name", row.text(1)},
        {"url", url},
        {"url_resolved", resolved},
        {"favicon", absolute(origin, row.text(4))},
        {"homepage", absolute(origin, row.text(5))},
        {"country", row.text(6)},
        {"countrycode", row.text(7)},
        {"region", row.text(8)},
        {"iso_3166_2", row.text(9)},
        {"city", row.text(10)},
        {"tags", row.text(11)},
        {"codec", row.text(12)},
        {"bitrate", row.int64(13)},
        {"description", row.text(14)},
        {"votes", row.int64(15)},
        {"clickcount", row.int64(16)},
        {"lastchange_iso8601", row.text(17)},
    };
}

// Runs the statement to its end, so every parameter has to be bound before the call.
OrderedJson collect(Statement &statement, const std::string &origin)
{
    // Created as an array explicitly: a default-constructed value is null, and a query without
    // rows must still answer [].
    OrderedJson list = OrderedJson::array();
    while (statement.step())
        list.push_back(stationJson(statement, origin));
    return list;
}

// The casts matter because std::isalpha is undefined for negative values, which UTF-8 bytes become
// where char is signed.
bool isCountryCode(const std::string &text)
{
    return text.size() == 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
           std::isalpha(static_cast<unsigned char>(text[1]));
}

} // namespace

// The id settles equal votes, so the order is the same on each call; the paged queries rely on the
// same tie-break to keep rows from repeating or going missing between pages.
OrderedJson CatalogueStore::topVoted(int count, const std::string &origin) const
{
    auto statement =
        m_db.prepare(std::string("SELECT ") + kColumns + " FROM stations s ORDER BY s.votes DESC, s.id LIMIT ?");
    statement.bind(1, count);
    return collect(statement, origin);
}

OrderedJson CatalogueStore::byCountry(const std::string &codeOrName, int limit, int offset,
                                      const std::string &origin) const
{
    // Two letters are taken as a code and never tried as a name: "de" is compared as "DE" with
    // countrycode, while "Germany" is folded and compared with country_fold. Both are exact
    // matches, not prefixes.
    if (isCountryCode(codeOrName)) {
        auto statement = m_db.prepare(std::string("SELECT ") + kColumns +
                                      " FROM stations s WHERE s.countrycode = ? ORDER BY s.votes DESC, s.id "
                                      "LIMIT ? OFFSET ?");
        statement.bind(1, upperAscii(codeOrName)).bind(2, limit).bind(3, offset);
        return collect(statement, origin);
    }
    auto statement = m_db.prepare(std::string("SELECT ") + kColumns +
                                  " FROM stations s WHERE s.country_fold = ? ORDER BY s.votes DESC, s.id "
                                  "LIMIT ? OFFSET ?");
    statement.bind(1, foldCase(codeOrName)).bind(2, limit).bind(3, offset);
    return collect(statement, origin);
}

// Matches the whole folded tag. The order comes from the votes column in station_tags, not the one
// in stations, so code that changes votes has to update both or this list will disagree with the
// others.
OrderedJson CatalogueStore::byTag(const std::string &tag, int limit, int offset, const std::string &origin) const
{
    auto statement = m_db.prepare(std::string("SELECT ") + kColumns +
                                  " FROM station_tags t JOIN stations s ON s.id = t.station_id WHERE t.tag = ? "
                                  "ORDER BY t.votes DESC, t.station_id LIMIT ? OFFSET ?");
    statement.bind(1, foldCase(tag)).bind(2, limit).bind(3, offset);
    return collect(statement, origin);
}

// An unset filter adds no condition, whereas one set to "" selects stations whose column is empty.
// Nothing is normalised here, unlike in byCountry(): the caller passes an upper-case country code
// and an already folded city.
OrderedJson CatalogueStore::byPlace(const PlaceFilter &place, int limit, int offset, const std::string &origin) const
{
    // The statement text depends only on which filters are present; every value is bound.
    std::string sql = std::string("SELECT ") + kColumns + " FROM stations s WHERE s.countrycode = ?";
    if (place.region)
        sql += " AND s.iso_3166_2 = ?";
    if (place.city)
        sql += " AND s.city_key = ?";
    sql += " ORDER BY s.votes DESC, s.id LIMIT ? OFFSET ?";
    auto statement = m_db.prepare(sql);
    // The bind order must follow the order in which the conditions were appended. With both
    // filters, limit and offset are parameters 4 and 5; with neither they are 2 and 3.
    int index = 1;
    statement.bind(index++, place.countrycode);
    if (place.region)
        statement.bind(index++, *place.region);
    if (place.city)
        statement.bind(index++, *place.city);
    statement.bind(index, limit);
    statement.bind(index + 1, offset);
    return collect(statement, origin);
}

OrderedJson CatalogueStore::search(const std::string &text, int limit, int offset, const std::string &origin) const
{
    // Empty text means no filter: the whole catalogue is paged by votes.
    if (text.empty()) {
        auto statement = m_db.prepare(std::string("SELECT ") + kColumns +
                                      " FROM stations s ORDER BY s.votes DESC, s.id LIMIT ? OFFSET ?");
        statement.bind(1, limit).bind(2, offset);
        return collect(statement, origin);
    }
    // The numbered ?1 is used twice but bound once, so limit and offset are 2 and 3. The doubled
    // backslash is one character in the SQL and declares the escape character for the pattern from
    // likeContaining().
    auto statement = m_db.prepare(std::string("SELECT ") + kColumns +
                                  " FROM stations s WHERE s.name_fold LIKE ?1 ESCAPE '\\' OR s.tags_fold LIKE ?1 "
                                  "ESCAPE '\\' ORDER BY s.votes DESC, s.id LIMIT ?2 OFFSET ?3");
    statement.bind(1, likeContaining(foldCase(text))).bind(2, limit).bind(3, offset);
    return collect(statement, origin);
}

// An unknown uuid gives nothing, but a known station that shares no tag with another gives an
// empty array. The first query is needed because station_tags refers to stations by numeric id,
// not uuid.
std::optional<OrderedJson> CatalogueStore::similar(const std::string &uuid, int limit, int offset,
                                                   const std::string &origin) const
{
    auto find = m_db.prepare("SELECT id, countrycode FROM stations WHERE uuid = ?");
    find.bind(1, uuid);
    if (!find.step())
        return std::nullopt;
    const auto id = find.int64(0);
    const std::string countrycode = find.text(1);
    // Stations sharing the most tags first; the same country breaks ties before popularity.
    auto statement =
        m_db.prepare(std::string("SELECT ") + kColumns +
                     ", COUNT(*) AS shared FROM station_tags mine "
                     "JOIN station_tags other ON other.tag = mine.tag AND other.station_id != mine.station_id "
                     "JOIN stations s ON s.id = other.station_id WHERE mine.station_id = ? "
                     "GROUP BY other.station_id ORDER BY shared DESC, (s.countrycode = ?) DESC, "
                     "s.votes DESC, s.id LIMIT ? OFFSET ?");
    // The self-join yields a row for each tag match with another station, and grouping counts
    // them. Three shared tags beat two whatever the country; at equal counts the comparison gives
    // 1 for the same country and 0 otherwise, so that country sorts first.
    statement.bind(1, id).bind(2, countrycode).bind(3, limit).bind(4, offset);
    return collect(statement, origin);
}

std::optional<OrderedJson> CatalogueStore::station(const std::string &uuid, const std::string &origin) const
{
    auto statement = m_db.prepare(std::string("SELECT ") + kColumns + " FROM stations s WHERE s.uuid = ?");
    statement.bind(1, uuid);
    if (!statement.step())
        return std::nullopt;
    return stationJson(statement, origin);
}

// The counts are read as stored in the countries table, not computed from stations.
OrderedJson CatalogueStore::countries() const
{
    auto statement = m_db.prepare("SELECT name, countrycode, stationcount FROM countries ORDER BY name");
    OrderedJson list = OrderedJson::array();
    while (statement.step())
        list.push_back(OrderedJson{
            {"name", statement.text(0)}, {"countrycode", statement.text(1)}, {"stationcount", statement.int64(2)}});
    return list;
}

OrderedJson CatalogueStore::tags() const
{
    auto statement = m_db.prepare("SELECT name, stationcount FROM tags ORDER BY stationcount DESC, name");
    OrderedJson list = OrderedJson::array();
    while (statement.step())
        list.push_back(OrderedJson{{"name", statement.text(0)}, {"stationcount", statement.int64(1)}});
    return list;
}

// Builds one tree node from three queries: the country itself, its regions as children, and the
// number of stations without a region. Regions and the remainder are counted from stations, while
// the country total is the stored one.
std::optional<OrderedJson> CatalogueStore::countryPlaces(const std::string &countrycode) const
{
    const std::string cc = upperAscii(countrycode);
    // Should several names share a code, the one with the most stations represents it.
    auto country = m_db.prepare("SELECT name, stationcount FROM countries WHERE countrycode = ? "
                                "ORDER BY stationcount DESC LIMIT 1");
    country.bind(1, cc);
    if (!country.step())
        return std::nullopt;
    OrderedJson node{{"name", country.text(0)}, {"countrycode", cc}, {"stationcount", country.int64(1)}};
    // The left join keeps regions that have no known type. region_types must hold one row per
    // code, since a second would double COUNT(*) for that region.
    auto regions = m_db.prepare("SELECT s.iso_3166_2, MIN(s.region), COALESCE(MIN(t.type), ''), COUNT(*) "
                                "FROM stations s LEFT JOIN region_types t ON t.code = s.iso_3166_2 "
                                "WHERE s.countrycode = ? AND s.iso_3166_2 != '' "
                                "GROUP BY s.iso_3166_2 ORDER BY MIN(s.region)");
    regions.bind(1, cc);
    OrderedJson children = OrderedJson::array();
    while (regions.step()) {
        OrderedJson child{{"code", regions.text(0)}, {"name", regions.text(1)}};
        // COALESCE turned a missing type into "", and the key is then left out.
        if (!regions.text(2).empty())
            child["type"] = regions.text(2);
        child["stationcount"] = regions.int64(3);
        children.push_back(std::move(child));
    }
    node["children"] = std::move(children);
    auto other = m_db.prepare("SELECT COUNT(*) FROM stations WHERE countrycode = ? AND iso_3166_2 = ''");
    other.bind(1, cc);
    // The result needs no check: COUNT(*) without grouping yields a row even when nothing matches.
    other.step();
    node["other"] = other.int64(0);
    return node;
}

std::optional<OrderedJson> CatalogueStore::regionPlaces(const std::string &countrycode, const std::string &region) const
{
    const std::string cc = upperAscii(countrycode);
    const std::string code = upperAscii(region);
    auto total = m_db.prepare("SELECT MIN(region), COUNT(*) FROM stations WHERE countrycode = ? AND iso_3166_2 = ?");
    total.bind(1, cc).bind(2, code);
    // An aggregate without grouping returns a row for an unknown region too, so the zero count is
    // what detects it.
    if (!total.step() || total.int64(1) == 0)
        return std::nullopt;
    OrderedJson node{{"name", total.text(0)}, {"countrycode", cc}, {"code", code}, {"stationcount", total.int64(1)}};
    // Grouping by the folded key merges spellings of one city, and MIN(city) picks the name shown.
    // The key is returned as "city" and is the form byPlace() compares.
    auto cities = m_db.prepare("SELECT city_key, MIN(city), COUNT(*) FROM stations "
                               "WHERE countrycode = ? AND iso_3166_2 = ? AND city_key != '' "
                               "GROUP BY city_key ORDER BY MIN(city)");
    cities.bind(1, cc).bind(2, code);
    OrderedJson children = OrderedJson::array();
    while (cities.step())
        children.push_back(
            OrderedJson{{"city", cities.text(0)}, {"name", cities.text(1)}, {"stationcount", cities.int64(2)}});
    node["children"] = std::move(children);
    auto other =
        m_db.prepare("SELECT COUNT(*) FROM stations WHERE countrycode = ? AND iso_3166_2 = ? AND city_key = ''");
    other.bind(1, cc).bind(2, code);
    other.step();
    node["other"] = other.int64(0);
    return node;
}

std::optional<OrderedJson> CatalogueStore::click(const std::string &uuid, const std::string &origin) const
{
    // Adding inside the UPDATE avoids a separate read, so simultaneous clicks do not overwrite
    // each other. The number of changed rows then tells whether the station exists.
    auto update = m_db.prepare("UPDATE stations SET clickcount = clickcount + 1 WHERE uuid = ?");
    update.bind(1, uuid).run();
    if (update.changes() == 0)
        return std::nullopt;
    // Read in a separate statement after the update, so the row is checked for again.
    auto found = station(uuid, origin);
    if (!found)
        return std::nullopt;
    return OrderedJson{
        {"ok", true},
        {"message", "retrieved station url"},
        {"stationuuid", uuid},
        {"name", (*found)["name"]},
        {"url", (*found)["url_resolved"].get<std::string>().empty() ? (*found)["url"] : (*found)["url_resolved"]}};
}

std::optional<CatalogueStore::NameAndTags> CatalogueStore::nameAndTags(const std::string &uuid) const
{
    auto statement = m_db.prepare("SELECT name, tags FROM stations WHERE uuid = ?");
    statement.bind(1, uuid);
    return statement.firstRow([](const Statement &row) { return NameAndTags{row.text(0), row.text(1)}; });
}
