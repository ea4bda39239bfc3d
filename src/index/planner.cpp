#include "index/planner.h"

#include "index/catalogue.h"
#include "index/like_match.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace corvane::planning {

void bind_all(SqliteStatement &st, const std::vector<Value> &params, int first)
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

void run_sql(SqliteDb &db, const std::string &sql, const std::vector<Value> &params,
             const std::function<void(const SqliteStatement &)> &take)
{
    SqliteStatement st = db.prepare(sql);
    bind_all(st, params);
    while (st.step())
        take(st);
}

// The conditions of `s` on the columns of `files` as they stand, which every plan's result
// must meet exactly. `k1` may be left out by a part whose rows meet it by construction.
std::vector<Frag> exact_conds(const Search &s, bool with_k1)
{
    std::vector<Frag> c;
    if (!s.type.empty())
        c.push_back({"ext = ?", {s.type}});
    if (with_k1 && !s.k1.empty())
        c.push_back({"path LIKE ?", {"%" + s.k1 + "%"}});
    if (!s.k2.empty()) {
        if (s.phrase)
            c.push_back({"(name LIKE ? OR path IN (SELECT path FROM content WHERE content MATCH "
                         "?))",
                         {"%" + s.k2 + "%", *s.phrase}});
        else
            c.push_back({"name LIKE ?", {"%" + s.k2 + "%"}});
    }
    if (s.year)
        c.push_back({"created >= ? AND created < ?", {s.year->start, s.year->end}});
    return c;
}

