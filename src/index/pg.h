#pragma once
// A thin RAII layer over libpq: one connection, statements run with their values passed
// apart from the SQL text (never spliced into it), results that free themselves, and COPY
// FROM STDIN for bulk rows. Failures throw PgError with the server's message and SQLSTATE.

#include "index/sqlite.h"

#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

class PgError : public IndexError {
public:
    // `sqlstate` is the server's five-character code; empty for a failure of the connection.
    PgError(const std::string &what, std::string sqlstate)
        : IndexError(what, sqlstate.empty() ? SQLITE_IOERR : SQLITE_ERROR),
          sqlstate_(std::move(sqlstate))
    {
    }
    const std::string &sqlstate() const { return sqlstate_; }
    // The connection is gone (server down, network): the caller may reconnect.
    bool connection_lost() const { return sqlstate_.empty() || sqlstate_.rfind("08", 0) == 0; }

private:
    std::string sqlstate_;
};

// One statement parameter; nullopt-like NULL is PgValue{}.
using PgValue = std::variant<std::monostate, std::string, int64_t, double, bool>;

class PgResult {
public:
    PgResult() = default;
    explicit PgResult(PGresult *r) : r_(r) {}
    ~PgResult() { PQclear(r_); }
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;
    PgResult(PgResult &&o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    PgResult &operator=(PgResult &&o) noexcept;

    int rows() const { return r_ ? PQntuples(r_) : 0; }
    int columns() const { return r_ ? PQnfields(r_) : 0; }
    bool is_null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
    std::string_view text(int row, int col) const
    {
        return {PQgetvalue(r_, row, col), size_t(PQgetlength(r_, row, col))};
    }
    std::string str(int row, int col) const { return std::string(text(row, col)); }
    std::optional<std::string> opt_str(int row, int col) const;
    int64_t int64(int row, int col) const;
    double real(int row, int col) const;
    std::optional<double> opt_real(int row, int col) const;
    bool boolean(int row, int col) const { return text(row, col) == "t"; }
    // Rows changed by an INSERT, UPDATE, DELETE or COPY.
    int64_t affected() const;

private:
    PGresult *r_ = nullptr;
};

class PgConn {
public:
    PgConn() = default;
    // A libpq connection string or URI (several hosts allowed, as libpq takes them).
    // Throws PgError when it cannot connect.
    explicit PgConn(const std::string &conninfo);
    ~PgConn();
    PgConn(const PgConn &) = delete;
    PgConn &operator=(const PgConn &) = delete;
    PgConn(PgConn &&o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    PgConn &operator=(PgConn &&o) noexcept;

    bool is_open() const { return c_ != nullptr; }
    // Whether the connection still answers as far as libpq knows.
    bool ok() const { return c_ && PQstatus(c_) == CONNECTION_OK; }
    PGconn *handle() const { return c_; }
    void close();

    // One statement, its values as parameters $1, $2, ... in text form.
    PgResult exec(const std::string &sql, const std::vector<PgValue> &params = {});
    // Statements without parameters or results, several separated by semicolons (DDL).
    void exec_script(const std::string &sql);

    // COPY ... FROM STDIN in text format: begin, rows, end. A row is its fields, NULL as
    // nullopt; the text is escaped here.
    void copy_begin(const std::string &copy_sql);
    void copy_row(const std::vector<std::optional<std::string_view>> &fields);
    // Sends what is buffered and finishes; throws when the server refused the rows.
    int64_t copy_end();

    // Cancels the statement now running on this connection, from any thread.
    void cancel();

    // The server's major version number (15 for 15.x).
    int server_major() const { return c_ ? PQserverVersion(c_) / 10000 : 0; }

private:
    [[noreturn]] void fail(const char *what, PGresult *r = nullptr) const;
    void flush_copy();

    PGconn *c_ = nullptr;
    std::string copy_buf_;
};

// BEGIN on construction; ROLLBACK on destruction unless commit() ran.
class PgTransaction {
public:
    explicit PgTransaction(PgConn &c, const char *begin = "BEGIN");
    ~PgTransaction();
    PgTransaction(const PgTransaction &) = delete;
    PgTransaction &operator=(const PgTransaction &) = delete;
    void commit();

private:
    PgConn &c_;
    bool open_ = true;
};

// A name for use as an SQL identifier (double-quoted, quotes doubled), for DDL only.
std::string pg_ident(std::string_view name);
// A text as an SQL string literal (E'' form not used: standard_conforming_strings is on in
// every supported server), for DDL that cannot take parameters (CREATE ROLE ... PASSWORD).
std::string pg_literal(std::string_view text);

} // namespace corvane
