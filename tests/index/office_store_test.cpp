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

#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace corvane {
namespace {

using test::PgCluster;
using test::s;

#define NEED_PG()                                                                                  \
    PgCluster *pg = PgCluster::shared();                                                           \
    if (!pg->ok())                                                                                 \
    GTEST_SKIP() << pg->error()

const std::string kRoot = "\\\\srv\\share";
const std::string kLocalRoot = "/srv/share";

// The test tree's local paths and their UNC form, both ways.
std::string to_unc(const std::string &local)
{
    std::string out = kRoot + local.substr(kLocalRoot.size());
    std::replace(out.begin() + kRoot.size(), out.end(), '/', '\\');
    return out;
}
QString to_local(const QString &unc)
{
    QString out = QString::fromStdString(kLocalRoot) + unc.mid(qsizetype(kRoot.size()));
    out.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return out;
}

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
    EXPECT_EQ(office_schema_version(c), 0);
    EXPECT_THROW(OfficeStore{db}, IndexError); // nothing to read yet
    EXPECT_EQ(migrate_office_schema(c), OFFICE_SCHEMA_VERSION);
    // Again: nothing to do, nothing fails.
    EXPECT_EQ(migrate_office_schema(c), OFFICE_SCHEMA_VERSION);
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
    static void TearDownTestSuite()
    {
        delete office_;
        delete local_;
        delete tmp_;
        office_ = nullptr;
        local_ = nullptr;
        tmp_ = nullptr;
    }
    void SetUp() override
    {
        if (!office_)
            GTEST_SKIP() << PgCluster::shared()->error();
    }

    static void fill(const std::string &conninfo);

