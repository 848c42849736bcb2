/*
 * Builds the server's features from the options and hands each one to the list in `features`,
 * which owns it. Features that need one another are linked by callbacks: the live feature asks the
 * catalogue for station names, the fixtures ask the live feature for the start of a programme, and
 * the identity feature reaches the whole list to erase an account. A feature that others refer to
 * is therefore made before them.
 */
#include "server/app/features.h"

#include "server/app/options.h"
#include "server/catalogue/cataloguefeature.h"
#include "server/config/configfeature.h"
#include "server/devices/devicesfeature.h"
#include "server/feedback/feedbackfeature.h"
#include "server/fixtures/favicon.h"
#include "server/fixtures/fixturesfeature.h"
#include "server/identity/identityfeature.h"
#include "server/live/livefeature.h"
#include "server/mirror/mirrorfeature.h"
#include "server/mystations/mystationsfeature.h"
#include "server/podcasts/podcastsfeature.h"
#include "server/recordings/recordingsfeature.h"

namespace {

// The cast drops any fraction of a millisecond: 0.2504 seconds gives 250. parseOptions() keeps the
// two values passed here between 0.2 and 60.
std::chrono::milliseconds milliseconds(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

} // namespace

void makeFeatures(ServerFeatures &features, const ServerOptions &options, const Database &db, const Clock &clock,
                  const OutboundFetcher &fetcher)
{
    // This names the vector inside `features`, so the callback that captures it stays valid after
    // this function returns, for as long as `features` lives.
    auto &all = features.all;

    // Deleting an account removes what every feature keeps for it.
    auto eraseAccount = [&all](const std::string &subject) {
        // The list is read when an account is erased, not when the callback is made, so it covers
        // features added further down as well as the identity feature itself.
        for (const auto &feature : all)
            feature->eraseAccount(subject);
    };
    auto identity = std::make_unique<IdentityFeature>(
        IdentitySettings{options.dataDir + "/server.json", options.newPasswords, options.tokenLifetimeSeconds}, db,
        clock, eraseAccount);
    // The pointer has to be taken before the move, which leaves `identity` null. The object itself
    // stays at its address.
    features.identity = identity.get();
    all.push_back(std::move(identity));
    all.push_back(std::make_unique<FeedbackFeature>(db, clock));
    all.push_back(std::make_unique<ConfigFeature>(db, clock));

    auto catalogue = std::make_unique<CatalogueFeature>(CatalogueSettings{options.seed, kFaviconCount}, db);
    // Fetched before the move for the same reason; the lambda of the live feature keeps using it.
    const CatalogueStore &stations = catalogue->store();
    all.push_back(std::move(catalogue));

    auto live =
        std::make_unique<LiveFeature>(LiveSettings{options.mediaCache, options.titleIntervalSeconds},
                                      [&stations](const std::string &uuid) -> std::optional<LiveFeature::StationName> {
                                          const auto found = stations.nameAndTags(uuid);
                                          // An unknown station is passed on as no result, not as
                                          // an empty name.
                                          if (!found)
                                              return std::nullopt;
                                          return LiveFeature::StationName{found->name, found->tags};
                                      });
    // Refers to the feature, not to the unique_ptr: when the vector grows it moves only the
    // pointers, so the reference holds.
    LiveFeature &programmes = *live;
    all.push_back(std::move(live));

    HlsSettings hls;
    hls.rootDir = options.dataDir + "/hls";
    hls.segmentSeconds = options.hlsSegmentSeconds;
    hls.windowSeconds = options.hlsWindowSeconds;
    hls.idleSeconds = options.hlsIdleSeconds;
    hls.maxMirrors = options.maxMirrors;
    hls.maxMirrorsPerUser = options.maxMirrorsPerUser;
    // The settings carry the fetcher's address, so it must outlive the features.
    hls.fetcher = &fetcher;
    all.push_back(std::make_unique<MirrorFeature>(
        hls, RelaySettings{options.maxRelays, options.maxRelaysPerUser, std::chrono::seconds(options.relayIdleSeconds)},
        fetcher));

    all.push_back(std::make_unique<MyStationsFeature>(
        MyStationsSettings{milliseconds(options.discoverSeconds), options.maxDiscoveriesPerUser}, db, clock, fetcher));
    all.push_back(std::make_unique<FixturesFeature>(
        [&programmes](const std::string &name, std::size_t bytes, bool &unknown, std::string &error) {
            return programmes.programmeStart(name, bytes, unknown, error);
        }));
    all.push_back(
        std::make_unique<PodcastsFeature>(PodcastsSettings{options.seed, options.podcastShows, options.podcastEpisodes,
                                                           milliseconds(options.feedSeconds), options.mediaCache},
                                          db, clock, fetcher));
    all.push_back(std::make_unique<DevicesFeature>(db, clock));

    RecordingsSettings recordings;
    recordings.rootDir = options.dataDir + "/recordings";
    // A secret file named in the options takes the place of the key inside the data directory.
    recordings.urlKeyFile =
        options.urlSecretFile.empty() ? options.dataDir + "/url-signing.key" : options.urlSecretFile;
    recordings.uploadMaxBytes = options.uploadMaxBytes;
    recordings.maxUploadsPerUser = options.maxUploadsPerUser;
    recordings.maxUploads = options.maxUploads;
    recordings.signedUrlSeconds = options.signedUrlSeconds;
    recordings.uploadReadDelayMs = options.uploadReadDelayMs;
    all.push_back(std::make_unique<RecordingsFeature>(recordings, db, clock));
}
