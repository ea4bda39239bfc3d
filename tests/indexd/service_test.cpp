/*
 * Tests the walk, its resume after a cut, the folder order a resume depends on, the change feeds,
 * root ownership, retry after a lost database and PDF text, all against MemoryDb instead of a
 * server. The walk tests call walk_root directly on one MemorySink and read the rows it left. The
 * service tests run a whole IndexService on its own thread through Running, whose factory gives
 * each connection a new MemorySink over the test's shared MemoryDb. They then poll that MemoryDb
 * with wait_until. Log lines are captured in g_log so a test can check what the service reported.
 */
#include "common/test_env.h"
#include "core/config.h"
#include "index/make_pdf.h"
#include "indexd/memory_sink.h"
#include "indexd/running_service.h"
#include "indexd/service.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

// The service's log lines, kept here instead of a log file in the home folder.
std::mutex g_log_mutex;
// Written from the service's threads through the log destination, so every read or write holds
// g_log_mutex.
std::vector<std::string> g_log;
struct LogCapture : ::testing::Environment {
    void SetUp() override
    {
        set_log_destination([](const QString &m) {
            std::lock_guard<std::mutex> lk(g_log_mutex);
            g_log.push_back(m.toStdString());
        });
    }
};
// Registered during static initialization so the capture is in place before any test; gtest owns
// the environment and calls its SetUp first.
[[maybe_unused]] auto *const g_capture = ::testing::AddGlobalTestEnvironment(new LogCapture);

// Substring search over every line logged so far, so a line from an earlier test counts until
// g_log is cleared.
bool logged(const std::string &part)
{
    std::lock_guard<std::mutex> lk(g_log_mutex);
    for (const std::string &l : g_log)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

void touch(const std::string &path, const std::string &content = "x")
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The temporary folder and everything in it go with the object; the "share" folder is only created
// by the first touch under it.
struct Tree {
    QTemporaryDir tmp;
    std::string root() const { return tmp.path().toStdString() + "/share"; }
    // Maps the local folder to the UNC root "\\FS01\<share>", e.g. "A" gives "\\FS01\A", which is
    // the prefix of every row the walk writes.
    IndexdRoot as_root(const std::string &share = "Projects") const
    {
        return {root(), share, "\\\\FS01\\" + share};
    }
};

IndexdConfig config_for(const std::vector<IndexdRoot> &roots, WatchMode watch, const char *name)
{
    IndexdConfig c;
    c.connection = "memory";
    c.name = name;
    c.server = "FS01";
    c.watch = watch;
    c.content_workers = 2;
    c.roots = roots;
    return c;
}

// Each connection the service opens is a fresh MemorySink over the same db, so rows survive
// reconnects; a failed attempt is retried after 50 ms.
struct Running : RunningService {
    Running(IndexdConfig c, MemoryDb &db)
        : RunningService(
              std::move(c), [&db] { return std::make_unique<MemorySink>(db); },
              std::chrono::milliseconds(50))
    {
    }
};

} // namespace

