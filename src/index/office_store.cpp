/*
 * Implements the office index on PostgreSQL: OfficeStore reads it for search and statistics, and
 * OfficeWriter fills it for one named indexing service. The store keeps one read-only session,
 * serialises queries with lock_, and reconnects once in run when the connection was lost. Its SQL
 * is built together with a parameter vector through mark and in_list, and its listings sort by
 * name then path. The writer claims roots, then walks each one: begin_walk starts or resumes a
 * numbered walk, write_batch COPYs rows into a temporary stage and merges them while recording the
 * paths met, and finish_walk deletes the root's unmet rows. Every write checks owner (and walk
 * number) in its transaction, so a root taken over or a newer walk makes it throw OfficeRootTaken.
 */
#include "index/office_store.h"

#include "index/office_schema.h"

#include <QDateTime>

#include <algorithm>
#include <ctime>
#include <iterator>

namespace corvane {

namespace {

std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Wall-clock seconds with a fraction, the unit of every double precision time column
// (walk_started, heartbeat, done_at).
double now_epoch()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Only A to Z are folded, and bytes of multi-byte UTF-8 characters pass unchanged. This matches
// the translate() of ascii_fold_sql that builds name_f and path_f, so keywords and stored columns
// fold alike.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

std::string folded(std::string s)
{
    for (char &c : s)
        c = ascii_lower(c);
    return s;
}

// A path keyword against UNC paths: '/' is the separator there too.
std::string path_keyword(std::string k)
{
    // For example, "2023/plans" becomes "2023\plans".
    for (char &c : k) {
        if (c == '/')
            c = '\\';
    }
    return k;
}

// "$a, $b, ..." for the values appended to `params`.
std::string in_list(const std::vector<std::string> &values, std::vector<PgValue> &params)
{
    // Placeholders continue after the parameters already present. With params {root} and values
    // {"pdf", "docx"}, the result is "$2, $3".
    std::string s;
    for (const std::string &v : values) {
        params.emplace_back(v);
        if (!s.empty())
            s += ", ";
        s += "$" + std::to_string(params.size());
    }
    return s;
}

std::string mark(std::vector<PgValue> &params, PgValue v)
{
    // The placeholder number is the new size of params, so SQL text and parameters stay aligned as
    // long as every parameter goes through mark or in_list in the order its text is appended.
    params.push_back(std::move(v));
    return "$" + std::to_string(params.size());
}

// The folded columns (see the schema), compared with folded keywords.
const std::string kFoldName = "name_f";
const std::string kFoldPath = "path_f";

// The column positions follow kSearchColumns; a NULL revision leaves the field unset.
SearchRow read_search_row(const PgResult &r, int i)
{
    SearchRow s;
    s.path = qstr(r.text(i, 0));
    s.name = qstr(r.text(i, 1));
    s.ext = qstr(r.text(i, 2));
    s.size = r.int64(i, 3);
    s.modified = r.real(i, 4);
    if (!r.is_null(i, 5))
        s.revision = qstr(r.text(i, 5));
    return s;
}

// The first six columns are read as a SearchRow, then the nullable created at position 6, so the
// query must select kNameColumns.
NameRow read_name_row(const PgResult &r, int i)
{
    NameRow n;
    static_cast<SearchRow &>(n) = read_search_row(r, i);
    n.created = r.opt_real(i, 6);
    return n;
}

constexpr const char *kSearchColumns = "path, name, ext, size, modified, revision";
constexpr const char *kNameColumns = "path, name, ext, size, modified, revision, created";

// An absent value becomes an empty string, which the callers treat as no condition.
QString trimmed(const std::optional<QString> &s) { return s ? s->trimmed() : QString(); }

// Rows come sorted by root; the nullable time columns stay empty when NULL. The brace order must
// follow OfficeRoot's members.
std::vector<OfficeRoot> read_roots(PgConn &c)
{
    PgResult r = c.exec("SELECT root, owner, walk, walk_started, walk_done, heartbeat FROM "
                        "office_roots ORDER BY root");
    std::vector<OfficeRoot> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back({r.str(i, 0), r.str(i, 1), r.int64(i, 2), r.opt_real(i, 3), r.opt_real(i, 4),
                       r.opt_real(i, 5)});
    return out;
}

} // namespace

// --- reader -------------------------------------------------------------------------------

OfficeStore::OfficeStore(const std::string &conninfo) : conninfo_(conninfo) { connect(); }

OfficeStore::~OfficeStore() = default;

void OfficeStore::connect()
{
    // Each call opens a new session and marks its transactions read only, so the reader writes
    // nothing whatever its grants. The reader never migrates: version 0 means no index yet, and a
    // version above OFFICE_SCHEMA_VERSION means a newer schema.
    conn_ = PgConn(conninfo_);
    conn_.exec_script("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    const int v = office_schema_version(conn_);
    if (v == 0)
        throw IndexError("the database holds no office index yet");
    if (v > OFFICE_SCHEMA_VERSION)
        throw IndexError("the office index was made by a newer version of this program");
}

// Takes no lock, so it can be called while another thread holds lock_ for a query.
void OfficeStore::cancel() { conn_.cancel(); }

PgResult OfficeStore::run(const std::string &sql, const std::vector<PgValue> &params)
{
    // A connection lost since the last search (a server restart, a failover to another host
    // of the list) is made again once.
    try {
        // Only a PgError that reports a lost connection is retried, and only once. Other errors, a
        // failing reconnect and a second failure all propagate.
        if (!conn_.ok())
            connect();
        return conn_.exec(sql, params);
    } catch (const PgError &e) {
        if (!e.connection_lost())
            throw;
    }
    connect();
    return conn_.exec(sql, params);
}

template <typename Row>
std::vector<Row> OfficeStore::listing(const std::string &columns, const std::string &where,
                                      std::vector<PgValue> params, int limit,
                                      Row (*read)(const PgResult &, int))
{
    // A zero limit returns nothing without a query.
    if (limit == 0)
        return {};
    std::string sql = "SELECT " + columns + " FROM office_files";
    if (!where.empty())
        sql += " WHERE " + where;
    // The order matches the (name, path) index office_files_name, so with a LIMIT the server can
    // walk the names in order.
    sql += " ORDER BY name, path LIMIT ";
    // A negative limit is every row, as in the local store.
    sql += limit < 0 ? std::string("ALL") : mark(params, int64_t(limit));
    // The SQL is built outside the lock, and only the query and reading its result run under it.
    std::lock_guard<std::mutex> guard(lock_);
    PgResult r = run(sql, params);
    std::vector<Row> out;
    out.reserve(size_t(r.rows()));
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(read(r, i));
    return out;
}

std::vector<SearchRow> OfficeStore::search_combined(const std::optional<QString> &file_type,
                                                    const std::optional<QString> &kw1,
                                                    const std::optional<QString> &kw2, int limit)
{
    // Trimmed keywords; when all three are empty there is no condition and nothing is returned.
    const std::string k1 = utf8(trimmed(kw1));
    const std::string k2 = utf8(trimmed(kw2));
    const std::string type = stored_ext(trimmed(file_type));
    if (k1.empty() && k2.empty() && type.empty())
        return {};
    // The conditions on type and path, then the name's or the text's: two listings when the
    // keyword is also a phrase of the text, merged here. As one query with an OR, neither
    // half could use its index.
    auto scoped = [&](std::vector<PgValue> &params) {
        // Builds the type and path conditions into the given params. It is called once per
        // listing, so each listing numbers its placeholders from $1.
        std::string where;
        if (!type.empty())
            where = "ext = " + mark(params, type);
        // ESCAPE '' turns off the escape character, so backslashes in the keyword match literally,
        // while % and _ still act as wildcards. For example, "Projects/2023" becomes
        // "%projects\2023%".
        if (!k1.empty())
            where += (where.empty() ? "" : " AND ") + kFoldPath + " LIKE " +
                     mark(params, "%" + folded(path_keyword(k1)) + "%") + " ESCAPE ''";
        return where;
    };
    std::vector<PgValue> params;
    std::string where = scoped(params);
    if (!k2.empty())
        where += (where.empty() ? "" : " AND ") + kFoldName + " LIKE " +
                 mark(params, "%" + folded(k2) + "%") + " ESCAPE ''";
    std::vector<SearchRow> rows =
        listing<SearchRow>(kSearchColumns, where, std::move(params), limit, read_search_row);
    // Without a second keyword, only the name listing is made.
    if (k2.empty())
        return rows;
    // The second keyword is also a phrase of the PDF text, as the local store takes it: the
    // keyword without its double quotes, as one phrase.
    std::string phrase;
    // For example, "annual "report"" becomes the single phrase "annual report".
    for (char c : k2) {
        if (c != '"')
            phrase += c;
    }
    std::vector<PgValue> tparams;
    std::string twhere = scoped(tparams);
    // The text condition's placeholders start after the scoped ones. With a type and a path
    // keyword, those take $1 and $2, so the text parameters start at $3.
    const TextCondition text = phrase_condition(tokens_, phrase, "words", int(tparams.size()) + 1);
    if (text.matches_nothing)
        return rows;
    for (const std::string &p : text.params)
        tparams.emplace_back(p);
    // The text is matched through office_texts, while type and path still filter office_files.
    twhere += (twhere.empty() ? "" : " AND ") +
              std::string("id IN (SELECT file_id FROM office_texts WHERE ") + text.sql + ")";
    std::vector<SearchRow> by_text =
        listing<SearchRow>(kSearchColumns, twhere, std::move(tparams), limit, read_search_row);
    if (by_text.empty())
        return rows;
    // Both halves are in listing order: merge them, each file once.
    auto before = [](const SearchRow &a, const SearchRow &b) {
        // The same order as ORDER BY name, path under COLLATE "C" (UTF-8 bytes), which std::merge
        // needs both inputs sorted by.
        const QByteArray an = a.name.toUtf8(), bn = b.name.toUtf8();
        if (an != bn)
            return an < bn;
        return a.path.toUtf8() < b.path.toUtf8();
    };
    std::vector<SearchRow> merged;
    std::merge(rows.begin(), rows.end(), by_text.begin(), by_text.end(), std::back_inserter(merged),
               before);
    // A file found by both name and text has the same name and path in both lists, so after the
    // merge its copies are adjacent and unique keeps one.
    merged.erase(
        std::unique(merged.begin(), merged.end(),
                    [](const SearchRow &a, const SearchRow &b) { return a.path == b.path; }),
        merged.end());
    if (limit >= 0 && int(merged.size()) > limit)
        merged.resize(size_t(limit));
    return merged;
}

std::vector<NameRow> OfficeStore::search_name(const std::optional<QString> &term, int limit,
                                              const QVariant &year,
                                              const std::optional<QString> &path_contains)
{
    // Without a year there is no date condition. With one, files whose created is NULL fail both
    // comparisons and are left out.
    const std::optional<YearRange> range = FileIndex::_year_range(year);
    std::vector<PgValue> params;
    std::vector<std::string> conds;
    if (path_contains && !path_contains->isEmpty())
        conds.push_back(kFoldPath + " LIKE " +
                        mark(params, "%" + folded(path_keyword(utf8(*path_contains))) + "%") +
                        " ESCAPE ''");
    if (term && !term->isEmpty())
        conds.push_back(kFoldName + " LIKE " + mark(params, "%" + folded(utf8(*term)) + "%") +
                        " ESCAPE ''");
    if (range) {
        conds.push_back("created >= " + mark(params, range->start));
        conds.push_back("created < " + mark(params, range->end));
    }
    // The conditions are joined with AND; with none, every file is listed in name order up to the
    // limit.
    std::string where;
    for (const std::string &c : conds)
        where += (where.empty() ? "" : " AND ") + c;
    return listing<NameRow>(kNameColumns, where, std::move(params), limit, read_name_row);
}

std::vector<ContentHit> OfficeStore::search_content(const QString &term, int limit,
                                                    const QVariant &year,
                                                    const std::optional<QString> &path_contains)
{
    const std::optional<YearRange> range = FileIndex::_year_range(year);
    const std::string query = utf8(term);
    TextCondition text;
    try {
        // The text parameters take $1 onward, and the date and path parameters are numbered after
        // them.
        text = text_condition(tokens_, query, "t.words", 1);
    } catch (const IndexError &) {
        // A query the engine cannot parse finds nothing, as in the local store.
        return {};
    }
    if (text.matches_nothing || limit == 0)
        return {};
    std::vector<PgValue> params(text.params.begin(), text.params.end());
    std::string sql = "SELECT f.path, t.body FROM office_texts t JOIN office_files f ON f.id = "
                      "t.file_id WHERE " +
                      text.sql;
    if (range)
        sql += " AND f.created >= " + mark(params, range->start) + " AND f.created < " +
               mark(params, range->end);
    if (path_contains && !path_contains->isEmpty())
        sql += " AND f.path_f LIKE " +
               mark(params, "%" + folded(path_keyword(utf8(*path_contains))) + "%") + " ESCAPE ''";
    // Content hits are ordered by file id, not by name.
    sql += " ORDER BY t.file_id LIMIT ";
    sql += limit < 0 ? std::string("ALL") : mark(params, int64_t(limit));
    std::vector<std::string> paths, bodies;
    {
        // Paths and bodies are copied out under the lock, so cutting snippets below runs without
        // it.
        std::lock_guard<std::mutex> guard(lock_);
        PgResult r = run(sql, params);
        for (int i = 0; i < r.rows(); ++i) {
            paths.push_back(r.str(i, 0));
            bodies.push_back(r.str(i, 1));
        }
    }
    // The snippets are cut by the engine itself, from the text of each hit.
    const std::vector<std::string> cut = tokens_.snippets(query, bodies);
    std::vector<ContentHit> out;
    for (size_t i = 0; i < paths.size(); ++i)
        out.push_back({qstr(paths[i]), qstr(cut[i])});
    return out;
}

std::vector<SizeCount> OfficeStore::duplicates_by_size()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Sizes held by more than one file, most frequent first. Ties have no set order.
    PgResult r = run("SELECT size, count(*) AS n FROM office_files GROUP BY size HAVING count(*) "
                     "> 1 ORDER BY n DESC",
                     {});
    std::vector<SizeCount> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back({r.int64(i, 0), r.int64(i, 1)});
    return out;
}

std::vector<BaseCount> OfficeStore::version_groups(int min_members)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Bases that differ only in ASCII case are one group, as in the local store; the group
    // is named by its first base in byte order.
    const std::string fold = ascii_fold_sql("base");
    // Bases that fold alike form one group, named by the byte-smallest spelling: "Plan" and "plan"
    // are one group named "Plan", since 'P' sorts before 'p'. Only rows with a revision count.
    PgResult r = run("SELECT min(base COLLATE \"C\"), count(*) AS n FROM office_files WHERE "
                     "revision IS NOT NULL GROUP BY " +
                         fold + " HAVING count(*) >= $1 ORDER BY n DESC",
                     {int64_t(min_members)});
    std::vector<BaseCount> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back({qstr(r.text(i, 0)), r.int64(i, 1)});
    return out;
}

