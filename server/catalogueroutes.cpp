/*
 * Connects HTTP paths to the station catalogue and also serves the icons and home pages that its
 * records link to. An API handler checks the caller, then reads paging and validates parameters
 * where it has them, runs one catalogue query and sends JSON. A helper that fails has already
 * dealt with the response, so the handler must return at once. The handlers share one catalogue
 * object, and many hold the application context by reference, so that context must outlive the
 * server. Icon and home page routes skip the caller check.
 */
#include "catalogueroutes.h"

#include "appcontext.h"
#include "catalogue.h"
#include "favicon.h"
#include "httpserver.h"
#include "httputil.h"

#include <charconv>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

namespace {

// The record that was found, or a 404 naming what was missing.
template <class T> void sendFoundOr404(httplib::Response &res, const std::optional<T> &found, const char *missing)
{
    // Only an absent value leads to 404. An empty list counts as found, so a station with no
    // similar ones answers 200 with [].
    if (found)
        sendJson(res, 200, *found);
    else
        sendError(res, 404, missing);
}

// Caps both the "limit" parameter and the count in the topvote path, whose error text repeats the
// number. It has to stay within int, like the maximum offset, because the values are narrowed
// later.
constexpr long long kMaxLimit = 1000;
constexpr long long kMaxOffset = 10000000;

// These defaults hold when a parameter is absent.
struct Paging {
    int limit = 100;
    int offset = 0;
};

// Reads "limit" and "offset"; sends the 400 itself and returns nothing when one is malformed.
std::optional<Paging> paging(const httplib::Request &req, httplib::Response &res)
{
    Paging result;
    std::string error;
    // Both parameters are read before the shared error text is tested, so one check covers either
    // of them. A limit of 0 is within the range.
    const auto limit = queryInteger(req, "limit", 0, kMaxLimit, error);
    const auto offset = queryInteger(req, "offset", 0, kMaxOffset, error);
    if (!error.empty()) {
        sendError(res, 400, error);
        return std::nullopt;
    }
    // The range passed above makes the narrowing to int lossless.
    if (limit)
        result.limit = static_cast<int>(*limit);
    if (offset)
        result.offset = static_cast<int>(*offset);
    return result;
}

// The limit counts bytes, not characters, so accented letters use up more of it. Empty text is
// refused as well.
bool validText(const std::string &text, std::size_t maxBytes)
{
    if (text.empty() || text.size() > maxBytes)
        return false;
    // The loop variable has to be unsigned: as a signed char, the UTF-8 bytes of "ü" would be
    // negative, fall below 0x20 and make "München" invalid.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Changes ASCII letters only and ignores the locale: 'a' is 97 and becomes 65, 'A', while bytes of
// UTF-8 characters stay as they are.
std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return text;
}

// Strips spaces and tabs but no other white space. For "  ab " the first kept position is 2 and
// the last 3, so the length is 3 - 2 + 1 = 2; text made only of blanks gives an empty string.
std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Compiled once, on first use, and then shared; initialising a local static is thread-safe in C++.
// The pattern has no lower-case letters, so callers pass text through upper() first.
const std::regex &countryCodePattern()
{
    static const std::regex pattern("^[A-Z]{2}$");
    return pattern;
}

// Accepts one to three letters or digits after the dash, such as "DE-BY" or "FR-75", but not "DE-"
// alone. It tests the form only, not whether the region exists.
const std::regex &regionCodePattern()
{
    static const std::regex pattern("^[A-Z]{2}-[A-Z0-9]{1,3}$");
    return pattern;
}

// A path number such as "12" when it is below `limit`; nothing for anything else (including overlong digits).
std::optional<unsigned> pathNumber(const std::string &text, unsigned limit)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Each test catches a different case: the error code reports no digits or a number too big for
    // unsigned, the end pointer reports leftovers as in "12a", and the last test keeps the value
    // below the limit. With a limit of 40, "39" passes and "40" does not.
    if (error != std::errc() || end != text.data() + text.size() || value >= limit)
        return std::nullopt;
    return value;
}

constexpr const char *kIconCache = "max-age=86400";