TEST(IndexdWalk, WritesEveryFileOfTheTreeInItsUncForm)
{
    Tree t;
    touch(t.root() + "/1234 - Tower/Drawings/Plan_P01.PDF");
    touch(t.root() + "/1234 - Tower/notes.txt", "twelve bytes");
    touch(t.root() + "/top.dwg");
    // A tab and a newline in a name must come through unchanged in the UNC path.
    touch(t.root() + "/odd\tname\nwith breaks.txt");
    // The folder link must not be followed: its files would appear twice, and the expected set has
    // no "link to folder" rows.
    fs::create_directory_symlink(t.root() + "/1234 - Tower", t.root() + "/link to folder");
    // A link to a file is written like a file, so the five files are Plan, notes, top, odd and
    // this link.
    fs::create_symlink(t.root() + "/top.dwg", t.root() + "/link to file.dwg");
    // Counted in errors (1) instead of files, and no row is written for it.
    touch(t.root() + "/bad\xff.txt"); // not UTF-8: the database cannot hold it

    MemoryDb db;
    MemorySink sink(db);
    // An empty stop function means the walk is never asked to stop.
    const WalkStats s = walk_root(sink, t.as_root(), {});
    EXPECT_EQ(s.files, 5);
    EXPECT_EQ(s.errors, 1);
    const std::string r = "\\\\FS01\\Projects";
    EXPECT_EQ(db.paths(), (std::set<std::string>{
                              r + "\\1234 - Tower\\Drawings\\Plan_P01.PDF",
                              r + "\\1234 - Tower\\notes.txt",
                              r + "\\top.dwg",
                              r + "\\odd\tname\nwith breaks.txt",
                              r + "\\link to file.dwg",
                          }));
    const FileRecord &plan = db.rows[r + "\\1234 - Tower\\Drawings\\Plan_P01.PDF"];
    EXPECT_EQ(plan.name, "Plan_P01.PDF");
    // Stem drops the extension, ext is lowercased ("PDF" to "pdf"), and "Plan_P01" splits into
    // base "Plan" and revision "P01".
    EXPECT_EQ(plan.stem, "Plan_P01");
    EXPECT_EQ(plan.ext, "pdf");
    EXPECT_EQ(plan.base, "Plan");
    EXPECT_EQ(plan.revision, std::optional<std::string>("P01"));
    EXPECT_EQ(plan.root, r);
    EXPECT_EQ(db.rows[r + "\\1234 - Tower\\notes.txt"].size, 12);
    fs::remove(t.root() + "/bad\xff.txt"); // QTemporaryDir cannot name it
}

TEST(IndexdWalk, AWalkCutShortIsResumedAndEndsWithTheTree)
{
    Tree t;
    for (int d = 0; d < 5; ++d)
        for (int f = 0; f < 3; ++f)
            touch(t.root() + "/d" + std::to_string(d) + "/f" + std::to_string(f));
    MemoryDb db;
    FileRecord stale;
    stale.path = "\\\\FS01\\Projects\\gone.txt";
    stale.root = "\\\\FS01\\Projects";
    // A row of this root with no file on disk, which only a finished walk may delete.
    db.rows[stale.path] = stale;
    // A row of another root, which no walk of this root may touch.
    FileRecord other = stale;
    other.path = "\\\\FS01\\Other\\kept.txt";
    other.root = "\\\\FS01\\Other";
    db.rows[other.path] = other;

    MemorySink sink(db);
    int dirs = 0;
    // The root, d0 and d1 are listed; the stop comes at d2.
    const WalkStats cut = walk_root(
        sink, t.as_root(), [&] { return ++dirs > 3; }, 2);
    // A cut walk is not finished, so nothing is removed yet and the stale row stays.
    EXPECT_EQ(cut.removed, 0);
    EXPECT_TRUE(db.rows.count(stale.path));
    EXPECT_EQ(cut.files, 6);
    EXPECT_EQ(db.walks["\\\\FS01\\Projects"].done_upto, "\\\\FS01\\Projects\\d1");

    // The open walk is taken up after d1: d2 to d4 give 9 files, the stale row is removed (1), and
    // 15 files plus the other root's row give 16 rows.
    const WalkStats resumed = walk_root(sink, t.as_root(), {}, 2);
    EXPECT_TRUE(resumed.resumed);
    EXPECT_EQ(resumed.files, 9) << "d0 and d1 were written by the walk it resumed";
    EXPECT_EQ(resumed.removed, 1);
    EXPECT_FALSE(db.rows.count(stale.path));
    EXPECT_TRUE(db.rows.count(other.path)) << "another root's rows are not this walk's";
    EXPECT_EQ(db.rows.size(), 16u);

    // The next walk is a walk of its own, of every folder.
    const WalkStats again = walk_root(sink, t.as_root(), {}, 4);
    EXPECT_FALSE(again.resumed);
    EXPECT_EQ(again.files, 15);
    EXPECT_EQ(again.removed, 0);
}

