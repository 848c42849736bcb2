/*
 * Defines the radio entries of the registry: single lists loaded in one request, station lists
 * loaded page by page, and the tree of places. All of them watch one client that depends on the
 * base URL and the authenticated client, so a change of either rebuilds them. The client itself is
 * built without an access token; the two lists that need one pass it along with each request. No
 * entry catches a failure, so a failed request of an async entry becomes that entry's error.
 */
#include "providers/radioproviders.h"

#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "services/radioapi.h"

namespace mirelune {

const Provider<std::shared_ptr<RadioApi>> radioApiProvider{"radioApiProvider", [](Ref &ref) {
                                                               const QString base = ref.watch(apiBaseUrlProvider);
                                                               return std::make_shared<RadioApi>(
                                                                   base, ref.watch(authClientProvider));
                                                           }};

// Declared without kAutoDispose, like the countries and tags below, whereas the lists that depend
// on a key have it: there each code, tag or query makes an entry of its own.
const AsyncProvider<QList<RadioStation>> topVotedProvider{
    "topVotedProvider", [](Ref ref) -> QCoro::Task<QList<RadioStation>> {
        const std::shared_ptr<RadioApi> api = ref.watch(radioApiProvider);
        QCoro::Task<QList<RadioStation>> loading = api->topVoted();
        co_return co_await std::move(loading);
    }};

const AsyncProvider<QList<RadioCountry>> countriesProvider{
    "countriesProvider", [](Ref ref) -> QCoro::Task<QList<RadioCountry>> {
        const std::shared_ptr<RadioApi> api = ref.watch(radioApiProvider);
        QCoro::Task<QList<RadioCountry>> loading = api->countries();
        co_return co_await std::move(loading);
    }};

const AsyncProvider<QList<RadioTag>> tagsProvider{"tagsProvider", [](Ref ref) -> QCoro::Task<QList<RadioTag>> {
                                                      const std::shared_ptr<RadioApi> api = ref.watch(radioApiProvider);
                                                      QCoro::Task<QList<RadioTag>> loading = api->tags();
                                                      co_return co_await std::move(loading);
                                                  }};

const StateFamily<QString, StationPages> stationsByCountryProvider = stateFamily<QString, StationPages>(
    "stationsByCountryProvider",
    [](Ref &ref, const QString &code) {
        auto api = ref.watch(radioApiProvider);
        // Client and code are captured by value because the controller calls the fetcher for later
        // pages, when the `code` reference is no longer valid. The same holds for the other paged
        // lists below.
        return std::make_shared<StationPages>(
            [api, code](int limit, int offset) { return api->stationsByCountry(code, limit, offset); }, 100);
    },
    kAutoDispose);

const StateFamily<QString, StationPages> stationsByTagProvider = stateFamily<QString, StationPages>(
    "stationsByTagProvider",
    [](Ref &ref, const QString &tag) {
        auto api = ref.watch(radioApiProvider);
        return std::make_shared<StationPages>(
            [api, tag](int limit, int offset) { return api->stationsByTag(tag, limit, offset); }, 100);
    },
    kAutoDispose);

// The key is a whole PlaceRef, so two places share one controller only if they compare equal as
// keys.
const StateFamily<PlaceRef, StationPages> stationsByPlaceProvider = stateFamily<PlaceRef, StationPages>(
    "stationsByPlaceProvider",
    [](Ref &ref, const PlaceRef &place) {
        auto api = ref.watch(radioApiProvider);
        return std::make_shared<StationPages>(
            [api, place](int limit, int offset) { return api->stationsByPlace(place, limit, offset); }, 100);
    },
    kAutoDispose);

const StateFamily<QString, StationPages> searchResultsProvider = stateFamily<QString, StationPages>(
    "searchResultsProvider",
    [](Ref &ref, const QString &query) {
        auto api = ref.watch(radioApiProvider);
        // Read, not watched: the token is fixed when the controller is built and goes with each of
        // its pages. A token change gives no reason here to discard the pages already loaded; a
        // controller built later picks up the new one.
        const std::optional<QString> token = ref.read(storeProvider).accessToken;
        return std::make_shared<StationPages>(
            [api, token, query](int limit, int offset) { return api->searchStations(token, limit, offset, query); },
            50);
    },
    kAutoDispose);

const StateFamily<QString, StationPages> similarStationsProvider = stateFamily<QString, StationPages>(
    "similarStationsProvider",
    [](Ref &ref, const QString &id) {
        auto api = ref.watch(radioApiProvider);
        // Taken once per controller, as for the search results. It may be none, and the request is
        // then made with an empty token argument.
        const std::optional<QString> token = ref.read(storeProvider).accessToken;
        return std::make_shared<StationPages>(
            [api, token, id](int limit, int offset) { return api->similarStations(id, token, limit, offset); }, 20);
    },
    kAutoDispose);

const AsyncFamily<PlaceRef, PlaceNode> placesProvider = asyncFamily<PlaceRef, PlaceNode>(
    "placesProvider",
    [](Ref ref, PlaceRef place) -> QCoro::Task<PlaceNode> {
        const std::shared_ptr<RadioApi> api = ref.watch(radioApiProvider);
        // The region is named as well: as a temporary argument it was destroyed twice when the reply came.
        const std::optional<QString> region = place.isRegion() ? place.region : std::nullopt;
        // A region is passed on only when isRegion() holds; otherwise the request carries `cc`
        // with no region. Both this local and `place` live in the coroutine's frame until the
        // reply has come.
        QCoro::Task<PlaceNode> loading = api->places(place.cc, region);
        co_return co_await std::move(loading);
    },
    kAutoDispose);

// No provider here watches this value. searchResultsProvider gets its text as the family key
// instead, so setting the query does not by itself start a search, unlike the podcast search text,
// which podcastDiscoverProvider watches.
const ValueProvider<QString> searchQueryProvider{"searchQueryProvider", QString()};

} // namespace mirelune
