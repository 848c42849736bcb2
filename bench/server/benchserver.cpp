/*
 * Runs a server binary as a child process and signs a user in to it over HTTP. startServer spawns
 * the binary and reads its output until the port appears; the Running it returns is what
 * stopServer needs to end the child. signIn works through a client the caller has set up, posting
 * the login form and then trading the returned code for an access token, with formEncode building
 * both bodies. A failed start shows as port 0.
 */
#include "benchserver.h"

#include "server/core/crypto.h"
#include "server/core/encoding.h"
#include "server/core/random.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char **environ;

namespace benchserver {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

double percentile(std::vector<double> values, double p)
{
    // Sorts its own copy, so the caller's order stays. The rank is rounded to the nearest: with 5
    // values, p 0.5 gives 2.5, cut to index 2, and p 0.95 gives 4.3, cut to index 4. There must be
    // at least one value.
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

Running startServer(const std::string &server, const std::vector<std::string> &extra)
{
    Running running;
    int out[2];
    if (pipe(out) != 0)
        return running;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {server, "--port", "0", "--seed", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    // argv points into the strings of args, so args must not change between here and the spawn.
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto started = Clock::now();
    if (posix_spawn(&running.pid, server.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        return running;
    // With the parent's write end closed, read() returns 0 once the child exits; otherwise a
    // server that died early would leave the loop below waiting forever.
    close(out[1]);
    char buffer[512];
    const std::string marker = "listening on http://127.0.0.1:";
    while (running.port == 0) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        running.output.append(buffer, static_cast<std::size_t>(n));
        // Searches all the output so far, since one read may end inside the marker. The newline is
        // awaited too, so that a port split as "50" and "123" is not taken as 50.
        const auto at = running.output.find(marker);
        if (at != std::string::npos && running.output.find('\n', at) != std::string::npos)
            running.port = std::atoi(running.output.c_str() + at + marker.size());
    }
    running.startMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // Keep draining the server's output so it never blocks on a full pipe.
    std::thread([fd = out[0]] {
        char sink[4096];
        while (read(fd, sink, sizeof sink) > 0) {
        }
        close(fd);
    }).detach();
    return running;
}

void stopServer(Running &running)
{
    // kill() with pid 0 would signal the caller's whole process group. Resetting pid below makes a
    // second call do nothing.
    if (running.pid <= 0)
        return;
    kill(running.pid, SIGTERM);
    int status = 0;
    waitpid(running.pid, &status, 0);
    running.pid = 0;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>> &fields)
{
    std::string out;
    for (const auto &[key, value] : fields) {
        if (!out.empty())
            out += '&';
        out += httplib::detail::encode_query_param(key) + "=" + httplib::detail::encode_query_param(value);
    }
    return out;
}

std::string signIn(httplib::Client &client, const std::string &user, const std::string &password)
{
    const std::string verifier = randomToken(32);
    // Only the hash of the verifier goes out here; the verifier itself follows in the token
    // request, where the server can match the two.
    const std::vector<std::pair<std::string, std::string>> params = {
        {"client_id", "mirelune-desktop"},
        {"response_type", "code"},
        {"redirect_uri", "http://localhost:50123"},
        {"scope", "openid offline_access"},
        {"state", "bench"},
        {"code_challenge", base64Url(crypto::sha256(verifier))},
        {"code_challenge_method", "S256"},
    };
    auto fields = params;
    fields.push_back({"username", user});
    fields.push_back({"password", password});
    fields.push_back({"action", "signin"});
    auto posted = client.Post("/oauth/v2/authorize", formEncode(fields), "application/x-www-form-urlencoded");
    // The code is in the redirect's Location header, so the client must not follow redirects.
    if (!posted || posted->status != 302)
        return {};
    const std::string location = posted->get_header_value("Location");
    const auto at = location.find("code=");
    if (at == std::string::npos)
        return {};
    std::string code = location.substr(at + 5, location.find('&', at) - at - 5);
    // Decoded first because formEncode encodes it again for the token request.
    code = httplib::detail::decode_url(code, true);
    auto token = client.Post("/oauth/v2/token",
                             formEncode({{"grant_type", "authorization_code"},
                                         {"client_id", "mirelune-desktop"},
                                         {"code", code},
                                         {"redirect_uri", "http://localhost:50123"},
                                         {"code_verifier", verifier}}),
                             "application/x-www-form-urlencoded");
    if (!token || token->status != 200)
        return {};
    return nlohmann::json::parse(token->body).value("access_token", "");
}

} // namespace benchserver
