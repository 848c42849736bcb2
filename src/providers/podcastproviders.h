#pragma once

#include "core/serviceregistry.h"
#include "models/episodeprogress.h"
#include "models/podcast.h"
#include "models/podcastcategory.h"
#include "models/podcastepisode.h"
#include "models/podcastpreview.h"
#include "providers/pagedlistcontroller.h"
#include "providers/subscriptionsnotifier.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace mirelune {

class PodcastApi;

using PodcastPages = PagedListController<Podcast>;
using EpisodePages = PagedListController<PodcastEpisode>;
// Stored positions of one show's episodes by episode id.
using EpisodeProgressMap = QHash<QString, EpisodeProgress>;

// Watches only the base URL and the access token, so a new client carrying the new token exists after every
// change of it, and nothing else rebuilds it.
extern const Provider<std::shared_ptr<PodcastApi>> podcastApiProvider;

// The catalogue, or the shows matching a search text; the empty text lists the whole catalogue. After a feed
// has been added the whole family is invalidated so that every list reloads.
extern const StateFamily<QString, PodcastPages> podcastShowsProvider;
extern const StateFamily<QString, EpisodePages> podcastEpisodesProvider;

// A failure is the entry's error; the preview screen retries by invalidating it.
extern const AsyncFamily<QString, PodcastPreview> podcastPreviewProvider;

// Categories only decorate the trending list: a failure shows none instead of an error.
extern const AsyncProvider<QList<PodcastCategory>> podcastCategoriesProvider;

// The chosen trending category, none for all. Kept for the run.
extern const ValueProvider<std::optional<QString>> trendingCategoryProvider;

// The trending shows of the chosen category; empty on any failure. A new category refetches.
extern const AsyncProvider<QList<Podcast>> podcastTrendingProvider;

// The podcast search text, trimmed by the screen that sets it. Kept for the run.
extern const ValueProvider<QString> podcastSearchProvider;

// Shows found by the backend's podcast index for the search text. Texts under 3 characters search nothing, and
// a failure finds nothing.
extern const AsyncProvider<QList<Podcast>> podcastDiscoverProvider;

extern const StateProvider<SubscriptionsNotifier> subscriptionsProvider;

// The user's stored positions for one show's episodes, fetched when the episode list opens and again when the
// token changes. Without a token the map is empty and nothing is asked; a failure is the entry's error.
extern const AsyncFamily<QString, EpisodeProgressMap> episodeProgressProvider;

} // namespace mirelune