TEST(IndexdWalk, FoldersCompareInTheOrderOfASortedWalk)
{
    // The separator sorts before every other byte: "a\z" comes before "a b" although '\' (0x5C) is
    // above ' ' (0x20). Other bytes compare unsigned: 'B' (0x42) before 'a' (0x61), and the UTF-8
    // lead 0xC3 after 'z' (0x7A).
    const struct {
        const char *a;
        const char *b;
        bool at_or_before;
    } cases[] = {
        {"\\\\S\\P", "\\\\S\\P", true},
        {"\\\\S\\P", "\\\\S\\P\\a", true}, // a folder before its own folders
        {"\\\\S\\P\\a", "\\\\S\\P", false},
        {"\\\\S\\P\\a\\z", "\\\\S\\P\\a b", true}, // a's folders before its next sibling
        {"\\\\S\\P\\a b", "\\\\S\\P\\a\\z", false},
        {"\\\\S\\P\\B", "\\\\S\\P\\a", true},         // bytes: capitals first
        {"\\\\S\\P\\\xc3\xa9", "\\\\S\\P\\z", false}, // UTF-8 after ASCII
    };
    for (const auto &c : cases)
        EXPECT_EQ(folder_at_or_before(c.a, c.b), c.at_or_before) << c.a << " vs " << c.b;
}

// Runs each change test once per feed mode listed in the instantiation below.
class IndexdChanges : public ::testing::TestWithParam<WatchMode> {};

TEST_P(IndexdChanges, AreFollowedBetweenWalks)
{
    Tree t;
    touch(t.root() + "/a/keep.txt");
    touch(t.root() + "/a/old.txt");
    touch(t.root() + "/b/inner/x.txt");
    const std::string outside = t.tmp.path().toStdString() + "/outside";
    touch(outside + "/brought/in.txt");
    MemoryDb db;
    Running run(config_for({t.as_root()}, GetParam(), "fs01"), db);
    run.start();
    ASSERT_TRUE(wait_until([&] { return run.walks >= 1; }, 20000));
    const std::string r = "\\\\FS01\\Projects";
    // keep.txt, old.txt and b\inner\x.txt.
    ASSERT_EQ(db.paths().size(), 3u);

    touch(t.root() + "/a/new.txt", "new");
    fs::remove(t.root() + "/a/old.txt");
    fs::rename(t.root() + "/b", t.root() + "/c");            // a folder renamed in the root
    fs::rename(outside + "/brought", t.root() + "/brought"); // a folder moved in
    fs::create_directories(t.root() + "/made/deeper");
    touch(t.root() + "/made/deeper/late.txt");
    // b's row moves to c, the moved-in folder and the new nested folder bring their files, and
    // old.txt is gone.
    const std::set<std::string> expected = {r + "\\a\\keep.txt", r + "\\a\\new.txt",
                                            r + "\\c\\inner\\x.txt", r + "\\brought\\in.txt",
                                            r + "\\made\\deeper\\late.txt"};
    EXPECT_TRUE(wait_until([&] { return db.paths() == expected; }, 10000))
        << "rows: " << db.paths().size();

    // A folder moved out takes its rows along; a file written again has its new size.
    fs::rename(t.root() + "/c", outside + "/c");
    // "longer content" is 14 bytes, so the size check proves the row was rewritten.
    touch(t.root() + "/a/keep.txt", "longer content");
    EXPECT_TRUE(wait_until(
        [&] {
            std::lock_guard<std::mutex> lk(db.m);
            return !db.rows.count(r + "\\c\\inner\\x.txt") &&
                   db.rows[r + "\\a\\keep.txt"].size == 14;
        },
        10000));
    // Still one walk: every change above reached the rows without a second walk.
    EXPECT_EQ(run.walks.load(), 1) << "the changes came from the feed, not from another walk";
    // With the capabilities (the suite runs as root) auto takes fanotify where the test's
    // file system can report handles; it says which it took.
    EXPECT_TRUE(logged(GetParam() == WatchMode::Inotify ? "following changes with inotify"
                                                        : "following changes with "));
    std::lock_guard<std::mutex> lk(g_log_mutex);
    for (const std::string &l : g_log)
        if (l.find("following changes") != std::string::npos)
            std::printf("  %s\n", l.c_str());
    // Cleared so the next instance checks only its own "following changes" line.
    g_log.clear();
}

// Each instance is named after its watch mode.
INSTANTIATE_TEST_SUITE_P(Feeds, IndexdChanges,
                         ::testing::Values(WatchMode::Inotify, WatchMode::Auto),
                         [](const auto &info) { return std::string(watch_mode_name(info.param)); });

