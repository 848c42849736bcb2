/*
 * Declares the podcast tables and the step that fills them with sample shows, and hands the
 * feature's routes to their routers. The migrations come as a numbered list: the first is plain
 * SQL, the second is code that writes through the store. That order matters, as seeding needs the
 * tables of the first step.
 */
#include "server/podcasts/podcastsfeature.h"

#include "server/core/log.h"

std::vector<Migration> PodcastsFeature::migrations() const
{
    // The seeding step is a stored callback, so it takes its own copy of the settings. The store
    // is captured as a pointer to a member, so this feature must outlive the returned migrations.
    const PodcastsSettings settings = m_settings;
    const PodcastStore *store = &m_store;
    // Times in the show and episode tables are in seconds, while subscriptions and positions hold
    // milliseconds. The two _fold columns keep case-folded copies that searches compare against.
    return {{1,
             R"SQL(
CREATE TABLE IF NOT EXISTS podcast_shows (
    show_id TEXT PRIMARY KEY,
    feed_url TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    author TEXT NOT NULL,
    description TEXT NOT NULL,
    image_url TEXT NOT NULL,
    homepage TEXT NOT NULL,
    categories TEXT NOT NULL,
    categories_fold TEXT NOT NULL,
    search_fold TEXT NOT NULL,
    episode_count INTEGER NOT NULL,
    last_published_at INTEGER,
    source TEXT NOT NULL,
    popularity INTEGER NOT NULL,
    added_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS podcast_shows_by_popularity ON podcast_shows (popularity DESC, show_id);
CREATE TABLE IF NOT EXISTS podcast_episodes (
    episode_id TEXT PRIMARY KEY,
    show_id TEXT NOT NULL,
    guid TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT NOT NULL,
    audio_url TEXT NOT NULL,
    duration_seconds INTEGER,
    image_url TEXT NOT NULL,
    published_at INTEGER,
    transcripts TEXT NOT NULL,
    feed_order INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS podcast_episodes_by_show ON podcast_episodes (show_id, published_at DESC, feed_order);
CREATE TABLE IF NOT EXISTS podcast_categories (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS podcast_subscriptions (
    subject TEXT NOT NULL,
    show_id TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (subject, show_id)
);
CREATE TABLE IF NOT EXISTS podcast_positions (
    subject TEXT NOT NULL,
    episode_id TEXT NOT NULL,
    position_seconds INTEGER NOT NULL,
    duration_seconds INTEGER,
    completed INTEGER NOT NULL,
    client_updated_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (subject, episode_id)
);
)SQL",
             {}},
            // The sample catalogue, made once, on the first start of a data folder.
            {2, {}, [settings, store](const Database &) {
                 const auto started = std::chrono::steady_clock::now();
                 // Seeding uses the store's own database handle, which is why the callback's
                 // Database argument has no name.
                 const int shows = store->seedSamples(settings.seed, settings.sampleShows, settings.sampleEpisodes);
                 // A count of zero leaves the log untouched.
                 if (shows > 0) {
                     const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started);
                     logLine("seeded " + std::to_string(shows) + " podcasts in " + std::to_string(ms.count()) + " ms");
                 }
             }}};
}

void PodcastsFeature::registerRoutes(RouteContext &routes)
{
    registerShowRoutes(routes);
    registerSubscriptionRoutes(routes);
    registerPositionRoutes(routes);
    registerFeedRoutes(routes);
    registerTranscriptRoutes(routes);
    registerMediaRoutes(routes);
}
