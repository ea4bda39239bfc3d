/*
 * Tests SearchManager end to end inside a temporary app environment. Trees of text files and
 * hand-made PDFs are indexed by background runs, which the tests wait for with wait_idle. Results
 * are checked through status(), the search calls, the log file and the store. The _on_phase hook
 * observes the phases or holds the run inside one. TearDown resets the content-engine switch so
 * that one test's setting does not leak into the next.
 */
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "index/search_manager.h"
#include "index_test_util.h"
#include "make_pdf.h"

#include <condition_variable>

using namespace corvane;
using namespace corvane::test;

namespace {

class ManagerTest : public ::testing::Test {
protected:
    TempAppEnv env;
    QString db() const { return env.root() + "/idx/search_index.db"; }
    // Files are spread over seven subfolders by i % 7; for example, ten files give f0 to f9, with
    // f0 and f7 both in d0.
    QString tree(const QString &name, int files)
    {
        const QString root = env.make_dir(name);
        for (int i = 0; i < files; ++i)
            touch(QStringLiteral("%1/d%2/f%3.txt").arg(root).arg(i % 7).arg(i));
        return root;
    }
    std::string log_text() const { return read_file(LOG_FILE()).toStdString(); }
    // The switch is set through the class rather than an instance, so without this reset it would
    // outlast the test.
    void TearDown() override { FileIndex::_set_content_engine_disabled(false); }
};

// A failed ASSERT here only returns from this helper, so the calling test carries on after a
// timeout.
void run_to_end(SearchManager &m) { ASSERT_TRUE(m.wait_idle(30000)); }

} // namespace

TEST_F(ManagerTest, SearchBeforeFirstRunAndBlankQueriesAreEmpty)
{
    // No run has happened before start(), so every search below finds nothing, whatever the query.
    SearchManager m(db(), {tree("p", 3)});
    EXPECT_EQ(m.status().phase, "idle");
    EXPECT_TRUE(m.search_combined({}, QStringLiteral("f1")).empty());
    EXPECT_TRUE(m.search_names(QStringLiteral("f1")).empty());
    EXPECT_TRUE(m.search_content(QStringLiteral("f1")).empty());
    m.start();
    run_to_end(m);
    EXPECT_EQ(m.search_combined({}, QStringLiteral("f1")).size(), 1u);
    EXPECT_TRUE(m.search_combined(QStringLiteral(" "), QStringLiteral(" "), {}).empty());
    EXPECT_TRUE(m.search_names({}, 100, QStringLiteral(""), QStringLiteral("")).empty());
    EXPECT_EQ(m.search_names({}, 100, 0, QStringLiteral("d1")).size(), 1u);
    EXPECT_TRUE(m.search_content(QStringLiteral("\"open")).empty());
}

TEST_F(ManagerTest, PhasesOfAFullRun)
{
    const QString root = tree("p", 10);
    ASSERT_TRUE(write_pdf(s(root + "/drawing.pdf"),
                          std::vector<PdfPage>{{{"a drawing with enough words in it to be "
                                                 "stored as text in the content table, more "
                                                 "than one hundred characters long"}}}));
    ASSERT_TRUE(write_pdf(s(root + "/scan.pdf"), std::vector<PdfPage>{{}}));
    // The empty and unreachable roots are dropped, so the log names only root; the 12 files are
    // the 10 text files plus the two PDFs.
    SearchManager m(db(), {QString(), env.root() + "/offline", root});
    std::vector<QString> phases;
    std::mutex mu;
    m._on_phase = [&](const QString &p) {
        std::lock_guard<std::mutex> g(mu);
        phases.push_back(p);
    };
    m.start();
    run_to_end(m);
    const SearchStatus st = m.status();
    EXPECT_TRUE(st.names_ready);
    EXPECT_EQ(st.files, 12);
    EXPECT_FALSE(st.error);
    const std::string log = log_text();
    EXPECT_NE(log.find("search index: filename walk starting over ['" + s(root) + "']"),
              std::string::npos)
        << log;
    // The expected line includes a time of 0s, so this check assumes the walk finishes quickly.
    EXPECT_NE(log.find("search index: filenames ready (12 files, 0s)"), std::string::npos) << log;
#ifdef CORVANE_HAVE_MUPDF
    EXPECT_EQ(phases, (std::vector<QString>{"names", "content", "ready"}));
    EXPECT_EQ(st.content_total, 2);
    EXPECT_EQ(st.content_done, 2);
    EXPECT_EQ(st.content_stored, 1); // the scan has no text to search
    EXPECT_NE(log.find("search index: content pass starting (0/2 already done)"),
              std::string::npos);
    EXPECT_NE(log.find("search index: content ready (1 stored, 1 scanned, 0s)"), std::string::npos);
    EXPECT_EQ(m.search_combined({}, {}, QStringLiteral("content table")).size(), 1u);
#endif

    // Without the PDF engine the run stops after the names.
    FileIndex::_set_content_engine_disabled(true);
    phases.clear();
    // The same manager can be started again after a finished run, this time with the engine turned
    // off.
    m.start();
    run_to_end(m);
    EXPECT_EQ(phases, (std::vector<QString>{"names", "names-only"}));
}

