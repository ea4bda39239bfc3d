// The office index on a real PostgreSQL server of its own: the same rows in the local store
// and in the office store answer every query alike; the service's writes are atomic,
// resumable and kept to the roots it owns; the clients' role cannot write.

#include "common/pg_cluster.h"
#include "index_test_util.h"

#include "index/office_schema.h"
#include "index/office_store.h"
#include "index/office_text.h"
#include "index/pg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace corvane {
namespace {

using test::PgCluster;
using test::s;

// Declares pg in the test's scope and skips the test when the shared server could not be started;
// the use site supplies the closing semicolon.
#define NEED_PG()                                                                                  \
    PgCluster *pg = PgCluster::shared();                                                           \
    if (!pg->ok())                                                                                 \
    GTEST_SKIP() << pg->error()

// The office share root and its local counterpart; to_unc and to_local assume every path starts
// with the matching one.
const std::string kRoot = "\\\\srv\\share";
const std::string kLocalRoot = "/srv/share";

// The test tree's local paths and their UNC form, both ways.
std::string to_unc(const std::string &local)
{
    // Swaps the local prefix for the share and turns only the part after it to backslashes:
    // "/srv/share/a/b.pdf" becomes "\\srv\share\a\b.pdf".
    std::string out = kRoot + local.substr(kLocalRoot.size());
    std::replace(out.begin() + kRoot.size(), out.end(), '/', '\\');
    return out;
}
QString to_local(const QString &unc)
{
    // The reverse of to_unc: "\\srv\share\a\b.pdf" becomes "/srv/share/a/b.pdf".
    QString out = QString::fromStdString(kLocalRoot) + unc.mid(qsizetype(kRoot.size()));
    out.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return out;
}

// Builds a row as a walk would: the name after the last '/', a lower-cased extension (empty
// without a dot, and then the stem is the whole name), base and revision from strip_revision.
FileRecord record(const std::string &path, std::optional<double> created, int64_t size)
{
    FileRecord r;
    r.path = path;
    r.name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = r.name.rfind('.');
    r.ext = dot == std::string::npos ? "" : r.name.substr(dot + 1);
    for (char &c : r.ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    r.stem = dot == std::string::npos ? r.name : r.name.substr(0, dot);
    const RevisionSplit split = strip_revision(r.stem);
    r.base = split.base;
    r.revision = split.revision;
    r.size = size;
    r.modified = 1.0;
    r.created = created;
    r.root = kLocalRoot;
    r.indexed = 2.0;
    return r;
}

TEST(OfficeSchema, MigratesOnceAndKnowsItsVersion)
{
    NEED_PG();
    const std::string db = pg->create_database("schema");
    PgConn c(db);
    // A fresh database is at version 0 and cannot be opened for reading.
    EXPECT_EQ(office_schema_version(c), 0);
    EXPECT_THROW(OfficeStore{db}, IndexError); // nothing to read yet
    EXPECT_EQ(migrate_office_schema(c), OFFICE_SCHEMA_VERSION);
    // Again: nothing to do, nothing fails.
    EXPECT_EQ(migrate_office_schema(c), OFFICE_SCHEMA_VERSION);
    // A version newer than this code knows makes both migration and opening fail instead of using
    // a schema it does not understand.
    c.exec("INSERT INTO office_schema (version, applied) VALUES ($1, 0)",
           {int64_t(OFFICE_SCHEMA_VERSION + 1)});
    EXPECT_THROW(migrate_office_schema(c), IndexError);
    EXPECT_THROW(OfficeStore{db}, IndexError);
}

// The same rows in both stores, every query of the local comparison test's kinds, row for
// row: scopes, types, years, paths, wildcards, backslashes, CJK and accented names, phrases,
// limits.
class OfficeParity : public ::testing::Test {
protected:
    // Builds both stores once for the suite. If the server is missing, office_ stays null and
    // SetUp skips each test. The FileIndex is opened before fill, which writes straight into its
    // database file.
    static void SetUpTestSuite()
    {
        PgCluster *pg = PgCluster::shared();
        if (!pg->ok())
            return;
        tmp_ = new QTemporaryDir();
        local_ = new FileIndex(tmp_->path() + "/search_index.db");
        fill(pg->create_database("parity"));
        office_ = new OfficeStore(pg->conninfo("parity"));
    }
    // Pointers are reset so a later suite set-up starts from null.
    static void TearDownTestSuite()
    {
        delete office_;
        delete local_;
        delete tmp_;
        office_ = nullptr;
        local_ = nullptr;
        tmp_ = nullptr;
    }
    // Skips every test when the suite set-up could not build the office store.
    void SetUp() override
    {
        if (!office_)
            GTEST_SKIP() << PgCluster::shared()->error();
    }

    static void fill(const std::string &conninfo);

    // Shared by all tests of the suite; the data is large and built once.
    static inline QTemporaryDir *tmp_ = nullptr;
    static inline FileIndex *local_ = nullptr;
    static inline OfficeStore *office_ = nullptr;
    // Every path added, duplicates included, as material for random keywords.
    static inline std::vector<std::string> paths_;
    static inline std::vector<std::string> words_;
    static inline std::vector<std::string> text_words_;
};

// Joins 30 to 69 random words with random separators.
std::string random_text(std::mt19937 &rng, const std::vector<std::string> &words)
{
    // Words in every case, with diacritics and without, between punctuation of all kinds.
    const std::vector<std::string> seps = {" ", "  ", ", ", ". ", "\n", "-",  "—", "/", "_",
                                           "'", "’",  "(",  ") ", "…",  "\t", "№", "%", "\\"};
    std::string t;
    const int n = 30 + int(rng() % 40);
    for (int i = 0; i < n; ++i) {
        if (i)
            t += seps[rng() % seps.size()];
        t += words[rng() % words.size()];
    }
    return t;
}

void OfficeParity::fill(const std::string &conninfo)
{
    // A fixed seed gives the same data on every run, so a failing query can be repeated.
    std::mt19937 rng(20261218);
    words_ = test::tricky_words();
    // Case pairs, diacritic pairs, ligatures, CJK and special casing, to test how each store folds
    // text.
    text_words_ = {"fire",   "escape",  "stair",    "lobby",  "Façade", "FACADE",  "façade",
                   "naïve",  "Naive",   "東京",     "タワー", "資料",   "ÉCOLE",   "école",
                   "Straße", "strasse", "İstanbul", "ﬁre",    "Ǆemal",  "x1",      "2024",
                   "Ω",      "ωmega",   "co-op",    "e-mail", "don't",  "l'école", "½"};
    auto pick = [&](const auto &v) {
        return v[rng() % v.size()];
    };

    std::vector<FileRecord> rows;
    std::map<std::string, std::string> texts;
    // Records the row and keeps its path for the keyword generator.
    auto add = [&](const std::string &relative, std::optional<double> created) {
        const std::string p = kLocalRoot + relative;
        rows.push_back(record(p, created, int64_t(rng() % 50)));
        paths_.push_back(p);
    };
    // About 1 in 15 of these files has no creation time, and about 1 in 12 gets a text.
    for (int i = 0; i < 4000; ++i) {
        const std::string p = test::tricky_path(rng);
        add(p, rng() % 15 == 0 ? std::nullopt
                               : std::optional<double>(1.6e9 + double(rng() % 200000000)));
        if (rng() % 12 == 0) {
            // Long enough to be kept (as the content pass keeps texts).
            std::string body = "fire escape stair " + pick(words_) + " " + pick(words_) + " lobby ";
            body += random_text(rng, text_words_);
            texts[kLocalRoot + p] = body;
        }
    }
    // Real-tree shapes: deep documentation folders, many files per folder, CJK and accented
    // names.
    const std::vector<std::string> pkgs = {"python3-doc", "rust-doc", "Relatório",
                                           "texlive-doc", "日本語",   "go-1.19"};
    const std::vector<std::string> leaves = {
        "index.html", "fn.len.html", "struct.Vec.html",         "README",
        "資料.pdf",   "técnico.txt", "__init__.cpython-311.pyc"};
    // Every third path is made a __pycache__ path instead of a documentation one.
    for (int i = 0; i < 1500; ++i) {
        std::string p = "/usr/share/doc/" + pick(pkgs) + "/html/" + pick(pkgs) + "/" +
                        std::to_string(i % 40) + "/" + pick(leaves);
        if (i % 3 == 0)
            p = "/usr/lib/python3/" + pick(pkgs) + "/__pycache__/" + std::to_string(i) +
                pick(leaves);
        add(p, 1.6e9 + double(rng() % 200000000));
    }
    // 1000 sheets spread over 50 folders, all with one creation time, for the year and path
    // filters.
    for (int i = 0; i < 1000; ++i)
        add("/y/2023/" + std::to_string(i % 50) + "/sheet " + std::to_string(i) + ".pdf", 1.7e9);
    // Duplicate paths collapse into one row in both stores.
    std::sort(rows.begin(), rows.end(),
              [](const FileRecord &a, const FileRecord &b) { return a.path < b.path; });
    rows.erase(
        std::unique(rows.begin(), rows.end(),
                    [](const FileRecord &a, const FileRecord &b) { return a.path == b.path; }),
        rows.end());
    std::shuffle(rows.begin(), rows.end(), rng);

    // The local store, written as a walk writes it.
    {
        // One transaction for every insert; each text also gets a content_done row marking it
        // stored, as the content pass would.
        SqliteDb conn(s(tmp_->path() + "/search_index.db"));
        conn.exec("BEGIN");
        SqliteStatement ins = conn.prepare(
            "INSERT INTO files (path, name, stem, ext, base, revision, size, modified, created, "
            "root, indexed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        for (const FileRecord &r : rows) {
            ins.bind(1, r.path).bind(2, r.name).bind(3, r.stem).bind(4, r.ext).bind(5, r.base);
            ins.bind(6, r.revision).bind(7, r.size).bind(8, r.modified).bind(9, r.created);
            ins.bind(10, r.root).bind(11, r.indexed).run();
            // The one prepared statement is reset after each row so it can be bound again.
            ins.reset();
        }
        for (const auto &[path, body] : texts) {
            conn.prepare("INSERT INTO content(path, text) VALUES (?1, ?2)")
                .bind(1, path)
                .bind(2, body)
                .run();
            conn.prepare("INSERT INTO content_done(path, mtime, status, done_at) VALUES (?1, 1.0, "
                         "'stored', 3.0)")
                .bind(1, path)
                .run();
        }
        conn.exec("COMMIT");
    }
    // The trigram table is rebuilt from the rows written directly above.
    local_->sync_trigrams();

    // The office store, written as the service writes it: batches, then the texts.
    OfficeWriter w(conninfo, "svc-parity");
    w.claim_root(kRoot);
    const OfficeWalk walk = w.begin_walk(kRoot);
    std::vector<OfficeFileRow> batch;
    for (const FileRecord &r : rows) {
        batch.push_back(office_row(r, to_unc(r.path)));
        if (batch.size() == 1000) {
            w.write_batch(walk, batch);
            batch.clear();
        }
    }
    w.write_batch(walk, batch);
    // A first walk over an empty root deletes nothing.
    EXPECT_EQ(w.finish_walk(walk), 0);
    std::vector<OfficeWriter::TextRow> trows;
    for (const auto &[path, body] : texts)
        trows.push_back({to_unc(path), 1.0, {int64_t(body.size()), body}});
    for (ContentStatus st : w.write_texts(kRoot, trows))
        EXPECT_EQ(st, ContentStatus::Stored);
    w.tidy();
}

// What the office store must give for a query: the local store's every matching row, in the
// office store's order (rows of one name in path order), cut at the limit.
template <typename Row> std::vector<Row> expected(std::vector<Row> all, int limit)
{
    // Maps the local rows to UNC paths and sorts them by the UTF-8 bytes of the name, then of the
    // path; a negative limit means no cut.
    for (Row &r : all)
        r.path = QString::fromStdString(to_unc(s(r.path)));
    std::stable_sort(all.begin(), all.end(), [](const Row &a, const Row &b) {
        const QByteArray an = a.name.toUtf8(), bn = b.name.toUtf8();
        if (an != bn)
            return an < bn;
        return a.path.toUtf8() < b.path.toUtf8();
    });
    if (limit >= 0 && int(all.size()) > limit)
        all.resize(size_t(limit));
    return all;
}

// A path keyword for the local store: the office store takes '\' as the separator too.
QString local_keyword(const std::string &k)
{
    // Turns backslashes into slashes so the local store is asked what the office store reads with
    // its own separator.
    QString q = QString::fromStdString(k);
    q.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return q;
}

// Gives nullopt when not given, so an empty string and no value can both be asked.
std::optional<QString> opt(const std::string &v, bool given = true)
{
    return given ? std::optional<QString>(QString::fromStdString(v)) : std::nullopt;
}

TEST_F(OfficeParity, CombinedAndNameSearchesGiveTheLocalRows)
{
    int compared = 0, non_empty = 0;
    // The local store is asked with no limit, and expected() applies the limit, so a cut at the
    // wrong place shows as a difference.
    auto same_combined = [&](const char *type, const std::string &k1, const std::string &k2,
                             int limit) {
        const std::optional<QString> t = type ? opt(type) : std::nullopt;
        const auto want =
            expected(local_->search_combined(t, local_keyword(k1), opt(k2), -1), limit);
        EXPECT_EQ(office_->search_combined(t, opt(k1), opt(k2), limit), want)
            << "type " << (type ? type : "-") << " kw1='" << k1 << "' kw2='" << k2 << "' limit "
            << limit;
        ++compared;
        non_empty += !want.empty();
    };
    std::vector<std::string> typed = test::typed_keywords();
    // And what only a second store's meaning can get wrong: a backslash in a name,
    // wildcards, quotes, case beyond ASCII, words of the text.
    for (const char *k : {"html\\r", "%", "_", "a%b", "x_y", "\"q\"", "ÉTAGE", "étage", "MÜLL",
                          "\u212A", "escape stair", "sheet 1", "50%", "資料"})
        typed.push_back(k);
    for (const std::string &k : typed) {
        // Each keyword as the path part only, as the name part only, with "html" as the name part,
        // and with "/usr/" as the path part.
        for (const auto &[k1, k2] :
             {std::pair<std::string, std::string>{k, ""}, {"", k}, {k, "html"}, {"/usr/", k}}) {
            for (int limit : {1, 100, -1}) {
                same_combined(nullptr, k1, k2, limit);
                same_combined("pdf", k1, k2, limit);
            }
        }
    }
    // Type alone, with dots and case, and nothing at all.
    for (const char *t : {"pdf", ".PDF", "..dwg", "", "txt "})
        same_combined(t, "", "", 100);

    std::mt19937 rng(7);
    // One draw in ten is a tricky word and one a single character out of "aPx1_%"; the rest cut 1
    // to 9 bytes out of a random path past the root, sometimes changing a letter's case or putting
    // a wildcard in an ASCII byte.
    auto keyword = [&]() -> std::string {
        const int kind = int(rng() % 10);
        if (kind == 0)
            return words_[rng() % words_.size()];
        if (kind == 1)
            return std::string(1, "aPx1_%"[rng() % 6]);
        const std::string &p = paths_[rng() % paths_.size()];
        const size_t len = 1 + rng() % 9;
        // The start lies past the root; a length past the end is clamped by substr.
        std::string k = p.substr(kLocalRoot.size() + rng() % (p.size() - kLocalRoot.size()), len);
        for (char &c : k) {
            const int r = int(rng() % 12);
            if (r == 0 && std::isalpha(static_cast<unsigned char>(c)))
                c = char(std::toupper(static_cast<unsigned char>(c)));
            else if (r == 1 && std::isalpha(static_cast<unsigned char>(c)))
                c = char(std::tolower(static_cast<unsigned char>(c)));
            else if (r == 2 && static_cast<unsigned char>(c) < 0x80)
                c = '_';
            else if (r == 3 && static_cast<unsigned char>(c) < 0x80)
                c = '%';
        }
        // Cut a broken UTF-8 sequence off the ends: a user cannot type one.
        return QString::fromUtf8(k.data(), qsizetype(k.size())).toStdString();
    };
    for (int i = 0; i < 300; ++i) {
        // At least one keyword is always used: the second is forced when the first is dropped.
        const bool use1 = rng() % 3 != 0;
        const bool use2 = !use1 || rng() % 2 == 0;
        const std::string k1 = use1 ? keyword() : "";
        const std::string k2 = use2 ? keyword() : (rng() % 4 ? "" : "escape stair");
        const char *type = rng() % 6 == 0 ? "pdf" : nullptr;
        for (int limit : {5, 200, -1})
            same_combined(type, k1, k2, limit);

        const std::string term = keyword();
        // Every third round filters by a year from 2021 to 2024.
        const QVariant year = i % 3 == 0 ? QVariant(2021 + i % 4) : QVariant();
        // Name searches are compared at a limit of 50.
        const auto want = expected(
            local_->search_name(QString::fromStdString(term), -1, year, local_keyword(k1)), 50);
        EXPECT_EQ(office_->search_name(QString::fromStdString(term), 50, year,
                                       QString::fromStdString(k1)),
                  want)
            << "term '" << term << "' path '" << k1 << "' year " << year.toInt();
    }
    // More than a third of the comparisons must find rows, or the keywords test little.
    EXPECT_GT(non_empty, compared / 3); // the keywords do find things

    // File names by year: files without a creation time are in no year.
    for (const char *term : {"", "a", "pl", "She", "é", "sheet 1"}) {
        // The year also comes as the string "2022", alongside years with no files and no year at
        // all.
        for (const QVariant &year : {QVariant(2023), QVariant(2021), QVariant(1999), QVariant(),
                                     QVariant(QStringLiteral("2022"))}) {
            for (const char *in_path : {"", "/y/", "\\y\\"}) {
                for (int limit : {0, 1, 100, -1}) {
                    const auto want = expected(local_->search_name(QString::fromUtf8(term), -1,
                                                                   year, local_keyword(in_path)),
                                               limit);
                    EXPECT_EQ(office_->search_name(QString::fromUtf8(term), limit, year,
                                                   QString::fromUtf8(in_path)),
                              want)
                        << "term '" << term << "' year " << year.toString().toStdString()
                        << " path '" << in_path << "' limit " << limit;
                }
            }
        }
    }
}

TEST_F(OfficeParity, ContentSearchesFindTheSameFilesWithTheSameSnippets)
{
    using Hits = std::set<std::pair<std::string, std::string>>;
    // Which words of a NOT's right side the engine finds in a text, and so marks and
    // chooses a snippet's window by, depends on how far its scan of that side got, which
    // differs between a table of many texts and one: of such queries only the files compare.
    auto as_set = [](const std::vector<ContentHit> &hits, bool local, bool with_not) {
        // Local paths are put in UNC form so both sets compare; snippets are blanked for NOT
        // queries.
        Hits out;
        for (const ContentHit &h : hits) {
            const std::string snippet = with_not ? std::string() : s(h.snippet);
            out.insert({local ? to_unc(s(h.path)) : s(h.path), snippet});
        }
        return out;
    };
    size_t found = 0;
    // Compares the hits as sets in both directions and reports the first surplus and the first
    // shortfall.
    auto same = [&](const std::string &term, const QVariant &year, const std::string &in_path) {
        const std::optional<QString> p = in_path.empty() ? std::nullopt : opt(in_path);
        const std::optional<QString> lp =
            in_path.empty() ? std::nullopt : std::optional<QString>(local_keyword(in_path));
        const auto want = local_->search_content(QString::fromStdString(term), -1, year, lp);
        const auto got = office_->search_content(QString::fromStdString(term), -1, year, p);
        // Any term holding "NOT" counts as a NOT query here.
        const bool with_not = term.find("NOT") != std::string::npos;
        const Hits g = as_set(got, false, with_not), w = as_set(want, true, with_not);
        std::vector<std::pair<std::string, std::string>> extra, missing;
        std::set_difference(g.begin(), g.end(), w.begin(), w.end(), std::back_inserter(extra));
        std::set_difference(w.begin(), w.end(), g.begin(), g.end(), std::back_inserter(missing));
        EXPECT_TRUE(extra.empty() && missing.empty())
            << "'" << term << "': " << extra.size() << " more, " << missing.size()
            << " fewer; first more: "
            << (extra.empty() ? "-" : extra[0].first + " " + extra[0].second) << "; first fewer: "
            << (missing.empty() ? "-" : missing[0].first + " " + missing[0].second);
        // In the engine's order the first rows differ, their number does not.
        const auto cut = office_->search_content(QString::fromStdString(term), 40, year, p);
        // At 40 rows the office store must give exactly min(40, all local hits).
        EXPECT_EQ(cut.size(), std::min<size_t>(40, want.size())) << term;
        found += want.size();
    };
    const std::vector<std::string> terms = {"escape",
                                            "lobby",
                                            "\"escape stair\"",
                                            "tower OR plan",
                                            "esc*",
                                            "stair NOT tower",
                                            "\"unbalanced",
                                            "façade",
                                            "FACADE",
                                            "ecole",
                                            "École",
                                            "東京",
                                            "タワー",
                                            "\"東京 タワー\"",
                                            "strasse",
                                            "straße",
                                            "istanbul",
                                            "fire AND (lobby OR escape)",
                                            "(fire",
                                            "fire)",
                                            "co-op",
                                            "\"co op\"",
                                            "don't",
                                            "\"don t\"",
                                            "x1 2024",
                                            "\"...\"",
                                            "fire \"...\"",
                                            "ω*",
                                            "Ω",
                                            "½",
                                            "fi*",
                                            "\"fire escape\"*",
                                            "fire + escape",
                                            "AND",
                                            "fire NOT",
                                            "NOT fire",
                                            "e_mail",
                                            "\"e mail\"",
                                            "ǆemal",
                                            "l'école",
                                            "naive"};
    // Each term with no filter, with year 2021, and with a path filter using either separator.
    for (const std::string &t : terms) {
        same(t, {}, "");
        same(t, 2021, "");
        same(t, {}, "Drawings/");
        same(t, {}, "Drawings\\");
    }
    // Random phrases out of the texts' words, in every case, as prefixes and in combination.
    std::mt19937 rng(11);
    // 150 random queries of 1 to 3 quoted phrases joined by space, OR, NOT or AND, about one
    // phrase in five made a prefix.
    for (int i = 0; i < 150; ++i) {
        std::string q;
        const int parts = 1 + int(rng() % 3);
        for (int k = 0; k < parts; ++k) {
            if (k)
                q += std::vector<std::string>{" ", " OR ", " NOT ", " AND "}[rng() % 4];
            std::string phrase = text_words_[rng() % text_words_.size()];
            if (rng() % 2)
                phrase += " " + text_words_[rng() % text_words_.size()];
            q += "\"" + phrase + "\"";
            if (rng() % 5 == 0)
                q += "*";
        }
        same(q, {}, "");
    }
    // Over 1000 hits in all shows the texts really matched.
    EXPECT_GT(found, 1000u);
}

TEST_F(OfficeParity, SummariesAndCountsAgree)
{
    // Compared as sets, so the order of the two stores does not matter.
    auto sizes = [](std::vector<SizeCount> v) {
        std::set<std::pair<int64_t, int64_t>> out;
        for (const SizeCount &c : v)
            out.insert({c.size, c.count});
        return out;
    };
    EXPECT_EQ(sizes(office_->duplicates_by_size()), sizes(local_->duplicates_by_size()));
    auto groups = [](std::vector<BaseCount> v) {
        std::set<std::pair<std::string, int64_t>> out;
        for (const BaseCount &c : v) {
            std::string b = s(c.base);
            // Only ASCII letters are lower-cased, so a group's base compares whatever case each
            // store chose to show.
            for (char &ch : b)
                ch = char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
            out.insert({b, c.count});
        }
        return out;
    };
    // At each minimum the groups must match and be non-empty.
    for (int min : {1, 2, 5}) {
        const auto want = groups(local_->version_groups(min));
        EXPECT_EQ(groups(office_->version_groups(min)), want) << min;
        EXPECT_FALSE(want.empty());
    }
    EXPECT_EQ(office_->stats().files, local_->stats().files);
    EXPECT_EQ(office_->stats().bytes, local_->stats().bytes);
    EXPECT_EQ(office_->count_files(), local_->count_files());
    // Extension lists with and without dots, in both cases, and empty.
    for (const QStringList &exts :
         {QStringList{".pdf"}, QStringList{"PDF", "dwg"}, QStringList{}}) {
        EXPECT_EQ(office_->content_counts(exts), local_->content_counts(exts));
        EXPECT_EQ(office_->stored_text_count(exts), local_->stored_text_count(exts));
    }
    // One root, owned by the parity service, and not walking since its walk was finished.
    const std::vector<OfficeRoot> roots = office_->roots();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].root, kRoot);
    EXPECT_EQ(roots[0].owner, "svc-parity");
    EXPECT_FALSE(roots[0].walking());
}

