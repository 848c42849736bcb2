/*
 * Reads query values and JSON members, checking type and bounds before a router uses them. Checks
 * that take the response send the 400 themselves, while queryInteger and numberMember only fill
 * `error`. pageOf builds on queryInteger and turns its error into an answer.
 */
#include "server/http/requestchecks.h"

#include "server/core/text.h"
#include "server/http/reply.h"

#include <charconv>

// An empty result has two meanings, absent or malformed, and only `error` tells them apart. It is
// not cleared here, so pass it in empty.
std::optional<long long> queryInteger(const httplib::Request &req, const std::string &key, long long min, long long max,
                                      std::string &error)
{
    if (!req.has_param(key))
        return std::nullopt;
    const std::string text = req.get_param_value(key);
    long long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text, which refuses "12abc"; from_chars also takes
    // no leading space or plus sign and reports overflow through `ec`.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value < min ||
        value > max) {
        error = "\"" + key + "\" must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
        return std::nullopt;
    }
    return value;
}

bool queryText(const httplib::Request &req, httplib::Response &res, const char *key, std::size_t maxBytes,
               std::string &out)
{
    out = req.has_param(key) ? req.get_param_value(key) : std::string();
    if (out.size() > maxBytes) {
        sendError(res, 400, std::string("\"") + key + "\" is longer than " + std::to_string(maxBytes) + " bytes");
        return false;
    }
    // Trimming comes after the size check, so padding counts towards `maxBytes`.
    out = trimmed(out);
    return true;
}

std::optional<Page> pageOf(const httplib::Request &req, httplib::Response &res, const PageRule &rule)
{
    std::string error;
    const auto limit = queryInteger(req, "limit", rule.minLimit, rule.maxLimit, error);
    // Skipped once "limit" has failed, so the client hears of the first fault.
    const auto offset = error.empty() ? queryInteger(req, "offset", 0, rule.maxOffset, error) : std::nullopt;
    if (!error.empty()) {
        sendError(res, 400, error);
        return std::nullopt;
    }
    // Defaults are used as given, without a check against the rule's own bounds. With a default of
    // 50 and no parameters, the page is 50 rows from 0.
    return Page{limit.value_or(rule.defaultLimit), offset.value_or(0)};
}

std::optional<std::string> stringMember(const nlohmann::json &body, const char *key, httplib::Response &res,
                                        const std::string &error)
{
    const auto it = body.find(key);
    // An empty string is accepted; callers that need content must check for it.
    if (it == body.end() || !it->is_string()) {
        sendError(res, 400, error);
        return std::nullopt;
    }
    return it->get<std::string>();
}

bool textMember(const nlohmann::json &body, const char *key, bool required, std::size_t maxBytes, std::string &out,
                httplib::Response &res)
{
    const auto it = body.find(key);
    // An explicit null is treated like an absent member, so an optional member sent as null does
    // not overwrite `out`.
    if (it == body.end() || it->is_null()) {
        if (required) {
            sendError(res, 400, std::string("\"") + key + "\" is required");
            return false;
        }
        return true;
    }
    if (!it->is_string()) {
        sendError(res, 400, std::string("\"") + key + "\" must be a string");
        return false;
    }
    // `out` is assigned before the length check, so after a false return it may hold the overlong
    // text.
    out = it->get<std::string>();
    if (out.size() > maxBytes) {
        sendError(res, 400, std::string("\"") + key + "\" is too long");
        return false;
    }
    return true;
}

std::optional<std::int64_t> numberMember(const nlohmann::json &body, const char *key, long long max, bool &present,
                                         std::string &error)
{
    present = false;
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    // Set before the value is checked, so a faulty member is reported as present, with `error`
    // filled.
    present = true;
    // Compared as a double before the cut, so fractions and huge values are judged as sent: -0.5
    // is refused, although it would be cut to 0.
    if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > static_cast<double>(max)) {
        error = std::string("\"") + key + "\" must be a number from 0 to " + std::to_string(max);
        return std::nullopt;
    }
    // The fraction is dropped, not rounded: 3.9 becomes 3.
    return static_cast<std::int64_t>(it->get<double>());
}
