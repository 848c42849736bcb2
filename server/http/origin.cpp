/*
 * Builds the origin for links in a reply from the Host header, falling back to the listening
 * address when the header is unusable or, on a loopback-only server, names another machine.
 */
#include "server/http/origin.h"

#include <arpa/inet.h>

namespace {

std::string requestOrigin(const httplib::Request &req, const std::string &fallback)
{
    const std::string host = req.get_header_value("Host");
    if (host.empty() || host.size() > 255)
        return fallback;
    // Only characters of host names, IP addresses and ports pass, so a slash, quote or space
    // cannot get into the links built from this.
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok)
            return fallback;
    }
    return "http://" + host;
}

} // namespace

std::string ServerOrigin::of(const httplib::Request &req) const
{
    const std::string origin = requestOrigin(req, m_listening);
    if (m_allowRemote || origin == m_listening)
        return origin;
    std::string host = origin.substr(std::string("http://").size());
    if (!host.empty() && host[0] == '[')
        host = host.substr(1, host.find(']') - 1);
    else
        host = host.substr(0, host.find(':'));
    return isLoopbackAddress(host) ? origin : m_listening;
}

bool isLoopbackAddress(const std::string &address)
{
    if (address == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}