// Sets a cache lifetime of one day, so use it only for icons a client may keep.
void sendIcon(httplib::Response &res, const std::string &body, const char *type)
{
    res.set_header("Cache-Control", kIconCache);
    res.set_content(body, type);
}

// The slow icon arrives in this many pieces, one every kSlowIconStep (three seconds in all), so that the
// program's icon loader meets a server that keeps it waiting. Short steps keep stopping the server prompt.
constexpr std::size_t kSlowIconPieces = 25;
constexpr auto kSlowIconStep = std::chrono::milliseconds(125);

// The icons of the sample stations, good and bad: the catalogue points at every kind, so that the program
// meets what real stations offer.
void registerFaviconRoutes(HttpServer &server, AppContext &app)
{
    server.Get(R"(/favicon/(\d+)\.png)", [](const httplib::Request &req, httplib::Response &res) {
        const auto index = pathNumber(req.matches[1], kFaviconCount);
        if (!index)
            return sendError(res, 404, "no such icon");
        sendIcon(res, faviconPng(*index), "image/png");
    });

    server.Get(R"(/favicon/(\d+)/(\d+)\.png)", [](const httplib::Request &req, httplib::Response &res) {
        // The 1000 merely bounds the parsed number; isFaviconSize() decides which sizes exist. The
        // test below must check that a size was parsed before dereferencing it.
        const auto size = pathNumber(req.matches[1], 1000);
        const auto index = pathNumber(req.matches[2], kFaviconCount);
        if (!size || !isFaviconSize(*size) || !index)
            return sendError(res, 404, "no such icon");
        sendIcon(res, faviconPng(*index, *size), "image/png");
    });

    server.Get(R"(/favicon/(\d+)\.ico)", [](const httplib::Request &req, httplib::Response &res) {
        const auto index = pathNumber(req.matches[1], kFaviconCount);
        if (!index)
            return sendError(res, 404, "no such icon");
        sendIcon(res, faviconIco(*index), "image/vnd.microsoft.icon");
    });

    server.Get(R"(/favicon/(\d+)\.svg)", [](const httplib::Request &req, httplib::Response &res) {
        const auto index = pathNumber(req.matches[1], kFaviconCount);
        if (!index)
            return sendError(res, 404, "no such icon");
        sendIcon(res, faviconSvg(*index), "image/svg+xml");
    });

    server.Get("/favicon/huge.png",
               [](const httplib::Request &, httplib::Response &res) { sendIcon(res, hugeFaviconPng(), "image/png"); });

    // The faulty ones are not cached: a client should not keep what it could not use.
    server.Get("/favicon/broken-truncated.png", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(truncatedFaviconPng(), "image/png");
    });

    server.Get("/favicon/not-an-image.png", [](const httplib::Request &, httplib::Response &res) {
        // A web page where an icon should be, labelled as an image, as misconfigured servers do.
        res.set_content("<!DOCTYPE html>\n<html><head><title>Not found</title></head>"
                        "<body><h1>Page not found</h1></body></html>\n",
                        "image/png");
    });

    // Status and type look like a normal icon, so only the zero-length body shows that there is
    // none.
    server.Get("/favicon/empty.png",
               [](const httplib::Request &, httplib::Response &res) { res.set_content(std::string(), "image/png"); });

    server.Get("/favicon/bomb.png", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(bombFaviconPng(), "image/png");
    });

    server.Get(R"(/favicon/slow/(\d+)\.png)", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto index = pathNumber(req.matches[1], kFaviconCount);
        if (!index)
            return sendError(res, 404, "no such icon");
        // The provider below captures this reference and runs after the handler has returned, so
        // faviconPng() must refer to storage that outlives the reply. A temporary would be gone by
        // then.
        const std::string &png = faviconPng(*index);
        // Rounds up so that the pieces cover the whole image: 1001 bytes give (1001 + 24) / 25 =
        // 41, which is 24 pieces of 41 bytes and a last one of 17. Rounding down to 40 would need
        // a 26th piece.
        const std::size_t piece = (png.size() + kSlowIconPieces - 1) / kSlowIconPieces;
        res.set_header("Cache-Control", kIconCache);
        // Called again for each piece, with the number of bytes sent so far as the offset.
        res.set_chunked_content_provider("image/png", [&app, &png, piece](std::size_t offset, httplib::DataSink &sink) {
            // Reached once everything is written; done() ends the chunked body properly, which
            // returning true alone would not do.
            if (offset >= png.size()) {
                sink.done();
                return true;
            }
            // The first piece goes out without delay, so 25 pieces have 24 pauses: 24 x 125 ms = 3
            // s.
            if (offset > 0)
                std::this_thread::sleep_for(kSlowIconStep);
            // Tested after the pause, so a shutdown or a lost client is noticed within about one
            // step. Returning false breaks off the transfer.
            if (app.stopping || HttpServer::peerClosed())
                return false;
            // The last piece may be shorter, and the minimum keeps the write inside the image.
            return sink.write(png.data() + offset, std::min(piece, png.size() - offset));
        });
    });
}

} // namespace

