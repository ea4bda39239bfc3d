// A build or content pass killed half-way, a process that exits during a run, and searches
// while a build runs.

#include "common/test_env.h"
#include "index/pdf_text.h"
#include "index/search_manager.h"
#include "index_test_util.h"
#include "make_pdf.h"

#include <QDate>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

using namespace corvane;
using namespace corvane::test;

namespace {

// The child side: when the test binary is started with CORVANE_INDEX_CHILD set, it does
// that one job before main and ends, so the parent can kill it or watch it exit.
int child_main()
{
    const char *job = std::getenv("CORVANE_INDEX_CHILD");
    if (!job)
        return 0;
    const QString db = QString::fromLocal8Bit(std::getenv("CORVANE_INDEX_CHILD_DB"));
    const QString root = QString::fromLocal8Bit(std::getenv("CORVANE_INDEX_CHILD_ROOT"));
    const std::string j = job;
    if (j == "build" || j == "content") {
        FileIndex idx(db);
        // Slowed down so the kill lands in the middle of the work.
        idx.build({root}, 0, {},
                  [](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        if (j == "content") {
            idx.build_content({QStringLiteral(".pdf")}, 0, std::nullopt, [] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return false;
            });
        }
        std::_Exit(3); // the parent kills before this
    }
    if (j == "exit-during-run" || j == "exit-during-content") {
        SearchManager *m = get_search_manager(QStringList{root});
        m->start();
        const bool content = j == "exit-during-content";
        for (int i = 0; content ? m->status().content_done == 0 : m->status().files == 0; ++i) {
            if (i > 60000)
                std::_Exit(5); // never got there
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::exit(0); // static destruction with the run still going
    }
    std::_Exit(4);
}

const int kChildRan = child_main();

pid_t spawn_child(const char *job, const QString &db, const QString &root,
                  const QString &appdata = QString())
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string("CORVANE_INDEX_CHILD=") + job);
    env.push_back("CORVANE_INDEX_CHILD_DB=" + s(db));
    env.push_back("CORVANE_INDEX_CHILD_ROOT=" + s(root));
    if (!appdata.isEmpty())
        env.push_back("APPDATA=" + s(appdata));
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char *argv[] = {exe, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return pid;
}

// Polls the database from outside until `sql` gives at least `n`; false if the child ended.
bool wait_rows(pid_t pid, const QString &db, const char *sql, int64_t n)
{
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;
        try {
            if (QFileInfo::exists(db) && scalar(db, sql) >= n)
                return true;
        } catch (const IndexError &) {
            // the child is still creating the schema
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void kill_child(pid_t pid)
{
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
}

QString make_tree(const QString &root, int files)
{
    for (int i = 0; i < files; ++i)
        touch(QStringLiteral("%1/d%2/e%3/f%4.dwg").arg(root).arg(i % 10).arg(i % 37).arg(i));
    return root;
}

} // namespace

TEST(Robustness, KilledBuildLeavesDatabaseThatOpensAndResumes)
{
    ASSERT_EQ(kChildRan, 0);
    QTemporaryDir tmp;
    const QString db = tmp.path() + "/search_index.db";
    const QString root = make_tree(tmp.path() + "/tree", 8000);
    const pid_t pid = spawn_child("build", db, root);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_rows(pid, db, "SELECT count(*) FROM files", 2000));
    kill_child(pid);

    FileIndex idx(db);
    const int64_t kept = idx.count_files();
    EXPECT_GE(kept, 2000);
    EXPECT_LT(kept, 8000);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM pragma_integrity_check WHERE "
                         "integrity_check != 'ok'"),
              0);
    EXPECT_EQ(int64_t(idx.search_combined({}, QStringLiteral(".dwg"), {}, 9000).size()), kept);
    // The indexes the killed first walk would have built at its end are there on open.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                         "('idx_name', 'idx_base', 'idx_ext', 'idx_created')"),
              4);
    idx.build({root}, 0);
    EXPECT_EQ(idx.count_files(), 8000);
    EXPECT_EQ(idx.search_combined({}, QStringLiteral("/f7777.dwg")).size(), 1u);
}

