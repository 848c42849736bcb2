/*
 * Turns the command line into ServerOptions. parseOptions() stops at the first bad argument, and
 * the checks that involve several options run after its loop, so the order of arguments does not
 * matter to them. No result with an empty error text means that help was asked for; no result with
 * a text means a mistake.
 */
#include "options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>

namespace {

// The whole text must be the number: "80x", " 80", "+80" and the empty text all fail, and so does
// a value too large for T. With an unsigned T a minus sign fails as well.
template <typename T> bool parseInteger(const std::string &text, T &out)
{
    const auto *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, out);
    return result.ec == std::errc() && result.ptr == end;
}

// std::stod throws when there is no number or it is out of range, hence the catch. For "1.5s" it
// uses 3 of 4 characters, which the size check rejects; it also accepts "inf" and "nan", which
// isfinite() rejects.
bool parseNumber(const std::string &text, double &out)
{
    try {
        std::size_t used = 0;
        out = std::stod(text, &used);
        return used == text.size() && std::isfinite(out);
    } catch (...) {
        return false;
    }
}

} // namespace

bool isLoopbackAddress(const std::string &address)
{
    if (address == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::string optionsUsage()
{
    return "usage: mirelune-server [--port N] [--data DIR] [--seed N] [--bind ADDR [--allow-remote]]\n"
           "                       [--token-lifetime SECONDS] [--title-interval SECONDS] [--media-cache DIR]\n"
           "                       [--threads N] [--new-passwords]\n";
}

std::optional<ServerOptions> parseOptions(const std::vector<std::string> &args, std::string &error)
{
    ServerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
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
        // The options without a value have been handled above, so whatever gets here needs a
        // following argument.
        if (i + 1 >= args.size()) {
            error = "missing value for " + arg;
            return std::nullopt;
        }
        const std::string &value = args[++i];
        if (arg == "--port") {
            if (!parseInteger(value, options.port) || options.port < 0 || options.port > 65535) {
                error = "--port must be 0 to 65535";
                return std::nullopt;
            }
        } else if (arg == "--data") {
            options.dataDir = value;
        } else if (arg == "--media-cache") {
            options.mediaCache = value;
        } else if (arg == "--bind") {
            options.bindAddress = value;
        } else if (arg == "--seed") {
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
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    if (options.dataDir.empty()) {
        error = "--data must not be empty";
        return std::nullopt;
    }
    // Has to wait for the end of the loop, because --allow-remote may come after --bind.
    if (!options.allowRemote && !isLoopbackAddress(options.bindAddress)) {
        error = "refusing to bind the non-loopback address " + options.bindAddress +
                " without --allow-remote (this server is for development only)";
        return std::nullopt;
    }
    // Derived from the final data directory: "--data /srv/x" alone gives "/srv/x/media".
    if (options.mediaCache.empty())
        options.mediaCache = options.dataDir + "/media";
    return options;
}
