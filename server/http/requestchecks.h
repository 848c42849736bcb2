#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The checks routers make of what a request brings. Each that takes the response answers the 400 itself and
// returns nothing (or false) on a fault, so that a router simply returns.

// A query value as a bounded integer; nothing when absent; `error` set when malformed.
std::optional<long long> queryInteger(const httplib::Request &req, const std::string &key, long long min, long long max,
                                      std::string &error);

// A query text, trimmed; empty when absent. Longer than `maxBytes` before trimming is a fault.
bool queryText(const httplib::Request &req, httplib::Response &res, const char *key, std::size_t maxBytes,
               std::string &out);

// "limit" and "offset" of a paged list.
struct PageRule {
    long long minLimit = 0;
    long long maxLimit = 0;
    long long defaultLimit = 0;
    long long maxOffset = 0;
};
struct Page {
    long long limit = 0;
    long long offset = 0;
};
std::optional<Page> pageOf(const httplib::Request &req, httplib::Response &res, const PageRule &rule);

// The text member `key` of a body; a 400 with `error` when it is missing or not a string.
std::optional<std::string> stringMember(const nlohmann::json &body, const char *key, httplib::Response &res,
                                        const std::string &error);

// A JSON number member from 0 to `max`, cut to a whole number; nothing when absent or null (`present` false). A
// fault sets `error` (nothing is answered).
std::optional<std::int64_t> numberMember(const nlohmann::json &body, const char *key, long long max, bool &present,
                                         std::string &error);

// A text member of at most `maxBytes`: `required` ones must be present and not null (null or absent leaves `out`
// unchanged otherwise).
bool textMember(const nlohmann::json &body, const char *key, bool required, std::size_t maxBytes, std::string &out,
                httplib::Response &res);