#ifdef CORVANE_HAVE_MUPDF
TEST(Robustness, KilledContentPassResumes)
{
    QTemporaryDir tmp;
    const QString db = tmp.path() + "/search_index.db";
    const QString root = tmp.path() + "/pdfs";
    QDir().mkpath(root);
    for (int i = 0; i < 60; ++i) {
        write_pdf(s(QStringLiteral("%1/p%2.pdf").arg(root).arg(i)),
                  std::vector<PdfPage>{{{"page text of drawing number " + std::to_string(i) +
                                         " with words enough to pass the minimum length of a "
                                         "stored text, which is one hundred characters"}}});
    }
    const pid_t pid = spawn_child("content", db, root);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_rows(pid, db, "SELECT count(*) FROM content_done", 10));
    kill_child(pid);

    FileIndex idx(db);
    const auto [total, done] = idx.content_counts();
    EXPECT_EQ(total, 60);
    EXPECT_GE(done, 10);
    EXPECT_LT(done, 60);
    const ContentStats st = idx.build_content();
    EXPECT_EQ(st.n, 60 - done);
    EXPECT_EQ(idx.content_counts().second, 60);
    EXPECT_EQ(idx.search_content(QStringLiteral("\"number 42\"")).size(), 1u);
}
#endif

TEST(Robustness, ProcessExitsCleanlyDuringARun)
{
    QTemporaryDir tmp;
    const QString root = make_tree(tmp.path() + "/tree", 6000);
    std::vector<const char *> jobs = {"exit-during-run"};
#ifdef CORVANE_HAVE_MUPDF
    // Long documents, so the pass is inside one when the process ends.
    const std::vector<PdfPage> pages(40, PdfPage{std::vector<std::string>(60, "text line")});
    QDir().mkpath(root + "/pdf");
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(write_pdf(s(QStringLiteral("%1/pdf/p%2.pdf").arg(root).arg(i)), pages));
    jobs.push_back("exit-during-content");
#endif
    for (const char *job : jobs) {
        const pid_t pid = spawn_child(job, QString(), root, tmp.path() + "/appdata-" + job);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status))
            << job << ": signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << job;
    }
}

TEST(Robustness, ExtractionStopsWhenAskedOrOutOfTime)
{
#ifdef CORVANE_HAVE_MUPDF
    QTemporaryDir tmp;
    const std::string p = s(tmp.path() + "/long.pdf");
    write_pdf(p, std::vector<PdfPage>(5, PdfPage{{"words on a page"}}));
    EXPECT_EQ(pdf_extract_text(p).outcome, PdfOutcome::Text);
    EXPECT_EQ(pdf_extract_text(p, [] { return true; }).outcome, PdfOutcome::Stopped);
    EXPECT_EQ(pdf_extract_text(p, {}, 0.0).outcome, PdfOutcome::Failed);
#else
    GTEST_SKIP() << "built without the PDF engine";
#endif
}

TEST(Robustness, SearchDuringBuildSeesCommittedRows)
{
    QTemporaryDir tmp;
    // Two roots, as a user's project roots are: the second batch is written while the walk is
    // in the second root.
    const QString first = make_tree(tmp.path() + "/first", 1200);
    const QString second = make_tree(tmp.path() + "/second", 1300);
    const QString db = tmp.path() + "/search_index.db";
    FileIndex idx(db);
    std::mutex mu;
    std::condition_variable cv;
    int batches = 0;
    int stage = 0; // 1: second batch committed, 2: searched
    idx._on_batch_written = [&](int64_t) {
        std::unique_lock<std::mutex> lk(mu);
        if (stage != 0 || ++batches < 2)
            return;
        stage = 1;
        cv.notify_all();
        cv.wait(lk, [&] { return stage == 2; });
    };
    std::thread builder([&] { idx.build({first, second}, 0); });
    {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return stage == 1; });
    }
    // The build is held right after its second commit, outside the store's lock.
    EXPECT_EQ(idx.count_files(), 2000);
    EXPECT_EQ(idx.search_combined({}, QStringLiteral(".dwg"), {}, 5000).size(), 2000u);
    EXPECT_EQ(idx.search_combined({}, QStringLiteral("/f7"), {}, 5000).size(),
              idx.search_name(QStringLiteral("f7"), 5000).size());
    // The first walk builds the indexes at its end, after every root: a search by type or
    // year meanwhile still answers, from the rows committed so far.
    const char *indexes = "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE "
                          "'idx_%'";
    EXPECT_EQ(scalar(db, indexes), 0);
    const int year = QDate::currentDate().year();
    EXPECT_EQ(idx.search_combined(QStringLiteral("dwg"), {}, {}, 5000).size(), 2000u);
    EXPECT_EQ(idx.search_name({}, 5000, year).size(), 2000u);
    {
        std::lock_guard<std::mutex> lk(mu);
        stage = 2;
    }
    cv.notify_all();
    builder.join();
    EXPECT_EQ(scalar(db, indexes), 5);
    EXPECT_EQ(idx.count_files(), 2500);
    EXPECT_EQ(idx.search_combined(QStringLiteral("dwg"), {}, {}, 5000).size(), 2500u);
    EXPECT_EQ(idx.search_name({}, 5000, year).size(), 2500u);
}
