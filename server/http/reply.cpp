/*
 * Fills in status and JSON body together, with errors passing through the same path as other
 * objects.
 */
#include "server/http/reply.h"

void sendJson(httplib::Response &res, int status, const OrderedJson &body)
{
    res.status = status;
    // Invalid UTF-8 is replaced in the output; the default handler would throw.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response &res, int status, const std::string &message)
{
    sendJson(res, status, OrderedJson{{"error", message}});
}

void sendJsonText(httplib::Response &res, int status, const std::string &document)
{
    res.status = status;
    res.set_content(document, "application/json");
}