void registerCatalogueRoutes(HttpServer &server, AppContext &app)
{
    // Handlers copy this pointer, so the catalogue lives as long as the last of them, well beyond
    // this function.
    auto catalogue = std::make_shared<Catalogue>(app.db);

    // Every catalogue call works anonymously; a credential that is sent must be valid.
    auto guard = [&app](const httplib::Request &req, httplib::Response &res) { return !app.caller(req, res).rejected; };

    server.Get(R"(/api/radio/stations/topvote/([^/]+))",
               [&app, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                   if (!guard(req, res))
                       return;
                   const std::string text = req.matches[1];
                   // Parsed by hand so that anything but digits is refused. Testing the running
                   // value before multiplying prevents overflow: it is at most 1000 then, so the
                   // next value is at most 10009, and a further digit ends the loop with -1.
                   // "10000" gets through the loop and is caught by the range check below, as is
                   // "0".
                   int count = 0;
                   for (char c : text) {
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
                   sendJson(res, 200, catalogue->topVoted(count, app.origin(req)));
               });

    // Stations by a country name or a tag: the same paging and checks, a different query.
    using TextQuery = OrderedJson (Catalogue::*)(const std::string &, int, int, const std::string &) const;
    // Returns a handler bound to one query through a pointer to member. The error text is kept as
    // a bare pointer, so pass a string literal or something else that outlives the server.
    const auto stationsByText = [&app, catalogue, guard](const char *invalid, TextQuery query) {
        return [&app, catalogue, guard, invalid, query](const httplib::Request &req, httplib::Response &res) {
            if (!guard(req, res))
                return;
            const auto page = paging(req, res);
            if (!page)
                return;
            const std::string text = req.matches[1];
            if (!validText(text, 200)) {
                sendError(res, 400, invalid);
                return;
            }
            sendJson(res, 200, ((*catalogue).*query)(text, page->limit, page->offset, app.origin(req)));
        };
    };
    // These two patterns use .+ and not [^/]+, so a name or tag may itself contain a slash.
    server.Get(R"(/api/radio/stations/bycountry/(.+))", stationsByText("invalid country", &Catalogue::byCountry));
    server.Get(R"(/api/radio/stations/bytag/(.+))", stationsByText("invalid tag", &Catalogue::byTag));

    server.Get("/api/radio/stations/byplace",
               [&app, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                   if (!guard(req, res))
                       return;
                   const auto page = paging(req, res);
                   if (!page)
                       return;
                   PlaceFilter place;
                   // A missing "cc" reads as an empty string, which then fails the pattern, so the
                   // parameter is required without a separate check.
                   place.countrycode = upper(req.get_param_value("cc"));
                   if (!std::regex_match(place.countrycode, countryCodePattern())) {
                       sendError(res, 400, "\"cc\" must be a two-letter country code");
                       return;
                   }
                   // The filter has three states: a missing parameter leaves it unset and matches
                   // any region, "-" becomes "" and selects stations without a region, and a code
                   // selects that region. "city" below works the same way.
                   if (req.has_param("region")) {
                       const std::string region = upper(req.get_param_value("region"));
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
                           // Trimmed, then folded, because byPlace() compares the value as given
                           // with the stored city key.
                           place.city = foldCase(trimmed(city));
                       } else {
                           sendError(res, 400, "\"city\" must be a city name, or -");
                           return;
                       }
                   }
                   sendJson(res, 200, catalogue->byPlace(place, page->limit, page->offset, app.origin(req)));
               });

    server.Get("/api/radio/stations/search",
               [&app, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                   if (!guard(req, res))
                       return;
                   const auto page = paging(req, res);
                   if (!page)
                       return;
                   // A missing or blank "q" becomes empty text, for which search() lists the whole
                   // catalogue. That is why only the length is checked here: validText() would
                   // refuse empty text.
                   const std::string text = trimmed(req.get_param_value("q"));
                   if (text.size() > 200) {
                       sendError(res, 400, "\"q\" is too long");
                       return;
                   }
                   sendJson(res, 200, catalogue->search(text, page->limit, page->offset, app.origin(req)));
               });

    server.Get(R"(/api/radio/stations/([^/]+)/similar)",
               [&app, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                   if (!guard(req, res))
                       return;
                   const auto page = paging(req, res);
                   if (!page)
                       return;
                   const auto list = catalogue->similar(req.matches[1], page->limit, page->offset, app.origin(req));
                   sendFoundOr404(res, list, "station not found");
               });

    // This pattern would also take "search" or "byplace" for a station id. cpp-httplib tries
    // handlers in the order they were registered, so routes with such fixed names have to stay
    // above this one.
    server.Get(R"(/api/radio/stations/([^/]+))",
               [&app, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                   if (!guard(req, res))
                       return;
                   const auto station = catalogue->station(req.matches[1], app.origin(req));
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

    server.Get(R"(/api/radio/places/([^/]+))", [catalogue, guard](const httplib::Request &req, httplib::Response &res) {
        if (!guard(req, res))
            return;
        // Upper-cased first, so "de" works too. A malformed code gets 400, while a well-formed one
        // without a country gets 404.
        const std::string cc = upper(req.matches[1]);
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
                   // Each segment is checked for its form only; whether the region belongs to the
                   // country is left to the query, which requires both to match.
                   const std::string cc = upper(req.matches[1]);
                   const std::string region = upper(req.matches[2]);
                   if (!std::regex_match(cc, countryCodePattern()) || !std::regex_match(region, regionCodePattern())) {
                       sendError(res, 400, "expected a two-letter country code and a subdivision code such as DE-BY");
                       return;
                   }
                   const auto node = catalogue->regionPlaces(cc, region);
                   sendFoundOr404(res, node, "region not found");
               });

    // A POST because it changes the click count. The reply carries the address to play, so one
    // request both counts the click and fetches the stream.
    server.Post(R"(/api/radio/station/([^/]+)/click)",
                [&app, catalogue, guard](const httplib::Request &req, httplib::Response &res) {
                    if (!guard(req, res))
                        return;
                    const auto reply = catalogue->click(req.matches[1], app.origin(req));
                    sendFoundOr404(res, reply, "station not found");
                });

    registerFaviconRoutes(server, app);

    // The pattern checks just the length and the characters, 36 lower-case hex digits or dashes in
    // any arrangement; the lookup decides whether the station exists.
    server.Get(R"(/station-home/([0-9a-f-]{36}))",
               [&app, catalogue](const httplib::Request &req, httplib::Response &res) {
                   const auto station = catalogue->station(req.matches[1], app.origin(req));
                   if (!station) {
                       sendError(res, 404, "station not found");
                       return;
                   }
                   // The name and the description come from the database and are placed in markup,
                   // so both are escaped; a "<" in either would otherwise start a tag.
                   const std::string name = htmlEscape((*station)["name"].get<std::string>());
                   res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + name +
                                       "</title></head><body><h1>" + name + "</h1><p>" +
                                       htmlEscape((*station)["description"].get<std::string>()) +
                                       "</p><p>A sample station of the Mirelune reference server.</p></body></html>\n",
                                   "text/html; charset=utf-8");
               });
}