IndexStats OfficeStore::stats()
{
    std::lock_guard<std::mutex> guard(lock_);
    // coalesce gives 0 for an empty table instead of NULL.
    PgResult r = run("SELECT count(*), coalesce(sum(size), 0) FROM office_files", {});
    return {r.int64(0, 0), r.int64(0, 1)};
}

int64_t OfficeStore::count_files()
{
    std::lock_guard<std::mutex> guard(lock_);
    return run("SELECT count(*) FROM office_files", {}).int64(0, 0);
}

std::pair<int64_t, int64_t> OfficeStore::content_counts(const QStringList &exts)
{
    const std::vector<std::string> e = normalise_exts(exts);
    // An empty list of types gives zeros without a query.
    if (e.empty())
        return {0, 0};
    std::vector<PgValue> params;
    const std::string in = in_list(e, params);
    std::lock_guard<std::mutex> guard(lock_);
    // The LEFT JOIN makes the first count every file of those types. The second counts only files
    // whose text row (of any status) has the file's current modified time.
    PgResult r =
        run("SELECT count(*), count(*) FILTER (WHERE t.mtime = f.modified) FROM "
            "office_files f LEFT JOIN office_texts t ON t.file_id = f.id WHERE f.ext IN (" +
                in + ")",
            params);
    return {r.int64(0, 0), r.int64(0, 1)};
}