namespace {

int64_t scalar(SqliteDb &db, const std::string &sql, const std::vector<Value> &params)
{
    SqliteStatement st = db.prepare(sql);
    bind_all(st, params);
    return st.step() ? st.int64(0) : 0;
}

bool trace_on()
{
    static const bool on = std::getenv("CORVANE_PLAN_TRACE") != nullptr;
    return on;
}
struct Trace {
    const char *what;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    ~Trace()
    {
        if (trace_on())
            std::fprintf(
                stderr, "  %s %.2f ms\n", what,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
    }
};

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

// The full-text query that finds every trigram text containing `run` (three or more code
// points): all its trigrams, each a one-token phrase, joined with AND. The trigram index
// folds case over all of Unicode while LIKE folds ASCII only, so what it finds is a superset
// of the LIKE matches; the exact condition is always applied afterwards.
std::string trigrams_of(const std::vector<std::string_view> &run)
{
    std::vector<std::string> grams;
    for (size_t i = 0; i + 3 <= run.size(); ++i) {
        std::string g;
        for (size_t k = i; k < i + 3; ++k)
            g.append(run[k]);
        if (std::find(grams.begin(), grams.end(), g) == grams.end())
            grams.push_back(std::move(g));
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

bool has_wildcard(std::string_view kw)
{
    return kw.find('%') != std::string_view::npos || kw.find('_') != std::string_view::npos;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool ends_with_nocase(std::string_view s, std::string_view tail)
{
    if (s.size() < tail.size())
        return false;
    s = s.substr(s.size() - tail.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (ascii_lower(s[i]) != ascii_lower(tail[i]))
            return false;
    }
    return true;
}

// Where `needle` first occurs in `s`, ASCII letters compared without case, as LIKE does.
size_t find_nocase(std::string_view s, std::string_view needle)
{
    if (needle.empty() || needle.size() > s.size())
        return std::string::npos;
    for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && ascii_lower(s[i + k]) == ascii_lower(needle[k]))
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string::npos;
}

// Every spelling of `text` that LIKE takes for it (ASCII letters in either case); empty when
// there would be more than `max`.
std::vector<std::string> case_variants(const std::string &text, size_t max)
{
    std::vector<std::string> out{""};
    for (char c : text) {
        const char lo = ascii_lower(c);
        const char up = lo >= 'a' && lo <= 'z' ? char(lo - 32) : lo;
        if (lo == up) {
            for (std::string &s : out)
                s += c;
            continue;
        }
        if (out.size() * 2 > max)
            return {};
        const size_t n = out.size();
        for (size_t i = 0; i < n; ++i) {
            out.push_back(out[i] + up);
            out[i] += lo;
        }
    }
    return out;
}

// The byte strings that start with `prefix` are exactly those in [prefix, prefix + 0xFF):
// no byte of UTF-8 text is 0xFF.
std::string prefix_end(const std::string &prefix) { return prefix + '\xFF'; }

constexpr const char *kNameHits = "SELECT rowid FROM files_tri WHERE files_tri MATCH ?";
constexpr const char *kDirHits = "SELECT rowid FROM dirs_tri WHERE dirs_tri MATCH ?";

Frag capped(const std::string &rows_sql, std::vector<Value> params, int64_t cap)
{
    params.emplace_back(cap);
    return {"SELECT count(*) FROM (" + rows_sql + " LIMIT ?)", std::move(params)};
}

// The conditions other than k1 on a row read from an index that holds `name_expr` (the
// name, or the name taken off the path) and the row id: the type and the year as row-id
// sets, the text as the paths of matching content rows.
std::vector<Frag> index_conds(const Search &s, const std::string &name_expr,
                              const std::string &rowid, const std::optional<std::string> &path)
{
    std::vector<Frag> c;
    if (!s.type.empty())
        c.push_back({rowid + " IN (SELECT rowid FROM files WHERE ext = ?)", {s.type}});
    if (!s.k2.empty()) {
        if (s.phrase && path)
            c.push_back({"(" + name_expr + " LIKE ? OR " + *path +
                             " IN (SELECT path FROM content WHERE content MATCH ?))",
                         {"%" + s.k2 + "%", *s.phrase}});
        else if (s.phrase)
            c.push_back({"(" + name_expr + " LIKE ? OR " + rowid +
                             " IN (SELECT f2.rowid FROM content JOIN files f2 ON f2.path = "
                             "content.path WHERE content MATCH ?))",
                         {"%" + s.k2 + "%", *s.phrase}});
        else
            c.push_back({name_expr + " LIKE ?", {"%" + s.k2 + "%"}});
    }
    if (s.year)
        c.push_back({rowid + " IN (SELECT rowid FROM files WHERE created >= ? AND created < ?)",
                     {s.year->start, s.year->end}});
    return c;
}

// Costs per row, relative to fetching a row by id and testing it, measured on a real tree:
// one row of the plain query's pass over the table (its LIKE tests included); one entry of
// the path index read with its name taken off the path; one entry of the name index.
constexpr double kFetch = 1.0;
constexpr double kPlain = 0.12;
constexpr double kScan = 0.2;
constexpr double kWalk = 0.08;
// One row of a pass over the catalogue of names in memory.
constexpr double kCatalogue = 0.01;

} // namespace

Planner::Planner(SqliteDb &db, const Search &s, NameCatalogue *catalogue)
    : db_(db), s_(s), catalogue_(catalogue)
{
    SqliteStatement st =
        db_.prepare("SELECT ifnull((SELECT max(rowid) FROM files), 0), (SELECT hi FROM "
                    "files_tri_state), (SELECT count(*) FROM files_odd)");
    st.step();
    top_ = st.int64(0);
    hi_ = std::min(top_, st.int64(1));
    odd_ = st.int64(2);
    limit_ = s.limit < 0 ? INT64_MAX : s.limit;
}

bool Planner::catalogue_ready()
{
    return catalogue_ && LikePattern(s_.k1).usable() && LikePattern(s_.k2).usable() &&
           catalogue_->refresh(db_);
}

int64_t Planner::count(const Frag &f)
{
    Trace t{"count"};
    const int64_t c = scalar(db_, f.sql, f.params);
    if (trace_on())
        std::fprintf(stderr, "%s -> %lld\n", f.sql.c_str(), (long long)c);
    return c;
}

std::vector<Hit> Planner::hits(const std::string &sql, const std::vector<Value> &params)
{
    Trace t{"hits"};
    if (trace_on())
        std::fprintf(stderr, "%s\n", sql.c_str());
    std::vector<Hit> out;
    run_sql(db_, sql, params, [&](const SqliteStatement &st) {
        Hit h;
        h.null_name = st.is_null(0);
        h.name = st.str(0);
        h.rowid = st.int64(1);
        out.push_back(std::move(h));
    });
    return out;
}

// The rows of `rowids` (a subquery) that meet every condition, best first.
std::vector<Hit> Planner::exact_part(const std::string &rowids, std::vector<Value> params,
                                     bool with_k1)
{
    std::vector<Frag> conds = exact_conds(s_, with_k1);
    conds.insert(conds.begin(), {"rowid IN (" + rowids + ")", std::move(params)});
    std::vector<Value> p;
    const std::string where = joined(conds, p);
    p.emplace_back(s_.limit < 0 ? int64_t(-1) : limit_);
    return hits("SELECT name, rowid FROM files WHERE " + where + " ORDER BY +name, rowid LIMIT ?",
                p);
}

void Planner::fill_ranges(std::vector<Folder> ranges)
{
    // Ranges that overlap become one, so no row is read twice.
    std::sort(ranges.begin(), ranges.end(),
              [](const Folder &a, const Folder &b) { return a.lo < b.lo; });
    std::vector<Folder> merged;
    for (Folder &f : ranges) {
        if (!merged.empty() && f.lo < merged.back().hi) {
            Folder &m = merged.back();
            m.ok = m.ok && f.ok;
            if (m.hi < f.hi)
                m.hi = std::move(f.hi);
            continue;
        }
        merged.push_back(std::move(f));
    }
    ranges = std::move(merged);
    db_.exec("CREATE TEMP TABLE IF NOT EXISTS cv_ranges (lo TEXT NOT NULL, hi TEXT NOT NULL, "
             "ok INTEGER NOT NULL); DELETE FROM temp.cv_ranges");
    SqliteStatement ins = db_.prepare("INSERT INTO temp.cv_ranges (lo, hi, ok) VALUES (?, ?, ?)");
    for (const Folder &f : ranges)
        ins.bind(1, f.lo).bind(2, f.hi).bind(3, int64_t(f.ok)).run();
}

// Plain rows within the ranges of temp.cv_ranges, read off the path index alone: a plain
// row's name is the last component of its path. Below a folder whose own text holds the
// path keyword, no row needs the keyword tested.
std::vector<Hit> Planner::range_part()
{
    std::vector<Frag> conds = {{"f.rowid <= ?", {hi_}}};
    if (odd_ > 0)
        conds.push_back({"f.rowid NOT IN (SELECT id FROM files_odd)", {}});
    if (!s_.k1.empty())
        conds.push_back({"(r.ok OR f.path LIKE ?)", {"%" + s_.k1 + "%"}});
    for (Frag &f : index_conds(s_, "cv_leaf(f.path)", "f.rowid", std::string("f.path")))
        conds.push_back(std::move(f));
    std::vector<Value> p;
    const std::string where = joined(conds, p);
    p.emplace_back(s_.limit < 0 ? int64_t(-1) : limit_);
    return hits("SELECT cv_leaf(f.path), f.rowid FROM temp.cv_ranges r CROSS JOIN files "
                "f INDEXED BY sqlite_autoindex_files_1 WHERE f.path >= r.lo AND f.path < r.hi "
                "AND " +
                    where + " ORDER BY 1, 2 LIMIT ?",
                p);
}

// A walk of the names in byte order, off the name index alone, with `extra` conditions on
// name and row id; it stops at `limit` rows, or past the name `upto`.
std::vector<Hit> Planner::name_walk(const std::vector<Frag> &extra, const std::string *upto)
{
    std::vector<Frag> conds = extra;
    for (Frag &f : index_conds(s_, "name", "rowid", std::nullopt))
        conds.push_back(std::move(f));
    if (upto)
        conds.push_back({"name <= ?", {*upto}});
    std::vector<Value> p;
    std::string where = joined(conds, p);
    p.emplace_back(s_.limit < 0 ? int64_t(-1) : limit_);
    return hits("SELECT name, rowid FROM files INDEXED BY idx_name_bin" +
                    (where.empty() ? std::string() : " WHERE " + where) +
                    " ORDER BY name, rowid LIMIT ?",
                p);
}

std::vector<int64_t> Planner::finish(std::vector<Hit> all)
{
    std::sort(all.begin(), all.end());
    std::vector<int64_t> out;
    std::unordered_set<int64_t> seen;
    for (const Hit &h : all) {
        if (int64_t(out.size()) >= limit_)
            break;
        if (seen.insert(h.rowid).second)
            out.push_back(h.rowid);
    }
    return out;
}

// The rows of a small candidate set, each fetched and tested.
std::vector<int64_t> Planner::candidates(const std::string &rowids, std::vector<Value> params)
{
    return finish(exact_part(rowids, std::move(params), true));
}

// No path condition: every condition can be read off the name index, so walk it in order.
std::vector<int64_t> Planner::walk() { return finish(name_walk({}, nullptr)); }

// The plain query: one pass over the table, the ceiling of every plan.
std::vector<int64_t> Planner::full_scan()
{
    Trace t{"full_scan"};
    std::vector<Value> params;
    const std::string where = joined(exact_conds(s_), params);
    params.emplace_back(s_.limit < 0 ? int64_t(-1) : limit_);
    std::vector<int64_t> out;
    run_sql(db_,
            "SELECT rowid FROM files NOT INDEXED" + (where.empty() ? "" : " WHERE " + where) +
                " ORDER BY name, rowid LIMIT ?",
            params, [&](const SqliteStatement &st) { out.push_back(st.int64(0)); });
    return out;
}

// The outermost folders whose text holds the path keyword P, in path order, each with
// whether LIKE itself finds P in the folder's text (then every path below it holds P).
// Nothing when there are `cap` or more. The folders are read in order, jumping past the
// subtree of each one taken, so a few outermost folders cost little however many lie below.
std::optional<std::vector<Planner::Folder>> Planner::outer_folders(int64_t cap)
{
    const std::vector<std::string_view> t = code_points(s_.k1);
    const std::string pattern = "%" + s_.k1 + "%";
    db_.exec("CREATE TEMP TABLE IF NOT EXISTS cv_ids (id INTEGER PRIMARY KEY);"
             "DELETE FROM temp.cv_ids");
    if (t.size() >= 3)
        db_.prepare("INSERT INTO temp.cv_ids (id) " + std::string(kDirHits))
            .bind(1, trigrams_of(t))
            .run();
    else // too short for trigrams: the folder table is small enough to test each folder
        db_.prepare("INSERT INTO temp.cv_ids (id) SELECT id FROM files_dirs WHERE dir LIKE ?")
            .bind(1, pattern)
            .run();
    SqliteStatement next = db_.prepare(
        "SELECT d.dir, d.dir_end, d.dir LIKE ?2 FROM files_dirs d CROSS JOIN temp.cv_ids c ON "
        "c.id = d.id WHERE d.dir >= ?1 ORDER BY d.dir LIMIT 1");
    std::vector<Folder> out;
    std::string from;
    while (true) {
        next.bind(1, from).bind(2, pattern);
        if (!next.step())
            break;
        Folder f{next.str(0), next.str(1), next.int64(2) != 0};
        next.reset();
        if (f.ok) {
            // Every path below the folder's first part that holds P holds P: take that part
            // whole, folders without files of their own included.
            const size_t at = find_nocase(f.lo, s_.k1);
            if (at != std::string::npos) {
                const size_t sep = f.lo.find_first_of("/\\", at + s_.k1.size() - 1);
                if (sep != std::string::npos && sep + 1 < f.lo.size()) {
                    f.lo.resize(sep + 1);
                    f.hi = f.lo.substr(0, sep) + (f.lo[sep] == '/' ? '0' : ']');
                }
            }
        }
        out.push_back(std::move(f));
        if (int64_t(out.size()) >= cap)
            return std::nullopt;
        from = out.back().hi;
    }
    return out;
}

// Folders whose text ends with `x` (ASCII letters in either case), or nothing when more
// than `cap` folders hold its trigrams.
std::optional<std::vector<std::string>> Planner::folders_ending(const std::string &x, int64_t cap)
{
    const std::vector<std::string_view> t = code_points(x);
    std::string sql;
    std::vector<Value> params;
    if (t.size() >= 3) {
        const std::string q = trigrams_of(t);
        if (count(capped(kDirHits, {q}, cap)) >= cap)
            return std::nullopt;
        sql = "SELECT dir FROM files_dirs WHERE id IN (" + std::string(kDirHits) + ")";
        params = {q};
    } else {
        sql = "SELECT dir FROM files_dirs WHERE dir LIKE ?";
        params = {"%" + x};
    }
    std::vector<std::string> out;
    run_sql(db_, sql, params, [&](const SqliteStatement &st) {
        std::string dir = st.str(0);
        if (ends_with_nocase(dir, x))
            out.push_back(std::move(dir));
    });
    return out;
}

// A walk of the name index in order that fetches each row passing the conditions the index
// holds and tests the rest; gives up after `budget` fetches.
std::optional<std::vector<int64_t>> Planner::fetching_walk(int64_t budget)
{
    Trace t{"fetching_walk"};
    // Two statements: SQLite would otherwise read every row the walk passes, not only
    // those that meet the conditions the name index holds.
    std::vector<Value> wp;
    const std::string where = joined(index_conds(s_, "name", "rowid", std::nullopt), wp);
    SqliteStatement walk =
        db_.prepare("SELECT rowid FROM files INDEXED BY idx_name_bin" +
                    (where.empty() ? "" : " WHERE " + where) + " ORDER BY name, rowid");
    bind_all(walk, wp);
    // The walk meets every condition but the path keyword; the fetch tests that one.
    std::vector<Value> tp{"%" + s_.k1 + "%"};
    SqliteStatement fetch = db_.prepare("SELECT 1 FROM files WHERE rowid = ? AND path LIKE ?");
    std::vector<int64_t> out;
    int64_t seen = 0;
    while (int64_t(out.size()) < limit_ && walk.step()) {
        if (++seen > budget)
            return std::nullopt;
        const int64_t id = walk.int64(0);
        fetch.bind(1, id);
        bind_all(fetch, tp, 2);
        if (fetch.step())
            out.push_back(id);
        fetch.reset();
    }
    return out;
}

// The route of a literal path keyword P (no wildcard). A plain row's path is its folder and
// its name, so P lies in the folder, in the name, or across the last separator:
//  - folders whose text holds P: their subtrees are ranges of the path index;
//  - names that hold P: found through the name trigrams or a walk of the name index;
//  - across the separator (P = X + separator + Y): names starting with Y in folders ending
//    in X; ranges of the path index again, or the names found by their first letters.
// When the folders or the rows below them are too many to list, P is common: a walk of the
// names in order meets `limit` matches early. It has a budget, past which the plain query
// runs instead. Gives nothing when the route cannot beat `best`.
std::optional<std::vector<int64_t>> Planner::literal_route(double best)
{
    Trace t{"literal_route"};
    const std::string &p = s_.k1;
    const std::vector<std::string_view> cps = code_points(p);
    size_t last_sep = std::string::npos;
    for (size_t i = 0; i < p.size(); ++i) {
        if (is_sep(p[i]))
            last_sep = i;
    }
    const double n = rows();
    const double plain = kPlain * n;
    auto dense = [&]() -> std::optional<std::vector<int64_t>> {
        if (s_.limit < 0 || best < plain)
            return std::nullopt;
        // A quarter of the plain query's cost at most, so a walk that finds the matches late
        // costs at most a quarter more than the plain query alone.
        if (auto r = fetching_walk(int64_t(plain / 4 / kFetch)))
            return r;
        return full_scan();
    };
    double cost = kFetch * exact_rows();
    // More outermost folders than this: P is common, and listing them costs more than the
    // walk is likely to.
    const int64_t dir_cap = std::clamp<int64_t>(int64_t(best / 4 / kFetch), 50, 500);

    auto folders = outer_folders(dir_cap);
    if (!folders)
        return dense();
    cost += kFetch * double(folders->size());
    std::vector<Folder> ranges = std::move(*folders);
    // Rows across the separator found by their names, read once the route is chosen.
    std::string spanning_sql;
    std::vector<Value> spanning_params;
    if (last_sep != std::string::npos && last_sep + 1 < p.size()) {
        const std::string x = p.substr(0, last_sep + 1);
        const std::string y = p.substr(last_sep + 1);
        const std::vector<std::string_view> y_cps = code_points(y);
        const int64_t cap = int64_t((best - cost) / kFetch) + 1;
        if (y_cps.size() >= 3) {
            // The names that hold Y, through their trigrams.
            const std::string q = trigrams_of(y_cps);
            const int64_t c = count(capped(kNameHits, {q}, cap));
            if (c >= cap)
                return dense();
            cost += kFetch * double(c);
            spanning_sql = kNameHits;
            spanning_params = {q};
        } else {
            // Y has one or two characters: the folders that end in X, if few, else the
            // names that start with Y, in each spelling LIKE takes for it.
            const std::vector<std::string> ys = case_variants(y, 4);
            auto ends = folders_ending(x, std::min<int64_t>(cap, dir_cap));
            if (ends && double(ends->size()) * kFetch < best - cost) {
                cost += kFetch * double(ends->size());
                for (const std::string &d : *ends) {
                    for (const std::string &v : ys)
                        ranges.push_back({d + v, prefix_end(d + v), false});
                }
            } else {
                std::string sql;
                std::vector<Value> params;
                for (const std::string &v : ys) {
                    if (!sql.empty())
                        sql += " UNION ALL ";
                    sql += "SELECT rowid FROM files INDEXED BY idx_name_bin WHERE name >= ? AND "
                           "name < ?";
                    params.emplace_back(v);
                    params.emplace_back(prefix_end(v));
                }
                const int64_t c = count(capped(sql, params, cap));
                if (c >= cap)
                    return dense();
                cost += kFetch * double(c);
                spanning_sql = sql;
                spanning_params = params;
            }
        }
    }
    if (cost > best)
        return dense();
    fill_ranges(ranges);
    const int64_t scope_cap = int64_t((best - cost) / kScan) + 1;
    const int64_t scope = count(capped("SELECT 1 FROM temp.cv_ranges r CROSS JOIN files f INDEXED "
                                       "BY sqlite_autoindex_files_1 WHERE f.path >= r.lo AND "
                                       "f.path < r.hi",
                                       {}, scope_cap));
    if (scope >= scope_cap)
        return dense();
    cost += kScan * double(scope);

    std::vector<Hit> all;
    if (!spanning_sql.empty())
        all = exact_part(spanning_sql, spanning_params, true);
    std::vector<Hit> in_ranges = range_part();
    all.insert(all.end(), in_ranges.begin(), in_ranges.end());
    // The names that hold P. With the ranges' own best rows in hand, names past the last of
    // them cannot make the list.
    if (last_sep == std::string::npos) {
        const std::string *upto = int64_t(in_ranges.size()) >= limit_
                                      ? &std::max_element(in_ranges.begin(), in_ranges.end())->name
                                      : nullptr;
        std::vector<Hit> named;
        int64_t hits = -1;
        std::string q;
        if (cps.size() >= 3) {
            q = trigrams_of(cps);
            hits = k1_names_ ? *k1_names_
                             : count(capped(kNameHits, {q}, int64_t(kWalk * n / kFetch) + 1));
        }
        if (hits >= 0 && double(hits) * kFetch < kWalk * n)
            named = exact_part(std::string(kNameHits), {q}, true);
        else
            named = name_walk({{"rowid <= ?", {hi_}},
                               {"rowid NOT IN (SELECT id FROM files_odd)", {}},
                               {"name LIKE ?", {"%" + p + "%"}}},
                              upto);
        all.insert(all.end(), named.begin(), named.end());
    }
    std::vector<Hit> exact = exact_part(
        "SELECT id FROM files_odd UNION ALL SELECT rowid FROM files WHERE rowid > ?", {hi_}, true);
    all.insert(all.end(), exact.begin(), exact.end());
    return finish(std::move(all));
}

// Every condition but the year tested in memory: the path and name keywords against the
// catalogue's folders and names, the type against its extensions, in the order of every
// listing, so a pass stops at `limit` rows. The rows it does not hold (odd rows, rows added
// since it was taken, rows whose text holds the phrase) are tested in SQL and merged in. With
// a year, each row it finds is fetched for its creation time until `limit` pass. Gives
// nothing when the catalogue is not available or the route cannot beat `best`.
std::optional<std::vector<int64_t>> Planner::catalogue_route(double best)
{
    Trace t{"catalogue_route"};
    if (kCatalogue * rows() >= best)
        return std::nullopt;
    const LikePattern in_path(s_.k1);
    const LikePattern in_name(s_.k2);
    const NameCatalogue &c = *catalogue_;
    double cost =
        kCatalogue * rows() +
        kFetch * double(c.odd().size() + size_t(std::max<int64_t>(0, top_ - c.covered())));
    std::string phrase_sql;
    if (s_.phrase && !s_.k2.empty() && cost < best) {
        phrase_sql = "SELECT f2.rowid FROM content JOIN files f2 ON f2.path = content.path WHERE "
                     "content MATCH ?";
        const int64_t cap = int64_t((best - cost) / kFetch) + 1;
        cost += kFetch * double(count(capped(phrase_sql, {*s_.phrase}, cap)));
    }
    if (cost >= best)
        return std::nullopt;

    const int type = s_.type.empty() ? -1 : c.ext_id(s_.type);
    const bool no_type_row = !s_.type.empty() && type < 0;
    std::vector<LikePattern::State> folder_state;
    if (!in_path.any()) {
        folder_state.resize(c.folders());
        for (uint32_t f = 0; f < c.folders(); ++f)
            folder_state[f] = in_path.scan(c.folder_text(f));
    }
    // A byte that every name holding the keyword holds, as it is (not an ASCII letter, which
    // LIKE takes in either case), and the rarest such: most names are passed over with one
    // memchr instead of the matcher.
    auto sieve_byte = [&](const LikePattern &p) {
        int best_byte = -1;
        for (const std::string &run : p.literal_runs()) {
            for (unsigned char b : run) {
                if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z')
                    continue;
                if (best_byte < 0 || c.byte_count(b) < c.byte_count(uint8_t(best_byte)))
                    best_byte = b;
            }
        }
        return best_byte;
    };
    auto holds = [](std::string_view name, int b) {
        return b < 0 || std::memchr(name.data(), b, name.size()) != nullptr;
    };
    const int name_byte = in_name.any() ? -1 : sieve_byte(in_name);
    const int path_byte = in_path.any() ? -1 : sieve_byte(in_path);
    const LikePattern::State start{0, 0};
    // A row the catalogue gives is checked against the table: a row replaced by INSERT OR
    // REPLACE on another connection leaves no trace the catalogue follows (delete triggers do
    // not fire for it), nor does a VACUUM that renumbers rows. If one is not what it holds, it
    // is taken again at the next search.
    SqliteStatement check = db_.prepare("SELECT path, name, created FROM files WHERE rowid = ?");
    auto holds_row = [&](int64_t rowid, std::string_view name, std::string_view folder) {
        check.bind(1, rowid);
        bool same = check.step() && !check.is_null(1) && check.text(1) == name;
        if (same) {
            const std::string_view path = check.text(0);
            same = path.size() == folder.size() + name.size() &&
                   path.substr(0, folder.size()) == folder;
        }
        return same;
    };
    // With a year, each row found is fetched for its creation time, in listing order, until
    // `limit` rows pass: an unselective year costs a few fetches more than `limit`, a
    // selective one many. Past this many fetches the route costs more than the best plan.
    const bool by_year = s_.year.has_value();
    if (by_year && year_rows_ && s_.limit >= 0 &&
        cost + kFetch * double(limit_ + 1) * rows() / double(std::max<int64_t>(1, *year_rows_)) >=
            best)
        return std::nullopt;
    const size_t fetch_cap = size_t(std::max(0.0, (best - cost) / kFetch));
    size_t fetched = 0;
    std::vector<Hit> held;
    std::vector<size_t> held_at; // their positions in the catalogue
    for (size_t i = 0; i < c.size() && !no_type_row; ++i) {
        if (int64_t(held.size()) >= limit_)
            break;
        if (type >= 0 && c.ext(i) != type)
            continue;
        const std::string_view name = c.name(i);
        if (!in_name.any() && (!holds(name, name_byte) || !in_name.matches(name)))
            continue;
        if (!in_path.any()) {
            // A folder that leaves the matcher where it started: the name must hold it all.
            const LikePattern::State st = folder_state[c.folder(i)];
            if (!in_path.done(st) &&
                ((st == start && !holds(name, path_byte)) || !in_path.done(in_path.scan(name, st))))
                continue;
        }
        if (by_year) {
            if (++fetched > fetch_cap)
                return std::nullopt;
            const bool same = holds_row(c.rowid(i), name, c.folder_text(c.folder(i)));
            const bool in_year = same && !check.is_null(2) && check.real(2) >= s_.year->start &&
                                 check.real(2) < s_.year->end;
            check.reset();
            if (!same) {
                catalogue_->clear();
                return std::nullopt;
            }
            if (!in_year)
                continue;
        }
        held.push_back({std::string(name), c.rowid(i), false});
        held_at.push_back(i);
    }

    db_.exec("CREATE TEMP TABLE IF NOT EXISTS cv_ids (id INTEGER PRIMARY KEY);"
             "DELETE FROM temp.cv_ids");
    {
        SqliteStatement ins = db_.prepare("INSERT OR IGNORE INTO temp.cv_ids (id) VALUES (?)");
        for (int64_t id : c.odd()) {
            ins.bind(1, id).run();
            ins.reset();
        }
    }
    std::string sql =
        "SELECT id FROM temp.cv_ids UNION ALL SELECT rowid FROM files WHERE rowid > ?";
    std::vector<Value> params{c.covered()};
    if (!phrase_sql.empty()) {
        sql += " UNION ALL " + phrase_sql;
        params.emplace_back(*s_.phrase);
    }
    std::vector<Hit> all = exact_part(sql, params, true);
    if (!by_year) {
        for (size_t k = 0; k < held.size(); ++k) {
            const bool same =
                holds_row(held[k].rowid, held[k].name, c.folder_text(c.folder(held_at[k])));
            check.reset();
            if (!same) {
                catalogue_->clear();
                return std::nullopt;
            }
        }
    }
    all.insert(all.end(), std::make_move_iterator(held.begin()),
               std::make_move_iterator(held.end()));
    return finish(std::move(all));
}

// Whether a literal path keyword is held by a few folders and names only: then its route
// through the path index costs less than a pass over the names in memory, which has to go
// far down the list to meet `limit` rows of a rare keyword. Two capped counts decide it before
// either route runs. With m names holding the keyword among n, the pass reads about
// limit * n / m names and the route fetches m rows: the route wins below m = sqrt(limit * n *
// kCatalogue / kFetch), a thousand rows for a limit of 100 at a million rows.
bool Planner::few_literal_hits()
{
    const std::vector<std::string_view> cps = code_points(s_.k1);
    if (cps.size() < 3 || has_wildcard(s_.k1) || s_.limit < 0)
        return false;
    // The route tests the rows outside the trigram tables in full: with a long tail waiting
    // for their fill it cannot beat the names in memory.
    if (kFetch * exact_rows() >= kCatalogue * rows())
        return false;
    const std::string q = trigrams_of(cps);
    if (count(capped(kDirHits, {q}, 50)) >= 50)
        return false;
    const int64_t cap = 2 * int64_t(std::sqrt(double(limit_) * rows() * kCatalogue / kFetch)) + 100;
    const int64_t c = count(capped(kNameHits, {q}, cap));
    if (c >= cap)
        return false;
    k1_names_ = c;
    return true;
}

std::vector<int64_t> Planner::run()
{
    if (limit_ == 0)
        return {};
    const double n = rows();
    // The plain query is the ceiling every plan must beat.
    double best = kPlain * n;
    enum class Plan { Plain, Walk, Candidates } plan = Plan::Plain;
    std::string cand_sql;
    std::vector<Value> cand_params;
    // A pass over the names in memory costs at most this, so a candidate set is only counted
    // up to the size that could beat it: counting a common keyword's rows costs more than the
    // pass that meets `limit` of them early.
    const bool in_memory = catalogue_ready();
    const double ceiling = in_memory ? std::min(best, kCatalogue * n) : best;
    const int64_t cap = int64_t(ceiling / kFetch) + 1;
    auto consider = [&](const std::string &rows_sql, std::vector<Value> params, int64_t up_to = 0) {
        const int64_t limit_of_count = std::max(cap, up_to);
        const int64_t c = count(capped(rows_sql, params, limit_of_count));
        if (c < limit_of_count && kFetch * double(c) < best) {
            best = kFetch * double(c);
            plan = Plan::Candidates;
            cand_sql = rows_sql;
            cand_params = std::move(params);
        }
        return c;
    };
    const std::string tail = "SELECT rowid FROM files WHERE rowid > " + std::to_string(hi_);
    // Candidate sets: the rows that hold the name keyword's longest literal run (with those
    // whose text holds the phrase), the rows of the type, the rows of the year.
    int64_t k2_count = -1;
    if (!s_.k2.empty()) {
        std::vector<std::string_view> run, longest;
        for (std::string_view cp : code_points(s_.k2)) {
            if (cp == "%" || cp == "_")
                run.clear();
            else
                run.push_back(cp);
            if (run.size() > longest.size())
                longest = run;
        }
        if (longest.size() >= 3) {
            std::string sql = std::string(kNameHits) + " UNION ALL " + tail;
            std::vector<Value> params{trigrams_of(longest)};
            if (s_.phrase) {
                sql += " UNION ALL SELECT f2.rowid FROM content JOIN files f2 ON f2.path = "
                       "content.path WHERE content MATCH ?";
                params.push_back(*s_.phrase);
            }
            k2_count = consider(sql, params);
        }
    }
    int64_t type_count = -1;
    if (!s_.type.empty())
        type_count =
            consider("SELECT rowid FROM files INDEXED BY idx_ext WHERE ext = ?", {s_.type});
    if (s_.year) {
        // The year's rows are counted further than the other sets: the names in memory, each
        // row found fetched for its year, cost about (limit + 1) * n / m fetches for m rows of
        // the year, which beats fetching those m rows only above m = sqrt((limit + 1) * n).
        const int64_t up_to = s_.limit < 0 ? 0 : 2 * int64_t(std::sqrt(double(limit_ + 1) * n)) + 1;
        year_rows_ = consider("SELECT rowid FROM files INDEXED BY idx_created WHERE created >= "
                              "? AND created < ?",
                              {s_.year->start, s_.year->end}, up_to);
    }
    // A rare literal path keyword through the path index, the names in memory otherwise,
    // unless a small candidate set is cheaper than either.
    if (in_memory && !s_.k1.empty() && best > 500 * kFetch && few_literal_hits()) {
        if (auto r = literal_route(std::min(best, kCatalogue * n)))
            return *r;
    }
    if (in_memory) {
        if (auto r = catalogue_route(best))
            return *r;
    }

    if (!s_.k1.empty()) {
        // A literal path keyword has a route of its own, unless a small candidate set is
        // already cheaper than any estimate of it.
        if (!has_wildcard(s_.k1) && best > 500 * kFetch) {
            if (auto r = literal_route(best))
                return *r;
        }
    } else {
        // Everything is on the name index: walk it. The walk stops after `limit` matches;
        // with m matching rows spread over n it looks at about limit*n/m. Its worst case is
        // one pass over the index, under the plain query's.
        // The counts that stopped short of their cap tell how few rows pass each condition
        // (the others are taken as passing every row), so a rare year or type is not walked
        // for as if every name met it.
        double m = k2_count >= 0 ? std::max<double>(1, double(k2_count)) : n;
        if (type_count >= 0)
            m *= std::max<double>(1, double(type_count)) / n;
        if (year_rows_)
            m *= std::max<double>(1, double(*year_rows_)) / n;
        m = std::max(1.0, m);
        const double steps = s_.limit < 0 ? n : std::min(n, double(limit_ + 1) * n / m);
        if (kWalk * steps < best)
            plan = Plan::Walk;
    }
    switch (plan) {
    case Plan::Candidates:
        return candidates(cand_sql, cand_params);
    case Plan::Walk:
        return walk();
    case Plan::Plain:
        break;
    }
    return full_scan();
}

} // namespace corvane::planning
