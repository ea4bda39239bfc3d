/*
 * Serves the index's read queries. Name and combined searches go through run_search, which either
 * runs the plain query over `files` with the search's exact conditions, ordered by name and row
 * id, or asks the Planner for row ids and reads each row by id in that order. Content search joins
 * full-text matches to `files`, with optional year and path filters, and a year value becomes a
 * local-time range from January 1 to the next January 1. The small helpers convert between QString
 * and UTF-8, read rows by column offset, and register the `cv_leaf` SQL function. Each search and
 * count takes `lock_` before it touches the database.
 */
#include "index/file_index.h"

#include "core/config.h"
#include "index/catalogue.h"
#include "index/planner.h"

#include <QDateTime>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace corvane {

namespace {

using namespace planning;

std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    // The size is passed explicitly, so bytes after an embedded NUL are kept.
    return std::string(b.constData(), size_t(b.size()));
}

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

SearchRow read_search_row(const SqliteStatement &st, int c)
{
    // Reads columns c to c+5 in the order of kSearchColumns; revision keeps its default when the
    // column is NULL.
    SearchRow r;
    r.path = qstr(st.text(c));
    r.name = qstr(st.text(c + 1));
    r.ext = qstr(st.text(c + 2));
    r.size = st.int64(c + 3);
    r.modified = st.real(c + 4);
    if (!st.is_null(c + 5))
        r.revision = qstr(st.text(c + 5));
    return r;
}

NameRow read_name_row(const SqliteStatement &st, int c)
{
    NameRow r;
    // Fills the shared fields from the first six columns; created is the seventh, as in
    // kNameColumns.
    static_cast<SearchRow &>(r) = read_search_row(st, c);
    r.created = st.opt_real(c + 6);
    return r;
}

// read_search_row and read_name_row read columns by position, so this order and theirs must change
// together.
constexpr const char *kSearchColumns = "path, name, ext, size, modified, revision";
constexpr const char *kNameColumns = "path, name, ext, size, modified, revision, created";

// Runs a search. Without acceleration this is the plain query, the reference of every
// result. With it, the planner picks the row ids and they are read in its order.
template <typename Row>
std::vector<Row> run_search(SqliteDb &db, bool accelerate, NameCatalogue *catalogue,
                            const Search &s, Row (*read)(const SqliteStatement &, int))
{
    std::vector<Row> out;
    if (!accelerate) {
        // NOT INDEXED makes SQLite scan `files` instead of choosing an index, and this scan is the
        // result every planned run must reproduce.
        std::vector<Value> params;
        const std::string where = joined(exact_conds(s), params);
        std::string sql = "SELECT " + s.columns + " FROM files NOT INDEXED";
        if (!where.empty())
            sql += " WHERE " + where;
        // Name, then rowid, is the same order as Hit::operator<. A negative limit binds as LIMIT
        // -1, which returns every row.
        sql += " ORDER BY name, rowid LIMIT ?";
        params.emplace_back(s.limit);
        run_sql(db, sql, params, [&](const SqliteStatement &st) { out.push_back(read(st, 0)); });
        return out;
    }
    // Rows are read one id at a time, in the planner's order. An id whose row is gone makes step()
    // fail, and that row is skipped.
    const std::vector<int64_t> ids = Planner(db, s, catalogue).run();
    SqliteStatement st = db.prepare("SELECT " + s.columns + " FROM files WHERE rowid = ?");
    for (int64_t id : ids) {
        st.bind(1, id);
        if (st.step())
            out.push_back(read(st, 0));
        // The reset lets the same prepared statement be bound again for the next id.
        st.reset();
    }
    return out;
}

// A missing optional gives an empty string, which callers treat as "no condition".
QString trimmed(const std::optional<QString> &s) { return s ? s->trimmed() : QString(); }

// The last component of a path, for searches that read names off the path index.
void leaf_function(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    if (!p) {
        sqlite3_result_null(ctx);
        return;
    }
    const int n = sqlite3_value_bytes(argv[0]);
    // Scans back from the end to the last '/' or '\\'. For example, "a/b\\c.txt" gives "c.txt", a
    // path with no separator gives itself, and a trailing separator gives empty text.
    int i = n;
    while (i > 0 && p[i - 1] != '/' && p[i - 1] != '\\')
        --i;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since p points into the argument value.
    sqlite3_result_text(ctx, p + i, n - i, SQLITE_TRANSIENT);
}

} // namespace