int64_t OfficeStore::stored_text_count(const QStringList &exts)
{
    const std::vector<std::string> e = normalise_exts(exts);
    if (e.empty())
        return 0;
    std::vector<PgValue> params;
    const std::string in = in_list(e, params);
    std::lock_guard<std::mutex> guard(lock_);
    // Counts only texts of status 'stored' whose mtime matches the file's current modified time.
    return run("SELECT count(*) FROM office_files f JOIN office_texts t ON t.file_id = f.id "
               "WHERE f.ext IN (" +
                   in + ") AND t.mtime = f.modified AND t.status = 'stored'",
               params)
        .int64(0, 0);
}

std::vector<OfficeRoot> OfficeStore::roots()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Reconnects only when the session is already known to be down, then reads directly on it.
    if (!conn_.ok())
        connect();
    return read_roots(conn_);
}

// --- writer -------------------------------------------------------------------------------

OfficeFileRow office_row(const FileRecord &r, std::string unc_path)
{
    // The local record's fields, with the UNC path in place of its own.
    return {std::move(unc_path), r.name, r.stem,     r.ext,     r.base,
            r.revision,          r.size, r.modified, r.created, r.indexed};
}

OfficeWriter::OfficeWriter(const std::string &conninfo, std::string service,
                           const std::string &reader_role)
    : conn_(conninfo), service_(std::move(service))
{
    // Ownership is checked by comparing owner with this name.
    if (service_.empty())
        throw IndexError("an indexing service needs a name");
    // Migrating needs the table owner's rights, so the writer must connect as that role.
    migrate_office_schema(conn_, reader_role);
    // The staging tables live as long as the session; a batch's rows leave them at its
    // commit (or with its rollback).
    conn_.exec_script(
        "CREATE TEMP TABLE IF NOT EXISTS office_stage (path text COLLATE \"C\", name text "
        "COLLATE \"C\", stem text, ext text, base text, revision text, size bigint, modified "
        "double precision, created double precision, indexed double precision) ON COMMIT "
        "DELETE ROWS;"
        "CREATE TEMP TABLE IF NOT EXISTS office_text_stage (path text COLLATE \"C\", mtime "
        "double precision, status text, body text, words text) ON COMMIT DELETE ROWS");
}

