#pragma once

#include "core/serviceregistry.h"
#include "models/episodeprogress.h"
#include "models/podcast.h"
#include "models/podcastcategory.h"
#include "models/podcastepisode.h"
#include "models/podcastpreview.h"
#include "providers/pagedlistcontroller.h"
#include "providers/subscriptionsnotifier.h"
#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "services/podcastapi.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace mirelune {

using PodcastPages = PagedListController<Podcast>;
using EpisodePages = PagedListController<PodcastEpisode>;
// Stored positions of one show's episodes by episode id.
using EpisodeProgressMap = QHash<QString, EpisodeProgress>;

// Watches only the base URL and the access token, so a new client carrying the new token exists after every
// change of it, and nothing else rebuilds it.
inline const Provider<std::shared_ptr<PodcastApi>> podcastApiProvider{
    "podcastApiProvider", [](Ref &ref) {
        const QString base = ref.watch(apiBaseUrlProvider);
        const std::optional<QString> token =
            ref.watch(storeProvider, [](const QuilletState &s) { return s.accessToken; });
        return std::make_shared<PodcastApi>(base, ref.watch(authClientProvider), token);
    }};

// The catalogue, or the shows matching a search text; the empty text lists the whole catalogue. After a feed
// has been added the whole family is invalidated so that every list reloads.
inline const auto podcastShowsProvider = stateFamily<QString, PodcastPages>(
    "podcastShowsProvider",
    [](Ref &ref, const QString &search) {
        auto api = ref.watch(podcastApiProvider);
        return std::make_shared<PodcastPages>(
            [api, search](int limit, int offset) { return api->shows(limit, offset, search); }, 50);
    },
    kAutoDispose);

inline const auto podcastEpisodesProvider = stateFamily<QString, EpisodePages>(
    "podcastEpisodesProvider",
    [](Ref &ref, const QString &showId) {
        auto api = ref.watch(podcastApiProvider);
        return std::make_shared<EpisodePages>(
            [api, showId](int limit, int offset) { return api->episodes(showId, limit, offset); });
    },
    kAutoDispose);

// A failure is the entry's error; the preview screen retries by invalidating it.
inline const auto podcastPreviewProvider = asyncFamily<QString, PodcastPreview>(
    "podcastPreviewProvider",
    [](Ref ref, QString feedUrl) -> QCoro::Task<PodcastPreview> {
        const std::shared_ptr<PodcastApi> api = ref.watch(podcastApiProvider);
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        QCoro::Task<PodcastPreview> loading = api->preview(std::move(feedUrl));
        co_return co_await std::move(loading);
    },
    kAutoDispose);

// Categories only decorate the trending list: a failure shows none instead of an error.
inline const AsyncProvider<QList<PodcastCategory>> podcastCategoriesProvider{
    "podcastCategoriesProvider",
    [](Ref ref) -> QCoro::Task<QList<PodcastCategory>> {
        const std::shared_ptr<PodcastApi> api = ref.watch(podcastApiProvider);
        try {
            QCoro::Task<QList<PodcastCategory>> loading = api->categories();
            co_return co_await std::move(loading);
        } catch (...) {
        }
        co_return QList<PodcastCategory>();
    },
    kAutoDispose};

// The chosen trending category, none for all. Kept for the run.
inline const ValueProvider<std::optional<QString>> trendingCategoryProvider{"trendingCategoryProvider", std::nullopt};

// The trending shows of the chosen category; empty on any failure. A new category refetches.
inline const AsyncProvider<QList<Podcast>> podcastTrendingProvider{
    "podcastTrendingProvider",
    [](Ref ref) -> QCoro::Task<QList<Podcast>> {
        const std::optional<QString> category = ref.watch(trendingCategoryProvider);
        const std::shared_ptr<PodcastApi> api = ref.watch(podcastApiProvider);
        try {
            QCoro::Task<QList<Podcast>> loading = api->trending(category);
            co_return co_await std::move(loading);
        } catch (...) {
        }
        co_return QList<Podcast>();
    },
    kAutoDispose};

// The podcast search text, trimmed by the screen that sets it. Kept for the run.
inline const ValueProvider<QString> podcastSearchProvider{"podcastSearchProvider", QString()};

// Shows found by the backend's podcast index for the search text. Texts under 3 characters search nothing, and
// a failure finds nothing.
inline const AsyncProvider<QList<Podcast>> podcastDiscoverProvider{
    "podcastDiscoverProvider",
    [](Ref ref) -> QCoro::Task<QList<Podcast>> {
        const QString text = ref.watch(podcastSearchProvider);
        const std::shared_ptr<PodcastApi> api = ref.watch(podcastApiProvider);
        if (text.size() < 3)
            co_return QList<Podcast>();
        try {
            QCoro::Task<QList<Podcast>> loading = api->discover(text);
            co_return co_await std::move(loading);
        } catch (...) {
        }
        co_return QList<Podcast>();
    },
    kAutoDispose};

inline const StateProvider<SubscriptionsNotifier> subscriptionsProvider{
    "subscriptionsProvider", [](Ref &ref) { return std::make_shared<SubscriptionsNotifier>(ref); }};

// The user's stored positions for one show's episodes, fetched when the episode list opens and again when the
// token changes. Without a token the map is empty and nothing is asked; a failure is the entry's error.
inline const auto episodeProgressProvider = asyncFamily<QString, EpisodeProgressMap>(
    "episodeProgressProvider",
    [](Ref ref, QString showId) -> QCoro::Task<EpisodeProgressMap> {
        const std::optional<QString> token =
            ref.watch(storeProvider, [](const QuilletState &s) { return s.accessToken; });
        if (!token || token->isEmpty())
            co_return EpisodeProgressMap();
        const std::shared_ptr<PodcastApi> api = ref.watch(podcastApiProvider);
        QCoro::Task<QList<EpisodeProgress>> loading = api->progress(std::move(showId), token);
        const QList<EpisodeProgress> records = co_await std::move(loading);
        // A later record for the same episode replaces an earlier one.
        EpisodeProgressMap map;
        for (const EpisodeProgress &record : records)
            map.insert(record.episodeId, record);
        co_return map;
    },
    kAutoDispose);

} // namespace mirelune
