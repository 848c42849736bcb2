/*
 * Joins the now-playing store to the server's feature interface: the routes read and write through
 * the store, and erasing an account clears that subject from the same store.
 */
#pragma once

#include "server/devices/nowplayingstore.h"
#include "server/http/serverfeature.h"

class Clock;

// A user's devices: what each last reported playing ("/api/podcasts/now-playing").
class DevicesFeature final : public ServerFeature {
public:
    DevicesFeature(const Database &db, const Clock &clock) : m_store(db), m_clock(clock) {}

    std::string name() const override { return "devices"; }
    std::vector<Migration> migrations() const override;
    void registerRoutes(RouteContext &routes) override;
    void eraseAccount(const std::string &subject) override { m_store.eraseSubject(subject); }

private:
    NowPlayingStore m_store;
    // Held by reference, so the clock must outlive the feature.
    const Clock &m_clock;
};