OfficeWriter::~OfficeWriter() = default;

int64_t OfficeWriter::claim_root(const std::string &root, bool take_over)
{
    // stage_rows and the overlap query append '\' to the root, so a trailing separator would
    // double it.
    if (root.empty() || root.back() == '\\')
        throw IndexError("a root is a UNC path without a trailing separator");
    PgTransaction txn(conn_);
    // One claim at a time, so two services cannot take overlapping roots together.
    conn_.exec("LOCK TABLE office_roots IN SHARE ROW EXCLUSIVE MODE");
    // Finds another owner's root that is an ancestor or descendant of this one. Claiming
    // "\\srv\docs\hr" while another service owns "\\srv\docs" is refused. The separator keeps
    // "\\srv\docs2" apart.
    PgResult overlap =
        conn_.exec("SELECT root, owner FROM office_roots WHERE owner <> $2 AND root <> $1 AND "
                   "(starts_with($1, root || '\\') OR starts_with(root, $1 || '\\')) LIMIT 1",
                   {root, service_});
    if (overlap.rows() > 0)
        throw OfficeRootTaken(overlap.str(0, 0), overlap.str(0, 1));
    // The upsert takes an existing root only when it is already this service's or take_over is
    // true; otherwise no row comes back.
    PgResult r = conn_.exec("INSERT INTO office_roots (root, owner) VALUES ($1, $2) ON CONFLICT "
                            "(root) DO UPDATE SET owner = EXCLUDED.owner WHERE "
                            "office_roots.owner = EXCLUDED.owner OR $3 RETURNING id",
                            {root, service_, take_over});
    if (r.rows() == 0) {
        PgResult o = conn_.exec("SELECT owner FROM office_roots WHERE root = $1", {root});
        throw OfficeRootTaken(root, o.rows() ? o.str(0, 0) : std::string("another service"));
    }
    const int64_t id = r.int64(0, 0);
    txn.commit();
    return id;
}

