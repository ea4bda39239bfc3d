#include "index/file_index.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>

#include <cmath>
#include <ctime>
#include <variant>

namespace corvane {

namespace {

using Value = std::variant<std::string, double, int64_t>;

// A piece of SQL with its parameters, in the order of their `?` marks.
struct Frag {
    std::string sql;
    std::vector<Value> params;
};

std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

void bind_all(SqliteStatement &st, const std::vector<Value> &params, int first = 1)
{
    int i = first;
    for (const Value &v : params) {
        std::visit([&](const auto &x) { st.bind(i, x); }, v);
        ++i;
    }
}

std::string joined(const std::vector<Frag> &conds, std::vector<Value> &params)
{
    std::string sql;
    for (const Frag &c : conds) {
        if (!sql.empty())
            sql += " AND ";
        sql += c.sql;
        params.insert(params.end(), c.params.begin(), c.params.end());
    }
    return sql;
}

Frag like(const char *column, const std::string &kw)
{
    return {std::string(column) + " LIKE ?", {"%" + kw + "%"}};
}

// Code points of a UTF-8 text, each as its own byte string.
std::vector<std::string_view> code_points(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i + 1;
        while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80)
            ++j;
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Literal runs of a LIKE keyword: the keyword split at its wildcards % and _, as code
// points.
using Run = std::vector<std::string_view>;

std::vector<Run> literal_runs(std::string_view keyword)
{
    std::vector<Run> runs(1);
    for (std::string_view cp : code_points(keyword)) {
        if (cp == "%" || cp == "_") {
            if (!runs.back().empty())
                runs.emplace_back();
        } else {
            runs.back().push_back(cp);
        }
    }
    if (runs.back().empty())
        runs.pop_back();
    return runs;
}

// The full-text query that finds every text containing each of the runs: all their
// trigrams, each a one-token phrase, joined with AND. The trigram index folds case over all
// of Unicode while LIKE folds ASCII only, so what it finds is a superset of the LIKE
// matches; the exact condition is applied afterwards. Empty when no run has three
// characters.
std::string trigrams_of(const std::vector<Run> &runs)
{
    std::vector<std::string> grams;
    for (const Run &run : runs) {
        for (size_t i = 0; i + 3 <= run.size(); ++i) {
            std::string g;
            for (size_t k = i; k < i + 3; ++k)
                g.append(run[k]);
            if (std::find(grams.begin(), grams.end(), g) == grams.end())
                grams.push_back(std::move(g));
        }
    }
    std::string q;
    for (const std::string &g : grams) {
        if (!q.empty())
            q += " AND ";
        q += '"';
        for (char c : g) {
            q += c;
            if (c == '"')
                q += '"';
        }
        q += '"';
    }
    return q;
}

bool is_separator(std::string_view cp) { return cp == "/" || cp == "\\"; }

struct QueryPlan {
    // A condition that may pick few enough rows to drive the query, with capped counts of
    // the rows it picks, and the table clause that makes SQLite start from it.
    struct Driver {
        Frag cond;
        std::vector<Frag> counts;
        const char *from = "files";
    };
    std::string columns;
    std::vector<Frag> conds;
    std::vector<Driver> drivers;
    int limit = 0;
};

constexpr const char *kOrder = " ORDER BY name, rowid";
// The same order, kept from being served by the name index, so SQLite starts from the
// driving rows and sorts them.
constexpr const char *kSortOrder = " ORDER BY +name, rowid";

// The tail: rows above the mark, not in the trigram tables yet.
constexpr const char *kTailRows =
    "SELECT rowid FROM files WHERE rowid > (SELECT hi FROM files_tri_state)";
const Frag kTailCount = {"SELECT min(max(0, ifnull((SELECT max(rowid) FROM files), 0) - "
                         "(SELECT hi FROM files_tri_state)), ?)",
                         {}};
constexpr const char *kNameHits = "SELECT rowid FROM files_tri WHERE files_tri MATCH ?";
constexpr const char *kDirRows =
    "SELECT f.rowid FROM files_dirs d JOIN files f ON f.path >= d.dir AND f.path < d.dir_end "
    "WHERE d.id IN (SELECT rowid FROM dirs_tri WHERE dirs_tri MATCH ?)";

Frag capped_count(const char *rows_sql, const std::string &q)
{
    return {std::string("SELECT count(*) FROM (") + rows_sql + " LIMIT ?)", {q}};
}

// The driver of a LIKE keyword over `name`: rows whose trigram text holds every run.
std::optional<QueryPlan::Driver> name_driver(const std::string &kw)
{
    const std::string q = trigrams_of(literal_runs(kw));
    if (q.empty())
        return std::nullopt;
    // One row-id list, so SQLite looks the rows up by row id rather than walking an index.
    return QueryPlan::Driver{
        {std::string("files.rowid IN (") + kNameHits + " UNION ALL " + kTailRows + ")", {q}},
        {capped_count(kNameHits, q), kTailCount}};
}

// The driver of a LIKE keyword over `path`, from one literal run P of three or more
// characters. Where P can sit in a plain row's path (folder, separator, name):
//  - inside the name: the name's trigrams (P has no separator then);
//  - inside the folder: the rows below the folders whose text holds P;
//  - across the last separator: folder text holding P up to its last separator (X), and
//    the name holding the rest (Y); whichever of the two has three characters serves.
// Other rows carry their whole path in their trigram text.
std::optional<QueryPlan::Driver> path_driver(const std::string &kw)
{
    std::vector<Run> runs = literal_runs(kw);
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run &a, const Run &b) { return a.size() > b.size(); });
    for (const Run &p : runs) {
        if (p.size() < 3)
            break;
        size_t sep = p.size();
        for (size_t i = 0; i < p.size(); ++i) {
            if (is_separator(p[i]))
                sep = i;
        }
        std::string name_q = trigrams_of({p});
        std::string dir_q = name_q;
        if (sep < p.size()) {
            const Run x(p.begin(), p.begin() + long(sep) + 1);
            const Run y(p.begin() + long(sep) + 1, p.end());
            if (x.size() >= 3)
                dir_q = trigrams_of({x});
            else if (y.size() >= 3)
                name_q = "(" + name_q + ") OR (" + trigrams_of({y}) + ")";
            else
                continue;
        }
        return QueryPlan::Driver{
            {std::string("files.rowid IN (") + kNameHits + " UNION ALL " + kDirRows +
                 " UNION ALL " + kTailRows + ")",
             {name_q, dir_q}},
            {capped_count(kNameHits, name_q), capped_count(kDirRows, dir_q), kTailCount}};
    }
    return std::nullopt;
}

