#pragma once

#include "server/catalogue/cataloguestore.h"
#include "server/http/serverfeature.h"

struct CatalogueSettings {
    unsigned long long seed = 1; // of the sample catalogue made on the first start of a data folder
    unsigned iconColours = 1;    // colour numbers the sample icons take
};

// The station catalogue under "/api/radio" and the sample stations' home pages ("/station-home/<id>").
class CatalogueFeature final : public ServerFeature {
public:
    CatalogueFeature(CatalogueSettings settings, const Database &db) : m_settings(settings), m_store(db) {}

    const CatalogueStore &store() const { return m_store; }

    std::string name() const override { return "catalogue"; }
    std::vector<Migration> migrations() const override;
    void registerRoutes(RouteContext &routes) override;

private:
    CatalogueSettings m_settings;
    CatalogueStore m_store;
};