void OfficeWriter::forget_root(const std::string &root)
{
    // Only this service's root is deleted. Its files and seen paths go by cascade, and through the
    // files, their texts.
    conn_.exec("DELETE FROM office_roots WHERE root = $1 AND owner = $2", {root, service_});
}

int64_t OfficeWriter::owned_root_id(const std::string &root, bool lock)
{
    // FOR UPDATE blocks a concurrent begin_walk on the root. FOR SHARE keeps the owner from
    // changing until this transaction ends.
    PgResult r = conn_.exec(std::string("SELECT id, owner FROM office_roots WHERE root = $1") +
                                (lock ? " FOR UPDATE" : " FOR SHARE"),
                            {root});
    if (r.rows() == 0)
        throw IndexError("the root " + root + " is not in the office index");
    if (r.str(0, 1) != service_)
        throw OfficeRootTaken(root, r.str(0, 1));
    return r.int64(0, 0);
}

OfficeWalk OfficeWriter::begin_walk(const std::string &root, bool resume)
{
    PgTransaction txn(conn_);
    const int64_t id = owned_root_id(root, true);
    // The second column is true for a walk that was started and has not finished since, whether
    // running or interrupted.
    PgResult r =
        conn_.exec("SELECT walk, walk_started IS NOT NULL AND (walk_done IS NULL OR walk_done < "
                   "walk_started), resume_after FROM office_roots WHERE id = $1",
                   {id});
    OfficeWalk w;
    w.root_id = id;
    // A resume keeps the walk number, its resume_after and the paths already met.
    if (resume && r.boolean(0, 1)) {
        w.walk = r.int64(0, 0);
        w.resumed = true;
        w.resume_after = r.opt_str(0, 2);
    } else {
        // A new number makes write_batch and finish_walk of any older walk match no row and throw.
        // The seen paths of the previous walk are cleared.
        PgResult n = conn_.exec("UPDATE office_roots SET walk = walk + 1, walk_started = $2, "
                                "resume_after = NULL, heartbeat = $2 WHERE id = $1 RETURNING walk",
                                {id, now_epoch()});
        w.walk = n.int64(0, 0);
        conn_.exec("DELETE FROM office_walk_seen WHERE root_id = $1", {id});
    }
    txn.commit();
    return w;
}