// --- the service's writes ------------------------------------------------------------------

OfficeFileRow file_row(const std::string &path, int64_t size = 10, double modified = 5.0)
{
    // A record under "/x/" gets the UNC path's last part as its name, then office_row gives it the
    // UNC path; size and modified are set by the caller.
    FileRecord r = record("/x/" + path.substr(path.find_last_of('\\') + 1), 1.7e9, size);
    r.modified = modified;
    return office_row(r, path);
}

// No term and no limit: every row in the store.
std::set<std::string> office_paths(OfficeStore &store)
{
    std::set<std::string> out;
    for (const NameRow &r : store.search_name(std::nullopt, -1))
        out.insert(s(r.path));
    return out;
}

// The root shared by the writer tests; under() joins a relative path onto it with a backslash.
const std::string R = "\\\\fs1\\projects";
std::string under(const std::string &rel) { return R + "\\" + rel; }

TEST(OfficeWriter, WalksAreAtomicPerBatchAndResumeAfterAnInterruption)
{
    NEED_PG();
    const std::string db = pg->create_database("walks");
    std::set<std::string> all;
    {
        OfficeWriter a(db, "svc-a");
        a.claim_root(R);
        const OfficeWalk first = a.begin_walk(R);
        EXPECT_FALSE(first.resumed);
        std::vector<OfficeFileRow> rows;
        for (const char *p :
             {"A\\1.pdf", "A\\2.dwg", "B\\3.pdf", "B\\4.txt", "C\\5.pdf", "C\\6.pdf"}) {
            rows.push_back(file_row(under(p)));
            all.insert(under(p));
        }
        // The last argument is the point the walk has passed, recorded with the batch; an
        // interrupted walk resumes after it.
        a.write_batch(first, rows, "C");
        // The first walk deletes nothing.
        EXPECT_EQ(a.finish_walk(first), 0);
    }
    OfficeStore reader(db);
    EXPECT_EQ(office_paths(reader), all);

    OfficeWalk second;
    {
        OfficeWriter a(db, "svc-a");
        second = a.begin_walk(R);
        EXPECT_FALSE(second.resumed);
        // A finished walk is not resumed: the next one is number 2.
        EXPECT_EQ(second.walk, 2);
        a.write_batch(second, {file_row(under("A\\1.pdf")), file_row(under("A\\2.dwg"))}, "A");
        // A batch that fails part way leaves nothing of itself behind: not its good rows,
        // not its progress.
        EXPECT_THROW(a.write_batch(second,
                                   {file_row(under("B\\3.pdf"), 999),
                                    file_row("\\\\elsewhere\\share\\x.pdf")},
                                   "B"),
                     IndexError);
        // The failed batch left the old size 10 in place.
        EXPECT_EQ(reader.search_name(QStringLiteral("3.pdf"), 10)[0].size, 10);
        a.write_batch(second, {file_row(under("B\\3.pdf"), 777), file_row(under("B\\4.txt"))}, "B");
        // The service stops here, as a kill would stop it: no end of the walk.
    }
    // Meanwhile the clients see every file: the unwalked ones are not taken for gone.
    EXPECT_EQ(office_paths(reader), all);
    // The batch that did commit is visible at once.
    EXPECT_EQ(reader.search_name(QStringLiteral("3.pdf"), 10)[0].size, 777);
    ASSERT_EQ(reader.roots().size(), 1u);
    EXPECT_TRUE(reader.roots()[0].walking());

    {
        OfficeWriter a(db, "svc-a");
        // The open walk is taken up again: same number, resuming after "B", the last point
        // recorded.
        const OfficeWalk resumed = a.begin_walk(R);
        EXPECT_TRUE(resumed.resumed);
        EXPECT_EQ(resumed.walk, second.walk);
        EXPECT_EQ(resumed.resume_after, std::optional<std::string>("B"));
        // The rest of the tree: C lost a file, and a new one came.
        a.write_batch(resumed, {file_row(under("C\\5.pdf")), file_row(under("C\\7.pdf"))}, "C");
        // One file deleted: C\6.pdf, which the resumed walk did not meet.
        EXPECT_EQ(a.finish_walk(resumed), 1);
    }
    all.erase(under("C\\6.pdf"));
    all.insert(under("C\\7.pdf"));
    EXPECT_EQ(office_paths(reader), all);
    EXPECT_FALSE(reader.roots()[0].walking());

    // A walk started afresh over an interrupted one supersedes it.
    OfficeWriter a(db, "svc-a");
    // The previous walk finished, so this starts a new one; asking for no resume then supersedes
    // it with the next number.
    const OfficeWalk old = a.begin_walk(R);
    const OfficeWalk fresh = a.begin_walk(R, false);
    EXPECT_EQ(fresh.walk, old.walk + 1);
    EXPECT_THROW(a.write_batch(old, {file_row(under("A\\1.pdf"))}), OfficeRootTaken);
    EXPECT_THROW(a.finish_walk(old), OfficeRootTaken);
    // It met nothing yet but A: its end deletes the rest.
    a.write_batch(fresh, {file_row(under("A\\1.pdf")), file_row(under("A\\2.dwg"))});
    // Four deleted: B\3.pdf, B\4.txt, C\5.pdf and C\7.pdf.
    EXPECT_EQ(a.finish_walk(fresh), 4);
    EXPECT_EQ(reader.count_files(), 2);
}

