/*
 * Defines the podcast entries of the registry, all resting on one API client that is rebuilt when
 * the base URL, the access token or the authenticated client changes. Entries that watch it are
 * then rebuilt too, so paged lists start over with a new controller. Async entries differ in how
 * they fail: categories, trending and discovery turn a failed request into an empty list, whereas
 * preview and progress let the exception through as the entry's error.
 */
#include "providers/podcastproviders.h"

#include "providers/subscriptionsnotifier.h"
#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "services/podcastapi.h"

namespace mirelune {

const Provider<std::shared_ptr<PodcastApi>> podcastApiProvider{
    "podcastApiProvider", [](Ref &ref) {
        const QString base = ref.watch(apiBaseUrlProvider);
        // The selector narrows the dependency to the token. Watching the whole state would replace
        // the client, and with it every list, on unrelated account changes.
        const std::optional<QString> token =
            ref.watch(storeProvider, [](const QuilletState &s) { return s.accessToken; });
        return std::make_shared<PodcastApi>(base, ref.watch(authClientProvider), token);
    }};

const StateFamily<QString, PodcastPages> podcastShowsProvider = stateFamily<QString, PodcastPages>(
    "podcastShowsProvider",
    [](Ref &ref, const QString &search) {
        auto api = ref.watch(podcastApiProvider);
        // The fetcher runs long after this function has returned, so it owns copies of the client
        // pointer and the search text; capturing the `search` reference would leave it dangling.
        return std::make_shared<PodcastPages>(
            [api, search](int limit, int offset) { return api->shows(limit, offset, search); }, 50);
    },
    kAutoDispose);

const StateFamily<QString, EpisodePages> podcastEpisodesProvider = stateFamily<QString, EpisodePages>(
    "podcastEpisodesProvider",
    [](Ref &ref, const QString &showId) {
        auto api = ref.watch(podcastApiProvider);
        // Without a second argument, unlike the show list, the controller's own default applies.
        return std::make_shared<EpisodePages>(
            [api, showId](int limit, int offset) { return api->episodes(showId, limit, offset); });
    },
    kAutoDispose);

const AsyncFamily<QString, PodcastPreview> podcastPreviewProvider = asyncFamily<QString, PodcastPreview>(
    "podcastPreviewProvider",
    [](Ref ref, QString feedUrl) -> QCoro::Task<PodcastPreview> {
        const std::shared_ptr<PodcastApi> api = ref.watch(podcastApiProvider);
        QCoro::Task<PodcastPreview> loading = api->preview(std::move(feedUrl));
        // Not caught, so a feed that cannot be previewed stays distinguishable from an empty one.
        co_return co_await std::move(loading);
    },
    kAutoDispose);

const AsyncProvider<QList<PodcastCategory>> podcastCategoriesProvider{
    "podcastCategoriesProvider",
    [](Ref ref) -> QCoro::Task<QList<PodcastCategory>> {
        const std::shared_ptr<PodcastApi> api = ref.watch(podcastApiProvider);
        // The request is awaited inside the try block; returning the task unawaited would let its
        // failure escape the catch.
        try {
            QCoro::Task<QList<PodcastCategory>> loading = api->categories();
            co_return co_await std::move(loading);
        } catch (...) {
        }
        co_return QList<PodcastCategory>();
    },
    kAutoDispose};

const ValueProvider<std::optional<QString>> trendingCategoryProvider{"trendingCategoryProvider", std::nullopt};

const AsyncProvider<QList<Podcast>> podcastTrendingProvider{
    "podcastTrendingProvider",
    [](Ref ref) -> QCoro::Task<QList<Podcast>> {
        // Watched, not read: choosing another category reruns this function, which is what makes
        // the list refetch.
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

const ValueProvider<QString> podcastSearchProvider{"podcastSearchProvider", QString()};

const AsyncProvider<QList<Podcast>> podcastDiscoverProvider{"podcastDiscoverProvider",
                                                            [](Ref ref) -> QCoro::Task<QList<Podcast>> {
                                                                // The search text is a dependency, so each change of
                                                                // it reruns the function. Both watches stand before
                                                                // the length test, which keeps the dependencies the
                                                                // same for short and long texts.
                                                                const QString text = ref.watch(podcastSearchProvider);
                                                                const std::shared_ptr<PodcastApi> api =
                                                                    ref.watch(podcastApiProvider);
                                                                // "ab" ends here without a request and "abc" goes
                                                                // on. The size counts UTF-16 units, so a character
                                                                // outside the basic plane counts as two.
                                                                if (text.size() < 3)
                                                                    co_return QList<Podcast>();
                                                                try {
                                                                    QCoro::Task<QList<Podcast>> loading =
                                                                        api->discover(text);
                                                                    co_return co_await std::move(loading);
                                                                } catch (...) {
                                                                }
                                                                co_return QList<Podcast>();
                                                            },
                                                            kAutoDispose};

// The notifier keeps the Ref it was built with. Unlike the lists above, this entry is declared
// without kAutoDispose; the add and import flows reach the same notifier through the registry's
// owner().
const StateProvider<SubscriptionsNotifier> subscriptionsProvider{
    "subscriptionsProvider", [](Ref &ref) { return std::make_shared<SubscriptionsNotifier>(ref); }};

const AsyncFamily<QString, EpisodeProgressMap> episodeProgressProvider = asyncFamily<QString, EpisodeProgressMap>(
    "episodeProgressProvider",
    [](Ref ref, QString showId) -> QCoro::Task<EpisodeProgressMap> {
        const std::optional<QString> token =
            ref.watch(storeProvider, [](const QuilletState &s) { return s.accessToken; });
        // An empty token counts as signed out. The return comes before the client is watched, so
        // no client is built for this; signing in changes the watched token and reruns the
        // function.
        if (!token || token->isEmpty())
            co_return EpisodeProgressMap();
        const std::shared_ptr<PodcastApi> api = ref.watch(podcastApiProvider);
        QCoro::Task<QList<EpisodeProgress>> loading = api->progress(std::move(showId), token);
        const QList<EpisodeProgress> records = co_await std::move(loading);
        // A later record for the same episode replaces an earlier one.
        EpisodeProgressMap map;
        // The hash keeps one record per episode: for records e1 at 10, e2 at 5, e1 at 40, the
        // result holds e1 at 40 and e2 at 5. Episodes without a record are simply absent.
        for (const EpisodeProgress &record : records)
            map.insert(record.episodeId, record);
        co_return map;
    },
    kAutoDispose);

} // namespace mirelune