void OfficeWriter::stage_rows(const std::vector<OfficeFileRow> &rows, const std::string &root)
{
    // Every path must start with the root and a separator, so a row for the root itself is refused
    // too.
    const std::string prefix = root + '\\';
    conn_.copy_begin("COPY office_stage (path, name, stem, ext, base, revision, size, modified, "
                     "created, indexed) FROM STDIN");
    auto num = [](double d) {
        char buf[64];
        // %.17g gives enough digits that the double read back equals the one written.
        std::snprintf(buf, sizeof buf, "%.17g", d);
        return std::string(buf);
    };
    try {
        for (const OfficeFileRow &r : rows) {
            if (r.path.compare(0, prefix.size(), prefix) != 0)
                throw IndexError("the path " + r.path + " is not under the root " + root);
            const std::string size = std::to_string(r.size);
            const std::string modified = num(r.modified);
            const std::optional<std::string> created =
                r.created ? std::optional<std::string>(num(*r.created)) : std::nullopt;
            const std::string indexed = num(r.indexed);
            auto opt = [](const std::optional<std::string> &s) {
                return s ? std::optional<std::string_view>(*s) : std::nullopt;
            };
            conn_.copy_row({r.path, r.name, r.stem, r.ext, r.base, opt(r.revision), size, modified,
                            opt(created), indexed});
        }
    } catch (...) {
        // The COPY must end before the transaction can roll back.
        PQputCopyEnd(conn_.handle(), "rejected");
        while (PGresult *res = PQgetResult(conn_.handle()))
            PQclear(res);
        throw;
    }
    conn_.copy_end();
}

// DISTINCT ON (path) keeps one staged row per path, since PostgreSQL rejects an upsert that
// updates one row twice. `indexed` is left out of the comparison, so a file whose other columns
// match is not rewritten.
void OfficeWriter::merge_staged(int64_t root_id, bool record_seen)
{
    // Unchanged rows are left as they are: a walk that finds nothing new writes nothing to
    // the files or their indexes. A path of another root (overlapping roots of one service)
    // keeps its root.
    conn_.exec(
        "INSERT INTO office_files AS f (root_id, path, name, stem, ext, base, revision, size, "
        "modified, created, indexed) SELECT DISTINCT ON (path) $1, path, name, stem, ext, base, "
        "revision, size, modified, created, indexed FROM office_stage ORDER BY path "
        "ON CONFLICT (path) DO UPDATE SET name = EXCLUDED.name, stem = EXCLUDED.stem, ext = "
        "EXCLUDED.ext, base = EXCLUDED.base, revision = EXCLUDED.revision, size = EXCLUDED.size, "
        "modified = EXCLUDED.modified, created = EXCLUDED.created, indexed = EXCLUDED.indexed "
        "WHERE f.root_id = EXCLUDED.root_id AND (f.name, f.stem, f.ext, f.base, f.revision, "
        "f.size, f.modified, f.created) IS DISTINCT FROM (EXCLUDED.name, EXCLUDED.stem, "
        "EXCLUDED.ext, EXCLUDED.base, EXCLUDED.revision, EXCLUDED.size, EXCLUDED.modified, "
        "EXCLUDED.created)",
        {root_id});
    // Every staged path is recorded as met, whether its row changed or not; paths already recorded
    // are skipped.
    if (record_seen)
        conn_.exec("INSERT INTO office_walk_seen (root_id, path) SELECT DISTINCT $1::bigint, path "
                   "FROM office_stage ON CONFLICT DO NOTHING",
                   {root_id});
}

