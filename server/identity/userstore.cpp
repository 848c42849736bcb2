/*
 * Adds and removes rows of the users table, keyed by subject, with creation times taken from the
 * injected clock.
 */
#include "server/identity/userstore.h"

#include "server/core/clock.h"
#include "server/core/database.h"
#include "server/core/random.h"

std::optional<std::string> UserStore::registerUser(const std::string &subject, const std::string &username) const
{
    // Opened before the lookup so that check and insert belong together; the early return for a
    // registered subject leaves without a commit, having written nothing.
    Transaction tx(m_db);
    auto existing = m_db.prepare("SELECT user_id FROM users WHERE subject = ?");
    existing.bind(1, subject);
    if (existing.step())
        return std::nullopt;
    const std::string userId = randomUuid();
    m_db.prepare("INSERT INTO users (subject, user_id, username, created_at) VALUES (?, ?, ?, ?)")
        .bind(1, subject)
        .bind(2, userId)
        .bind(3, username)
        .bind(4, m_clock.nowMs())
        .run();
    tx.commit();
    return userId;
}

void UserStore::erase(const std::string &subject) const
{
    m_db.prepare("DELETE FROM users WHERE subject = ?").bind(1, subject).run();
}
