#pragma once

#include "core/serviceregistry.h"
#include "models/placenode.h"
#include "models/placeref.h"
#include "models/radiocountry.h"
#include "models/radiostation.h"
#include "models/radiotag.h"
#include "providers/pagedlistcontroller.h"
#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "services/radioapi.h"

#include <QList>
#include <QString>

#include <memory>

namespace mirelune {

using StationPages = PagedListController<RadioStation>;

// Rebuilt when the API base URL or the auth client changes; the catalogue has no token of its own.
inline const Provider<std::shared_ptr<RadioApi>> radioApiProvider{
    "radioApiProvider", [](Ref &ref) {
        const QString base = ref.watch(apiBaseUrlProvider);
        return std::make_shared<RadioApi>(base, ref.watch(authClientProvider));
    }};

inline const AsyncProvider<QList<RadioStation>> topVotedProvider{
    "topVotedProvider", [](Ref ref) -> QCoro::Task<QList<RadioStation>> {
        const std::shared_ptr<RadioApi> api = ref.watch(radioApiProvider);
        co_return co_await api->topVoted();
    }};

inline const AsyncProvider<QList<RadioCountry>> countriesProvider{
    "countriesProvider", [](Ref ref) -> QCoro::Task<QList<RadioCountry>> {
        const std::shared_ptr<RadioApi> api = ref.watch(radioApiProvider);
        co_return co_await api->countries();
    }};

inline const AsyncProvider<QList<RadioTag>> tagsProvider{"tagsProvider", [](Ref ref) -> QCoro::Task<QList<RadioTag>> {
                                                             const std::shared_ptr<RadioApi> api =
                                                                 ref.watch(radioApiProvider);
                                                             co_return co_await api->tags();
                                                         }};

// The loaders hold the API object, so a page in flight outlives a rebuild of the entry.
inline const auto stationsByCountryProvider = stateFamily<QString, StationPages>(
    "stationsByCountryProvider",
    [](Ref &ref, const QString &code) {
        auto api = ref.watch(radioApiProvider);
        return std::make_shared<StationPages>(
            [api, code](int limit, int offset) { return api->stationsByCountry(code, limit, offset); }, 100);
    },
    kAutoDispose);

inline const auto stationsByTagProvider = stateFamily<QString, StationPages>(
    "stationsByTagProvider",
    [](Ref &ref, const QString &tag) {
        auto api = ref.watch(radioApiProvider);
        return std::make_shared<StationPages>(
            [api, tag](int limit, int offset) { return api->stationsByTag(tag, limit, offset); }, 100);
    },
    kAutoDispose);

inline const auto stationsByPlaceProvider = stateFamily<PlaceRef, StationPages>(
    "stationsByPlaceProvider",
    [](Ref &ref, const PlaceRef &place) {
        auto api = ref.watch(radioApiProvider);
        return std::make_shared<StationPages>(
            [api, place](int limit, int offset) { return api->stationsByPlace(place, limit, offset); }, 100);
    },
    kAutoDispose);

// The token is read once, when the entry is built, and sent with every page.
inline const auto searchResultsProvider = stateFamily<QString, StationPages>(
    "searchResultsProvider",
    [](Ref &ref, const QString &query) {
        auto api = ref.watch(radioApiProvider);
        const std::optional<QString> token = ref.read(storeProvider).accessToken;
        return std::make_shared<StationPages>(
            [api, token, query](int limit, int offset) { return api->searchStations(token, limit, offset, query); },
            50);
    },
    kAutoDispose);

inline const auto similarStationsProvider = stateFamily<QString, StationPages>(
    "similarStationsProvider",
    [](Ref &ref, const QString &id) {
        auto api = ref.watch(radioApiProvider);
        const std::optional<QString> token = ref.read(storeProvider).accessToken;
        return std::make_shared<StationPages>(
            [api, token, id](int limit, int offset) { return api->similarStations(id, token, limit, offset); }, 20);
    },
    kAutoDispose);

// The regions of a country, or the cities of a region.
inline const auto placesProvider = asyncFamily<PlaceRef, PlaceNode>(
    "placesProvider",
    [](Ref ref, PlaceRef place) -> QCoro::Task<PlaceNode> {
        const std::shared_ptr<RadioApi> api = ref.watch(radioApiProvider);
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions
        // (here the region argument was destroyed twice when the reply came).
        const std::optional<QString> region = place.isRegion() ? place.region : std::nullopt;
        QCoro::Task<PlaceNode> loading = api->places(place.cc, region);
        co_return co_await std::move(loading);
    },
    kAutoDispose);

// The text typed in the station search field.
inline const ValueProvider<QString> searchQueryProvider{"searchQueryProvider", QString()};

} // namespace mirelune