void run_sql(SqliteDb &db, const std::string &sql, const std::vector<Value> &params,
             const std::function<void(const SqliteStatement &)> &take)
{
    SqliteStatement st = db.prepare(sql);
    bind_all(st, params);
    while (st.step())
        take(st);
}

int64_t scalar(SqliteDb &db, const std::string &sql, const std::vector<Value> &params)
{
    SqliteStatement st = db.prepare(sql);
    bind_all(st, params);
    return st.step() ? st.int64(0) : 0;
}

// Runs `plan`, reading each result row with `read(statement, first_column)`. Without
// acceleration this is the plain query. With it, the cheapest of equivalent forms runs: the
// rows of a selective driver sorted by name; or a walk of the byte-order name index that
// stops at `limit` matches, for conditions that many rows meet, falling back to the driver
// or the plain form when that walk would have to look at too many rows. Every form gives the
// same rows in the same order (name, then row id among equal names).
template <typename Row>
std::vector<Row> run_plan(SqliteDb &db, bool accelerate, const QueryPlan &plan,
                          Row (*read)(const SqliteStatement &, int))
{
    std::vector<Row> out;
    auto query = [&](const char *from, const Frag *driver, const char *order = kOrder) {
        std::vector<Frag> conds;
        if (driver)
            conds.push_back(*driver);
        conds.insert(conds.end(), plan.conds.begin(), plan.conds.end());
        std::vector<Value> params;
        const std::string where = joined(conds, params);
        std::string sql = "SELECT " + plan.columns + " FROM " + from;
        if (!where.empty())
            sql += " WHERE " + where;
        sql += order;
        sql += " LIMIT ?";
        params.emplace_back(int64_t(plan.limit));
        run_sql(db, sql, params, [&](const SqliteStatement &st) { out.push_back(read(st, 0)); });
        return out;
    };
    // The plain form stays off the byte-order name index, as on a database without it.
    if (!accelerate)
        return query("files NOT INDEXED", nullptr);

    const double rows =
        double(std::max<int64_t>(1, scalar(db, "SELECT max(rowid) FROM files", {})));
    // Sorting c candidates costs about c row visits; walking the name index until `limit`
    // matches costs about limit*N/c. They break even at c = sqrt(limit*N).
    const int64_t cap = std::max<int64_t>(1000, int64_t(std::sqrt(double(plan.limit) * rows)));
    const QueryPlan::Driver *best = nullptr;
    int64_t best_count = 0;
    for (const QueryPlan::Driver &d : plan.drivers) {
        int64_t n = 0;
        for (const Frag &c : d.counts) {
            std::vector<Value> params = c.params;
            params.emplace_back(cap);
            n += scalar(db, c.sql, params);
        }
        if (!best || n < best_count) {
            best = &d;
            best_count = n;
        }
    }
    if (best && best_count < cap)
        return query(best->from, &best->cond, kSortOrder);
    if (plan.limit <= 0)
        return out;

    // Walk the names in order with the exact test as the first column, within a budget.
    std::vector<Value> params;
    const std::string test = plan.conds.empty() ? "1" : joined(plan.conds, params);
    SqliteStatement st = db.prepare("SELECT (" + test + "), " + plan.columns +
                                    " FROM files INDEXED BY idx_name_bin" + kOrder);
    bind_all(st, params);
    const int64_t budget = 4 * cap;
    int64_t seen = 0;
    while (int(out.size()) < plan.limit && st.step()) {
        if (++seen > budget) {
            out.clear();
            st.reset();
            return best ? query(best->from, &best->cond, kSortOrder)
                        : query("files NOT INDEXED", nullptr);
        }
        if (st.int64(0) != 0)
            out.push_back(read(st, 1));
    }
    return out;
}

