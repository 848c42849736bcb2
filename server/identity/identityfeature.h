#pragma once

#include "server/http/serverfeature.h"
#include "server/identity/serverconfig.h"
#include "server/identity/tokenstore.h"
#include "server/identity/userstore.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class Authenticator;
class Clock;
class Database;

struct IdentitySettings {
    std::string configFile; // server.json in the data folder
    bool newPasswords = false;
    long long tokenLifetimeSeconds = 900;
};

// The identity provider ("/oauth/v2/authorize", "/oauth/v2/token") and the account calls ("/api/register-oidc",
// "/api/account"): the development users of server.json, their codes and tokens, the registered users.
class IdentityFeature final : public ServerFeature {
public:
    // What deleting an account removes besides its user and tokens: the data of every other feature.
    using AccountEraser = std::function<void(const std::string &subject)>;

    // Reads server.json, or creates it with new passwords; throws when it exists but cannot be used.
    IdentityFeature(IdentitySettings settings, const Database &db, const Clock &clock, AccountEraser eraseAccount);

    const Authenticator &authenticator() const { return m_tokens; }

    std::string name() const override { return "identity"; }
    std::vector<Migration> migrations() const override;
    void registerRoutes(RouteContext &routes) override;
    // Shows the passwords of new development users, once: the file keeps only their hashes.
    void start() override;

private:
    void registerOAuthRoutes(RouteContext &routes);
    void registerAccountRoutes(RouteContext &routes);

    const Database &m_db;
    // Filled while m_config is read, so declared before it.
    std::vector<std::pair<std::string, std::string>> m_newPasswords;
    ServerConfig m_config;
    TokenStore m_tokens;
    UserStore m_users;
    AccountEraser m_eraseAccount;
};
