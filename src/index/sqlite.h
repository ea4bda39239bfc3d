#pragma once
// A thin RAII layer over SQLite's C API: one connection, prepared statements with binding
// and stepping, and transactions that roll back unless committed. Failures throw
// IndexError carrying SQLite's own message.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

// A failure of the index store that reaches its caller. `operational()` mirrors the class of
// errors a query can run into at run time (a full-text query it cannot parse, a busy or
// read-only database, disk I/O), as opposed to misuse or a damaged file.
class IndexError : public std::runtime_error {
public:
    IndexError(const std::string &what, int code = SQLITE_ERROR)
        : std::runtime_error(what), code_(code)
    {
    }
    int code() const { return code_; }
    bool operational() const;

private:
    int code_;
};

class SqliteStatement;

class SqliteDb {
public:
    SqliteDb() = default;
    explicit SqliteDb(const std::string &path);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;
    SqliteDb(SqliteDb &&other) noexcept;
    SqliteDb &operator=(SqliteDb &&other) noexcept;

    bool is_open() const { return db_ != nullptr; }
    sqlite3 *handle() const { return db_; }
    void close();

    // Runs one or more statements without results.
    void exec(const char *sql);
    SqliteStatement prepare(std::string_view sql);
    int64_t changes() const;
    int64_t last_insert_rowid() const;

    [[noreturn]] void fail(int rc) const;
    void check(int rc) const
    {
        if (rc != SQLITE_OK)
            fail(rc);
    }

private:
    sqlite3 *db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3 *db, sqlite3_stmt *stmt) : db_(db), stmt_(stmt) {}
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;

    bool valid() const { return stmt_ != nullptr; }

    // Parameters are numbered from 1; text is bound without a copy, so it must outlive the
    // step that uses it.
    SqliteStatement &bind(int i, std::string_view text);
    SqliteStatement &bind(int i, const char *text) { return bind(i, std::string_view(text)); }
    SqliteStatement &bind(int i, const std::string &text)
    {
        return bind(i, std::string_view(text));
    }
    SqliteStatement &bind(int i, int64_t value);
    SqliteStatement &bind(int i, int value) { return bind(i, int64_t(value)); }
    SqliteStatement &bind(int i, double value);
    SqliteStatement &bind_null(int i);
    template <typename T> SqliteStatement &bind(int i, const std::optional<T> &value)
    {
        return value ? bind(i, *value) : bind_null(i);
    }

    // True while a row is available; false when done.
    bool step();
    // Steps a statement that yields no rows.
    void run();
    void reset();

    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    double real(int col) const { return sqlite3_column_double(stmt_, col); }
    std::string_view text(int col) const;
    int type(int col) const { return sqlite3_column_type(stmt_, col); }
    std::string str(int col) const { return std::string(text(col)); }
    std::optional<std::string> opt_text(int col) const;
    std::optional<double> opt_real(int col) const;

private:
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *stmt_ = nullptr;
};

// BEGIN on construction; ROLLBACK on destruction unless commit() ran.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDb &db, bool immediate = true);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction &) = delete;
    SqliteTransaction &operator=(const SqliteTransaction &) = delete;
    void commit();

private:
    SqliteDb &db_;
    bool open_ = true;
};

// Escapes a text for use inside a single-quoted SQL literal (for DDL only; values are bound).
std::string sql_quote(std::string_view text);

} // namespace corvane
