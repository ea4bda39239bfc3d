// The service against a real PostgreSQL server: in process for the build and the changes,
// and the installed executable itself for a kill in the middle of a walk.

#include "common/pg_cluster.h"
#include "common/test_env.h"
#include "core/config.h"
#include "index/office_store.h"
#include "index/pg.h"
#include "indexd/pg_sink.h"
#include "indexd/running_service.h"
#include "indexd/service.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

// Declares pg in the test's scope for its later create_database call. When the shared server is
// not up, the test is skipped with the server's error. The unbraced if ends at the caller's
// semicolon.
#define NEED_PG()                                                                                  \
    PgCluster *pg = PgCluster::shared();                                                           \
    if (!pg->ok())                                                                                 \
    GTEST_SKIP() << pg->error()

// Prints each service log line to stderr with a "  log: " prefix, beside gtest's output.
struct QuietLog : ::testing::Environment {
    void SetUp() override
    {
        set_log_destination(
            [](const QString &m) { std::fprintf(stderr, "  log: %s\n", qPrintable(m)); });
    }
};
// Registered during static initialization so it is set before any test; gtest owns the
// environment, and the pointer is kept only so the call runs.
[[maybe_unused]] auto *const g_quiet = ::testing::AddGlobalTestEnvironment(new QuietLog);

void touch(const std::string &path, const std::string &content = "x")
{
    // Creates the parent folders first, so a deep path works on an empty tree.
    fs::create_directories(fs::path(path).parent_path());
    // Binary mode keeps the byte count exact ("twelve bytes" is 12). The temporary stream closes
    // at the end of the statement, so the file is complete before the next line.
    std::ofstream(path, std::ios::binary) << content;
}

// The UNC paths of the files under `local`, as the service writes them.
std::set<std::string> tree_paths(const std::string &local, const std::string &unc)
{
    std::set<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(local)) {
        if (!e.is_regular_file())
            continue;
        // The cut keeps the leading '/', which becomes the first '\', e.g. ".../projects/1234 -
        // Tower/notes.txt" gives "\\FS01\Projects\1234 - Tower\notes.txt".
        std::string rest = e.path().string().substr(local.size());
        // Only '/' is mapped, so a backslash inside a file name stays as it is, matching the rows.
        std::replace(rest.begin(), rest.end(), '/', '\\');
        out.insert(unc + rest);
    }
    return out;
}

// Opens a new connection on each call, so wait_until can poll it while the service writes; rows
// are matched through their root's UNC name.
std::set<std::string> db_paths(const std::string &conninfo, const std::string &root)
{
    PgConn c(conninfo);
    PgResult r = c.exec("SELECT f.path FROM office_files f JOIN office_roots o ON o.id = f.root_id "
                        "WHERE o.root = $1",
                        {root});
    std::set<std::string> out;
    for (int i = 0; i < r.rows(); ++i)
        out.insert(r.str(i, 0));
    return out;
}

// Watch defaults to off, so without a feed a change only shows at a later walk.
IndexdConfig config_for(const std::string &conninfo, const std::string &name,
                        std::vector<IndexdRoot> roots, WatchMode watch = WatchMode::Off)
{
    IndexdConfig c;
    c.connection = conninfo;
    c.name = name;
    c.server = "FS01";
    c.watch = watch;
    c.content_workers = 2;
    c.roots = std::move(roots);
    return c;
}

// The factory captures the config by value, so it outlives the constructor argument; each
// connection is a PostgreSQL sink under the service name, retried every 100 ms.
struct Running : test::RunningService {
    explicit Running(IndexdConfig c)
        : RunningService(
              c, [c] { return connect_pg_sink(c.connection, c.name); },
              std::chrono::milliseconds(100))
    {
    }
};

// Empty when the variable is unset; the kill test fails on that instead of skipping.
std::string indexd_exe()
{
    const char *e = std::getenv("CORVANE_INDEXD_EXE");
    return e ? e : "";
}

// The same settings as config_for, as the executable reads them from a file: watch off, two
// workers, one root.
void write_config(const std::string &file, const std::string &conninfo, const std::string &name,
                  const std::string &path, const std::string &share)
{
    std::ofstream(file) << "[database]\nconnection = " << conninfo << "\n[service]\nname = " << name
                        << "\nserver = FS01\nwatch = off\ncontent_workers = 2\n[root]\npath = "
                        << path << "\nshare = " << share << "\n";
}

} // namespace

