#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// How much a request may send, and how the JSON it sends is read.

// The most a request body may hold, except on the routes that stream their bodies to disk.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

class BodyLimits {
public:
    using Matcher = std::function<bool(const httplib::Request &)>;

    // Lets the requests `matches` accepts through with bodies of up to `ceiling` bytes: a route that reads its body
    // with a content reader and counts what it keeps (an upload streamed to disk).
    void allowStreamedBody(Matcher matches, std::size_t ceiling);
    // The largest body any request may bring (httplib's own limit).
    std::size_t ceiling() const { return m_ceiling; }

    // Before routing: answers 413 and returns true for a body over the limit of its route.
    bool refuseOversized(const httplib::Request &req, httplib::Response &res) const;

private:
    std::vector<Matcher> m_streamed;
    std::size_t m_ceiling = kMaxBodyBytes;
};

// A JSON document a client sent (a request body, or a part of a form); nothing when it is not valid JSON. Every
// client document the server reads is parsed here.
std::optional<nlohmann::json> parseClientJson(std::string_view text);

// The request body as a JSON object; answers the 400 itself and returns nothing otherwise.
std::optional<nlohmann::json> jsonObjectBody(const httplib::Request &req, httplib::Response &res);