SearchRow read_search_row(const SqliteStatement &st, int c)
{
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
    static_cast<SearchRow &>(r) = read_search_row(st, c);
    r.created = st.opt_real(c + 6);
    return r;
}

constexpr const char *kSearchColumns = "path, name, ext, size, modified, revision";
constexpr const char *kNameColumns = "path, name, ext, size, modified, revision, created";

QString trimmed(const std::optional<QString> &s) { return s ? s->trimmed() : QString(); }

// A LIKE keyword over `name` or `path` as a condition, with its trigram driver.
void add_keyword(QueryPlan &plan, const char *column, const std::string &kw)
{
    plan.conds.push_back(like(column, kw));
    auto d = std::string_view(column) == "name" ? name_driver(kw) : path_driver(kw);
    if (d)
        plan.drivers.push_back(std::move(*d));
}

} // namespace

std::vector<SearchRow> FileIndex::combined_query(const std::string &type, const std::string &kw1,
                                                 const std::string &kw2, bool with_content,
                                                 int limit)
{
    QueryPlan plan;
    plan.columns = kSearchColumns;
    plan.limit = limit;
    if (!type.empty()) {
        plan.conds.push_back({"ext = ?", {type}});
        plan.drivers.push_back(
            {{"1", {}},
             {{"SELECT count(*) FROM (SELECT 1 FROM files WHERE ext = ? LIMIT ?)", {type}}},
             "files INDEXED BY idx_ext"});
    }
    if (!kw1.empty())
        add_keyword(plan, "path", kw1);
    if (!kw2.empty()) {
        if (!with_content) {
            add_keyword(plan, "name", kw2);
        } else {
            std::string phrase;
            for (char c : kw2) {
                if (c != '"')
                    phrase += c;
            }
            phrase = "\"" + phrase + "\"";
            const std::string content_in =
                "path IN (SELECT path FROM content WHERE content MATCH ?)";
            plan.conds.push_back(
                {"(name LIKE ? OR " + content_in + ")", {"%" + kw2 + "%", phrase}});
            if (auto d = name_driver(kw2)) {
                d->cond.sql.pop_back();
                d->cond.sql += " UNION ALL SELECT f2.rowid FROM content JOIN files f2 ON "
                               "f2.path = content.path WHERE content MATCH ?)";
                d->cond.params.push_back(phrase);
                d->counts.push_back(
                    {"SELECT count(*) FROM (SELECT rowid FROM content WHERE content MATCH ? "
                     "LIMIT ?)",
                     {phrase}});
                plan.drivers.push_back(std::move(*d));
            }
        }
    }
    return run_plan<SearchRow>(db_, accelerate_, plan, read_search_row);
}