TEST_F(ManagerTest, NoRootsAndOpenError)
{
    SearchManager none(db(), {});
    none.start();
    run_to_end(none);
    EXPECT_EQ(none.status().phase, "no-roots");
    SearchManager offline(db(), {env.root() + "/nowhere"});
    // Even with only unreachable roots, refresh() returns true, but no run finishes, so the
    // summary callback never fires.
    EXPECT_TRUE(offline.refresh([](const QString &) { FAIL() << "no summary without a run"; }));
    run_to_end(offline);
    EXPECT_EQ(offline.status().phase, "no-roots");
    EXPECT_NE(log_text().find("search index: no reachable project_roots to index"),
              std::string::npos);

    // The database path is a directory, so opening the store fails and the run ends in the error
    // phase.
    SearchManager broken(env.make_dir("a-folder"), {tree("p", 1)});
    broken.start();
    run_to_end(broken);
    EXPECT_EQ(broken.status().phase, "error");
    EXPECT_TRUE(broken.status().error.has_value());
    EXPECT_NE(log_text().find("search index open error: "), std::string::npos);
}

// A manager destroyed as its run ends must not be touched by the ending thread afterwards
// (a sanitizer build reports the condition variable signalled after its destruction).
TEST_F(ManagerTest, DestroyedAsItsRunEnds)
{
    // Forty rounds with no roots make the run end almost at once, so its end often overlaps the
    // destruction.
    for (int i = 0; i < 40; ++i) {
        auto m = std::make_unique<SearchManager>(db(), QStringList{});
        m->start();
        m.reset();
    }
}

TEST_F(ManagerTest, RefreshIsRefusedDuringARunAndSummarises)
{
    const QString root = tree("p", 100);
    SearchManager m(db(), {root});
    m.start();
    run_to_end(m);
    ASSERT_EQ(m.store()->count_files(), 100);

    // Removes f0, f1 and f2 and then adds five files, so the count goes 100 − 3 + 5 = 102.
    for (int i : {0, 1, 2})
        QFile::remove(QStringLiteral("%1/d%2/f%3.txt").arg(root).arg(i % 7).arg(i));
    for (int i = 0; i < 5; ++i)
        touch(QStringLiteral("%1/new/n%2.txt").arg(root).arg(i));

    // Hold the run at its walk while a second refresh and a start are asked for.
    std::mutex mu;
    std::condition_variable cv;
    bool at_walk = false;
    bool release = false;
    // The run thread blocks inside the names phase until the test sets release; every other phase
    // passes straight through.
    m._on_phase = [&](const QString &p) {
        if (p != "names")
            return;
        std::unique_lock<std::mutex> lk(mu);
        at_walk = true;
        cv.notify_all();
        // While it waits, the run thread releases mu, so the test thread can take the lock and set
        // release.
        cv.wait(lk, [&] { return release; });
    };
    std::vector<QString> summaries;
    ASSERT_TRUE(m.refresh([&](const QString &text) { summaries.push_back(text); }));
    {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return at_walk; });
    }
    EXPECT_TRUE(m.is_running());
    // A refresh asked for during a run returns false, and its callback must never be called.
    EXPECT_FALSE(m.refresh([&](const QString &) { FAIL() << "refused refresh reported"; }));
    m.start(); // no-op
    {
        std::lock_guard<std::mutex> lk(mu);
        release = true;
    }
    cv.notify_all();
    run_to_end(m);
    // m is declared before mu and cv, so it outlives them; clearing the hook stops any later phase
    // call from reaching them.
    m._on_phase = nullptr;
    const std::string log = log_text();
    EXPECT_NE(log.find("search refresh: pruned 3 missing file(s)"), std::string::npos) << log;
    EXPECT_EQ(m.store()->count_files(), 102);
    if (!FileIndex::content_available()) {
        // Without the PDF engine the run ends names-only, and only a finished run reports.
        EXPECT_TRUE(summaries.empty());
        return;
    }
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0], QStringLiteral("Refreshed · 5 new · 3 removed"));
    EXPECT_NE(log.find("search refresh: Refreshed · 5 new · 3 removed (now 102 files)"),
              std::string::npos)
        << log;
}

TEST_F(ManagerTest, SingletonKeepsOneManagerAndReplacesRoots)
{
    // Empty entries are dropped, leaving only "/x" as the roots.
    SearchManager *a = get_search_manager(QStringList{QStringLiteral("/x"), QString()});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->db_path, SEARCH_DB());
    SearchManager *b = get_search_manager();
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->roots(), QStringList{QStringLiteral("/x")});
    // An empty list keeps the current roots, while a non-empty one replaces them.
    get_search_manager(QStringList{});
    EXPECT_EQ(b->roots(), QStringList{QStringLiteral("/x")});
    get_search_manager(QStringList{QStringLiteral("/y"), QString(), QStringLiteral("/z")});
    EXPECT_EQ(b->roots(), (QStringList{QStringLiteral("/y"), QStringLiteral("/z")}));

    // Saved project_roots are read back through configured_project_roots, in their saved order.
    Json cfg = load_config();
    cfg["project_roots"] = Json::array({"/p1", "/p2"});
    save_config(cfg);
    EXPECT_EQ(configured_project_roots(),
              (QStringList{QStringLiteral("/p1"), QStringLiteral("/p2")}));
}
