#pragma once
// The planner of searches over `files`: from counts that stop at what the best plan so far
// would cost, it picks which rows SQLite looks at (candidate sets, the names in memory, a
// walk of the name index, ranges of the path index, or the plain query), and gives the rows
// the plain query would give, in its order.

#include "index/file_index.h"
#include "index/sqlite.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

class NameCatalogue;

namespace planning {

using Value = std::variant<std::string, double, int64_t>;

// A piece of SQL with its parameters, in the order of their `?` marks.
struct Frag {
    std::string sql;
    std::vector<Value> params;
};

void bind_all(SqliteStatement &st, const std::vector<Value> &params, int first = 1);
std::string joined(const std::vector<Frag> &conds, std::vector<Value> &params);
void run_sql(SqliteDb &db, const std::string &sql, const std::vector<Value> &params,
             const std::function<void(const SqliteStatement &)> &take);

// A search split into the conditions the planner routes: every operation of the store that
// lists `files` rows is one of these.
struct Search {
    std::string columns;
    std::string type;                  // ext equals this; empty: any
    std::string k1;                    // path contains this (LIKE); empty: any
    std::string k2;                    // name contains this (LIKE); empty: any
    std::optional<std::string> phrase; // ... or the PDF text holds this FTS5 phrase
    std::optional<YearRange> year;     // created within
    int64_t limit = 0;                 // negative: every row, as SQLite's LIMIT -1
};

// The conditions of `s` on the columns of `files` as they stand, which every plan's result
// must meet exactly. `k1` may be left out by a part whose rows meet it by construction.
std::vector<Frag> exact_conds(const Search &s, bool with_k1 = true);

// One row found by a part of a plan: its name and row id, the order of every listing.
struct Hit {
    std::string name;
    int64_t rowid = 0;
    bool null_name = false;
    bool operator<(const Hit &o) const
    {
        // NULL sorts before every text, as in SQLite.
        if (null_name != o.null_name)
            return null_name;
        if (name != o.name)
            return name < o.name;
        return rowid < o.rowid;
    }
};

class Planner {
public:
    // `catalogue` may be null: the plans through the database's indexes alone.
    Planner(SqliteDb &db, const Search &s, NameCatalogue *catalogue);

    // The row ids of the search's result, in the order of the plain query.
    std::vector<int64_t> run();

private:
    // Whether the names in memory can answer this search.
    bool catalogue_ready();
    bool few_literal_hits();
    // Rows that parts read off an index cannot stand for: the tail (not in the trigram
    // tables yet) and the odd rows. They are tested in full.
    double exact_rows() const { return double(top_ - hi_ + odd_); }
    int64_t count(const Frag &f);
    double rows() const { return double(std::max<int64_t>(1, top_)); }

    std::vector<Hit> hits(const std::string &sql, const std::vector<Value> &params);
    std::vector<Hit> exact_part(const std::string &rowids, std::vector<Value> params, bool with_k1);
    struct Folder {
        std::string lo, hi;
        bool ok = false; // every path in [lo, hi) holds the path keyword
    };
    void fill_ranges(std::vector<Folder> ranges);
    std::vector<Hit> range_part();
    std::optional<std::vector<Folder>> outer_folders(int64_t cap);
    std::optional<std::vector<std::string>> folders_ending(const std::string &x, int64_t cap);
    std::optional<std::vector<int64_t>> fetching_walk(int64_t budget);
    std::optional<std::vector<int64_t>> literal_route(double best);
    std::optional<std::vector<int64_t>> catalogue_route(double best);
    std::vector<Hit> name_walk(const std::vector<Frag> &extra, const std::string *upto);
    std::vector<int64_t> finish(std::vector<Hit> all);

    // The plans.
    std::vector<int64_t> candidates(const std::string &rowids, std::vector<Value> params);
    std::vector<int64_t> walk();
    std::vector<int64_t> full_scan();

    SqliteDb &db_;
    const Search &s_;
    NameCatalogue *catalogue_;
    int64_t top_ = 0;
    int64_t hi_ = 0;
    int64_t odd_ = 0;
    int64_t limit_ = 0;
    // Rows whose name trigrams hold the path keyword's, once counted.
    std::optional<int64_t> k1_names_;
    // Rows of the year (at least this many when the count stopped at its cap), once counted.
    std::optional<int64_t> year_rows_;
};

} // namespace planning
} // namespace corvane
