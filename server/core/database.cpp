/*
 * Gives each thread its own SQLite connection to a database, with a cache of compiled statements
 * keyed by their SQL text. Database::prepare finds or opens the connection, lends out the cached
 * statement and marks it in use; the Statement binds and steps it, and its destructor resets it
 * and clears the mark. Transaction and lastInsertId use the calling thread's connection as well,
 * so a transaction covers just the statements run on its own thread.
 */
#include "server/core/database.h"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <unordered_map>

namespace {

// A borrowing Statement points at inUse inside the map. That pointer survives later insertions,
// because an unordered_map does not move its elements when it rehashes.
struct CachedStatement {
    sqlite3_stmt *stmt = nullptr;
    bool inUse = false;
};

struct Connection {
    sqlite3 *db = nullptr;
    std::unordered_map<std::string, CachedStatement> statements;

    ~Connection()
    {
        // sqlite3_close refuses to close a connection that still has unfinalized statements, so
        // the cache goes first.
        for (auto &entry : statements)
            sqlite3_finalize(entry.second.stmt);
        if (db)
            sqlite3_close(db);
    }
};

// Keyed by Database serial. Being thread-local it needs no lock, and the end of a thread destroys
// its map and so closes its connections.
thread_local std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> t_connections;
std::atomic<std::uint64_t> g_nextSerial{1};

Connection &connectionFor(std::uint64_t owner, const std::string &path)
{
    // If opening throws below, the slot stays null and the next call tries again.
    auto &slot = t_connections[owner];
    if (slot)
        return *slot;
    auto connection = std::make_unique<Connection>();
    const int rc = sqlite3_open_v2(path.c_str(), &connection->db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = connection->db ? sqlite3_errmsg(connection->db) : "out of memory";
        throw DatabaseError("cannot open database: " + message);
    }
    // Lets a statement wait up to 10 seconds for another connection's lock instead of failing at
    // once.
    sqlite3_busy_timeout(connection->db, 10000);
    // synchronous and foreign_keys are settings of the connection, not of the file, so each new
    // connection has to set them.
    sqlite3_exec(connection->db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr,
                 nullptr, nullptr);
    slot = std::move(connection);
    return *slot;
}

} // namespace

Statement::Statement(Statement &&other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt), m_inUse(other.m_inUse)
{
    // The source must be left empty, or both destructors would give back the same statement.
    other.m_stmt = nullptr;
    other.m_inUse = nullptr;
}

Statement::~Statement()
{
    if (!m_stmt)
        return;
    if (!m_inUse) {
        sqlite3_finalize(m_stmt);
        return;
    }
    // The reset ends a read that was not stepped to its end; clearing the bindings keeps old
    // values from reaching the next borrower.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    *m_inUse = false;
}

Statement &Statement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    sqlite3_bind_double(m_stmt, index, value);
    return *this;
}

Statement &Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may be gone by the time
    // the statement is stepped.
    sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement &Statement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
    return *this;
}

Statement &Statement::bind(int index, const std::optional<std::string> &value)
{
    return value ? bind(index, std::string_view(*value)) : bindNull(index);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    // Reset at once, so the statement object can be bound and run again.
    sqlite3_reset(m_stmt);
    if (rc == SQLITE_DONE)
        return false;
    throw DatabaseError(std::string("database error: ") + sqlite3_errmsg(m_db));
}

void Statement::run()
{
    while (step()) {
    }
}

int Statement::changes() const
{
    return sqlite3_changes(m_db);
}

std::int64_t Statement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

std::string Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return {};
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Database::Database(std::string path) : m_path(std::move(path)), m_serial(g_nextSerial++)
{
    // Opens the creating thread's connection now, so that an unusable path throws here and not at
    // the first query.
    connection();
}

Database::~Database()
{
    closeThisThread();
}

sqlite3 *Database::connection() const
{
    return connectionFor(m_serial, m_path).db;
}

Statement Database::prepare(std::string_view sql) const
{
    Connection &connection = connectionFor(m_serial, m_path);
    const std::string key(sql);
    auto compile = [&] {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(connection.db, key.c_str(), static_cast<int>(key.size()), &stmt, nullptr) != SQLITE_OK)
            throw DatabaseError(std::string("cannot prepare statement: ") + sqlite3_errmsg(connection.db));
        return stmt;
    };
    auto it = connection.statements.find(key);
    // compile() runs before the insertion, so SQL that fails to compile throws and leaves no entry
    // in the cache.
    if (it == connection.statements.end())
        it = connection.statements.emplace(key, CachedStatement{compile(), false}).first;
    // The same statement needed twice at once (nested use) gets a private copy.
    if (it->second.inUse)
        return Statement(connection.db, compile(), nullptr);
    it->second.inUse = true;
    return Statement(connection.db, it->second.stmt, &it->second.inUse);
}

void Database::exec(std::string_view sql) const
{
    char *error = nullptr;
    const std::string text(sql);
    if (sqlite3_exec(connection(), text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError("database error: " + message);
    }
}

std::int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(connection());
}

void Database::closeThisThread() const
{
    // Destroys the cached statements too, so no Statement borrowed on this thread may outlive this
    // call: its destructor would touch a finalized statement.
    t_connections.erase(m_serial);
}

Transaction::Transaction(const Database &db) : m_db(db)
{
    // IMMEDIATE takes the write lock at the start. A plain BEGIN would ask for it at the first
    // write, where a transaction that has already read can be refused without waiting.
    m_db.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (!m_done) {
        // An exception leaving a destructor would end the program, so a failed rollback is
        // swallowed.
        try {
            m_db.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    m_db.exec("COMMIT");
    // Set after COMMIT has succeeded, so a commit that throws is still rolled back by the
    // destructor.
    m_done = true;
}

std::string likeContaining(std::string_view text)
{
    std::string out = "%";
    for (const char c : text) {
        // For example, the text 5%_a becomes the pattern %5\%\_a%.
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}
