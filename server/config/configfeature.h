/*
 * Packages the configuration store as a named server feature: the object owns the store, and its
 * overrides supply the migrations and routes.
 */
#pragma once

#include "server/config/configstore.h"
#include "server/http/serverfeature.h"

// "/api/config": the client configuration document.
class ConfigFeature final : public ServerFeature {
public:
    ConfigFeature(const Database &db, const Clock &clock) : m_store(db, clock) {}

    std::string name() const override { return "config"; }
    std::vector<Migration> migrations() const override;
    void registerRoutes(RouteContext &routes) override;

private:
    ConfigStore m_store;
};
