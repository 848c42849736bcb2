#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One prepared statement borrowed from the calling thread's cache. Values are always bound, never spliced in.
class Statement {
public:
    // `inUse` is the cache's borrowed mark (null for a statement of its own, finalized at the end).
    Statement(sqlite3 *db, sqlite3_stmt *stmt, bool *inUse) : m_db(db), m_stmt(stmt), m_inUse(inUse) {}
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    Statement(Statement &&other) noexcept;
    ~Statement();

    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement &bind(int index, double value);
    Statement &bind(int index, std::string_view value);
    Statement &bind(int index, const char *value) { return bind(index, std::string_view(value)); }
    Statement &bind(int index, const std::string &value) { return bind(index, std::string_view(value)); }
    Statement &bindNull(int index);
    Statement &bind(int index, const std::optional<std::string> &value);

    // Steps once; true while a row is available.
    bool step();
    // The first row as `read` makes it of the statement, or nothing when there is none; the statement is then
    // stepped to its end.
    template <typename Read> auto firstRow(Read &&read) -> std::optional<decltype(read(std::declval<Statement &>()))>
    {
        if (!step())
            return std::nullopt;
        auto value = read(*this);
        while (step()) {
        }
        return value;
    }
    // Runs a statement that returns no rows.
    void run();
    // Rows changed by the last run on this connection.
    int changes() const;

    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    bool *m_inUse = nullptr;
};

// SQLite in WAL mode with one connection per thread (the HTTP server runs handlers on a pool).
class Database {
public:
    explicit Database(std::string path);
    // Closes the calling thread's connection; other threads close theirs when they end.
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    Statement prepare(std::string_view sql) const;
    void exec(std::string_view sql) const;
    std::int64_t lastInsertId() const;
    const std::string &path() const { return m_path; }
    // Closes this thread's connection (the last close checkpoints the write-ahead log).
    void closeThisThread() const;

private:
    sqlite3 *connection() const;

    std::string m_path;
    // Connections are kept per thread under this number, never under the object's address, which a later database
    // may reuse.
    std::uint64_t m_serial;
};

// A LIKE pattern (for "LIKE ? ESCAPE '\'") that matches `text` anywhere, its '%', '_' and '\' taken literally.
std::string likeContaining(std::string_view text);

// Runs a write transaction on this thread's connection; rolls back when an exception leaves the scope.
class Transaction {
public:
    explicit Transaction(const Database &db);
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction();
    void commit();

private:
    const Database &m_db;
    bool m_done = false;
};