TEST(IndexdPg, ABuildWritesTheRowsAndChangesFollowBetweenWalks)
{
    NEED_PG();
    const std::string db = pg->create_database("indexd_build");
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString() + "/projects";
    touch(root + "/1234 - Tower/Drawings/Plan_P01.pdf");
    touch(root + "/1234 - Tower/notes.txt", "twelve bytes");
    // A backslash in a name looks like a separator once in UNC form, and the row must still match
    // tree_paths.
    touch(root + "/odd\tname\\with backslash.txt");
    const IndexdRoot r{root, "Projects", "\\\\FS01\\Projects"};
    // Auto starts a change feed after the first walk, so the later changes need no second walk.
    Running run(config_for(db, "fs01", {r}, WatchMode::Auto));
    run.start();
    ASSERT_TRUE(wait_until([&] { return run.walks >= 1; }, 30000));
    EXPECT_EQ(db_paths(db, r.unc), tree_paths(root, r.unc));
    {
        PgConn c(db);
        // Size 12 is the byte count of "twelve bytes"; name and ext are the two first columns.
        PgResult row = c.exec("SELECT name, ext, base, revision, size FROM office_files WHERE "
                              "path = $1",
                              {std::string("\\\\FS01\\Projects\\1234 - Tower\\notes.txt")});
        ASSERT_EQ(row.rows(), 1);
        EXPECT_EQ(row.str(0, 0), "notes.txt");
        EXPECT_EQ(row.str(0, 1), "txt");
        EXPECT_EQ(row.int64(0, 4), 12);
        // "Plan_P01" splits into base "Plan" and revision "P01".
        row = c.exec("SELECT base, revision FROM office_files WHERE name = 'Plan_P01.pdf'");
        ASSERT_EQ(row.rows(), 1);
        EXPECT_EQ(row.str(0, 0), "Plan");
        EXPECT_EQ(row.str(0, 1), "P01");
    }

    touch(root + "/1234 - Tower/new.dwg");
    fs::remove(root + "/1234 - Tower/notes.txt");
    fs::create_directories(root + "/4567 - Bridge/Sketches");
    touch(root + "/4567 - Bridge/Sketches/s.pdf");
    // Prints the row count if the rows never match the tree within 10 s.
    EXPECT_TRUE(wait_until([&] { return db_paths(db, r.unc) == tree_paths(root, r.unc); }, 10000))
        << db_paths(db, r.unc).size() << " rows";
    // Removing a whole project folder must remove all its rows, not just those of single files.
    fs::remove_all(root + "/1234 - Tower");
    EXPECT_TRUE(wait_until([&] { return db_paths(db, r.unc) == tree_paths(root, r.unc); }, 10000));
    // Exactly one walk proves the rows followed the feed.
    EXPECT_EQ(run.walks.load(), 1);
}

TEST(IndexdPg, TwoServicesOnOneDatabaseEachOwnTheirRoots)
{
    NEED_PG();
    const std::string db = pg->create_database("indexd_owners");
    QTemporaryDir tmp;
    const std::string a = tmp.path().toStdString() + "/a", b = tmp.path().toStdString() + "/b";
    touch(a + "/a1.txt");
    touch(b + "/b1.txt");
    touch(b + "/b2.txt");
    const IndexdRoot ra{a, "A", "\\\\FS01\\A"}, rb{b, "B", "\\\\FS02\\B"};
    {
        // Both services share one database; leaving the block stops and joins them.
        Running one(config_for(db, "fs01", {ra}));
        Running two(config_for(db, "fs02", {rb}));
        one.start();
        two.start();
        ASSERT_TRUE(wait_until([&] { return one.walks >= 1 && two.walks >= 1; }, 30000));
    }
    EXPECT_EQ(db_paths(db, ra.unc), tree_paths(a, ra.unc));
    EXPECT_EQ(db_paths(db, rb.unc), tree_paths(b, rb.unc));

    // fs02 configured with fs01's root as well: it keeps its own and leaves A alone, even
    // with other files in its folder for A.
    const std::string fake_a = tmp.path().toStdString() + "/fake_a";
    touch(fake_a + "/intruder.txt");
    {
        // The fake folder maps to A's UNC name; A's rows must stay as they were, without
        // intruder.txt.
        Running two(config_for(db, "fs02", {rb, {fake_a, "A", "\\\\FS01\\A"}}));
        two.start();
        ASSERT_TRUE(wait_until([&] { return two.walks >= 1; }, 30000));
    }
    EXPECT_EQ(db_paths(db, ra.unc), tree_paths(a, ra.unc));
    PgConn c(db);
    // Still two roots, ordered "\\FS01\A" before "\\FS02\B", each with its first owner.
    PgResult owners = c.exec("SELECT root, owner FROM office_roots ORDER BY root");
    ASSERT_EQ(owners.rows(), 2);
    EXPECT_EQ(owners.str(0, 1), "fs01");
    EXPECT_EQ(owners.str(1, 1), "fs02");

    // A service with nothing but a taken root stops with 1.
    Running three(config_for(db, "fs03", {{fake_a, "A", "\\\\FS01\\A"}}));
    // Nothing calls stop, so the join relies on the service ending by itself.
    three.start();
    three.thread.join();
    EXPECT_EQ(three.rc.load(), 1);

    // A root taken over while its service runs: the service stops (to start again without
    // it) instead of writing into another service's root.
    Running again(config_for(db, "fs01", {ra}, WatchMode::Auto));
    again.start();
    ASSERT_TRUE(wait_until([&] { return again.walks >= 1; }, 30000));
    // Another service name takes A's root while "again" still follows it.
    OfficeWriter admin(db, "fs09");
    admin.claim_root(ra.unc, true);
    touch(a + "/a2.txt");
    // "again" is expected to notice the new owner and end with 1; the new file must not become a
    // row.
    again.thread.join();
    EXPECT_EQ(again.rc.load(), 1);
    EXPECT_FALSE(db_paths(db, ra.unc).count("\\\\FS01\\A\\a2.txt"));
}