    static inline QTemporaryDir *tmp_ = nullptr;
    static inline FileIndex *local_ = nullptr;
    static inline OfficeStore *office_ = nullptr;
    static inline std::vector<std::string> paths_;
    static inline std::vector<std::string> words_;
    static inline std::vector<std::string> text_words_;
};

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
    std::mt19937 rng(20261218);
    words_ = {"Plan",   "plan",    "PLAN",     "Section",  "Elev",        "Détail", "DÉTAIL",
              "Straße", "STRASSE", "ıstanbul", "Istanbul", "\u212Aelvin", "kelvin", "50%",
              "a_b",    "axb",     "Rev A",    "P01",      "C02",         "Tower",  "tower",
              "1234",   "12345",   "Façade",   "x",        "yy",          "\"q\"",  "zz_zz"};
    text_words_ = {"fire",   "escape",  "stair",    "lobby",  "Façade", "FACADE",  "façade",
                   "naïve",  "Naive",   "東京",     "タワー", "資料",   "ÉCOLE",   "école",
                   "Straße", "strasse", "İstanbul", "ﬁre",    "Ǆemal",  "x1",      "2024",
                   "Ω",      "ωmega",   "co-op",    "e-mail", "don't",  "l'école", "½"};
    const std::vector<std::string> folders = {"Drawings",    "Docs", "Müll", "1234 - Tower",
                                              "5678 - Mill", "a%b",  "x_y",  "ÉTAGE"};
    const std::vector<std::string> exts = {"pdf", "PDF", "dwg", "txt", ""};
    auto pick = [&](const auto &v) {
        return v[rng() % v.size()];
    };

    std::vector<FileRecord> rows;
    std::map<std::string, std::string> texts;
    auto add = [&](const std::string &relative, std::optional<double> created) {
        const std::string p = kLocalRoot + relative;
        rows.push_back(record(p, created, int64_t(rng() % 50)));
        paths_.push_back(p);
    };
    for (int i = 0; i < 4000; ++i) {
        std::string p = "/r/" + pick(folders) + "/" + pick(folders);
        std::string name = pick(words_);
        const int extra = int(rng() % 3);
        for (int k = 0; k < extra; ++k)
            name += (rng() % 2 ? " " : "_") + pick(words_);
        if (rng() % 4 == 0)
            name += "_" + std::to_string(rng() % 100);
        const std::string ext = pick(exts);
        p += "/" + name + (ext.empty() ? "" : "." + ext);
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
    for (int i = 0; i < 1500; ++i) {
        std::string p = "/usr/share/doc/" + pick(pkgs) + "/html/" + pick(pkgs) + "/" +
                        std::to_string(i % 40) + "/" + pick(leaves);
        if (i % 3 == 0)
            p = "/usr/lib/python3/" + pick(pkgs) + "/__pycache__/" + std::to_string(i) +
                pick(leaves);
        add(p, 1.6e9 + double(rng() % 200000000));
    }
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
        SqliteDb conn(s(tmp_->path() + "/search_index.db"));
        conn.exec("BEGIN");
        SqliteStatement ins = conn.prepare(
            "INSERT INTO files (path, name, stem, ext, base, revision, size, modified, created, "
            "root, indexed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        for (const FileRecord &r : rows) {
            ins.bind(1, r.path).bind(2, r.name).bind(3, r.stem).bind(4, r.ext).bind(5, r.base);
            ins.bind(6, r.revision).bind(7, r.size).bind(8, r.modified).bind(9, r.created);
            ins.bind(10, r.root).bind(11, r.indexed).run();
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
    EXPECT_EQ(w.finish_walk(walk), 0);
    std::vector<OfficeWriter::TextRow> trows;
    for (const auto &[path, body] : texts)
        trows.push_back({to_unc(path), 1.0, {int64_t(body.size()), body}});
    for (ContentStatus st : w.write_texts(kRoot, trows))
        EXPECT_EQ(st, ContentStatus::Stored);
}

// What the office store must give for a query: the local store's every matching row, in the
// office store's order (rows of one name in path order), cut at the limit.
template <typename Row> std::vector<Row> expected(std::vector<Row> all, int limit)
{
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
    QString q = QString::fromStdString(k);
    q.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return q;
}

std::optional<QString> opt(const std::string &v, bool given = true)
{
    return given ? std::optional<QString>(QString::fromStdString(v)) : std::nullopt;
}

TEST_F(OfficeParity, CombinedAndNameSearchesGiveTheLocalRows)
{
    int compared = 0, non_empty = 0;
    double t_local = 0, t_office = 0;
    auto timed = [](double &acc, auto &&f) {
        QElapsedTimer t;
        t.start();
        auto r = f();
        acc += double(t.nsecsElapsed()) / 1e6;
        return r;
    };
    auto same_combined = [&](const char *type, const std::string &k1, const std::string &k2,
                             int limit) {
        const std::optional<QString> t = type ? opt(type) : std::nullopt;
        const auto want = expected(
            timed(t_local,
                  [&] { return local_->search_combined(t, local_keyword(k1), opt(k2), -1); }),
            limit);
        EXPECT_EQ(
            timed(t_office, [&] { return office_->search_combined(t, opt(k1), opt(k2), limit); }),
            want)
            << "type " << (type ? type : "-") << " kw1='" << k1 << "' kw2='" << k2 << "' limit "
            << limit;
        ++compared;
        non_empty += !want.empty();
    };
    const std::vector<std::string> typed = {"usr",
                                            "/usr/share/doc/",
                                            "are/doc",
                                            "doc/rust-d",
                                            "html/r",
                                            "/",
                                            "é",
                                            "日本",
                                            "ção",
                                            "s/l",
                                            ".pdf",
                                            "pyc",
                                            "__pycache__/1",
                                            "a\\b",
                                            "html\\r",
                                            "Relat",
                                            "python3-doc/html/",
                                            "%",
                                            "_",
                                            "a%b",
                                            "x_y",
                                            "\"q\"",
                                            "ÉTAGE",
                                            "étage",
                                            "MÜLL",
                                            "\u212A",
                                            "escape stair",
                                            "sheet 1",
                                            "50%",
                                            "資料"};
    for (const std::string &k : typed) {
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
    auto keyword = [&]() -> std::string {
        const int kind = int(rng() % 10);
        if (kind == 0)
            return words_[rng() % words_.size()];
        if (kind == 1)
            return std::string(1, "aPx1_%"[rng() % 6]);
        const std::string &p = paths_[rng() % paths_.size()];
        const size_t len = 1 + rng() % 9;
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
        const bool use1 = rng() % 3 != 0;
        const bool use2 = !use1 || rng() % 2 == 0;
        const std::string k1 = use1 ? keyword() : "";
        const std::string k2 = use2 ? keyword() : (rng() % 4 ? "" : "escape stair");
        const char *type = rng() % 6 == 0 ? "pdf" : nullptr;
        for (int limit : {5, 200, -1})
            same_combined(type, k1, k2, limit);

        const std::string term = keyword();
        const QVariant year = i % 3 == 0 ? QVariant(2021 + i % 4) : QVariant();
        const auto want = expected(
            local_->search_name(QString::fromStdString(term), -1, year, local_keyword(k1)), 50);
        EXPECT_EQ(office_->search_name(QString::fromStdString(term), 50, year,
                                       QString::fromStdString(k1)),
                  want)
            << "term '" << term << "' path '" << k1 << "' year " << year.toInt();
    }
    EXPECT_GT(non_empty, compared / 3); // the keywords do find things
    std::fprintf(stderr, "local %.0f ms office %.0f ms\n", t_local, t_office);

    // File names by year: files without a creation time are in no year.
    for (const char *term : {"", "a", "pl", "She", "é", "sheet 1"}) {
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
    // Which words of a NOT's right side the engine marks in a snippet depends on how far
    // its scan of that side got, which differs between a table of many texts and one: the
    // snippets of such queries are compared without their marks.
    auto as_set = [](const std::vector<ContentHit> &hits, bool local, bool with_not) {
        Hits out;
        for (const ContentHit &h : hits) {
            std::string snippet = s(h.snippet);
            if (with_not)
                snippet.erase(std::remove_if(snippet.begin(), snippet.end(),
                                             [](char c) { return c == '[' || c == ']'; }),
                              snippet.end());
            out.insert({local ? to_unc(s(h.path)) : s(h.path), snippet});
        }
        return out;
    };
    size_t found = 0;
    auto same = [&](const std::string &term, const QVariant &year, const std::string &in_path) {
        const std::optional<QString> p = in_path.empty() ? std::nullopt : opt(in_path);
        const std::optional<QString> lp =
            in_path.empty() ? std::nullopt : std::optional<QString>(local_keyword(in_path));
        const auto want = local_->search_content(QString::fromStdString(term), -1, year, lp);
        const auto got = office_->search_content(QString::fromStdString(term), -1, year, p);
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
    for (const std::string &t : terms) {
        same(t, {}, "");
        same(t, 2021, "");
        same(t, {}, "Drawings/");
        same(t, {}, "Drawings\\");
    }
    // Random phrases out of the texts' words, in every case, as prefixes and in combination.
    std::mt19937 rng(11);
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
    EXPECT_GT(found, 1000u);
}

TEST_F(OfficeParity, SummariesAndCountsAgree)
{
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
            for (char &ch : b)
                ch = char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
            out.insert({b, c.count});
        }
        return out;
    };
    for (int min : {1, 2, 5}) {
        const auto want = groups(local_->version_groups(min));
        EXPECT_EQ(groups(office_->version_groups(min)), want) << min;
        EXPECT_FALSE(want.empty());
    }
    EXPECT_EQ(office_->stats().files, local_->stats().files);
    EXPECT_EQ(office_->stats().bytes, local_->stats().bytes);
    EXPECT_EQ(office_->count_files(), local_->count_files());
    for (const QStringList &exts :
         {QStringList{".pdf"}, QStringList{"PDF", "dwg"}, QStringList{}}) {
        EXPECT_EQ(office_->content_counts(exts), local_->content_counts(exts));
        EXPECT_EQ(office_->stored_text_count(exts), local_->stored_text_count(exts));
    }
    const std::vector<OfficeRoot> roots = office_->roots();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].root, kRoot);
    EXPECT_EQ(roots[0].owner, "svc-parity");
    EXPECT_FALSE(roots[0].walking());
}

} // namespace
} // namespace corvane