TEST(OfficeWriter, EachRootBelongsToOneService)
{
    NEED_PG();
    const std::string db = pg->create_database("owners");
    OfficeWriter a(db, "svc-a");
    OfficeWriter b(db, "svc-b");
    a.claim_root(R);
    // Claiming again by the same owner gives the same value both times.
    EXPECT_EQ(a.claim_root(R), a.claim_root(R)); // again: the same root
    // A second service may not claim the root, a folder under it, or the server above it; the
    // error names the owner.
    for (const std::string &root : {R, R + "\\sub", std::string("\\\\fs1")}) {
        try {
            b.claim_root(root);
            ADD_FAILURE() << root << " claimed twice";
        } catch (const OfficeRootTaken &e) {
            EXPECT_EQ(e.owner(), "svc-a");
        }
    }
    // A root with a trailing backslash is refused.
    EXPECT_THROW(a.claim_root(R + "\\"), IndexError);
    // "projects2" only shares a prefix with "projects", so it is not under the root.
    b.claim_root("\\\\fs1\\projects2"); // a neighbour, not a part
    EXPECT_THROW(b.begin_walk(R), OfficeRootTaken);
    EXPECT_THROW(b.upsert_paths(R, {file_row(under("x.pdf"))}), OfficeRootTaken);
    EXPECT_THROW(b.delete_paths(R, {under("x.pdf")}), OfficeRootTaken);
    EXPECT_THROW(b.write_texts(R, {}), OfficeRootTaken);
    // Rows go only under their own root.
    EXPECT_THROW(b.upsert_paths("\\\\fs1\\projects2", {file_row(under("x.pdf"))}), IndexError);

    const OfficeWalk w = a.begin_walk(R);
    a.write_batch(w, {file_row(under("a.pdf"))});
    // Taken over (the old server was replaced): the old owner's writes stop.
    b.claim_root(R, true);
    EXPECT_THROW(a.write_batch(w, {file_row(under("b.pdf"))}), OfficeRootTaken);
    EXPECT_THROW(a.finish_walk(w), OfficeRootTaken);
    EXPECT_THROW(a.begin_walk(R), OfficeRootTaken);
    std::vector<OfficeRoot> roots = b.roots();
    // Both roots are listed, R before projects2.
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].root, R);
    EXPECT_EQ(roots[0].owner, "svc-b");
    b.forget_root(R);
    EXPECT_EQ(b.roots().size(), 1u);
    // Forgetting the root removed its rows too.
    EXPECT_EQ(OfficeStore(db).count_files(), 0);
}

