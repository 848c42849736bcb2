#pragma once

#include <httplib.h>

#include <string>

// The origin ("http://127.0.0.1:8787") that addresses in replies are made with.
class ServerOrigin {
public:
    explicit ServerOrigin(bool allowRemote) : m_allowRemote(allowRemote) {}

    // The address the server listens on, once it is bound (before the first request).
    void setListening(std::string origin) { m_listening = std::move(origin); }
    const std::string &listening() const { return m_listening; }

    // The origin the client used, from a well-formed Host header. A loopback-only server hands out loopback
    // addresses only, whatever Host a request names.
    std::string of(const httplib::Request &req) const;

private:
    bool m_allowRemote;
    std::string m_listening;
};

bool isLoopbackAddress(const std::string &address);
