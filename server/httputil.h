#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

using OrderedJson = nlohmann::ordered_json;

void sendJson(httplib::Response &res, int status, const OrderedJson &body);
// Every failure answers a JSON object with an "error" text meant for a person.
void sendError(httplib::Response &res, int status, const std::string &message);

// The origin the client used to reach us ("http://127.0.0.1:8787"), from a checked Host header when present.
std::string requestOrigin(const httplib::Request &req, const std::string &fallback);

// A query value as a bounded non-negative integer; nothing when absent; `error` set when malformed.
std::optional<long long> queryInteger(const httplib::Request &req, const std::string &key, long long min, long long max,
                                      std::string &error);

// A body that must be a JSON object; sends the 4xx itself and returns nothing otherwise.
std::optional<nlohmann::json> jsonObjectBody(const httplib::Request &req, httplib::Response &res);

// The text member `key` of a body; sends a 400 with `error` and returns nothing when it is missing or not a string.
std::optional<std::string> stringMember(const nlohmann::json &body, const char *key, httplib::Response &res,
                                        const std::string &error);

std::string htmlEscape(const std::string &text);
std::string urlEncode(const std::string &text);
// Lower-cases ASCII and the common Latin letters of UTF-8 text, for case-insensitive matching.
std::string foldCase(const std::string &text);
