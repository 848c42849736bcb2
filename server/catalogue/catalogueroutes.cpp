/*
 * Answers the radio API and the stations' home pages from the catalogue store, and supplies the
 * migration that fills that store. An API handler first runs the access guard, then checks its
 * paging and parameters, then asks the store. A check that fails ends the handler, with the error
 * reply already sent where the handler itself found the fault. Most queries also take the origin
 * worked out from the request. Lookups that may find nothing end in a 404, the others in a JSON
 * reply. The order of registration matters, because some patterns also match the paths of others.
 */
#include "server/catalogue/cataloguefeature.h"

#include "server/catalogue/catalogueseed.h"
#include "server/core/encoding.h"
#include "server/core/log.h"
#include "server/core/text.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/origin.h"
#include "server/http/reply.h"
#include "server/http/requestchecks.h"

#include <chrono>
#include <regex>

namespace {

// Both bounds fit an int, so a limit or offset within them keeps its value through the
// static_cast<int> in the handlers. Raising either beyond the int range would break those casts.
constexpr long long kMaxLimit = 1000;
constexpr long long kMaxOffset = 10000000;

constexpr PageRule kPaging{0, kMaxLimit, 100, kMaxOffset};

// The length is counted in bytes, not letters: with a maximum of 200, a UTF-8 name made only of
// two-byte letters may have 100 of them. Empty text is refused too.
bool validText(const std::string &text, std::size_t maxBytes)
{
    return !text.empty() && text.size() <= maxBytes && !hasControlCharacters(text);
}

// The pattern is compiled on the first call and shared by later ones; C++ makes the initialisation
// of a local static thread-safe. It accepts capitals only, so callers run upperAscii first.
const std::regex &countryCodePattern()
{
    static const std::regex pattern("^[A-Z]{2}$");
    return pattern;
}

// Takes one to three letters or digits after the dash, so "DE-BY" and "FR-75" pass while "DE-" and
// "DE-ABCD" do not. Only the shape is checked, not whether such a region exists.
const std::regex &regionCodePattern()
{
    static const std::regex pattern("^[A-Z]{2}-[A-Z0-9]{1,3}$");
    return pattern;
}

} // namespace

std::vector<Migration> CatalogueFeature::migrations() const
{
    // The sample catalogue is made once, on the first start of a data folder: a step of its own, which writes the
    // tables before their indexes.
    const CatalogueSettings settings = m_settings;
    // The lambda holds its own copy of the settings, so it does not depend on this object when it
    // runs later. seedCatalogue returns 0 when stations are already there, and then nothing is
    // logged.
    return {{1, {}, [settings](const Database &db) {
                 const auto started = std::chrono::steady_clock::now();
                 const int added = seedCatalogue(db, settings.seed, settings.iconColours);
                 if (added > 0) {
                     const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started);
                     logLine("seeded " + std::to_string(added) + " stations in " + std::to_string(ms.count()) + " ms");
                 }
             }}};
}

