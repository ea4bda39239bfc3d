/*
 * Wraps libpq for the index: PgConn owns a connection, sends every statement parameter as text,
 * runs scripts and streams rows through COPY in text format. PgResult owns a PGresult and reads
 * values from it. PgTransaction issues BEGIN when built and ROLLBACK when destroyed before commit.
 * Every failure is thrown as PgError, carrying the SQLSTATE when the server supplied one. pg_ident
 * and pg_literal quote names and strings for SQL built as text.
 */
#include "index/pg.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace corvane {

namespace {

std::string trimmed_message(const char *m)
{
    std::string s = m ? m : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Turns a value into the text libpq sends; null is set for the empty variant so exec can pass a
// null pointer, which libpq sends as SQL NULL.
std::string text_of(const PgValue &v, bool &null)
{
    null = false;
    struct V {
        bool &null;
        std::string operator()(std::monostate) const
        {
            null = true;
            return {};
        }
        std::string operator()(const std::string &s) const { return s; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const
        {
            // Round trip: 17 significant digits give back the same double.
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.17g", d);
            return buf;
        }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
    };
    return std::visit(V{null}, v);
}

} // namespace

// Frees the result already held before taking o's, and leaves o empty so that its destructor frees
// nothing.
PgResult &PgResult::operator=(PgResult &&o) noexcept
{
    if (this != &o) {
        PQclear(r_);
        r_ = o.r_;
        o.r_ = nullptr;
    }
    return *this;
}

std::optional<std::string> PgResult::opt_str(int row, int col) const
{
    if (is_null(row, col))
        return std::nullopt;
    return str(row, col);
}

int64_t PgResult::int64(int row, int col) const
{
    const std::string_view t = text(row, col);
    int64_t v = 0;
    // If the text does not start with a number, from_chars leaves v unchanged, so the result is 0.
    std::from_chars(t.data(), t.data() + t.size(), v);
    return v;
}

double PgResult::real(int row, int col) const
{
    // libpq returns an empty string for NULL, which strtod reads as 0.0.
    return std::strtod(PQgetvalue(r_, row, col), nullptr);
}

std::optional<double> PgResult::opt_real(int row, int col) const
{
    if (is_null(row, col))
        return std::nullopt;
    return real(row, col);
}

int64_t PgResult::affected() const
{
    // The count is the last number of the command tag, so "INSERT 0 5" gives 5; commands without a
    // count give an empty string and therefore 0.
    const char *n = r_ ? PQcmdTuples(r_) : "";
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

PgConn::PgConn(const std::string &conninfo)
{
    c_ = PQconnectdb(conninfo.c_str());
    // libpq returns null here only when it cannot allocate the connection object.
    if (!c_)
        throw PgError("out of memory connecting to the database", {});
    if (PQstatus(c_) != CONNECTION_OK) {
        // The message is copied before PQfinish because PQfinish frees it.
        const std::string m = trimmed_message(PQerrorMessage(c_));
        PQfinish(c_);
        c_ = nullptr;
        throw PgError(m, {});
    }
    // Every value goes in and out as UTF-8 text, whatever the server's default.
    PQsetClientEncoding(c_, "UTF8");
    // NOTICEs ("already exists, skipping") are no news to us; errors come as exceptions.
    PQsetNoticeProcessor(
        c_, [](void *, const char *) {}, nullptr);
}

PgConn::~PgConn() { close(); }

PgConn &PgConn::operator=(PgConn &&o) noexcept
{
    if (this != &o) {
        close();
        c_ = o.c_;
        o.c_ = nullptr;
    }
    return *this;
}

void PgConn::close()
{
    if (c_)
        PQfinish(c_);
    c_ = nullptr;
}

// The message comes from the result first, then the connection, then what. A statement error that
// has no SQLSTATE on a live connection is reported as XX000; after the connection is lost, the
// state stays empty. r is always freed.
void PgConn::fail(const char *what, PGresult *r) const
{
    std::string state;
    std::string m;
    if (r) {
        const char *s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        state = s ? s : "";
        m = trimmed_message(PQresultErrorMessage(r));
        PQclear(r);
    }
    if (m.empty())
        m = trimmed_message(c_ ? PQerrorMessage(c_) : what);
    if (m.empty())
        m = what;
    if (state.empty() && c_ && PQstatus(c_) == CONNECTION_OK)
        state = "XX000";
    throw PgError(m, state);
}

PgResult PgConn::exec(const std::string &sql, const std::vector<PgValue> &params)
{
    if (!c_)
        throw PgError("not connected", {});
    // texts keeps the converted strings alive until PQexecParams returns, because values points
    // into them.
    std::vector<std::string> texts(params.size());
    std::vector<const char *> values(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        bool null = false;
        texts[i] = text_of(params[i], null);
        values[i] = null ? nullptr : texts[i].c_str();
    }
    // Parameter types are left to the server to infer, and results come back in text format.
    PGresult *r = PQexecParams(c_, sql.c_str(), int(params.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        fail("statement failed", r);
    return PgResult(r);
}

void PgConn::exec_script(const std::string &sql)
{
    if (!c_)
        throw PgError("not connected", {});
    PGresult *r = PQexec(c_, sql.c_str());
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        fail("statement failed", r);
    PQclear(r);
}

void PgConn::copy_begin(const std::string &copy_sql)
{
    if (!c_)
        throw PgError("not connected", {});
    PGresult *r = PQexec(c_, copy_sql.c_str());
    if (!r || PQresultStatus(r) != PGRES_COPY_IN)
        fail("COPY failed", r);
    PQclear(r);
    copy_buf_.clear();
}

// Requires copy_begin to have run first. Backslash, tab, newline and carriage return are escaped,
// and \N marks NULL, so a field such as a<TAB>b cannot split into two columns.
void PgConn::copy_row(const std::vector<std::optional<std::string_view>> &fields)
{
    bool first = true;
    for (const auto &f : fields) {
        if (!first)
            copy_buf_ += '\t';
        first = false;
        if (!f) {
            copy_buf_ += "\\N";
            continue;
        }
        for (char c : *f) {
            switch (c) {
            case '\\':
                copy_buf_ += "\\\\";
                break;
            case '\t':
                copy_buf_ += "\\t";
                break;
            case '\n':
                copy_buf_ += "\\n";
                break;
            case '\r':
                copy_buf_ += "\\r";
                break;
            default:
                copy_buf_ += c;
            }
        }
    }
    copy_buf_ += '\n';
    // Rows are buffered and sent once the buffer reaches 1 MiB (1048576 bytes); copy_end sends
    // whatever remains.
    if (copy_buf_.size() >= (1 << 20))
        flush_copy();
}

void PgConn::flush_copy()
{
    if (copy_buf_.empty())
        return;
    if (PQputCopyData(c_, copy_buf_.data(), int(copy_buf_.size())) != 1)
        fail("COPY failed");
    copy_buf_.clear();
}

int64_t PgConn::copy_end()
{
    flush_copy();
    if (PQputCopyEnd(c_, nullptr) != 1)
        fail("COPY failed");
    int64_t n = 0;
    PGresult *bad = nullptr;
    // Every result is read until PQgetResult returns null, so the connection becomes idle again
    // before any error is thrown. The row counts are added up, the first failure is kept for the
    // exception and the rest are freed.
    while (PGresult *r = PQgetResult(c_)) {
        if (PQresultStatus(r) == PGRES_COMMAND_OK)
            n += PgResult(r).affected();
        else if (!bad)
            bad = r;
        else
            PQclear(r);
    }
    if (bad)
        fail("COPY failed", bad);
    return n;
}

void PgConn::cancel()
{
    if (!c_)
        return;
    if (PGcancel *k = PQgetCancel(c_)) {
        char err[256];
        // The error text is discarded; the outcome of the cancelled statement appears in that
        // statement's own result.
        PQcancel(k, err, sizeof err);
        PQfreeCancel(k);
    }
}

PgTransaction::PgTransaction(PgConn &c, const char *begin) : c_(c) { c_.exec_script(begin); }

PgTransaction::~PgTransaction()
{
    if (!open_)
        return;
    // The exception is swallowed because a destructor must not throw while the stack may already
    // be unwinding.
    try {
        c_.exec_script("ROLLBACK");
    } catch (...) {
    }
}

void PgTransaction::commit()
{
    c_.exec_script("COMMIT");
    // open_ is cleared only after COMMIT succeeds; if COMMIT throws, the destructor still tries a
    // ROLLBACK.
    open_ = false;
}

std::string pg_ident(std::string_view name)
{
    // Each double quote is doubled: a"b becomes "a""b".
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

std::string pg_literal(std::string_view text)
{
    // Each single quote is doubled: O'Brien becomes 'O''Brien'.
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

} // namespace corvane
