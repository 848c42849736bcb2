/*
 * Limits bodies by their declared length before routing, and turns accepted ones into JSON,
 * answering the client itself when that fails.
 */
#include "server/http/requestbody.h"

#include "server/http/reply.h"

#include <algorithm>
#include <cstdlib>

void BodyLimits::allowStreamedBody(Matcher matches, std::size_t ceiling)
{
    m_streamed.push_back(std::move(matches));
    // The ceiling only rises, so the largest streaming route decides it.
    m_ceiling = std::max(m_ceiling, ceiling);
}

bool BodyLimits::refuseOversized(const httplib::Request &req, httplib::Response &res) const
{
    // Without a declared length there is nothing to judge yet; httplib's own limit applies while
    // the body is read.
    if (!req.has_header("Content-Length"))
        return false;
    for (const Matcher &streamed : m_streamed)
        if (streamed(req))
            return false;
    // A length of exactly 1048576 passes and 1048577 is refused.
    const auto length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    if (length <= kMaxBodyBytes)
        return false;
    // The body stays unread, so on a kept connection its bytes would be taken for the next
    // request.
    res.set_header("Connection", "close");
    sendError(res, 413, "request body too large");
    return true;
}

std::optional<nlohmann::json> parseClientJson(std::string_view text)
{
    // The last argument turns exceptions off; a syntax error gives a discarded value instead.
    auto document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

std::optional<nlohmann::json> jsonObjectBody(const httplib::Request &req, httplib::Response &res)
{
    auto body = parseClientJson(req.body);
    if (!body) {
        sendError(res, 400, "the body is not valid JSON");
        return std::nullopt;
    }
    if (!body->is_object()) {
        sendError(res, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}