TEST(IndexdService, EachServiceOwnsItsRootsAndLeavesTheOthersAlone)
{
    Tree a, b;
    touch(a.root() + "/a.txt");
    touch(b.root() + "/b.txt");
    MemoryDb db;
    {
        Running one(config_for({a.as_root("A")}, WatchMode::Off, "fs01"), db);
        Running two(config_for({b.as_root("B")}, WatchMode::Off, "fs02"), db);
        one.start();
        two.start();
        ASSERT_TRUE(wait_until([&] { return one.walks >= 1 && two.walks >= 1; }, 20000));
    }
    EXPECT_EQ(db.owners["\\\\FS01\\A"], "fs01");
    EXPECT_EQ(db.owners["\\\\FS01\\B"], "fs02");

    // A third service configured with fs01's root gets nothing to do, and writes nothing.
    Tree c;
    touch(c.root() + "/intruder.txt");
    IndexdRoot taken = c.as_root("A");
    // fs03 has only a root fs01 owns, so it is expected to stop by itself with 1; join without
    // stop would wait forever otherwise.
    Running three(config_for({taken}, WatchMode::Off, "fs03"), db);
    three.start();
    three.thread.join();
    EXPECT_EQ(three.rc.load(), 1);
    EXPECT_EQ(db.owners["\\\\FS01\\A"], "fs01");
    // Owners and rows are unchanged: intruder.txt was never written.
    EXPECT_EQ(db.paths(), (std::set<std::string>{"\\\\FS01\\A\\a.txt", "\\\\FS01\\B\\b.txt"}));
}

TEST(IndexdService, ALostDatabaseIsTriedAgainAndTheWalkCompleted)
{
    Tree t;
    for (int i = 0; i < 20; ++i)
        touch(t.root() + "/f" + std::to_string(i));
    MemoryDb db;
    // Every write_rows throws until this is cleared, so no walk can complete.
    db.fail_writes = true;
    Running run(config_for({t.as_root()}, WatchMode::Off, "fs01"), db);
    run.start();
    // Four 50 ms retry periods with every write failing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(run.walks.load(), 0);
    {
        // write_rows reads the flag under db.m on the service thread, so it is cleared under the
        // same lock.
        std::lock_guard<std::mutex> lk(db.m);
        db.fail_writes = false;
    }
    ASSERT_TRUE(wait_until([&] { return run.walks >= 1; }, 10000));
    EXPECT_EQ(db.paths().size(), 20u);
}

TEST(IndexdService, TakesTheTextOfPdfFiles)
{
    if (!FileIndex::content_available())
        GTEST_SKIP() << "no PDF engine in this build";
    Tree t;
    fs::create_directories(t.root() + "/docs");
    std::vector<std::string> lines(12, "The structural report for the tower, section by section.");
    ASSERT_TRUE(write_pdf(t.root() + "/docs/report.pdf", {PdfPage{lines}}));
    // A page with no text should give fewer than CONTENT_MIN_CHARS characters, so Empty.
    ASSERT_TRUE(write_pdf(t.root() + "/docs/scan.pdf", {PdfPage{}}));
    // Not a readable PDF, so no text comes back and the status is Skip.
    touch(t.root() + "/docs/broken.pdf", "%PDF-1.4 not really");
    MemoryDb db;
    Running run(config_for({t.as_root()}, WatchMode::Off, "fs01"), db);
    std::atomic<int> passes{0};
    // Set before start so the service thread never sees the hook change.
    run.service._on_content_pass = [&](int64_t) {
        ++passes;
    };
    run.start();
    ASSERT_TRUE(wait_until([&] { return passes >= 1; }, 30000));
    // The service is still running, so the maps are read under the lock.
    std::lock_guard<std::mutex> lk(db.m);
    const std::string d = "\\\\FS01\\Projects\\docs\\";
    EXPECT_EQ(db.texts[d + "report.pdf"].second, ContentStatus::Stored);
    EXPECT_NE(db.stored_text[d + "report.pdf"].find("structural report"), std::string::npos);
    EXPECT_EQ(db.texts[d + "scan.pdf"].second, ContentStatus::Empty);
    EXPECT_EQ(db.texts[d + "broken.pdf"].second, ContentStatus::Skip);
    // The text records the modified time of the row it was taken for, which keeps pending_texts
    // from offering the file again.
    EXPECT_EQ(db.texts[d + "report.pdf"].first, db.rows[d + "report.pdf"].modified);
}