void FileIndex::register_functions()
{
    db_.check(sqlite3_create_function_v2(db_.handle(), "cv_leaf", 1,
                                         SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                         nullptr, leaf_function, nullptr, nullptr, nullptr));
    snippets_ = std::make_unique<SnippetReader>(db_.handle());
    snippets_->register_function();
    // search_content calls cv_snippet only when it agrees with the built-in snippet(); otherwise
    // it uses the built-in.
    own_snippets_ = snippets_->agrees_with_builtin();
    tokenizer_ = std::make_unique<TextTokenizer>(db_.handle());
}

std::vector<SearchRow> FileIndex::combined_query(const std::string &type, const std::string &kw1,
                                                 const std::string &kw2, bool with_content,
                                                 int limit)
{
    Search s;
    s.columns = kSearchColumns;
    s.type = type;
    s.k1 = kw1;
    s.k2 = kw2;
    // The phrase is built only for a non-empty kw2 when content is wanted. Double quotes are
    // dropped and the rest is wrapped in quotes, so `a"b` becomes `"ab"`.
    if (!kw2.empty() && with_content) {
        std::string phrase;
        for (char c : kw2) {
            if (c != '"')
                phrase += c;
        }
        s.phrase = "\"" + phrase + "\"";
    }
    s.limit = limit;
    // While indexes are deferred, the plain query runs even if acceleration is on.
    return run_search<SearchRow>(db_, accelerate_ && !indexes_deferred_, catalogue(), s,
                                 read_search_row);
}

std::vector<SearchRow> FileIndex::search_combined(const std::optional<QString> &file_type,
                                                  const std::optional<QString> &kw1,
                                                  const std::optional<QString> &kw2, int limit)
{
    const std::string k1 = utf8(trimmed(kw1));
    const std::string k2 = utf8(trimmed(kw2));
    const std::string type = stored_ext(trimmed(file_type));
    // With all three conditions empty, nothing is queried and the result is empty.
    if (k1.empty() && k2.empty() && type.empty())
        return {};
    std::lock_guard<std::mutex> guard(lock_);
    try {
        return combined_query(type, k1, k2, true, limit);
    } catch (const IndexError &e) {
        if (!e.operational())
            throw;
    }
    return combined_query(type, k1, k2, false, limit);
}

void FileIndex::warm_catalogue()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Refresh happens only when acceleration and the catalogue are both on and indexes are not
        // deferred. A refresh error is logged, not thrown.
        if (!accelerate_ || !use_catalogue_ || indexes_deferred_)
            return;
        try {
            catalogue_->refresh(db_);
        } catch (const std::exception &e) {
            log(QStringLiteral("name catalogue error: ") + QString::fromUtf8(e.what()));
        }
    }
    // Taking it anew freed the old one and the reads' buffers.
    give_back_memory();
}

std::vector<NameRow> FileIndex::search_name(const std::optional<QString> &term, int limit,
                                            const QVariant &year,
                                            const std::optional<QString> &path_contains)
{
    Search s;
    s.columns = kNameColumns;
    s.year = _year_range(year);
    s.limit = limit;
    // An empty or missing term leaves k2 empty, which matches any name.
    if (term && !term->isEmpty())
        s.k2 = utf8(*term);
    if (path_contains && !path_contains->isEmpty())
        s.k1 = utf8(*path_contains);
    std::lock_guard<std::mutex> guard(lock_);
    return run_search<NameRow>(db_, accelerate_ && !indexes_deferred_, catalogue(), s,
                               read_name_row);
}

