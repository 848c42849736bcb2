/*
 * Turns the command line into a ServerOptions, starting from the defaults and overwriting fields
 * as options are met. One pass over the words handles the flags first; other options take the next
 * word as their value, which is checked in an if chain or, for many of the integers, against a
 * table of ranges. The first fault ends the parse with a message. Checks and defaults that depend
 * on the final values come after the loop, so the order of the options does not affect them.
 * Repeating an option replaces its value, except for the fetch addresses, which add up.
 */
#include "server/app/options.h"

#include "server/http/origin.h"
#include "server/net/outboundfetcher.h"

#include <charconv>
#include <cmath>

namespace {

// Accepts the text only if all of it is one number that fits T: empty text, a leading space or
// plus sign, and "80x" fail. In the last case `out` already holds 80, so it means something only
// when the result is true.
template <typename T> bool parseInteger(const std::string &text, T &out)
{
    const auto *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, out);
    return result.ec == std::errc() && result.ptr == end;
}

// std::stod throws on text without a number and on one out of range; the catch turns both into
// false. `used` tells how far it read, so "2s" fails because only one of two characters was used.
bool parseNumber(const std::string &text, double &out)
{
    try {
        std::size_t used = 0;
        out = std::stod(text, &used);
        // stod also reads "inf" and "nan". NaN has to be refused here, because its comparisons
        // with the limits are false and it would pass the callers' range checks.
        return used == text.size() && std::isfinite(out);
    } catch (...) {
        return false;
    }
}

// The whole-number options of the mirrors and relays, with their ranges.
int *boundedOption(const std::string &arg, ServerOptions &options, int &low, int &high)
{
    // A row ties an option's name to the int member it sets and to its inclusive limits. A new
    // option of this kind needs a row here, its field in ServerOptions and a place in
    // optionsUsage().
    struct Entry {
        const char *name;
        int ServerOptions::*field;
        int low;
        int high;
    };
    static const Entry entries[] = {
        {"--hls-window-seconds", &ServerOptions::hlsWindowSeconds, 20, 7200},
        {"--hls-idle-seconds", &ServerOptions::hlsIdleSeconds, 1, 3600},
        {"--max-mirrors", &ServerOptions::maxMirrors, 1, 256},
        {"--max-mirrors-per-user", &ServerOptions::maxMirrorsPerUser, 1, 256},
        {"--max-relays", &ServerOptions::maxRelays, 1, 1024},
        {"--max-relays-per-user", &ServerOptions::maxRelaysPerUser, 1, 1024},
        {"--relay-idle-seconds", &ServerOptions::relayIdleSeconds, 1, 3600},
        {"--podcast-shows", &ServerOptions::podcastShows, 3, 5000},
        {"--podcast-episodes", &ServerOptions::podcastEpisodes, 0, 1000000},
        {"--max-uploads-per-user", &ServerOptions::maxUploadsPerUser, 1, 64},
        {"--max-uploads", &ServerOptions::maxUploads, 1, 256},
        {"--signed-url-seconds", &ServerOptions::signedUrlSeconds, 10, 86400},
        {"--upload-read-delay-ms", &ServerOptions::uploadReadDelayMs, 0, 10000},
        {"--max-discoveries-per-user", &ServerOptions::maxDiscoveriesPerUser, 1, 64},
    };
    for (const Entry &entry : entries) {
        if (arg == entry.name) {
            low = entry.low;
            high = entry.high;
            // Applies the member pointer to the caller's own `options`, so the parsed number is
            // written straight into the right field. The limits are set only on a match.
            return &(options.*entry.field);
        }
    }
    // This lookup is the last in the caller's chain, so null there leads to the "unknown option"
    // message.
    return nullptr;
}

// Only a numeric local address makes sense as an exception: public ones are allowed anyway.
bool isLocalNumericAddress(const std::string &text)
{
    // Both a null kind and "invalid" mean no. The kind is made a std::string because == on two
    // char pointers would compare addresses, not text.
    const char *kind = localAddressKind(text);
    return kind && std::string(kind) != "invalid";
}

} // namespace

// The text is not built from the table of ranges or the if chain, so it has to be kept in step
// with them by hand.
std::string optionsUsage()
{
    return "usage: mirelune-server [--port N] [--data DIR] [--seed N] [--bind ADDR [--allow-remote]]\n"
           "                       [--token-lifetime SECONDS] [--title-interval SECONDS] [--media-cache DIR]\n"
           "                       [--threads N] [--new-passwords]\n"
           "                       [--hls-segment-seconds S] [--hls-window-seconds S] [--hls-idle-seconds S]\n"
           "                       [--max-mirrors N] [--max-mirrors-per-user N] [--max-relays N]\n"
           "                       [--max-relays-per-user N] [--relay-idle-seconds S]\n"
           "                       [--allow-local-fetch] [--allow-fetch-address ADDR]... [--discover-seconds S]\n"
           "                       [--max-discoveries-per-user N]\n"
           "                       [--fetch-ca-file PEM] [--podcast-shows N] [--podcast-episodes N]\n"
           "                       [--feed-seconds S] [--upload-max-bytes N] [--max-uploads-per-user N]\n"
           "                       [--max-uploads N] [--signed-url-seconds S] [--url-secret-file PATH]\n"
           "                       [--upload-read-delay-ms MS] [--clock-offset-file PATH]\n";
}

