/*
 * Implements the wrapper declared in sqlite.h. SqliteDb owns one connection, opened without
 * SQLite's own mutex and with extended result codes, and turns failing return codes into
 * IndexError. SqliteStatement keeps its connection handle beside the statement so that errors read
 * that connection's message; step() throws on anything but a row or done. SqliteTransaction begins
 * on construction and rolls back in its destructor unless commit() succeeded.
 */
#include "index/sqlite.h"

#include <utility>

namespace corvane {

bool IndexError::operational() const
{
    // Extended codes keep the primary code in the low byte, so SQLITE_BUSY_SNAPSHOT (517) masks to
    // SQLITE_BUSY (5) and counts as operational.
    switch (code_ & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
        return true;
    default:
        return false;
    }
}

namespace {

// Memory statistics cost a global mutex on every allocation; nothing here reads them. This
// only takes effect when it runs before SQLite initialises, which a static initialiser does.
const int kNoMemStatus = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

} // namespace

SqliteDb::SqliteDb(const std::string &path)
{
    (void)kNoMemStatus;
    // Each connection is used under its owner's lock, one statement at a time, so SQLite's
    // own per-connection mutex would only add cost.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still return a handle that holds the message, so it is read first and
        // the handle is closed before throwing.
        const std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw IndexError(msg, rc);
    }
    // Errors then carry subtypes such as SQLITE_BUSY_SNAPSHOT, which operational() reduces to
    // their primary class.
    sqlite3_extended_result_codes(db_, 1);
}

SqliteDb::~SqliteDb() { close(); }

// The source's handle is nulled so that only one destructor closes the connection.
SqliteDb::SqliteDb(SqliteDb &&other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteDb &SqliteDb::operator=(SqliteDb &&other) noexcept
{
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void SqliteDb::close()
{
    if (db_) {
        // close_v2 defers the real close until every statement is finalised.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void SqliteDb::fail(int rc) const
{
    // Prefers the connection's detailed message and falls back to the generic text for rc when
    // there is no handle.
    throw IndexError(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc), rc);
}

void SqliteDb::exec(const char *sql)
{
    if (!db_)
        throw IndexError("database is closed", SQLITE_MISUSE);
    char *err = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        // The extended code is used rather than rc so that callers see the subtype.
        throw IndexError(msg, sqlite3_extended_errcode(db_));
    }
}

SqliteStatement SqliteDb::prepare(std::string_view sql)
{
    if (!db_)
        throw IndexError("database is closed", SQLITE_MISUSE);
    sqlite3_stmt *stmt = nullptr;
    // PERSISTENT tells SQLite that the statement will be kept and reused many times.
    const int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
    return SqliteStatement(db_, stmt);
}

int64_t SqliteDb::changes() const { return sqlite3_changes64(db_); }

int64_t SqliteDb::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// sqlite3_finalize ignores a null statement, so default and moved-from objects need no check.
SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr))
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(stmt_);
        // The handle is copied with the statement so that bind errors still read the right
        // connection's message.
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

static void check_bind(sqlite3 *db, int rc)
{
    if (rc != SQLITE_OK)
        throw IndexError(sqlite3_errmsg(db), rc);
}

SqliteStatement &SqliteStatement::bind(int i, std::string_view text)
{
    // The explicit length lets a view that is not NUL-terminated, or that holds NUL bytes, bind
    // whole.
    check_bind(db_,
               sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int i, int64_t value)
{
    check_bind(db_, sqlite3_bind_int64(stmt_, i, value));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int i, double value)
{
    check_bind(db_, sqlite3_bind_double(stmt_, i, value));
    return *this;
}

SqliteStatement &SqliteStatement::bind_null(int i)
{
    check_bind(db_, sqlite3_bind_null(stmt_, i));
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The message belongs to the connection; take it before reset() can change it.
    const std::string msg = sqlite3_errmsg(db_);
    const int code = sqlite3_extended_errcode(db_);
    // Resetting leaves the statement ready to be rebound and stepped again after the exception.
    sqlite3_reset(stmt_);
    throw IndexError(msg, code);
}

void SqliteStatement::run()
{
    while (step()) {
    }
    // reset() also clears the bindings, so the statement stops referring to text bound without a
    // copy.
    reset();
}

void SqliteStatement::reset()
{
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string_view SqliteStatement::text(int col) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
    // A NULL column yields a null pointer and an empty view, which cannot be told apart from empty
    // text; opt_text() makes that distinction.
    if (!p)
        return {};
    return std::string_view(p, size_t(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> SqliteStatement::opt_text(int col) const
{
    if (is_null(col))
        return std::nullopt;
    return str(col);
}

std::optional<double> SqliteStatement::opt_real(int col) const
{
    if (is_null(col))
        return std::nullopt;
    return real(col);
}

SqliteTransaction::SqliteTransaction(SqliteDb &db, bool immediate) : db_(db)
{
    db_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

SqliteTransaction::~SqliteTransaction()
{
    // SQLite may already have ended the transaction after some errors; the autocommit check avoids
    // a ROLLBACK that would fail, and a destructor cannot throw anyway.
    if (open_ && db_.handle() && !sqlite3_get_autocommit(db_.handle()))
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit()
{
    db_.exec("COMMIT");
    // If COMMIT throws, open_ stays true and the destructor rolls back.
    open_ = false;
}

std::string sql_quote(std::string_view text)
{
    // Each quote is doubled, so it's becomes 'it''s'.
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    out += '\'';
    return out;
}

} // namespace corvane