std::vector<ContentHit> FileIndex::search_content(const QString &term, int limit,
                                                  const QVariant &year,
                                                  const std::optional<QString> &path_contains)
{
    const std::optional<YearRange> range = _year_range(year);
    // The path comes from content_ids, so a text is read only for the snippet of a row that
    // is returned, and then (with cv_snippet) only around its match. The rows and their order
    // are those of the text table's matches joined to files, as without it.
    std::string sql =
        accelerate_ ? std::string("SELECT i.path, ") + (own_snippets_ ? "cv_snippet" : "snippet") +
                          "(content, 1, '[', ']', '...', 12) FROM content CROSS JOIN content_ids "
                          "i ON i.id = content.rowid CROSS JOIN files f ON f.path = i.path WHERE "
                          "content MATCH ?"
                    : "SELECT c.path, snippet(content, 1, '[', ']', '...', 12) FROM content c "
                      "CROSS JOIN files f ON f.path = c.path WHERE content MATCH ?";
    std::vector<Value> params{utf8(term)};
    if (range) {
        // The range is half-open: start is included and end is excluded.
        sql += " AND f.created >= ? AND f.created < ?";
        params.emplace_back(range->start);
        params.emplace_back(range->end);
    }
    if (path_contains && !path_contains->isEmpty()) {
        sql += " AND f.path LIKE ?";
        params.emplace_back("%" + utf8(*path_contains) + "%");
    }
    sql += " LIMIT ?";
    // The LIMIT is the last parameter, matching the last `?` in the SQL.
    params.emplace_back(int64_t(limit));
    std::vector<ContentHit> out;
    std::lock_guard<std::mutex> guard(lock_);
    // The snippet reader's open text handle would hold this connection's read snapshot.
    struct Release {
        SnippetReader *r;
        // The destructor runs on every exit from this function, including the early return and a
        // thrown error.
        ~Release() { r->release(); }
    } release{snippets_.get()};
    try {
        run_sql(db_, sql, params, [&](const SqliteStatement &st) {
            out.push_back({qstr(st.text(0)), qstr(st.text(1))});
        });
    } catch (const IndexError &e) {
        if (!e.operational())
            throw;
        // An operational error, such as one from the MATCH expression, gives an empty result
        // instead of an exception.
        return {};
    }
    return out;
}

std::optional<YearRange> FileIndex::_year_range(const QVariant &year)
{
    // An invalid or null variant means no year filter.
    if (!year.isValid() || year.isNull())
        return std::nullopt;
    int64_t y = 0;
    switch (year.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        y = year.toLongLong();
        break;
    case QMetaType::Double: {
        const double d = year.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        // The conversion truncates toward zero, so 2023.9 becomes 2023.
        y = int64_t(d);
        break;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        // Text is trimmed first, so " 2021 " parses; text that does not parse means no filter.
        y = year.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    // A year of 0 means no filter.
    if (y == 0)
        return std::nullopt;
    auto midnight_jan1 = [](int64_t year_value) {
        // tm_year is an int offset from 1900, so a year whose offset does not fit is rejected
        // before mktime.
        if (year_value - 1900 < INT32_MIN || year_value - 1900 > INT32_MAX)
            throw IndexError("year out of range");
        struct tm tm = {};
        tm.tm_year = int(year_value - 1900);
        tm.tm_mon = 0;
        tm.tm_mday = 1;
        // With -1, mktime decides whether daylight saving applies on that date.
        tm.tm_isdst = -1;
        errno = 0;
        const time_t t = mktime(&tm);
        // mktime also returns -1 for the second before the epoch, so only a set errno counts as
        // failure.
        if (t == time_t(-1) && errno != 0)
            throw IndexError("year out of range");
        return double(t);
    };
    // For 2021 this gives [local midnight on Jan 1 2021, local midnight on Jan 1 2022).
    return YearRange{midnight_jan1(y), midnight_jan1(y + 1)};
}

std::vector<SizeCount> FileIndex::duplicates_by_size()
{
    std::vector<SizeCount> out;
    std::lock_guard<std::mutex> guard(lock_);
    // Lists sizes held by more than one row, with the most common size first.
    run_sql(db_,
            "SELECT size, count(*) AS n FROM files GROUP BY size HAVING count(*) > 1 "
            "ORDER BY n DESC",
            {}, [&](const SqliteStatement &st) {
                out.push_back({st.int64(0), st.int64(1)});
            });
    return out;
}

std::vector<BaseCount> FileIndex::version_groups(int min_members)
{
    std::vector<BaseCount> out;
    std::lock_guard<std::mutex> guard(lock_);
    // Only rows with a revision count. Bases are grouped case-insensitively, the reported base is
    // one of the group's own spellings, and a group with exactly min_members rows is included.
    run_sql(db_,
            "SELECT base, count(*) AS n FROM files WHERE revision IS NOT NULL "
            "GROUP BY base COLLATE NOCASE HAVING count(*) >= ? ORDER BY n DESC",
            {int64_t(min_members)}, [&](const SqliteStatement &st) {
                out.push_back({qstr(st.text(0)), st.int64(1)});
            });
    return out;
}

IndexStats FileIndex::stats()
{
    std::lock_guard<std::mutex> guard(lock_);
    SqliteStatement st = db_.prepare("SELECT count(*), ifnull(sum(size), 0) FROM files");
    // An aggregate query returns a row even on an empty table, and ifnull turns the NULL sum into
    // 0.
    if (!st.step())
        return {};
    return {st.int64(0), st.int64(1)};
}

} // namespace corvane
