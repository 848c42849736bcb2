// POST "/api/radio/discover-stream": the streams and the name behind an address a user names.
#include "server/mystations/mystationsfeature.h"

#include "server/core/log.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/mystations/streamdiscovery.h"

namespace {

OrderedJson replyOf(const DiscoveryResult &result)
{
    // Made an array up front, so that a result without streams is sent as [] and not as null.
    OrderedJson streams = OrderedJson::array();
    for (const DiscoveredStream &stream : result.streams)
        streams.push_back(OrderedJson{
            {"url", stream.url}, {"type", stream.type}, {"bitrate", stream.bitrate}, {"codec", stream.codec}});
    return OrderedJson{{"streams", streams},
                       {"metadata", OrderedJson{{"name", result.name}, {"favicon", result.favicon}}}};
}

} // namespace

// The check and the increment happen under one lock, so two requests at once cannot both take the
// last slot. With the default limit of 2, a third call returns false and leaves the count at 2. A
// true result must be followed by one endDiscovery.
bool MyStationsFeature::beginDiscovery(const std::string &subject)
{
    std::lock_guard lock(m_discoveriesMutex);
    int &running = m_discoveries[subject];
    if (running >= m_settings.maxDiscoveriesPerUser)
        return false;
    ++running;
    return true;
}

void MyStationsFeature::endDiscovery(const std::string &subject)
{
    std::lock_guard lock(m_discoveriesMutex);
    // The entry goes with the user's last discovery, so the map does not grow with everyone who
    // ever ran one.
    if (--m_discoveries[subject] <= 0)
        m_discoveries.erase(subject);
}

void MyStationsFeature::registerDiscoveryRoutes(RouteContext &routes)
{
    const AccessGuard &access = routes.access;
    // The handler keeps references to this feature and to the access guard, so both must outlive
    // the server's use of it.
    routes.server.Post("/api/radio/discover-stream",
                       [this, &access](const httplib::Request &req, httplib::Response &res) {
                           const auto user = access.requireUser(req, res);
                           if (!user)
                               return;
                           const auto body = jsonObjectBody(req, res);
                           if (!body)
                               return;
                           const auto url = body->find("url");
                           // The order matters: the iterator may be read only after the end check,
                           // and the text only once it is known to be a string.
                           if (url == body->end() || !url->is_string() || url->get<std::string>().empty()) {
                               sendError(res, 400, "\"url\" must be the address of a web site, playlist or stream");
                               return;
                           }
                           // Taken after the body has been checked, so a malformed request never
                           // uses up a slot.
                           if (!beginDiscovery(user->subject)) {
                               sendError(res, 429,
                                         "you already have " + std::to_string(m_settings.maxDiscoveriesPerUser) +
                                             " discoveries running; try again when one has finished");
                               return;
                           }
                           // Gives the slot back on every way out, an exception from the discovery
                           // included. It refers to the subject inside user, which is declared
                           // earlier and therefore destroyed later.
                           struct Slot {
                               MyStationsFeature &feature;
                               const std::string &subject;
                               ~Slot() { feature.endDiscovery(subject); }
                           } slot{*this, user->subject};
                           DiscoveryLimits limits;
                           limits.total = m_settings.discoverTime;
                           // One probe may not outlast the whole discovery: with a total of 3000
                           // ms, a longer default probe is cut to 3000 ms.
                           limits.probe = std::min(limits.probe, limits.total);
                           const auto result = discoverStreams(m_fetcher, url->get<std::string>(), limits);
                           // The discovery's own status and error text become the HTTP answer, so
                           // they have to be fit for a client to see.
                           if (result.status != 200) {
                               logLine("discovery failed: " + std::to_string(result.status) + " " + result.error);
                               sendError(res, result.status, result.error);
                               return;
                           }
                           sendJson(res, 200, replyOf(result));
                       });
}
