#pragma once

#include "core/serviceregistry.h"
#include "models/placenode.h"
#include "models/placeref.h"
#include "models/radiocountry.h"
#include "models/radiostation.h"
#include "models/radiotag.h"
#include "providers/pagedlistcontroller.h"

#include <QList>
#include <QString>

#include <memory>

namespace mirelune {

class RadioApi;

using StationPages = PagedListController<RadioStation>;

// Rebuilt when the API base URL or the auth client changes; the catalogue has no token of its own.
extern const Provider<std::shared_ptr<RadioApi>> radioApiProvider;

extern const AsyncProvider<QList<RadioStation>> topVotedProvider;
extern const AsyncProvider<QList<RadioCountry>> countriesProvider;
extern const AsyncProvider<QList<RadioTag>> tagsProvider;

// Paged station lists, page size 100; the loaders hold the API object, so a page in flight outlives a rebuild of
// the entry.
extern const StateFamily<QString, StationPages> stationsByCountryProvider;
extern const StateFamily<QString, StationPages> stationsByTagProvider;
extern const StateFamily<PlaceRef, StationPages> stationsByPlaceProvider;
// The token is read once, when the entry is built, and sent with every page.
extern const StateFamily<QString, StationPages> searchResultsProvider;
extern const StateFamily<QString, StationPages> similarStationsProvider;

// The regions of a country, or the cities of a region.
extern const AsyncFamily<PlaceRef, PlaceNode> placesProvider;

// The text typed in the station search field.
extern const ValueProvider<QString> searchQueryProvider;

} // namespace mirelune
