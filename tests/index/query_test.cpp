#include "index_test_util.h"

#include <QVariantList>

#include <cstdlib>
#include <ctime>
#include <random>
#include <tuple>

using namespace corvane;
using namespace corvane::test;

namespace {

// Rows written straight into the tables through a connection of our own, so names,
// creation times and PDF text are chosen freely.
class QueryTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    std::unique_ptr<FileIndex> idx;
    std::unique_ptr<SqliteDb> conn;

    void SetUp() override
    {
        idx = std::make_unique<FileIndex>(db());
        conn = std::make_unique<SqliteDb>(s(db()));
    }
    QString db() const { return tmp.path() + "/search_index.db"; }

    void add(const std::string &path, std::optional<double> created = 1.7e9, int64_t size = 1)
    {
        const size_t slash = path.find_last_of("/\\");
        const std::string name = path.substr(slash + 1);
        const size_t dot = name.rfind('.');
        std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
        for (char &c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const RevisionSplit r = strip_revision(stem);
        conn->prepare("INSERT OR REPLACE INTO files (path, name, stem, ext, base, revision, "
                      "size, modified, created, root, indexed) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1.0, ?8, '', 2.0)")
            .bind(1, path)
            .bind(2, name)
            .bind(3, stem)
            .bind(4, ext)
            .bind(5, r.base)
            .bind(6, r.revision)
            .bind(7, size)
            .bind(8, created)
            .run();
    }
    void text(const std::string &path, const std::string &body)
    {
        conn->prepare("INSERT INTO content(path, text) VALUES (?1, ?2)")
            .bind(1, path)
            .bind(2, body)
            .run();
    }
    std::vector<std::string> combined(const char *type, const char *kw1, const char *kw2,
                                      int limit = 200)
    {
        auto opt = [](const char *v) {
            return v ? std::optional<QString>(QString::fromUtf8(v)) : std::nullopt;
        };
        std::vector<std::string> out;
        for (const SearchRow &r : idx->search_combined(opt(type), opt(kw1), opt(kw2), limit))
            out.push_back(s(r.path));
        return out;
    }
};

using Paths = std::vector<std::string>;

} // namespace

TEST_F(QueryTest, CombinedScopesByPathAndMatchesNamesOrText)
{
    add("/P/1234 - Tower/Drawings/b plan.pdf");
    add("/P/1234 - Tower/Drawings/A section.dwg");
    add("/P/1234 - Tower/Docs/spec.pdf");
    add("/P/5678 - Mill/Drawings/tower crane.pdf");
    add("/P/5678 - Mill/Docs/report.pdf");
    add("/P/5678 - Mill/Docs/say \"hello\".txt");
    text("/P/1234 - Tower/Docs/spec.pdf", "The fire escape stair is steel.");
    text("/P/5678 - Mill/Docs/report.pdf", "escape stair near the mill");

    // Only kw1: every file under the project, ordered by name (capitals first).
    EXPECT_EQ(combined(nullptr, "1234", nullptr),
              (Paths{"/P/1234 - Tower/Drawings/A section.dwg",
                     "/P/1234 - Tower/Drawings/b plan.pdf", "/P/1234 - Tower/Docs/spec.pdf"}));
    // kw2 inside the scope only, by text; the other project's text never comes in.
    EXPECT_EQ(combined(nullptr, "1234", "escape stair"), (Paths{"/P/1234 - Tower/Docs/spec.pdf"}));
    EXPECT_EQ(combined(nullptr, nullptr, "escape stair"),
              (Paths{"/P/5678 - Mill/Docs/report.pdf", "/P/1234 - Tower/Docs/spec.pdf"}));
    // Words must stand together and in order.
    EXPECT_EQ(combined(nullptr, nullptr, "stair escape"), Paths{});
    // Names match the whole kw2; kw1 scope still applies.
    EXPECT_EQ(combined(nullptr, "Mill", "TOWER"),
              (Paths{"/P/5678 - Mill/Drawings/tower crane.pdf"}));
    // Quotes leave the text query but stay in the name condition.
    EXPECT_EQ(combined(nullptr, nullptr, "\"escape\" stair"),
              (Paths{"/P/5678 - Mill/Docs/report.pdf", "/P/1234 - Tower/Docs/spec.pdf"}));
    EXPECT_EQ(combined(nullptr, nullptr, "\"hello\""),
              (Paths{"/P/5678 - Mill/Docs/say \"hello\".txt"}));
    // Type with or without dot, any case; alone it lists that type.
    EXPECT_EQ(combined(" .PDF ", "1234", nullptr),
              (Paths{"/P/1234 - Tower/Drawings/b plan.pdf", "/P/1234 - Tower/Docs/spec.pdf"}));
    EXPECT_EQ(combined("dwg", nullptr, nullptr), (Paths{"/P/1234 - Tower/Drawings/A section.dwg"}));
    // _ is a one-character wildcard, % any run.
    EXPECT_EQ(combined(nullptr, "12_4", "s_ec.pdf"), (Paths{"/P/1234 - Tower/Docs/spec.pdf"}));
    EXPECT_EQ(combined(nullptr, "5%Docs", "rep%"), (Paths{"/P/5678 - Mill/Docs/report.pdf"}));
    EXPECT_EQ(combined(nullptr, "   ", " "), Paths{});
    EXPECT_EQ(combined(nullptr, "P", nullptr, 2).size(), 2u);
}