TEST(OfficeWriter, ChangesBetweenWalksAndTexts)
{
    NEED_PG();
    const std::string db = pg->create_database("changes");
    OfficeWriter w(db, "svc");
    w.claim_root(R);
    OfficeStore reader(db);
    w.upsert_paths(R, {file_row(under("A\\a.pdf")), file_row(under("A\\B\\b.pdf")),
                       file_row(under("AB\\c.pdf")), file_row(under("A.pdf"))});
    // A second upsert of a path replaces its row.
    w.upsert_paths(R, {file_row(under("A.pdf"), 42)});
    EXPECT_EQ(reader.search_name(QStringLiteral("A.pdf"), 1)[0].size, 42);
    // A folder goes with everything below it, and only that.
    EXPECT_EQ(w.delete_paths(R, {under("A")}), 2);
    EXPECT_EQ(office_paths(reader), (std::set<std::string>{under("AB\\c.pdf"), under("A.pdf")}));

    // A file added while a walk runs, in a folder the walk has passed, is not deleted by its
    // end.
    const OfficeWalk walk = w.begin_walk(R);
    w.write_batch(walk, {file_row(under("AB\\c.pdf")), file_row(under("A.pdf"), 42)});
    w.upsert_paths(R, {file_row(under("AB\\new.pdf"))});
    // AB\new.pdf was not met by the walk, yet its end deletes nothing, leaving 3 files.
    EXPECT_EQ(w.finish_walk(walk), 0);
    EXPECT_EQ(reader.count_files(), 3);

    // Texts: stored, too short, none, and the engine missing (the file stays pending).
    auto pending = [&] {
        std::set<std::string> out;
        for (const auto &[p, mtime] : w.pending_texts(R))
            out.insert(p);
        return out;
    };
    // All 3 files wait for text.
    EXPECT_EQ(pending().size(), 3u);
    const std::string body =
        "The fire escape stair of the north tower leads to the lobby; its Façade faces the "
        "square. " +
        std::string(50, 'x');
    const std::vector<ContentStatus> st =
        w.write_texts(R, {{under("AB\\c.pdf"), 5.0, {int64_t(body.size()), body}},
                          {under("A.pdf"), 5.0, {5, std::string("short")}},
                          {under("AB\\new.pdf"), 5.0, {}}});
    // A long text is stored, "short" is too short to keep, and no text at all leaves the file to
    // skip; each stops being pending.
    EXPECT_EQ(st, (std::vector<ContentStatus>{ContentStatus::Stored, ContentStatus::Empty,
                                              ContentStatus::Skip}));
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(reader.content_counts(), std::make_pair(int64_t(3), int64_t(3)));
    EXPECT_EQ(reader.stored_text_count(), 1);
    // Both the phrase and the unaccented "facade" must match the one stored text.
    const auto hits = reader.search_content(QStringLiteral("\"escape stair\" facade"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(s(hits[0].path), under("AB\\c.pdf"));
    // The snippet marks the matched phrase in brackets.
    EXPECT_NE(hits[0].snippet.indexOf(QStringLiteral("[escape stair]")), -1) << s(hits[0].snippet);
    // The phrase of a combined search finds the file by its text.
    EXPECT_EQ(reader.search_combined({}, {}, QStringLiteral("north tower")).size(), 1u);

    // A changed file is read again; until then its old text still finds it, as locally.
    w.upsert_paths(R, {file_row(under("AB\\c.pdf"), 10, 6.0)});
    // A newer modified time makes the file pending and no longer counted as stored, while its old
    // text still finds it.
    EXPECT_EQ(pending(), (std::set<std::string>{under("AB\\c.pdf")}));
    EXPECT_EQ(reader.stored_text_count(), 0);
    EXPECT_EQ(reader.search_content(QStringLiteral("lobby")).size(), 1u);
    // An empty text written with the flag set leaves the file pending but removes its old text
    // from searches.
    w.write_texts(R, {{under("AB\\c.pdf"), 6.0, {}}}, true);
    EXPECT_EQ(pending(), (std::set<std::string>{under("AB\\c.pdf")}));
    EXPECT_TRUE(reader.search_content(QStringLiteral("lobby")).empty());
    // A deleted file takes its text with it.
    w.write_texts(R, {{under("AB\\c.pdf"), 6.0, {int64_t(body.size()), body}}});
    // Deleting the file removes its text as well.
    w.delete_paths(R, {under("AB\\c.pdf")});
    EXPECT_TRUE(reader.search_content(QStringLiteral("lobby")).empty());
}

// The roles as the README sets them up: the service writes, a client reads and can change
// nothing, whatever it tries.
TEST(OfficeRoles, TheClientRoleCannotWrite)
{
    // The README gives administrators this very SQL.
    QFile readme(QStringLiteral(CORVANE_SOURCE_RESOURCES "/../README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    // The README must contain the exact SQL the code produces.
    EXPECT_TRUE(readme.readAll().contains(QByteArray::fromStdString(office_setup_sql())));
    NEED_PG();
    // Run through psql, as an administrator would, since the script holds psql commands such as
    // \connect.
    ASSERT_TRUE(pg->run_psql_script(office_setup_sql())) << pg->error();
    const std::string service = pg->conninfo("corvane", "corvane_index");
    const std::string client = pg->conninfo("corvane", "corvane_client");
    OfficeWriter w(service, "svc");
    w.claim_root(R);
    const OfficeWalk walk = w.begin_walk(R);
    w.write_batch(walk, {file_row(under("a.pdf")), file_row(under("b.pdf"))});
    w.finish_walk(walk);
    const std::string body = std::string(120, 'y') + " lobby";
    w.write_texts(R, {{under("a.pdf"), 5.0, {int64_t(body.size()), body}}});

    OfficeStore reader(client);
    EXPECT_EQ(reader.count_files(), 2);
    EXPECT_EQ(reader.search_content(QStringLiteral("lobby")).size(), 1u);
    EXPECT_EQ(reader.roots().size(), 1u);
    // A client cannot be a service either.
    EXPECT_THROW(OfficeWriter(client, "intruder"), PgError);

    PgConn c(client);
    // Each attempt must be refused for lack of a privilege (42501) or because the session is
    // read-only (25006).
    const std::vector<std::string> attempts = {
        "INSERT INTO office_files (root_id, path, name, stem, ext, base, size, modified, "
        "indexed) VALUES (1, 'x', 'x', 'x', '', 'x', 1, 1, 1)",
        "UPDATE office_files SET size = 0",
        "DELETE FROM office_texts",
        "UPDATE office_roots SET owner = 'me'",
        "TRUNCATE office_roots CASCADE",
        "INSERT INTO office_schema VALUES (99, 0)",
        "CREATE TABLE mine (i int)",
        "CREATE TEMP TABLE mine (i int)",
        "ALTER TABLE office_files ADD COLUMN z int",
        "DROP TABLE office_texts",
        "CREATE INDEX ON office_files (size)",
        "SELECT nextval('office_files_id_seq')",
        "SELECT gin_clean_pending_list('office_files_name_trgm'::regclass)",
        "GRANT INSERT ON office_files TO corvane_client",
        "SET default_transaction_read_only = off; DELETE FROM office_files",
        "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE; DELETE FROM office_files",
        "BEGIN READ WRITE; DELETE FROM office_files; COMMIT",
        "CREATE SCHEMA mine",
        "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 1'",
    };
    for (const std::string &sql : attempts) {
        try {
            c.exec_script(sql);
            ADD_FAILURE() << "the client role could: " << sql;
        } catch (const PgError &e) {
            EXPECT_TRUE(e.sqlstate() == "42501" || e.sqlstate() == "25006")
                << sql << ": " << e.sqlstate() << " " << e.what();
        }
        // Ends any transaction block an attempt opened, so the next one does not start in a failed
        // transaction.
        c.exec_script("ROLLBACK"); // out of a failed transaction block, if one was opened
    }
    // The client cannot start a COPY into the files table.
    EXPECT_THROW(c.copy_begin("COPY office_files (path) FROM STDIN"), PgError);
    // After every attempt the rows, text and owner are unchanged.
    EXPECT_EQ(reader.count_files(), 2);
    EXPECT_EQ(reader.search_content(QStringLiteral("lobby")).size(), 1u);
    EXPECT_EQ(w.roots()[0].owner, "svc");
}

} // namespace
} // namespace corvane