TEST(IndexdPg, AKillDuringAWalkAndARestartEndWithExactlyTheTree)
{
    NEED_PG();
    const std::string exe = indexd_exe();
    // An unset executable fails the test instead of skipping it.
    ASSERT_FALSE(exe.empty()) << "CORVANE_INDEXD_EXE is not set";
    const std::string db = pg->create_database("indexd_kill");
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString() + "/projects";
    const std::string unc = "\\\\FS01\\Projects";
    // Enough files that the walk is still going when the kill comes.
    for (int d = 0; d < 400; ++d)
        for (int f = 0; f < 100; ++f)
            touch(root + "/job " + std::to_string(d) + "/drawing " + std::to_string(f) + ".dwg");
    const std::string config = tmp.path().toStdString() + "/indexd.conf";
    write_config(config, db, "fs01", root, "Projects");

    // A first complete walk, then a tree that changed: the killed walk must neither keep
    // the rows of files that went nor miss the new ones.
    QProcess once;
    // Run with --once, the service is expected to walk once and exit with 0 within two minutes.
    once.start(
        QString::fromStdString(exe),
        {QStringLiteral("--config"), QString::fromStdString(config), QStringLiteral("--once")});
    ASSERT_TRUE(once.waitForFinished(120000));
    ASSERT_EQ(once.exitCode(), 0) << once.readAllStandardError().toStdString();
    // 400 folders of 100 files each give 40000 rows.
    ASSERT_EQ(db_paths(db, unc).size(), 40000u);
    for (int d = 0; d < 400; d += 7)
        fs::remove(root + "/job " + std::to_string(d) + "/drawing 3.dwg");
    for (int d = 0; d < 400; d += 11)
        touch(root + "/job " + std::to_string(d) + "/late.pdf", "%PDF-1.4");
    // After these changes the tree holds 40000 - 58 (drawing 3 at every seventh folder, 0 to 399)
    // - 99 (the rest of job 399) + 37 (late.pdf at every eleventh, 0 to 396) = 39880 files.
    fs::remove_all(root + "/job 399");

    // The 1-based attempt whose kill landed inside a walk; 0 means none did.
    int killed_mid_walk = 0;
    for (int attempt = 0; attempt < 3 && killed_mid_walk == 0; ++attempt) {
        QProcess daemon;
        daemon.start(QString::fromStdString(exe),
                     {QStringLiteral("--config"), QString::fromStdString(config)});
        ASSERT_TRUE(daemon.waitForStarted());
        // Kill it once a batch of the new walk is in: the walk is then between batches or
        // inside one, which is what a kill at any point means.
        PgConn c(db);
        // True once a walk has begun and not finished since, with resume_after set. The kill
        // follows even if this wait timed out.
        const bool in_walk = wait_until(
            [&] {
                PgResult r = c.exec("SELECT walk_started IS NOT NULL AND (walk_done IS NULL OR "
                                    "walk_done < walk_started) AND resume_after IS NOT NULL "
                                    "FROM office_roots WHERE root = $1",
                                    {unc});
                return r.rows() == 1 && r.boolean(0, 0);
            },
            30000);
        ::kill(pid_t(daemon.processId()), SIGKILL);
        // SIGKILL gives the service no chance to finish or record anything more.
        daemon.waitForFinished(10000);
        // Checked again after the kill, because the walk may have finished between the last poll
        // and the signal.
        PgResult r = c.exec("SELECT walk_done IS NULL OR walk_done < walk_started FROM "
                            "office_roots WHERE root = $1",
                            {unc});
        if (in_walk && r.rows() == 1 && r.boolean(0, 0))
            killed_mid_walk = attempt + 1;
    }
    // Three attempts that all missed the walk fail the test, since nothing would then be resumed.
    ASSERT_NE(killed_mid_walk, 0) << "no kill landed inside a walk";

    QProcess restart;
    restart.start(
        QString::fromStdString(exe),
        {QStringLiteral("--config"), QString::fromStdString(config), QStringLiteral("--once")});
    ASSERT_TRUE(restart.waitForFinished(120000));
    const std::string err = restart.readAllStandardError().toStdString();
    ASSERT_EQ(restart.exitCode(), 0) << err;
    // The restarted walk must report that it took up the killed one instead of starting fresh.
    EXPECT_NE(err.find("(resumed)"), std::string::npos) << err;
    // The 39880 files on disk, with no row of a removed file and none of the new ones missing.
    EXPECT_EQ(db_paths(db, unc), tree_paths(root, unc));
}
