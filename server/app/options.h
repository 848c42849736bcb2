#pragma once

#include <optional>
#include <string>
#include <vector>

struct ServerOptions {
    int port = 8787;
    std::string dataDir = "mirelune-data";
    std::string mediaCache; // empty: <dataDir>/media
    std::string bindAddress = "127.0.0.1";
    bool allowRemote = false;
    bool newPasswords = false;
    unsigned long long seed = 1;
    long long tokenLifetimeSeconds = 900;
    double titleIntervalSeconds = 30;
    int threads = 96;
    // Live mirrors and relays of stations.
    double hlsSegmentSeconds = 2;
    int hlsWindowSeconds = 900;
    int hlsIdleSeconds = 180;
    int maxMirrors = 8;
    int maxMirrorsPerUser = 3;
    int maxRelays = 16;
    int maxRelaysPerUser = 4;
    int relayIdleSeconds = 180;
    // Fetches of addresses users give (stream discovery): local and private targets only on request.
    bool allowLocalFetch = false;
    std::vector<std::string> allowedFetchAddresses;
    std::string fetchCaFile; // extra trusted certificate authorities (PEM), for tests with a TLS peer of their own
    double discoverSeconds = 10;
    int maxDiscoveriesPerUser = 2;
    // The sample podcast catalogue made on the first start of a data directory.
    int podcastShows = 300;
    int podcastEpisodes = 6000;
    // Time limit of fetching one podcast feed (adding, previewing, each feed of an OPML import).
    double feedSeconds = 15;
    // The recordings library: uploads, their limits and the signed audio addresses.
    long long uploadMaxBytes = 500LL * 1000 * 1000;
    int maxUploadsPerUser = 2;
    int maxUploads = 8;
    int signedUrlSeconds = 3600;
    std::string urlSecretFile; // empty: <dataDir>/url-signing.key, made on first start
    // Test hooks: a pause after each 64 KiB of upload body read, and a file whose number of seconds is added to the
    // server's clock (so that expiry is tested without waiting).
    int uploadReadDelayMs = 0;
    std::string clockOffsetFile;
};

// Parses the command line; on failure returns nothing and fills `error` (empty error with no result means --help).
std::optional<ServerOptions> parseOptions(const std::vector<std::string> &args, std::string &error);
std::string optionsUsage();