void CatalogueFeature::registerRoutes(RouteContext &routes)
{
    // The handlers run long after this method has returned. They keep references to the origin and
    // the access guard and a pointer to m_store, so those objects and this feature must stay alive
    // and in place for as long as the server answers requests.
    HttpServer &server = routes.server;
    const ServerOrigin &origin = routes.origin;
    const CatalogueStore *catalogue = &m_store;
    const AccessGuard &access = routes.access;
    // Every catalogue call works anonymously; a credential that is sent must be valid.
    auto guard = [&access](const httplib::Request &req, httplib::Response &res) { return access.admits(req, res); };

    server.Get(R"(/api/radio/stations/topvote/([^/]+))",
               [&origin, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                   if (!guard(req, res))
                       return;
                   const std::string text = req.matches[1];
                   int count = 0;
                   for (char c : text) {
                       // The test of count comes before the next multiplication, so a long run of
                       // digits cannot overflow: the largest value ever reached is 1000 * 10 + 9 =
                       // 10009. "1000" passes, "1001" is parsed and then refused below, and
                       // "99999" stops at its fifth digit with count at 9999. A sign or a space
                       // also gives -1, while leading zeros are accepted, so "007" means 7.
                       if (c < '0' || c > '9' || count > kMaxLimit) {
                           count = -1;
                           break;
                       }
                       count = count * 10 + (c - '0');
                   }
                   if (count < 1 || count > kMaxLimit) {
                       sendError(res, 400, "the count must be an integer from 1 to 1000");
                       return;
                   }
                   sendJson(res, 200, catalogue->topVoted(count, origin.of(req)));
               });

    // Stations by a country name or a tag: the same paging and checks, a different query.
    using TextQuery = OrderedJson (CatalogueStore::*)(const std::string &, int, int, const std::string &) const;
    // Builds a handler around a pointer to a CatalogueStore method, so a new list of this kind
    // needs only a method with the TextQuery signature. The message is kept as a bare pointer,
    // which is why it has to be a string literal or something else that outlives the server.
    const auto stationsByText = [&origin, catalogue, guard](const char *invalid, TextQuery query) {
        return [&origin, catalogue, guard, invalid, query](const httplib::Request &req, httplib::Response &res) {
            if (!guard(req, res))
                return;
            const auto page = pageOf(req, res, kPaging);
            if (!page)
                return;
            const std::string text = req.matches[1];
            if (!validText(text, 200)) {
                sendError(res, 400, invalid);
                return;
            }
            sendJson(res, 200,
                     ((*catalogue).*query)(text, static_cast<int>(page->limit), static_cast<int>(page->offset),
                                           origin.of(req)));
        };
    };
    // The pattern (.+) lets the name contain a slash, where ([^/]+) would not match it.
    server.Get(R"(/api/radio/stations/bycountry/(.+))", stationsByText("invalid country", &CatalogueStore::byCountry));
    server.Get(R"(/api/radio/stations/bytag/(.+))", stationsByText("invalid tag", &CatalogueStore::byTag));

    server.Get("/api/radio/stations/byplace",
               [&origin, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                   if (!guard(req, res))
                       return;
                   const auto page = pageOf(req, res, kPaging);
                   if (!page)
                       return;
                   PlaceFilter place;
                   // A missing "cc" reads as an empty string and fails the pattern, so the
                   // parameter is required. Lower case is accepted: "de" becomes "DE".
                   place.countrycode = upperAscii(req.get_param_value("cc"));
                   if (!std::regex_match(place.countrycode, countryCodePattern())) {
                       sendError(res, 400, "\"cc\" must be a two-letter country code");
                       return;
                   }
                   // A parameter that is not sent leaves its field in the filter as it was. A lone
                   // "-" sets the field to the empty string, which is what the seeding stores for
                   // a station without a region or city.
                   if (req.has_param("region")) {
                       const std::string region = upperAscii(req.get_param_value("region"));
                       if (region == "-") {
                           place.region = "";
                       } else if (std::regex_match(region, regionCodePattern())) {
                           place.region = region;
                       } else {
                           sendError(res, 400, "\"region\" must be a subdivision code such as DE-BY, or -");
                           return;
                       }
                   }
                   if (req.has_param("city")) {
                       const std::string city = req.get_param_value("city");
                       if (city == "-") {
                           place.city = "";
                       } else if (validText(trimmed(city), 200)) {
                           // Trimmed and folded in the same way as the seeding fills city_key. The
                           // two must stay alike, or a city would no longer match its own
                           // stations.
                           place.city = foldCase(trimmed(city));
                       } else {
                           sendError(res, 400, "\"city\" must be a city name, or -");
                           return;
                       }
                   }
                   sendJson(res, 200,
                            catalogue->byPlace(place, static_cast<int>(page->limit), static_cast<int>(page->offset),
                                               origin.of(req)));
               });

    server.Get("/api/radio/stations/search",
               [&origin, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                   if (!guard(req, res))
                       return;
                   const auto page = pageOf(req, res, kPaging);
                   if (!page)
                       return;
                   // A missing or blank "q" is not an error and reaches the store as an empty
                   // string. The limit of 200 bytes applies after trimming.
                   const std::string text = trimmed(req.get_param_value("q"));
                   if (text.size() > 200) {
                       sendError(res, 400, "\"q\" is too long");
                       return;
                   }
                   sendJson(res, 200,
                            catalogue->search(text, static_cast<int>(page->limit), static_cast<int>(page->offset),
                                              origin.of(req)));
               });

    server.Get(R"(/api/radio/stations/([^/]+)/similar)",
               [&origin, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                   if (!guard(req, res))
                       return;
                   const auto page = pageOf(req, res, kPaging);
                   if (!page)
                       return;
                   const auto list = catalogue->similar(req.matches[1], static_cast<int>(page->limit),
                                                        static_cast<int>(page->offset), origin.of(req));
                   sendFoundOr404(res, list, "station not found");
               });

    // Matches any single segment after "stations/", so it would also take "byplace" and "search"
    // as station ids. httplib uses the first handler that matches, so those routes have to be
    // registered before this one.
    server.Get(R"(/api/radio/stations/([^/]+))",
               [&origin, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                   if (!guard(req, res))
                       return;
                   const auto station = catalogue->station(req.matches[1], origin.of(req));
                   sendFoundOr404(res, station, "station not found");
               });

    server.Get("/api/radio/countries", [catalogue, guard](const httplib::Request &req, httplib::Response &res) {
        if (guard(req, res))
            sendJson(res, 200, catalogue->countries());
    });

    server.Get("/api/radio/tags", [catalogue, guard](const httplib::Request &req, httplib::Response &res) {
        if (guard(req, res))
            sendJson(res, 200, catalogue->tags());
    });

    // One segment here and two in the next route: ([^/]+) cannot cross a slash, so the two
    // patterns never compete and their order is free.
    server.Get(R"(/api/radio/places/([^/]+))", [catalogue, guard](const httplib::Request &req, httplib::Response &res) {
        if (!guard(req, res))
            return;
        const std::string cc = upperAscii(req.matches[1].str());
        if (!std::regex_match(cc, countryCodePattern())) {
            sendError(res, 400, "the country must be a two-letter code");
            return;
        }
        const auto node = catalogue->countryPlaces(cc);
        sendFoundOr404(res, node, "country not found");
    });

    server.Get(R"(/api/radio/places/([^/]+)/([^/]+))",
               [catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                   if (!guard(req, res))
                       return;
                   const std::string cc = upperAscii(req.matches[1].str());
                   const std::string region = upperAscii(req.matches[2].str());
                   // A malformed code gives 400, a well-formed one that the store does not find
                   // gives 404.
                   if (!std::regex_match(cc, countryCodePattern()) || !std::regex_match(region, regionCodePattern())) {
                       sendError(res, 400, "expected a two-letter country code and a subdivision code such as DE-BY");
                       return;
                   }
                   const auto node = catalogue->regionPlaces(cc, region);
                   sendFoundOr404(res, node, "region not found");
               });

    server.Post(R"(/api/radio/station/([^/]+)/click)",
                [&origin, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                    if (!guard(req, res))
                        return;
                    const auto reply = catalogue->click(req.matches[1], origin.of(req));
                    sendFoundOr404(res, reply, "station not found");
                });

    // The guard is not run here, since this is a page for browsers and not an API call. The
    // pattern takes 36 hex digits and dashes, the length uuidFrom produces: 32 digits and 4
    // dashes.
    server.Get(R"(/station-home/([0-9a-f-]{36}))",
               [&origin, catalogue](const httplib::Request &req, httplib::Response &res) {
                   const auto station = catalogue->station(req.matches[1], origin.of(req));
                   if (!station) {
                       sendError(res, 404, "station not found");
                       return;
                   }
                   // Name and description go into the markup as text, so both are escaped first.
                   // Both must be present as strings in the station's JSON. An empty description,
                   // which the seeding often leaves, gives an empty paragraph.
                   const std::string name = htmlEscape((*station)["name"].get<std::string>());
                   res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + name +
                                       "</title></head><body><h1>" + name + "</h1><p>" +
                                       htmlEscape((*station)["description"].get<std::string>()) +
                                       "</p><p>A sample station of the Mirelune reference server.</p></body></html>\n",
                                   "text/html; charset=utf-8");
               });
}