std::vector<SearchRow> FileIndex::search_combined(const std::optional<QString> &file_type,
                                                  const std::optional<QString> &kw1,
                                                  const std::optional<QString> &kw2, int limit)
{
    const std::string k1 = utf8(trimmed(kw1));
    const std::string k2 = utf8(trimmed(kw2));
    QString t = trimmed(file_type).toLower();
    while (t.startsWith(QLatin1Char('.')))
        t.remove(0, 1);
    const std::string type = utf8(t);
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

std::vector<NameRow> FileIndex::search_name(const std::optional<QString> &term, int limit,
                                            const QVariant &year,
                                            const std::optional<QString> &path_contains)
{
    const std::optional<YearRange> range = _year_range(year);
    QueryPlan plan;
    plan.columns = kNameColumns;
    plan.limit = limit;
    if (term && !term->isEmpty())
        add_keyword(plan, "name", utf8(*term));
    if (range)
        plan.conds.push_back({"created >= ? AND created < ?", {range->start, range->end}});
    if (path_contains && !path_contains->isEmpty())
        add_keyword(plan, "path", utf8(*path_contains));
    std::lock_guard<std::mutex> guard(lock_);
    return run_plan<NameRow>(db_, accelerate_, plan, read_name_row);
}

std::vector<ContentHit> FileIndex::search_content(const QString &term, int limit,
                                                  const QVariant &year,
                                                  const std::optional<QString> &path_contains)
{
    const std::optional<YearRange> range = _year_range(year);
    std::string sql = "SELECT c.path, snippet(content, 1, '[', ']', '...', 12) FROM content c "
                      "CROSS JOIN files f ON f.path = c.path WHERE content MATCH ?";
    std::vector<Value> params{utf8(term)};
    if (range) {
        sql += " AND f.created >= ? AND f.created < ?";
        params.emplace_back(range->start);
        params.emplace_back(range->end);
    }
    if (path_contains && !path_contains->isEmpty()) {
        sql += " AND f.path LIKE ?";
        params.emplace_back("%" + utf8(*path_contains) + "%");
    }
    sql += " LIMIT ?";
    params.emplace_back(int64_t(limit));
    std::vector<ContentHit> out;
    std::lock_guard<std::mutex> guard(lock_);
    try {
        run_sql(db_, sql, params, [&](const SqliteStatement &st) {
            out.push_back({qstr(st.text(0)), qstr(st.text(1))});
        });
    } catch (const IndexError &e) {
        if (!e.operational())
            throw;
        return {};
    }
    return out;
}

std::optional<YearRange> FileIndex::_year_range(const QVariant &year)
{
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
        y = int64_t(d);
        break;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        y = year.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    if (y == 0)
        return std::nullopt;
    auto midnight_jan1 = [](int64_t year_value) {
        if (year_value - 1900 < INT32_MIN || year_value - 1900 > INT32_MAX)
            throw IndexError("year out of range");
        struct tm tm = {};
        tm.tm_year = int(year_value - 1900);
        tm.tm_mon = 0;
        tm.tm_mday = 1;
        tm.tm_isdst = -1;
        errno = 0;
        const time_t t = mktime(&tm);
        if (t == time_t(-1) && errno != 0)
            throw IndexError("year out of range");
        return double(t);
    };
    return YearRange{midnight_jan1(y), midnight_jan1(y + 1)};
}

std::vector<SizeCount> FileIndex::duplicates_by_size()
{
    std::vector<SizeCount> out;
    std::lock_guard<std::mutex> guard(lock_);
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
    if (!st.step())
        return {};
    return {st.int64(0), st.int64(1)};
}

} // namespace corvane