TEST_F(QueryTest, NameContentAndSummaryQueries)
{
    add("/a/2023/Plan_P01.pdf", 1.68e9, 100);
    add("/a/2023/Plan_P02.pdf", 1.69e9, 100);
    add("/a/x/plan_P03.pdf", std::nullopt, 7);
    add("/b/Section Rev A.dwg", 1.71e9, 7); // March 2024
    add("/b/section rev b.dwg", 1.71e9, 100);
    text("/a/2023/Plan_P01.pdf", "ground floor plan of the tower showing the lift core, "
                                 "the main entrance and the lobby with its reception desk");
    text("/b/Section Rev A.dwg", "section through the main entrance");

    auto names = [](const std::vector<NameRow> &rows) {
        Paths out;
        for (const NameRow &r : rows)
            out.push_back(s(r.name));
        return out;
    };
    EXPECT_EQ(names(idx->search_name(QStringLiteral("plan"))),
              (Paths{"Plan_P01.pdf", "Plan_P02.pdf", "plan_P03.pdf"}));
    EXPECT_EQ(names(idx->search_name({}, 200, QStringLiteral("2023"))),
              (Paths{"Plan_P01.pdf", "Plan_P02.pdf"})); // 1.68e9 and 1.69e9 fall in 2023
    EXPECT_EQ(names(idx->search_name(QStringLiteral("plan"), 200, {}, QStringLiteral("/X/"))),
              (Paths{"plan_P03.pdf"}));
    EXPECT_EQ(names(idx->search_name({}, 200, QStringLiteral("abc"))).size(), 5u);
    EXPECT_FALSE(idx->search_name(QStringLiteral("plan"))[0].created == std::nullopt);

    const auto hits = idx->search_content(QStringLiteral("entrance"), 200, 2023);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(s(hits[0].path), "/a/2023/Plan_P01.pdf");
    EXPECT_NE(s(hits[0].snippet).find("[entrance]"), std::string::npos) << s(hits[0].snippet);
    EXPECT_NE(s(hits[0].snippet).find("..."), std::string::npos) << s(hits[0].snippet);
    EXPECT_EQ(idx->search_content(QStringLiteral("main"), 200, {}, QStringLiteral("/b/")).size(),
              1u);
    EXPECT_TRUE(idx->search_content(QStringLiteral("\"unbalanced")).empty());
    EXPECT_TRUE(idx->search_content(QStringLiteral("AND OR")).empty());

    const auto dups = idx->duplicates_by_size();
    ASSERT_EQ(dups.size(), 2u);
    EXPECT_EQ(dups[0].size, 100);
    EXPECT_EQ(dups[0].count, 3);
    EXPECT_EQ(dups[1].count, 2);
    const auto groups = idx->version_groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].count, 3); // Plan_P01, Plan_P02, plan_P03: bases compared without case
    EXPECT_EQ(groups[1].count, 2); // both sections
    EXPECT_EQ(idx->version_groups(3).size(), 1u);
    EXPECT_EQ(idx->stats().files, 5);
    EXPECT_EQ(idx->stats().bytes, 314);
    idx->close();
}

