#pragma once

// What the backend benchmarks share: starting mirelune-server on a free loopback port, stopping it, signing a
// development user in as the program does, and percentiles.
#include <httplib.h>

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace benchserver {

double percentile(std::vector<double> values, double p);

struct Running {
    pid_t pid = 0;
    int port = 0;
    std::string output;
    double startMs = 0;
};

// Starts the server with "--port 0 --seed 1" and `extra`, and waits until it says where it listens.
Running startServer(const std::string &server, const std::vector<std::string> &extra);
void stopServer(Running &running);

std::string formEncode(const std::vector<std::pair<std::string, std::string>> &fields);

// Signs the development user in through the sign-in form and the token endpoint (PKCE), as the program does.
std::string signIn(httplib::Client &client, const std::string &user, const std::string &password);

} // namespace benchserver
