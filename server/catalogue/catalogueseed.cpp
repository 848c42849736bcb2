/*
 * Fills an empty database with an invented station catalogue and leaves one that already has
 * stations as it is, apart from creating absent tables and indexes. Countries get stations in
 * proportion to their weight, and the details of a station are drawn from the tables below by one
 * random generator. That generator is shared by all steps, so a draw added, removed or moved
 * changes everything drawn after it. Rows go in under a single transaction, with tags counted in
 * memory on the way. The summary tables, the indexes and the planner statistics follow once the
 * stations are in.
 */
#include "server/catalogue/catalogueseed.h"

#include "server/catalogue/geodata.h"
#include "server/core/database.h"
#include "server/core/random.h"
#include "server/core/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A target, not an exact total: each country's part is rounded and is at least one, and the
// stations without a country code come on top.
constexpr int kTargetStations = 30000;

// Keeps the catalogue's draws apart from those of other seeded data.
constexpr std::uint64_t kRandomStream = 0x2545F4914F6CDD1DULL;

// Cuts at each '|'. An empty piece at the end is dropped but one in the middle is kept: "a|b|"
// gives two pieces, "a||b" three, and an empty text gives none, which callers test before drawing
// from the list. The text must not be null.
std::vector<std::string> split(const char *text)
{
    std::vector<std::string> out;
    std::string current;
    for (const char *p = text; *p; ++p) {
        if (*p == '|') {
            out.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

// An entry is picked by its position, with the size of the table as the bound, so inserting,
// removing or moving one changes the catalogue a seed yields. Entries are in lower case; titleCase
// makes the form used in names and descriptions.
const char *const kGenres[] = {
    "pop",
    "rock",
    "news",
    "talk",
    "classical",
    "jazz",
    "dance",
    "electronic",
    "oldies",
    "80s",
    "hits",
    "country",
    "top 40",
    "house",
    "alternative",
    "christian",
    "chillout",
    "ambient",
    "90s",
    "70s",
    "hip hop",
    "soul",
    "blues",
    "folk",
    "metal",
    "reggae",
    "sports",
    "community radio",
    "indie",
    "latin",
    "techno",
    "r&b",
    "lounge",
    "easy listening",
    "funk",
    "world music",
    "trance",
    "schlager",
    "public radio",
    "college radio",
    "60s",
    "punk",
    "disco",
    "salsa",
    "gospel",
    "culture",
    "local news",
    "religious",
    "kids",
    "comedy",
    "deep house",
    "drum and bass",
    "dubstep",
    "hard rock",
    "classic rock",
    "soft rock",
    "progressive rock",
    "psychedelic",
    "new wave",
    "synthpop",
    "edm",
    "minimal",
    "downtempo",
    "trip hop",
    "acid jazz",
    "smooth jazz",
    "bebop",
    "swing",
    "big band",
    "opera",
    "baroque",
    "chamber music",
    "film music",
    "soundtracks",
    "video game music",
    "anime",
    "j-pop",
    "k-pop",
    "cumbia",
    "bachata",
    "merengue",
    "reggaeton",
    "tango",
    "bossa nova",
    "samba",
    "mpb",
    "forró",
    "sertanejo",
    "fado",
    "flamenco",
    "chanson",
    "volksmusik",
    "polka",
    "celtic",
    "bluegrass",
    "americana",
    "singer-songwriter",
    "acoustic",
    "rockabilly",
    "ska",
    "dub",
    "dancehall",
    "afrobeat",
    "highlife",
    "bollywood",
    "arabic music",
    "turkish pop",
    "greek music",
    "balkan",
    "rebetiko",
    "chill",
    "sleep",
    "meditation",
    "nature sounds",
    "weather",
    "traffic",
    "business news",
    "politics",
    "science",
    "education",
    "university radio",
    "student radio",
    "hospital radio",
    "pirate",
    "experimental",
    "noise",
    "industrial",
    "gothic",
    "darkwave",
    "emo",
    "grunge",
    "hardcore",
    "garage",
    "uk garage",
    "grime",
    "breakbeat",
    "jungle",
    "hardstyle",
    "eurodance",
    "italo disco",
    "city pop",
    "vaporwave",
    "lo-fi",
    "beats",
};

const char *const kDecades[] = {"50s", "60s", "70s", "80s", "90s", "00s", "2000s", "2010s", "2020s"};

const char *const kWords[] = {
    "Aurora",     "Cosmos",     "Horizon",   "Lumen",     "Nova",      "Pulse",    "Echo",       "Atlas",
    "Zenith",     "Meridian",   "Harbor",    "Summit",    "Coral",     "Ember",    "Juniper",    "Lagoon",
    "Mistral",    "Nimbus",     "Orbit",     "Prism",     "Quartz",    "Riviera",  "Sierra",     "Tundra",
    "Umbra",      "Vista",      "Willow",    "Xenon",     "Yonder",    "Zephyr",   "Beacon",     "Cascade",
    "Delta",      "Eclipse",    "Fjord",     "Galaxy",    "Haven",     "Island",   "Jade",       "Kestrel",
    "Lighthouse", "Monsoon",    "Nebula",    "Oasis",     "Pinnacle",  "Quasar",   "Radiant",    "Solstice",
    "Tempo",      "Unity",      "Velvet",    "Wave",      "Sunrise",   "Midnight", "Starlight",  "Moonbeam",
    "Skyline",    "Riverside",  "Citylight", "Goldcoast", "Bluebird",  "Redwood",  "Greenfield", "Silverline",
    "Northwind",  "Southbound", "Eastside",  "Westend",   "Highland",  "Lowland",  "Seaside",    "Sunset",
    "Thunder",    "Rainbow",    "Crystal",   "Diamond",   "Phoenix",   "Stellar",  "Vibe",       "Groove",
    "Melody",     "Rhythm",     "Harmony",   "Sonic",     "Frequency", "Signal",   "Ether",
};

// The codec and bitrate are copied into the station's row, so they have to agree with what the
// path really streams. The shares are fractions of all stations and add up to 1.
struct Programme {
    const char *path;
    const char *codec;
    int bitrate;
    double share;
};

// Every station plays one of the server's own live programmes.
constexpr Programme kProgrammes[] = {
    {"/stream/mp3", "MP3", 128, 0.50},
    {"/stream/aac", "AAC", 96, 0.25},
    {"/stream/vorbis", "OGG", 96, 0.13},
    {"/stream/opus", "OPUS", 64, 0.12},
};

// Where the stations' icons are: most a PNG in one of the sizes, some an ICO or SVG, a few faulty, oversized or
// slow ones (and one that is missing: no route answers it). A `prefix` with a `suffix` takes the colour number
// between them; a `prefix` alone is the whole path.
struct FaviconKind {
    const char *prefix;
    const char *suffix;
    // A fraction of the stations that have an icon, not of all stations. The table adds up to 1:
    // 0.705 for the first four PNG rows, 0.21 for ICO and SVG and 0.085 for the rest. A changed
    // share has to be balanced by another.
    double share;
};
constexpr FaviconKind kFaviconKinds[] = {
    {"/favicon/", ".png", 0.335},
    {"/favicon/64/", ".png", 0.15},
    {"/favicon/128/", ".png", 0.12},
    {"/favicon/256/", ".png", 0.10},
    {"/favicon/", ".ico", 0.12},
    {"/favicon/", ".svg", 0.09},
    {"/favicon/missing.png", nullptr, 0.015},
    {"/favicon/broken-truncated.png", nullptr, 0.015},
    {"/favicon/not-an-image.png", nullptr, 0.015},
    {"/favicon/empty.png", nullptr, 0.01},
    {"/favicon/huge.png", nullptr, 0.01},
    {"/favicon/bomb.png", nullptr, 0.01},
    {"/favicon/slow/", ".png", 0.01},
};

// `pick` is uniform in [0, 1).
std::string faviconPath(double pick, std::size_t colour)
{
    // Walks the table and takes each share off until the rest falls inside one. With 0.5, taking
    // off 0.335 leaves 0.165, taking off 0.15 leaves 0.015, and that is below 0.12: colour 3 then
    // gives "/favicon/128/3.png". The first row is the fallback should rounding leave a remainder
    // after the last share.
    const FaviconKind *kind = &kFaviconKinds[0];
    for (const auto &candidate : kFaviconKinds) {
        if (pick < candidate.share) {
            kind = &candidate;
            break;
        }
        pick -= candidate.share;
    }
    return kind->suffix ? kind->prefix + std::to_string(colour) + kind->suffix : kind->prefix;
}

// Raises an ASCII letter at the start and after a space or a dash: "k-pop" becomes "K-Pop" and
// "r&b" becomes "R&b". Bytes outside a to z stay as they are, so UTF-8 letters survive and "80s"
// does not change.
std::string titleCase(const std::string &text)
{
    std::string out = text;
    bool start = true;
    for (char &c : out) {
        if (start && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        start = c == ' ' || c == '-';
    }
    return out;
}

// Two 64-bit draws give 32 hex digits, highest first. The generator is seeded, so these ids are
// repeatable and not meant to be unguessable.
std::string uuidFrom(SeededRandom &random)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    const std::uint64_t a = random.next();
    const std::uint64_t b = random.next();
    for (int i = 15; i >= 0; --i)
        hex += digits[(a >> (i * 4)) & 15];
    for (int i = 15; i >= 0; --i)
        hex += digits[(b >> (i * 4)) & 15];
    // Digits 12 and 16 are overwritten with the marks of a version 4 UUID: a '4', and one of 8, 9,
    // a or b. The shift binds tighter than the '&', so two bits of b choose the second: a top
    // digit of f gives 15 & 3 = 3, hence 'b'.
    hex[12] = '4';
    hex[16] = digits[8 + (b >> 60 & 3)];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string stationName(SeededRandom &random, const std::string &city, const std::string &genre,
                        const std::string &countryName)
{
    // The word and the frequency are drawn before the form is chosen, even for forms that use
    // neither, so each name makes the same three draws. Names may repeat; only the uuid tells
    // stations apart.
    const std::string word = kWords[random.below(std::size(kWords))];
    char frequency[16];
    // Adds 0 to 205 tenths to 87.5, which gives 87.5 to 108.0.
    std::snprintf(frequency, sizeof frequency, "%.1f", 87.5 + static_cast<double>(random.below(206)) / 10.0);
    switch (random.below(8)) {
    case 0:
        return "Radio " + word;
    case 1:
        return word + " FM";
    case 2:
        // Without a city the country name takes its place, so no name is left with a gap.
        return (city.empty() ? countryName : city) + " " + titleCase(genre) + " Radio";
    case 3:
        return std::string(frequency) + " " + word;
    case 4:
        return "The " + titleCase(genre) + " Channel";
    case 5:
        return word + " " + titleCase(genre);
    case 6:
        return "Radio " + (city.empty() ? countryName : city);
    default:
        return word + " Radio " + (city.empty() ? countryName : city);
    }
}

std::string randomIsoTime(SeededRandom &random)
{
    // Years run from 2019 to 2025. Days stop at 28 so that the date exists in every month. The
    // fixed width makes the texts sort in order of time.
    const int year = 2019 + static_cast<int>(random.below(7));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, 1 + static_cast<int>(random.below(12)),
                  1 + static_cast<int>(random.below(28)), static_cast<int>(random.below(24)),
                  static_cast<int>(random.below(60)), static_cast<int>(random.below(60)));
    return text;
}

// Safe to repeat, as existing tables are kept. The "_fold" columns and city_key hold case-folded
// copies, to be written together with their originals. station_tags repeats the station's votes so
// that one index can serve a tag's stations in order of votes; code that changes votes has to keep
// both in step.
void createTables(const Database &db)
{
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS stations (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    name_fold TEXT NOT NULL,
    stream_path TEXT NOT NULL,
    url_kind INTEGER NOT NULL,
    favicon TEXT NOT NULL,
    homepage TEXT NOT NULL,
    country TEXT NOT NULL,
    country_fold TEXT NOT NULL,
    countrycode TEXT NOT NULL,
    region TEXT NOT NULL,
    iso_3166_2 TEXT NOT NULL,
    city TEXT NOT NULL,
    city_key TEXT NOT NULL,
    tags TEXT NOT NULL,
    tags_fold TEXT NOT NULL,
    codec TEXT NOT NULL,
    bitrate INTEGER NOT NULL,
    description TEXT NOT NULL,
    votes INTEGER NOT NULL,
    clickcount INTEGER NOT NULL,
    lastchange TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS station_tags (
    tag TEXT NOT NULL,
    station_id INTEGER NOT NULL REFERENCES stations(id) ON DELETE CASCADE,
    votes INTEGER NOT NULL,
    PRIMARY KEY (tag, station_id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS countries (
    countrycode TEXT NOT NULL,
    name TEXT NOT NULL,
    stationcount INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tags (
    name TEXT PRIMARY KEY,
    stationcount INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS region_types (
    code TEXT PRIMARY KEY,
    type TEXT NOT NULL
);
)SQL");
}

// Called after the bulk insert, since building an index once costs less than updating it for each
// row. Where an index ends in votes DESC and the id, a query with its leading columns fixed can
// read rows in that order without sorting.
void createIndexes(const Database &db)
{
    db.exec(R"SQL(
CREATE INDEX IF NOT EXISTS stations_by_votes ON stations (votes DESC, id);
CREATE INDEX IF NOT EXISTS stations_by_country ON stations (countrycode, votes DESC, id);
CREATE INDEX IF NOT EXISTS stations_by_country_name ON stations (country_fold, votes DESC, id);
CREATE INDEX IF NOT EXISTS stations_by_place ON stations (countrycode, iso_3166_2, city_key, votes DESC, id);
CREATE INDEX IF NOT EXISTS station_tags_by_tag ON station_tags (tag, votes DESC, station_id);
CREATE INDEX IF NOT EXISTS station_tags_by_station ON station_tags (station_id);
)SQL");
}

} // namespace

// Returns the number of stations added, or 0 if there were some already. iconColours is the bound
// of a draw, so colours run from 0 to iconColours - 1; with 1, each coloured icon has number 0.
int seedCatalogue(const Database &db, unsigned long long seed, unsigned iconColours)
{
    createTables(db);
    {
        // The tables must exist before this query can be prepared. The block ends the statement's
        // life before the journal mode is changed, which SQLite does not do while a read is open.
        // Since the stations are committed together, finding one means the catalogue was completed
        // earlier, and only the indexes are ensured.
        auto count = db.prepare("SELECT COUNT(*) FROM stations");
        if (count.step() && count.int64(0) > 0) {
            createIndexes(db);
            return 0;
        }
    }
    SeededRandom random(seed, kRandomStream);
    // A first start writes the whole catalogue at once: straight into the database file, with a cache large
    // enough to hold it, instead of through the write-ahead log.
    db.exec("PRAGMA journal_mode=MEMORY; PRAGMA cache_size=-131072");
    Transaction tx(db);

    const auto countries = geoCountries();
    const auto regions = geoRegions();
    // Divides each weight later, so weights need no fixed total and only their proportions count.
    double totalWeight = 0;
    for (const auto &country : countries)
        totalWeight += country.weight;

    auto insertStation = db.prepare(
        "INSERT INTO stations (uuid, name, name_fold, stream_path, url_kind, favicon, homepage, country, country_fold, "
        "countrycode, region, iso_3166_2, city, city_key, tags, tags_fold, codec, bitrate, description, votes, "
        "clickcount, lastchange) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto insertTag = db.prepare("INSERT OR IGNORE INTO station_tags (tag, station_id, votes) VALUES (?, ?, ?)");
    auto insertRegionType = db.prepare("INSERT OR REPLACE INTO region_types (code, type) VALUES (?, ?)");
    for (const auto &region : regions)
        insertRegionType.bind(1, region.code).bind(2, region.type).run();

    std::map<std::string, int> tagCounts;
    int added = 0;

    // Draws one station and writes its row and its tags. The region may be null and the city
    // empty; both are then stored as empty strings. The uuid, the name and the rest are drawn in a
    // fixed order, which is part of what a seed means.
    auto addStation = [&](const std::string &countryName, const std::string &countryCode, const char *language,
                          const GeoRegion *region, const std::string &city) {
        const std::string genre = kGenres[random.skewed(std::size(kGenres))];
        std::vector<std::string> tags{genre};
        // Zero to four further tags are tried. Repeats are dropped below, so a station ends up
        // with one to five, the first being its genre.
        const std::size_t extra = random.below(5);
        for (std::size_t i = 0; i < extra; ++i) {
            // The ranges give 45% a genre, 20% the language, 10% a decade, 10% a genre with a
            // decade such as "jazz 80s", 8% the city and 7% a frequency. Without a city its 8%
            // falls through to the frequency, making 15%.
            const double kind = random.unit();
            std::string tag;
            if (kind < 0.45)
                tag = kGenres[random.skewed(std::size(kGenres))];
            else if (kind < 0.65)
                tag = language;
            else if (kind < 0.75)
                tag = kDecades[random.below(std::size(kDecades))];
            else if (kind < 0.85)
                tag = std::string(kGenres[random.skewed(std::size(kGenres))]) + " " +
                      kDecades[random.below(std::size(kDecades))];
            else if (kind < 0.93 && !city.empty())
                tag = foldCase(city);
            else {
                char frequency[24];
                // Four in five are FM, from 87.5 to 108.0; the others are AM, from 530 to 530 + 10
                // * 117 = 1700.
                if (random.chance(0.8))
                    std::snprintf(frequency, sizeof frequency, "fm %.1f",
                                  87.5 + static_cast<double>(random.below(206)) / 10.0);
                else
                    std::snprintf(frequency, sizeof frequency, "am %d", 530 + 10 * static_cast<int>(random.below(118)));
                tag = frequency;
            }
            if (std::find(tags.begin(), tags.end(), tag) == tags.end())
                tags.push_back(tag);
        }
        std::string tagText;
        for (const auto &tag : tags)
            tagText += (tagText.empty() ? "" : ",") + tag;

        const std::string uuid = uuidFrom(random);
        const std::string name = stationName(random, city, genre, countryName);
        // The same walk as in faviconPath: 0.8 less 0.5 and 0.25 leaves 0.05, which is below 0.13
        // and selects the Vorbis programme.
        double pick = random.unit();
        const Programme *programme = &kProgrammes[0];
        for (const auto &candidate : kProgrammes) {
            if (pick < candidate.share) {
                programme = &candidate;
                break;
            }
            pick -= candidate.share;
        }
        const double kindPick = random.unit();
        // Stores 0 for 55% of the stations, 1 for 35% and 2 for 10%.
        const int urlKind = kindPick < 0.55 ? 0 : kindPick < 0.9 ? 1 : 2;
        // One draw decides both whether there is an icon and its kind, so that the rest of the catalogue made from
        // a seed stays what it was when every icon was a PNG.
        constexpr double kWithIcon = 0.82;
        const double iconPick = random.unit();
        // Dividing by kWithIcon stretches the lower 82% of the draw back over the whole range from
        // 0 to 1: 0.41 becomes 0.5. From 0.82 upwards the station has no icon, and no colour is
        // drawn.
        const std::string favicon =
            iconPick < kWithIcon ? faviconPath(iconPick / kWithIcon, random.below(iconColours)) : "";
        const std::string homepage = random.chance(0.9) ? "/station-home/" + uuid : "";
        // Pareto-like votes: most stations have a handful, a few have tens of thousands.
        const double u = random.unit();
        // u stays below 1, so the power is never zero. Subtracting 3 lets the count start at 0: u
        // = 0 gives 0, 0.5 gives 2, 0.9 gives 20 and 0.99 gives 186. The cap holds back the
        // extreme values close to 1.
        const auto votes =
            static_cast<std::int64_t>(std::min(200000.0, std::floor(3.0 / std::pow(1.0 - u, 0.9)) - 3.0));
        // Between 0.2 and 2.7 times the votes, plus 0 to 19, so clicks roughly follow votes and a
        // station without votes can still have some.
        const auto clicks = static_cast<std::int64_t>(static_cast<double>(votes) * (0.2 + 2.5 * random.unit())) +
                            static_cast<std::int64_t>(random.below(20));
        std::string description;
        if (random.chance(0.4))
            description = titleCase(genre) + " from " + (city.empty() ? countryName : city + ", " + countryName) + ".";
        // Many stations share a programme; the uuid in the query makes each stream path distinct.
        // Like the icon and home page, it is stored without a host.
        const std::string streamPath = std::string(programme->path) + "?station=" + uuid;

        // The numbers follow the column list of the INSERT. A new column needs a change in the
        // list, the placeholders and the numbers here. city_key is trimmed before folding, as the
        // place search does with the city it is given.
        insertStation.bind(1, uuid)
            .bind(2, name)
            .bind(3, foldCase(name))
            .bind(4, streamPath)
            .bind(5, urlKind)
            .bind(6, favicon)
            .bind(7, homepage)
            .bind(8, countryName)
            .bind(9, foldCase(countryName))
            .bind(10, countryCode)
            .bind(11, region ? region->name : "")
            .bind(12, region ? region->code : "")
            .bind(13, city)
            .bind(14, foldCase(trimmed(city)))
            .bind(15, tagText)
            .bind(16, foldCase(tagText))
            .bind(17, programme->codec)
            .bind(18, programme->bitrate)
            .bind(19, description)
            .bind(20, static_cast<std::int64_t>(votes))
            .bind(21, clicks)
            .bind(22, randomIsoTime(random))
            .run();
        // Read straight after the station's insert, as it reports the latest row added on this
        // connection. The tag rows refer to the station by this id.
        const std::int64_t id = db.lastInsertId();
        for (const auto &tag : tags) {
            const std::string folded = foldCase(tag);
            insertTag.bind(1, folded).bind(2, id).bind(3, static_cast<std::int64_t>(votes)).run();
            ++tagCounts[folded];
        }
        ++added;
    };

    for (const auto &country : countries) {
        if (country.weight <= 0)
            continue;
        // A country with 5% of the total weight gets 1500 stations. One whose part rounds to 0
        // still gets a single station.
        const int count = std::max(1, static_cast<int>(std::lround(country.weight / totalWeight * kTargetStations)));
        std::vector<const GeoRegion *> own;
        // The dash belongs to the prefix, so only codes of this very country match: "DE-" takes
        // "DE-BY". The list keeps pointers into regions, which must not change while they are in
        // use.
        const std::string prefix = std::string(country.code) + "-";
        for (const auto &region : regions)
            if (std::string(region.code).rfind(prefix, 0) == 0)
                own.push_back(&region);
        const auto countryCities = split(country.cities);
        for (int i = 0; i < count; ++i) {
            const GeoRegion *region = nullptr;
            std::string city;
            // In a country with regions, 85% of the stations get one, and four in five of those
            // also a city if the region lists some. The other 15% get neither, so stations known
            // only by country occur as well. The country's own city list is used only when it has
            // no regions, for 70% of its stations.
            if (!own.empty() && random.chance(0.85)) {
                region = own[random.skewed(own.size(), 1.6)];
                const auto cities = split(region->cities);
                if (!cities.empty() && random.chance(0.8))
                    city = cities[random.skewed(cities.size(), 1.6)];
            } else if (own.empty() && !countryCities.empty() && random.chance(0.7)) {
                city = countryCities[random.skewed(countryCities.size(), 1.6)];
            }
            addStation(country.name, country.code, country.language, region, city);
        }
    }
    // A few stations carry a country name without a code, as catalogues collected from the web do.
    for (int i = 0; i < 24; ++i)
        addStation("International", "", "english", nullptr, "");

    // Grouped by code and name together, so the stations without a code form a row of their own
    // with an empty code.
    db.exec("INSERT INTO countries (countrycode, name, stationcount) "
            "SELECT countrycode, country, COUNT(*) FROM stations GROUP BY countrycode, country");
    // Countries without weight have no stations, so the grouping above yields no row for them.
    // They are added here with a count of 0.
    auto insertCountry = db.prepare("INSERT INTO countries (countrycode, name, stationcount) VALUES (?, ?, 0)");
    for (const auto &country : countries)
        if (country.weight <= 0)
            insertCountry.bind(1, country.code).bind(2, country.name).run();

    auto insertTagCount = db.prepare("INSERT INTO tags (name, stationcount) VALUES (?, ?)");
    for (const auto &[tag, count] : tagCounts)
        insertTagCount.bind(1, tag).bind(2, count).run();

    // Still inside the transaction, so the indexes are committed with the rows. ANALYZE comes
    // after them because it gathers the statistics SQLite's planner uses to choose between
    // indexes.
    createIndexes(db);
    db.exec("ANALYZE");
    tx.commit();
    // Write-ahead logging is recorded in the database file and lasts, while the cache size applies
    // to this connection only. A negative size is in KiB, so the cache shrinks from 128 MiB to
    // about 2 MiB.
    db.exec("PRAGMA journal_mode=WAL; PRAGMA cache_size=-2000");
    return added;
}