void OfficeWriter::write_batch(const OfficeWalk &walk, const std::vector<OfficeFileRow> &rows,
                               const std::optional<std::string> &done_upto)
{
    PgTransaction txn(conn_);
    // Checks owner and walk number and stamps the heartbeat in one statement. A null done_upto
    // keeps the previous resume_after, and the returned root is used for stage_rows' path check.
    PgResult r = conn_.exec(
        "UPDATE office_roots SET heartbeat = $4, resume_after = coalesce($5, resume_after) WHERE "
        "id = $1 AND owner = $2 AND walk = $3 RETURNING root",
        {walk.root_id, service_, walk.walk, now_epoch(),
         done_upto ? PgValue(*done_upto) : PgValue()});
    if (r.rows() == 0)
        throw OfficeRootTaken("of this walk", "another service or a newer walk");
    if (!rows.empty()) {
        stage_rows(rows, r.str(0, 0));
        merge_staged(walk.root_id, true);
    }
    txn.commit();
}

int64_t OfficeWriter::finish_walk(const OfficeWalk &walk)
{
    PgTransaction txn(conn_);
    const double now = now_epoch();
    PgResult r = conn_.exec("UPDATE office_roots SET walk_done = $4, heartbeat = $4, "
                            "resume_after = NULL WHERE id = $1 AND owner = $2 AND walk = $3 "
                            "RETURNING id",
                            {walk.root_id, service_, walk.walk, now});
    if (r.rows() == 0)
        throw OfficeRootTaken("of this walk", "another service or a newer walk");
    // Deletes the root's files the walk did not meet: a walk that met 9,990 of 10,000 rows deletes
    // 10, and that count is returned. Their texts go by cascade.
    PgResult d = conn_.exec("DELETE FROM office_files f WHERE f.root_id = $1 AND NOT EXISTS "
                            "(SELECT 1 FROM office_walk_seen s WHERE s.root_id = $1 AND s.path = "
                            "f.path)",
                            {walk.root_id});
    conn_.exec("DELETE FROM office_walk_seen WHERE root_id = $1", {walk.root_id});
    txn.commit();
    // Runs after the commit, so the deletions stand even if it throws.
    tidy();
    return d.affected();
}

void OfficeWriter::tidy()
{
    // New entries of a trigram index wait in its pending list, which every search reads
    // whole; after a walk's thousands of rows that costs each search tens of milliseconds.
    conn_.exec_script("SELECT gin_clean_pending_list('office_files_name_trgm'::regclass);"
                      "SELECT gin_clean_pending_list('office_files_path_trgm'::regclass);"
                      "SELECT gin_clean_pending_list('office_texts_words'::regclass);"
                      "ANALYZE office_files; ANALYZE office_texts");
}

void OfficeWriter::upsert_paths(const std::string &root, const std::vector<OfficeFileRow> &rows)
{
    if (rows.empty())
        return;
    PgTransaction txn(conn_);
    const int64_t id = owned_root_id(root, false);
    // A file written while a walk runs counts as met by it, or the walk's end would delete it.
    PgResult w = conn_.exec("SELECT walk_started IS NOT NULL AND (walk_done IS NULL OR "
                            "walk_done < walk_started) FROM office_roots WHERE id = $1",
                            {id});
    // Paths written while a walk is under way are recorded as met, and at other times are not.
    stage_rows(rows, root);
    merge_staged(id, w.boolean(0, 0));
    txn.commit();
}

int64_t OfficeWriter::delete_paths(const std::string &root, const std::vector<std::string> &paths)
{
    if (paths.empty())
        return 0;
    PgTransaction txn(conn_);
    const int64_t id = owned_root_id(root, false);
    int64_t n = 0;
    for (const std::string &p : paths) {
        // The path and everything below it: the paths from p + '\' up to p + ']' ('\' + 1).
        const std::vector<PgValue> params{id, p, p + '\\', p + ']'};
        const std::string below = "root_id = $1 AND (path = $2 OR (path >= $3 AND path < $4))";
        // The range works because paths sort as bytes. For p = "\\s\a\x", "\\s\a\x\y.pdf" falls
        // inside, but "\\s\a\x2.pdf" does not, since '2' sorts before '\'. The walk's seen paths
        // are removed alike.
        n += conn_.exec("DELETE FROM office_files WHERE " + below, params).affected();
        conn_.exec("DELETE FROM office_walk_seen WHERE " + below, params);
    }
    txn.commit();
    return n;
}

