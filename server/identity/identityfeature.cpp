/*
 * Builds the sign-in side of the server from server.json and the shared database. The constructor
 * loads or creates the configuration and hands it to the token store, while the user store works
 * on the database alone. The tables of both stores are declared here as one migration, and must
 * exist before a route that uses them is called. Passwords made during construction wait in a
 * member until start prints them.
 */
#include "server/identity/identityfeature.h"

#include <cstdio>

namespace {

ServerConfig loadConfig(const IdentitySettings &settings, std::vector<std::pair<std::string, std::string>> &created)
{
    ServerConfig config = ServerConfig::loadOrCreate(settings.configFile, created);
    // A file created a moment ago already has new passwords in `created`, so a reset is done just
    // for a file that existed before.
    if (settings.newPasswords && created.empty())
        created = config.resetPasswords(settings.configFile);
    return config;
}

} // namespace

IdentityFeature::IdentityFeature(IdentitySettings settings, const Database &db, const Clock &clock,
                                 AccountEraser eraseAccount)
    : m_db(db), m_config(loadConfig(settings, m_newPasswords)),
      m_tokens(db, m_config, clock, settings.tokenLifetimeSeconds), m_users(db, clock),
      m_eraseAccount(std::move(eraseAccount))
{}

std::vector<Migration> IdentityFeature::migrations() const
{
    // Codes and tokens are keyed by their hash. The family indexes serve the deletes after a code
    // is replayed, the subject indexes those of revokeSubject.
    return {{1,
             R"SQL(
CREATE TABLE IF NOT EXISTS auth_codes (
    code_hash TEXT PRIMARY KEY,
    subject TEXT NOT NULL,
    client_id TEXT NOT NULL,
    redirect_uri TEXT NOT NULL,
    challenge TEXT NOT NULL,
    scope TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    used INTEGER NOT NULL,
    family TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS access_tokens (
    token_hash TEXT PRIMARY KEY,
    subject TEXT NOT NULL,
    client_id TEXT NOT NULL,
    family TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS access_tokens_by_subject ON access_tokens (subject);
CREATE INDEX IF NOT EXISTS access_tokens_by_family ON access_tokens (family);
CREATE TABLE IF NOT EXISTS refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    subject TEXT NOT NULL,
    client_id TEXT NOT NULL,
    family TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS refresh_tokens_by_subject ON refresh_tokens (subject);
CREATE INDEX IF NOT EXISTS refresh_tokens_by_family ON refresh_tokens (family);
CREATE TABLE IF NOT EXISTS users (
    subject TEXT PRIMARY KEY,
    user_id TEXT NOT NULL UNIQUE,
    username TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
)SQL",
             {}}};
}

void IdentityFeature::registerRoutes(RouteContext &routes)
{
    registerOAuthRoutes(routes);
    registerAccountRoutes(routes);
}

void IdentityFeature::start()
{
    for (const auto &[user, password] : m_newPasswords)
        std::printf("dev user %s password %s\n", user.c_str(), password.c_str());
    // Stdout is usually block-buffered when it goes to a pipe or file, so without the flush the
    // passwords could stay unseen while the server runs.
    std::fflush(stdout);
}
