/*
 * Helpers for handlers: JSON answers, checks of what a request brings, and text conversions for
 * HTML, URLs and case-insensitive comparison. The checks that take a response answer 400 through
 * sendError, which itself goes through sendJson, so the caller only has to return. The text
 * helpers work byte by byte on UTF-8 and keep no state.
 */
#include "httputil.h"

#include <charconv>

void sendJson(httplib::Response &res, int status, const OrderedJson &body)
{
    res.status = status;
    // Compact output; bytes that are not valid UTF-8 become replacement characters, so odd text in
    // a record cannot make the reply throw.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response &res, int status, const std::string &message)
{
    sendJson(res, status, OrderedJson{{"error", message}});
}

std::string requestOrigin(const httplib::Request &req, const std::string &fallback)
{
    const std::string host = req.get_header_value("Host");
    if (host.empty() || host.size() > 255)
        return fallback;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok)
            return fallback;
    }
    return "http://" + host;
}

// Absence leaves `error` untouched, while a fault sets it. Callers must look at `error` before
// treating an empty result as "use the default".
std::optional<long long> queryInteger(const httplib::Request &req, const std::string &key, long long min, long long max,
                                      std::string &error)
{
    if (!req.has_param(key))
        return std::nullopt;
    const std::string text = req.get_param_value(key);
    long long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number within the bounds, both ends included: for 1 to 100, "100"
    // passes while "101", "5x" and an empty value do not.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value < min ||
        value > max) {
        error = "\"" + key + "\" must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
        return std::nullopt;
    }
    return value;
}

std::optional<nlohmann::json> jsonObjectBody(const httplib::Request &req, httplib::Response &res)
{
    // Parsed without exceptions, so bad input is an ordinary branch here. An empty body is not
    // valid JSON either and gets the first 400.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        sendError(res, 400, "the body is not valid JSON");
        return std::nullopt;
    }
    if (!body.is_object()) {
        sendError(res, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> stringMember(const nlohmann::json &body, const char *key, httplib::Response &res,
                                        const std::string &error)
{
    const auto it = body.find(key);
    // A missing member and one of another type, null included, get the same `error` text.
    if (it == body.end() || !it->is_string()) {
        sendError(res, 400, error);
        return std::nullopt;
    }
    return it->get<std::string>();
}

// One pass over the source, so the ampersands of inserted entities are not escaped again. Both
// quote characters are covered, which lets the result stand in an attribute quoted either way.
// Calling it twice would escape twice.
std::string htmlEscape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Keeps the unreserved characters of URLs and encodes the other bytes, so a slash becomes "%2F"
// and a space "%20", not a plus sign. It suits a single path segment or query value, not a whole
// URL.
std::string urlEncode(const std::string &text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char would give a negative index into `digits`. The two bytes
    // of "é", C3 and A9, become "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Lowers ASCII and the accented Latin-1 capitals without using the locale; other scripts pass
// unchanged. The byte length stays the same.
std::string foldCase(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < text.size()) {
            // Latin-1 capitals (U+00C0 to U+00DE, except the multiplication sign) sit 0x20 below their small forms.
            unsigned char next = static_cast<unsigned char>(text[i + 1]);
            // "É" is C3 89 and becomes C3 A9, which is "é". The sign at 97 has no small form, and
            // 9F is "ß", already small.
            if (next >= 0x80 && next <= 0x9E && next != 0x97)
                next = static_cast<unsigned char>(next + 0x20);
            out += static_cast<char>(c);
            out += static_cast<char>(next);
            // The second byte has been written, so the loop must step over it.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