std::vector<std::pair<std::string, double>>
OfficeWriter::pending_texts(const std::string &root, const QStringList &exts, int64_t limit)
{
    const std::vector<std::string> e = normalise_exts(exts);
    if (e.empty())
        return {};
    std::vector<PgValue> params{root};
    const std::string in = in_list(e, params);
    // Files of the root and types with no text row, or with one for another modified time,
    // smallest first, up to limit. Failed extractions leave no row, so they come back here.
    PgResult r = conn_.exec(
        "SELECT f.path, f.modified FROM office_files f JOIN office_roots o ON o.id = f.root_id "
        "LEFT JOIN office_texts t ON t.file_id = f.id WHERE o.root = $1 AND f.ext IN (" +
            in +
            ") AND (t.file_id IS NULL OR t.mtime IS DISTINCT FROM f.modified) ORDER BY "
            "f.size LIMIT " +
            mark(params, limit),
        params);
    std::vector<std::pair<std::string, double>> out;
    for (int i = 0; i < r.rows(); ++i)
        out.emplace_back(r.str(i, 0), r.real(i, 1));
    return out;
}

std::vector<ContentStatus> OfficeWriter::write_texts(const std::string &root,
                                                     const std::vector<TextRow> &rows,
                                                     bool engine_failed)
{
    std::vector<ContentStatus> statuses;
    std::vector<std::string> words(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const ExtractedText &t = rows[i].text;
        ContentStatus s = ContentStatus::Skip;
        // An engine failure marks every row Fail. Text with at least CONTENT_MIN_CHARS characters
        // is Stored, shorter text or text without a count is Empty, and no text is Skip.
        if (engine_failed)
            s = ContentStatus::Fail;
        else if (t.text && t.chars && *t.chars >= CONTENT_MIN_CHARS)
            s = ContentStatus::Stored;
        else if (t.text)
            s = ContentStatus::Empty;
        if (s == ContentStatus::Stored)
            words[i] = tokens_.word_form(*t.text);
        statuses.push_back(s);
    }
    PgTransaction txn(conn_);
    const int64_t id = owned_root_id(root, false);
    conn_.copy_begin("COPY office_text_stage (path, mtime, status, body, words) FROM STDIN");
    for (size_t i = 0; i < rows.size(); ++i) {
        char mtime[64];
        std::snprintf(mtime, sizeof mtime, "%.17g", rows[i].mtime);
        const bool stored = statuses[i] == ContentStatus::Stored;
        // Body and words are sent only for Stored rows; the other statuses store NULLs.
        conn_.copy_row({rows[i].path, std::string_view(mtime),
                        std::string_view(content_status_name(statuses[i])),
                        stored ? std::optional<std::string_view>(*rows[i].text.text) : std::nullopt,
                        stored ? std::optional<std::string_view>(words[i]) : std::nullopt});
    }
    conn_.copy_end();
    // A failed extraction (no engine) leaves no mark, so the file is read again later; any
    // other outcome replaces what was stored.
    conn_.exec("DELETE FROM office_texts t USING office_text_stage s, office_files f WHERE "
               "f.path = s.path AND f.root_id = $1 AND t.file_id = f.id AND s.status = 'fail'",
               {id});
    // Staged paths are matched to files of this root only; a path without a file row there is
    // dropped by the join. DISTINCT ON (f.id) keeps one row per file.
    conn_.exec("INSERT INTO office_texts AS t (file_id, mtime, status, done_at, body, words) "
               "SELECT DISTINCT ON (f.id) f.id, s.mtime, s.status, $2, s.body, s.words FROM "
               "office_text_stage s JOIN office_files f ON f.path = s.path AND f.root_id = $1 "
               "WHERE s.status <> 'fail' ORDER BY f.id ON CONFLICT (file_id) DO UPDATE SET "
               "mtime = EXCLUDED.mtime, status = EXCLUDED.status, done_at = EXCLUDED.done_at, "
               "body = EXCLUDED.body, words = EXCLUDED.words",
               {id, now_epoch()});
    txn.commit();
    // The statuses are in the order of the input rows.
    return statuses;
}

void OfficeWriter::heartbeat()
{
    // Stamps every root this service owns, not only the one being walked.
    conn_.exec("UPDATE office_roots SET heartbeat = $2 WHERE owner = $1", {service_, now_epoch()});
}

std::vector<OfficeRoot> OfficeWriter::roots() { return read_roots(conn_); }

} // namespace corvane