TEST(YearRange, LocalCalendarBoundaries)
{
    const char *old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    auto with_tz = [](const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    };
    with_tz("Europe/London");
    auto r = FileIndex::_year_range(QStringLiteral("2024"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, 1704067200.0);
    EXPECT_EQ(r->end - r->start, 366 * 86400.0); // leap year
    r = FileIndex::_year_range(2023);
    EXPECT_EQ(r->end - r->start, 365 * 86400.0);
    with_tz("Australia/Sydney"); // 1 January falls in summer time, UTC+11
    EXPECT_EQ(FileIndex::_year_range(2024)->start, 1704027600.0);
    with_tz("Asia/Pyongyang"); // UTC+9 until August 2015, then UTC+8:30
    r = FileIndex::_year_range(2015);
    EXPECT_EQ(r->end - r->start, 365 * 86400.0 + 1800);

    for (const QVariant &none : {QVariant(), QVariant(0), QVariant(QString()), QVariant("20x4"),
                                 QVariant(QStringLiteral("0")), QVariant(QVariantList{2024})})
        EXPECT_FALSE(FileIndex::_year_range(none).has_value()) << s(none.toString());
    EXPECT_THROW(FileIndex::_year_range(QVariant(qlonglong(1) << 40)), IndexError);
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The acceleration must never change a result: the same keywords against the same rows,
// with and without it, over names built to trip it up (case, wildcards, non-ASCII letters
// whose case folding differs between LIKE and the trigram index, repeated names) and rows
// shaped like a real tree. A negative limit lists every row, as SQLite's LIMIT -1 does.
TEST_F(QueryTest, AccelerationGivesPlainResults)
{
    std::mt19937 rng(20260101);
    const std::vector<std::string> &words = tricky_words();
    auto pick = [&](const auto &v) {
        return v[rng() % v.size()];
    };
    std::vector<std::string> paths;
    for (int i = 0; i < 6000; ++i) {
        const std::string p = tricky_path(rng);
        add(p, double(1.6e9 + (rng() % 200000000)));
        paths.push_back(p);
        if (rng() % 20 == 0)
            text(p, "fire escape stair " + pick(words) + " " + pick(words) + " lobby");
    }

    // Rows shaped like a real tree: deep documentation folders whose parents hold no file
    // of their own, many files per folder, CJK and accented names, a name with a backslash.
    const std::vector<std::string> pkgs = {"python3-doc", "rust-doc", "Relatório",
                                           "texlive-doc", "日本語",   "go-1.19"};
    const std::vector<std::string> leaves = {
        "index.html", "fn.len.html", "struct.Vec.html",          "README",
        "資料.pdf",   "técnico.txt", "__init__.cpython-311.pyc", "a\\b.txt"};
    for (int i = 0; i < 1500; ++i) {
        std::string p = "/usr/share/doc/" + pick(pkgs) + "/html/" + pick(pkgs) + "/" +
                        std::to_string(i % 40) + "/" + pick(leaves);
        if (i % 3 == 0)
            p = "/usr/lib/python3/" + pick(pkgs) + "/__pycache__/" + std::to_string(i) +
                pick(leaves);
        add(p, double(1.6e9 + (rng() % 200000000)));
        paths.push_back(p);
    }

    // Rows of other shapes: Windows folders, a name that is not the path's last part, a path
    // without folder, written both before and after the trigram tables caught up.
    auto odd_rows = [&](const std::string &tag) {
        for (const std::string &p : {"C:\\Proj\\1234 - Tower\\" + tag + "Plan_P01.pdf",
                                     "\\\\srv\\share\\a%b\\" + tag + "x_y.dwg",
                                     tag + "Plan no folder.pdf", "/r/odd/" + tag + "file.txt"}) {
            add(p);
            paths.push_back(p);
        }
        conn->prepare("UPDATE files SET name = 'Elsewhere Tower.pdf' WHERE path = ?1")
            .bind(1, "/r/odd/" + tag + "file.txt")
            .run();
    };
    odd_rows("a");
    // The keywords a user types, and file-name searches by year (most rows in 2023, a few
    // in others), with no term or a short one.
    const std::vector<std::string> typed = typed_keywords();
    conn->exec("BEGIN");
    for (int i = 0; i < 1000; ++i)
        add("/y/2023/" + std::to_string(i % 50) + "/sheet " + std::to_string(i) + ".pdf");
    conn->exec("COMMIT");
    auto same_as_plain = [&](const char *when, const std::vector<int> &limits, bool by_year) {
        for (const std::string &k : typed) {
            for (const auto &[k1, k2] :
                 {std::pair<std::string, std::string>{k, ""}, {"", k}, {k, "html"}, {"/usr/", k}}) {
                for (int limit : {1, 100, -1}) {
                    idx->set_search_acceleration(false);
                    const Paths plain = combined(nullptr, k1.c_str(), k2.c_str(), limit);
                    idx->set_search_acceleration(true);
                    for (bool catalogue : {true, false}) {
                        idx->_set_name_catalogue(catalogue);
                        EXPECT_EQ(combined(nullptr, k1.c_str(), k2.c_str(), limit), plain)
                            << when << ": kw1='" << k1 << "' kw2='" << k2 << "' limit " << limit
                            << " catalogue " << catalogue;
                    }
                }
            }
        }
        for (const char *term : {"", "a", "pl", "She", "é", "sheet 1"}) {
            if (!by_year)
                break;
            for (const QVariant &year : {QVariant(2023), QVariant(2021), QVariant(1999)}) {
                for (const char *in_path : {"", "/y/"}) {
                    for (int limit : {1, 100, -1}) {
                        idx->set_search_acceleration(false);
                        const auto plain = idx->search_name(QString::fromUtf8(term), limit, year,
                                                            QString::fromUtf8(in_path));
                        idx->set_search_acceleration(true);
                        for (bool catalogue : {true, false}) {
                            idx->_set_name_catalogue(catalogue);
                            EXPECT_EQ(idx->search_name(QString::fromUtf8(term), limit, year,
                                                       QString::fromUtf8(in_path)),
                                      plain)
                                << when << ": term '" << term << "' year " << year.toInt()
                                << " path '" << in_path << "' limit " << limit << " catalogue "
                                << catalogue;
                        }
                    }
                }
            }
        }
        idx->_set_name_catalogue(true);
    };
    // As after a first walk: every row waits for the trigram tables' fill.
    same_as_plain("before the trigram fill", {100}, false);
    idx->sync_trigrams();
    odd_rows("b"); // still in the tail

    // Keywords: pieces of real paths with case flipped, wildcards put in, and short ones.
    auto keyword = [&]() -> std::string {
        const int kind = int(rng() % 10);
        if (kind == 0)
            return pick(words);
        if (kind == 1)
            return std::string(1, "aPx1_%é"[rng() % 6]);
        const std::string &p = pick(paths);
        const size_t len = 1 + rng() % 9;
        const size_t at = rng() % p.size();
        std::string k = p.substr(at, len);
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
        return k;
    };
    same_as_plain("after it", {1, 100, -1}, true);

    int compared = 0;
    int non_empty = 0;
    for (int i = 0; i < 300; ++i) {
        const bool use1 = rng() % 3 != 0;
        const bool use2 = !use1 || rng() % 2 == 0;
        const std::string k1 = use1 ? keyword() : "";
        const std::string k2 = use2 ? keyword() : (rng() % 4 ? "" : "escape stair");
        const char *type = rng() % 6 == 0 ? "pdf" : nullptr;
        // Every other query through the database's indexes alone.
        idx->_set_name_catalogue(i % 2 == 0);
        for (int limit : {5, 200, -1}) {
            idx->set_search_acceleration(true);
            const Paths fast = combined(type, k1.c_str(), k2.c_str(), limit);
            idx->set_search_acceleration(false);
            const Paths plain = combined(type, k1.c_str(), k2.c_str(), limit);
            EXPECT_EQ(fast, plain) << "kw1='" << k1 << "' kw2='" << k2 << "' limit " << limit;
            ++compared;
            non_empty += !plain.empty();
        }
        const QString term = QString::fromStdString(keyword());
        const QVariant year = i % 3 == 0 ? QVariant(2021 + i % 4) : QVariant();
        idx->set_search_acceleration(true);
        const auto fast = idx->search_name(term, 50, year, QString::fromStdString(k1));
        idx->set_search_acceleration(false);
        EXPECT_EQ(fast, idx->search_name(term, 50, year, QString::fromStdString(k1))) << s(term);
    }
    idx->_set_name_catalogue(true);
    EXPECT_GT(non_empty, compared / 3); // the keywords do find things

    // Full-text search with snippets: the same rows, order and snippets, for texts written
    // by another connection (cut from the whole text) and once they have marks.
    auto same_content = [&](const char *term, const QVariant &year, const char *in_path) {
        const std::optional<QString> p =
            in_path ? std::optional<QString>(QString::fromUtf8(in_path)) : std::nullopt;
        idx->set_search_acceleration(true);
        const auto fast = idx->search_content(QString::fromUtf8(term), 40, year, p);
        idx->set_search_acceleration(false);
        const auto plain = idx->search_content(QString::fromUtf8(term), 40, year, p);
        EXPECT_EQ(fast, plain) << term;
        return plain.size();
    };
    const char *terms[] = {"escape", "lobby",           "\"escape stair\"", "tower OR plan",
                           "esc*",   "stair NOT tower", "\"unbalanced"};
    size_t found = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (const char *t : terms) {
            found += same_content(t, {}, nullptr);
            same_content(t, 2021, nullptr);
            same_content(t, {}, "Drawings/");
        }
        idx->fill_text_marks();
    }
    EXPECT_GT(found, 300u);
}

// The names held in memory follow every change another connection makes between two
// searches: added rows, deletes, renames, a changed extension, and a row replaced by INSERT
// OR REPLACE (which no delete trigger sees).
TEST_F(QueryTest, AcceleratedSearchesFollowChangesBetweenSearches)
{
    for (int i = 0; i < 400; ++i)
        add("/p/" + std::to_string(i % 7) + "/sheet " + std::to_string(i) +
            (i % 2 ? ".pdf" : ".dwg"));
    auto same = [&](const char *step) {
        for (const auto &[type, k1, k2] :
             std::vector<std::tuple<const char *, const char *, const char *>>{
                 {nullptr, "", "sheet"},
                 {nullptr, "", "10"},
                 {nullptr, "p/3", ""},
                 {"pdf", "", "e"},
                 {nullptr, "", "é"},
                 {"dwg", "/", ""},
                 {nullptr, "/q/", "a"}}) {
            for (int limit : {3, -1}) {
                idx->set_search_acceleration(true);
                const Paths fast = combined(type, k1, k2, limit);
                idx->set_search_acceleration(false);
                EXPECT_EQ(fast, combined(type, k1, k2, limit))
                    << step << ": kw1='" << k1 << "' kw2='" << k2 << "' limit " << limit;
            }
        }
    };
    same("first");
    add("/q/a sheet é.pdf");
    add("/q/0 a sheet.dwg");
    same("added");
    conn->exec("DELETE FROM files WHERE path IN ('/p/0/sheet 0.dwg', '/q/a sheet é.pdf')");
    same("deleted");
    conn->exec("UPDATE files SET name = 'aaa sheet é.pdf', path = '/q/aaa sheet é.pdf' WHERE "
               "path = '/p/3/sheet 3.pdf'");
    same("renamed");
    conn->exec("UPDATE files SET ext = 'dwg' WHERE path = '/p/1/sheet 1.pdf'");
    same("extension");
    add("/p/2/sheet 100.dwg"); // replaced: a new row id, the old one gone
    same("replaced");
    idx->sync_trigrams();
    same("trigrams");
}

// A database from before content_ids was kept by triggers and before texts had marks: the
// next open lists every text's path again, the next content pass gives the texts marks, and
// searches give what the plain query gives all along.
TEST_F(QueryTest, OlderDatabaseGainsTextPathsAndMarks)
{
    const std::string body = "The fire escape stair is steel. A lobby on every floor: the stair "
                             "leads to the escape route and out.";
    for (int i = 0; i < 30; ++i) {
        const std::string p = "/P/" + std::to_string(i) + "/spec.txt";
        add(p);
        text(p, body + " Sheet " + std::to_string(i) + ".");
    }
    idx->fill_text_marks();
    idx.reset();
    conn->exec("DROP TRIGGER content_text_ai; DROP TRIGGER content_text_au; "
               "DROP TRIGGER content_text_ad; DROP TABLE content_marks; "
               "DELETE FROM content_ids WHERE id % 2 = 0");
    text("/P/3/spec.txt", "written by an older build: escape");

    idx = std::make_unique<FileIndex>(db());
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM content_ids"), 31);
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM content_marks"), 0);
    auto both = [&] {
        idx->set_search_acceleration(true);
        const auto fast = idx->search_content(QStringLiteral("escape"), 100);
        idx->set_search_acceleration(false);
        EXPECT_EQ(fast, idx->search_content(QStringLiteral("escape"), 100));
        return fast.size();
    };
    EXPECT_EQ(both(), 31u);
    EXPECT_EQ(idx->build_content().n, 0);
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM content_marks"), 31);
    EXPECT_EQ(both(), 31u);
    conn->exec("DELETE FROM content WHERE rowid = 1"); // marks and path go with the text
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM content_marks"), 30);
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM content_ids"), 30);
    EXPECT_EQ(both(), 30u);
}