std::optional<ServerOptions> parseOptions(const std::vector<std::string> &args, std::string &error)
{
    ServerOptions options;
    // Set by boundedOption() on a match and read only in that branch.
    int low = 0, high = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Help ends the parse at once, so faults in later words go unreported, while an earlier
        // fault is reported first. Only a word in option position counts: "--data --help" names a
        // directory.
        if (arg == "--help" || arg == "-h") {
            error.clear();
            return std::nullopt;
        }
        if (arg == "--allow-remote") {
            options.allowRemote = true;
            continue;
        }
        if (arg == "--new-passwords") {
            options.newPasswords = true;
            continue;
        }
        if (arg == "--allow-local-fetch") {
            options.allowLocalFetch = true;
            continue;
        }
        // From here on each option needs a value. This comes before the name is looked up, so an
        // unknown option at the very end is reported as missing its value.
        if (i + 1 >= args.size()) {
            error = "missing value for " + arg;
            return std::nullopt;
        }
        // Steps onto the value, so that the loop's own increment then moves to the next option.
        const std::string &value = args[++i];
        if (arg == "--port") {
            // Port 0 is allowed: serve() then binds to any free port.
            if (!parseInteger(value, options.port) || options.port < 0 || options.port > 65535) {
                error = "--port must be 0 to 65535";
                return std::nullopt;
            }
        } else if (arg == "--data") {
            options.dataDir = value;
        } else if (arg == "--url-secret-file") {
            options.urlSecretFile = value;
        } else if (arg == "--clock-offset-file") {
            options.clockOffsetFile = value;
        } else if (arg == "--upload-max-bytes") {
            // The LL makes the product a 64-bit one: 64 * 1024 * 1024 * 1024 is 68719476736, too
            // large for a 32-bit int.
            if (!parseInteger(value, options.uploadMaxBytes) || options.uploadMaxBytes < 1 ||
                options.uploadMaxBytes > 64LL * 1024 * 1024 * 1024) {
                error = "--upload-max-bytes must be 1 to 68719476736";
                return std::nullopt;
            }
        } else if (arg == "--media-cache") {
            options.mediaCache = value;
        } else if (arg == "--bind") {
            options.bindAddress = value;
        } else if (arg == "--seed") {
            // The seed is unsigned, so from_chars already refuses "-1" and no range check is
            // needed.
            if (!parseInteger(value, options.seed)) {
                error = "--seed must be a non-negative integer";
                return std::nullopt;
            }
        } else if (arg == "--token-lifetime") {
            if (!parseInteger(value, options.tokenLifetimeSeconds) || options.tokenLifetimeSeconds < 1) {
                error = "--token-lifetime must be a positive number of seconds";
                return std::nullopt;
            }
        } else if (arg == "--title-interval") {
            if (!parseNumber(value, options.titleIntervalSeconds) || options.titleIntervalSeconds < 0.2) {
                error = "--title-interval must be at least 0.2 seconds";
                return std::nullopt;
            }
        } else if (arg == "--threads") {
            if (!parseInteger(value, options.threads) || options.threads < 4 || options.threads > 1024) {
                error = "--threads must be 4 to 1024";
                return std::nullopt;
            }
        } else if (arg == "--hls-segment-seconds") {
            if (!parseNumber(value, options.hlsSegmentSeconds) || options.hlsSegmentSeconds < 0.5 ||
                options.hlsSegmentSeconds > 10) {
                error = "--hls-segment-seconds must be 0.5 to 10";
                return std::nullopt;
            }
        } else if (arg == "--allow-fetch-address") {
            if (!isLocalNumericAddress(value)) {
                error = "--allow-fetch-address takes a numeric local address such as 127.0.0.2 or 192.168.1.20";
                return std::nullopt;
            }
            options.allowedFetchAddresses.push_back(value);
        } else if (arg == "--fetch-ca-file") {
            if (value.empty()) {
                error = "--fetch-ca-file takes a PEM file of certificate authorities";
                return std::nullopt;
            }
            options.fetchCaFile = value;
        } else if (arg == "--discover-seconds") {
            if (!parseNumber(value, options.discoverSeconds) || options.discoverSeconds < 0.2 ||
                options.discoverSeconds > 60) {
                error = "--discover-seconds must be 0.2 to 60";
                return std::nullopt;
            }
        } else if (arg == "--feed-seconds") {
            if (!parseNumber(value, options.feedSeconds) || options.feedSeconds < 0.2 || options.feedSeconds > 60) {
                error = "--feed-seconds must be 0.2 to 60";
                return std::nullopt;
            }
        } else if (int *target = boundedOption(arg, options, low, high)) {
            // The number lands in the field before its range is tested; an out-of-range one is
            // lost with `options` when nothing is returned. For example, "--hls-window-seconds 10"
            // parses, is below 20 and gives "--hls-window-seconds must be 20 to 7200".
            if (!parseInteger(value, *target) || *target < low || *target > high) {
                error = arg + " must be " + std::to_string(low) + " to " + std::to_string(high);
                return std::nullopt;
            }
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    // With an empty directory, paths built from it such as dataDir + "/media" would start at the
    // root of the file system.
    if (options.dataDir.empty()) {
        error = "--data must not be empty";
        return std::nullopt;
    }
    // Tested after the loop, so --allow-remote may stand before or after --bind.
    if (!options.allowRemote && !isLoopbackAddress(options.bindAddress)) {
        error = "refusing to bind the non-loopback address " + options.bindAddress +
                " without --allow-remote (this server is for development only)";
        return std::nullopt;
    }
    // Has to wait for the final data directory, since --data may come later than other options.
    // With the defaults it gives "mirelune-data/media".
    if (options.mediaCache.empty())
        options.mediaCache = options.dataDir + "/media";
    return options;
}
