/*
 * Tests the file index: how a revision suffix is split from a file stem, how a creation time is
 * chosen from statx, and how FileIndex builds, rewalks, prunes, cancels, updates single paths,
 * migrates an older schema, reports open failures and follows a watcher. Each StoreTest case has
 * its own temporary directory holding both the walked tree and the database file under db/.
 * Results are read back by opening that database directly through column_of and scalar, where "<no
 * row>" and "<null>" stand for a missing row and a null column. The watch test polls, because the
 * watcher applies changes on its own thread.
 */
#include "index/walker.h"
#include "index_test_util.h"

#include <QThread>

#include <chrono>
#include <thread>

using namespace corvane;
using namespace corvane::test;

TEST(StripRevision, Table)
{
    // When rev is null, strip_revision must report no revision and return the whole stem as base.
    struct Case {
        const char *stem;
        const char *base;
        const char *rev; // null: nothing removed
    };
    // "Plan_P01" splits but "Plan-P01" and "plan_p01" stay whole, so both the separator and the
    // letter case decide a split. Separators before the revision, such as " - " and "__- ", are
    // trimmed from the base.
    const Case cases[] = {
        {"Floor Plan Rev B", "Floor Plan", "Rev B"},
        {"Floor PlanRevB", "Floor Plan", "RevB"},
        {"Floor Plan - Rev A", "Floor Plan", "Rev A"},
        {"Plan_P01", "Plan", "P01"},
        {"Plan-P01", "Plan-P01", nullptr},
        {"plan_p01", "plan_p01", nullptr},
        {"AB_rev2", "AB_rev2", nullptr},
        {"Section_R3", "Section", "R3"},
        {"Section r12", "Section", "r12"},
        {"Elevation Revision_C", "Elevation", "Revision_C"},
        {"Elevation revision7", "Elevation", "revision7"},
        {"Detail_rev_b", "Detail", "rev_b"},
        {"Detail REV10", "Detail", "REV10"},
        {"Detail_C2", "Detail", "C2"},
        {"Detail T12", "Detail", "T12"},
        {"Detail_C123", "Detail_C123", nullptr},
        {"Detail Revb", "Detail", "Revb"},           // ignoring case, pattern 3
        {"DetailRevb", "DetailRevb", nullptr},       // pattern 4 needs a capital
        {"Plan_P01.0012", "Plan_P01.0012", nullptr}, // recovery sequence guard
        {"Plan_P01.123", "Plan_P01.123", nullptr},
        {"Plan_P01.12345", "Plan_P01.12345", nullptr},       // neither guard nor revision
        {"Plan Rev A-123456", "Plan Rev A-123456", nullptr}, // export id guard
        {"Plan Rev A-1234", "Plan Rev A-1234", nullptr},
        {"Façade_P02", "Façade", "P02"},
        {"Éta_P02", "Éta", "P02"},   // three characters, four bytes
        {"É_P02", "É_P02", nullptr}, // one character
        {"Plan__- Rev A", "Plan", "Rev A"},
        {"Plan__-Rev A", "Plan__-Rev A", nullptr},
        {"Plan_P٣", "Plan_P٣", nullptr}, // \d is ASCII only
        {"Plan_RevK", "Plan", "RevK"},
    };
    for (const Case &c : cases) {
        const RevisionSplit got = strip_revision(c.stem);
        EXPECT_EQ(got.base, c.base) << c.stem;
        if (c.rev)
            EXPECT_EQ(got.revision.value_or("<none>"), c.rev) << c.stem;
        else
            EXPECT_FALSE(got.revision.has_value()) << c.stem << " -> " << *got.revision;
    }
}

TEST(CreationTime, ZeroBirthTimeIsNoBirthTime)
{
    struct Case {
        bool has_btime;
        int64_t btime, ctime, mtime;
        double created;
    };
    // A zero birth time counts as absent, and the fallback is the earlier of ctime and mtime. For
    // example, the third row has ctime 1700000000 and mtime 1650000000, which gives 1650000000. In
    // the last row STATX_BTIME is missing from the mask, so btime is not consulted.
    const Case cases[] = {
        {true, 1500000000, 1600000000, 1700000000, 1500000000}, // a real birth time
        {true, 0, 1600000000, 1700000000, 1600000000},          // zero: the fallback
        {true, 0, 1700000000, 1650000000, 1650000000},          // the earlier of the two
        {false, 0, 1600000000, 1550000000, 1550000000},         // none reported
    };
    for (const Case &c : cases) {
        // Zero-initialising keeps the nanosecond fields at 0, so each expected value is a whole
        // number of seconds.
        struct statx sx = {};
        sx.stx_mask = STATX_CTIME | STATX_MTIME | (c.has_btime ? STATX_BTIME : 0);
        sx.stx_btime.tv_sec = c.btime;
        sx.stx_ctime.tv_sec = c.ctime;
        sx.stx_mtime.tv_sec = c.mtime;
        EXPECT_EQ(creation_time(sx), c.created) << c.btime << " " << c.ctime << " " << c.mtime;
    }
}

// QTemporaryDir deletes its tree when the fixture is destroyed, so no test sees another's files or
// database.
class StoreTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Only the migration test creates the db folder itself; in every other test FileIndex opens
    // this path with no folder made beforehand.
    QString db() const { return tmp.path() + "/db/search_index.db"; }
    QString at(const QString &rel) const { return tmp.path() + "/" + rel; }
};

TEST_F(StoreTest, BuildWalksTreeRowsAndLinks)
{
    const QString root = at("proj");
    // The five-byte content and mtime 1600000000 are what the size "5" and modified "1600000000.0"
    // checks below read back.
    touch(root + "/A/Plan_P01.PDF", "12345", 1600000000);
    touch(root + "/A/B/notes.txt");
    touch(root + "/.profile");
    touch(root + "/noext");
    touch(at("outside/secret.txt"));
    QFile::link(at("outside"), root + "/linkdir");        // folder link: not followed
    QFile::link(root + "/noext", root + "/A/filelink");   // file link: a row
    QFile::link(root + "/missing", root + "/A/dangling"); // unreadable: an error

    FileIndex idx(db());
    // With a progress interval of 0, build must print nothing to stdout.
    testing::internal::CaptureStdout();
    const BuildStats st = idx.build({root}, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The five files are Plan_P01.PDF, notes.txt, .profile, noext and filelink. The three folders
    // are proj, A and B. The link to outside counts as neither, and only the dangling link is an
    // error.
    EXPECT_EQ(st.files, 5);
    EXPECT_EQ(st.dirs, 3);
    EXPECT_EQ(st.errors, 1);
    EXPECT_EQ(idx.count_files(), 5);
    EXPECT_EQ(column_of(db(), root + "/linkdir/secret.txt", "path"), "<no row>");
    EXPECT_EQ(column_of(db(), root + "/linkdir", "path"), "<no row>");

    const QString pdf = root + "/A/Plan_P01.PDF";
    EXPECT_EQ(column_of(db(), pdf, "name"), "Plan_P01.PDF");
    EXPECT_EQ(column_of(db(), pdf, "stem"), "Plan_P01");
    // The extension is stored in lower case while name keeps "PDF".
    EXPECT_EQ(column_of(db(), pdf, "ext"), "pdf");
    EXPECT_EQ(column_of(db(), pdf, "base"), "Plan");
    EXPECT_EQ(column_of(db(), pdf, "revision"), "P01");
    EXPECT_EQ(column_of(db(), pdf, "size"), "5");
    EXPECT_EQ(column_of(db(), pdf, "modified"), "1600000000.0");
    EXPECT_EQ(column_of(db(), pdf, "root"), s(root));
    EXPECT_NE(column_of(db(), pdf, "created"), "<null>");
    // A name with only a leading dot has no extension, so its stem is the whole name.
    EXPECT_EQ(column_of(db(), root + "/.profile", "ext"), "");
    EXPECT_EQ(column_of(db(), root + "/.profile", "stem"), ".profile");
    // The link's row has size 1 rather than the length of the path the link points to.
    EXPECT_EQ(column_of(db(), root + "/A/filelink", "size"), "1");
    // The first walk builds the name, base and created indexes at its end.
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                           "('idx_name', 'idx_base', 'idx_ext', 'idx_created')"),
              4);
}

TEST_F(StoreTest, ProgressLineAndCallbackEveryThousand)
{
    const QString root = at("many");
    // 2100 files spread over folders d0 to d6, 300 files in each.
    for (int i = 0; i < 2100; ++i)
        touch(QStringLiteral("%1/d%2/f%3.txt").arg(root).arg(i / 300).arg(i));
    FileIndex idx(db());
    std::vector<int64_t> seen;
    testing::internal::CaptureStdout();
    // The callback throws every time, yet build completes with all 2100 rows, so an exception from
    // the callback does not stop the walk. It is called at 1000 and 2000 only, because 2100 is not
    // a multiple of 1000.
    const BuildStats st = idx.build({root}, 1000, {}, [&](int64_t n) {
        seen.push_back(n);
        throw std::runtime_error("ignored");
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st.files, 2100);
    EXPECT_EQ(seen, (std::vector<int64_t>{1000, 2000}));
    EXPECT_NE(out.find("  ...indexed 1000 files ("), std::string::npos) << out;
    EXPECT_NE(out.find("  ...indexed 2000 files ("), std::string::npos) << out;
    EXPECT_EQ(idx.count_files(), 2100);
}

TEST_F(StoreTest, RewalkReplacesRowsAndKeepsDeletedUntilPrune)
{
    const QString root = at("p");
    touch(root + "/a.txt", "1");
    touch(root + "/b.txt", "1");
    FileIndex idx(db());
    idx.build({root}, 0);
    touch(root + "/a.txt", "1234");
    QFile::remove(root + "/b.txt");
    // The second walk replaces a.txt's row instead of adding one, but it keeps b.txt's old row
    // even though the file is gone from disk.
    idx.build({root}, 0);
    EXPECT_EQ(column_of(db(), root + "/a.txt", "size"), "4");
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM files WHERE name = 'a.txt'"), 1);
    EXPECT_EQ(column_of(db(), root + "/b.txt", "size"), "1");
    // Only prune_missing removes rows whose files no longer exist, and it returns how many it
    // removed.
    EXPECT_EQ(idx.prune_missing(QStringList{root}), 1);
    EXPECT_EQ(column_of(db(), root + "/b.txt", "size"), "<no row>");
    EXPECT_EQ(idx.count_files(), 1);
}

TEST_F(StoreTest, PruneMatchesRootLiterally)
{
    // Each root's gone files sit beside gone files of look-alike folders that an unescaped
    // or separator-less prefix would also catch.
    const QStringList roots = {at("a_b"), at("c%d"), at("e")};
    // Each look-alike would be caught by a wrong prefix match. "aXb" would match a_b if _ acted as
    // a LIKE wildcard, and "cZZd" would match c%d if % did. "ef" starts with "e" but has no
    // separator after it. "A_B" differs from a_b only in case.
    const QStringList others = {at("aXb"), at("cZZd"), at("ef"), at("A_B")};
    FileIndex idx(db());
    for (const QString &dir : roots + others)
        touch(dir + "/gone.txt");
    idx.build(roots + others, 0);
    for (const QString &dir : roots + others)
        QFile::remove(dir + "/gone.txt");
    QStringList with_trailing = roots;
    // A trailing "//" on a root must still select the files under that root.
    with_trailing[2] += "//";
    EXPECT_EQ(idx.prune_missing(with_trailing), 3 + 1); // A_B: LIKE ignores ASCII case
    for (const QString &dir : others.mid(0, 3))
        EXPECT_EQ(column_of(db(), dir + "/gone.txt", "name"), "gone.txt") << s(dir);
    // Called with no roots, prune_missing checks every row, and removes the three left from aXb,
    // cZZd and ef.
    EXPECT_EQ(idx.prune_missing(), 3);
    EXPECT_EQ(idx.count_files(), 0);
}

TEST_F(StoreTest, PruneStopsCheckingWhenAsked)
{
    const QString root = at("p");
    for (int i = 0; i < 5; ++i)
        touch(QStringLiteral("%1/f%2").arg(root).arg(i));
    FileIndex idx(db());
    idx.build({root}, 0);
    QDir(root).removeRecursively();
    int calls = 0;
    // The stop predicate turns true on its third call, so two rows are removed and three remain.
    EXPECT_EQ(idx.prune_missing(QStringList{root}, [&] { return ++calls > 2; }), 2);
    EXPECT_EQ(idx.count_files(), 3);
}

TEST_F(StoreTest, CancelledWalkKeepsRowsBuilt)
{
    const QString root = at("p");
    for (int d = 0; d < 4; ++d)
        touch(QStringLiteral("%1/d%2/f.txt").arg(root).arg(d));
    touch(root + "/top.txt");
    FileIndex idx(db());
    int dirs = 0;
    // The cancel predicate turns true on its fourth call, leaving four folders counted and three
    // files indexed.
    const BuildStats st = idx.build({root, at("never")}, 0, [&] { return ++dirs > 3; });
    EXPECT_EQ(st.dirs, 4);
    EXPECT_EQ(st.files, 3); // the root's file and the first two folders' files
    EXPECT_EQ(idx.count_files(), 3);
}

TEST_F(StoreTest, UpdateAndRemovePath)
{
    const QString f = at("x/Plan Rev B.dwg");
    touch(f, "abc");
    FileIndex idx(db());
    // Without a root argument, the row's root column is left empty.
    EXPECT_TRUE(idx.update_path(f));
    EXPECT_EQ(column_of(db(), f, "root"), "");
    EXPECT_EQ(column_of(db(), f, "revision"), "Rev B");
    // update_path returns false for a file that does not exist, and adds no row for it.
    EXPECT_FALSE(idx.update_path(at("x/none.dwg")));
    EXPECT_EQ(idx.count_files(), 1);
    idx.remove_path(f);
    EXPECT_EQ(idx.count_files(), 0);
    // After remove_path, search_combined no longer finds the file either.
    EXPECT_TRUE(idx.search_combined({}, QStringLiteral("Plan")).empty());
}

TEST_F(StoreTest, MigratesFilesTableWithoutCreated)
{
    // SqliteDb opens the file directly, so the folder must exist before the old schema is written.
    QDir().mkpath(at("db"));
    {
        SqliteDb old(s(db()));
        // The old files table has no created column, and content holds two rows for one path.
        old.exec("CREATE TABLE files (path TEXT PRIMARY KEY, name TEXT, stem TEXT, ext TEXT, "
                 "base TEXT, revision TEXT, size INTEGER, modified REAL, root TEXT, "
                 "indexed REAL);"
                 "INSERT INTO files VALUES ('/old/Tower/Plan_P01.pdf', 'Plan_P01.pdf', "
                 "'Plan_P01', 'pdf', 'Plan', 'P01', 10, 5.0, '/old', 6.0);"
                 "CREATE VIRTUAL TABLE content USING fts5(path UNINDEXED, text);"
                 "INSERT INTO content VALUES ('/old/Tower/Plan_P01.pdf', 'first text');"
                 "INSERT INTO content VALUES ('/old/Tower/Plan_P01.pdf', 'second text')");
    }
    const QString f = at("new/Tower.dwg");
    touch(f);
    {
        FileIndex idx(db());
        // Opening the database keeps the old row while bringing the schema up to date.
        EXPECT_EQ(idx.count_files(), 1);
        ASSERT_TRUE(idx.update_path(f, QStringLiteral("/r")));
        const auto rows = idx.search_combined({}, QStringLiteral("tower"));
        // "tower" matches both the old path's folder "Tower" and the new "Tower.dwg", ignoring
        // case.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(s(rows[0].path), "/old/Tower/Plan_P01.pdf");
        EXPECT_EQ(rows[0].revision.value_or(""), "P01");
        // Filtering by the current year finds only the new file, because the migrated row has a
        // null created.
        const auto by_year = idx.search_name({}, 10, QDateTime::currentDateTime().date().year());
        ASSERT_EQ(by_year.size(), 1u); // the old row has no creation time
        EXPECT_EQ(by_year[0].path, f);
        // Text written before this program mapped it is still replaced whole.
        EXPECT_EQ(idx.search_content(QStringLiteral("text")).size(), 2u);
        // Re-indexing a path that does not exist on disk removes both old text rows and adds none.
        idx.index_content_path(QStringLiteral("/old/Tower/Plan_P01.pdf"));
        EXPECT_EQ(idx.search_content(QStringLiteral("text")).size(), 0u);
    }
    SqliteDb conn(s(db()));
    SqliteStatement info = conn.prepare("PRAGMA table_info(files)");
    std::vector<std::string> cols;
    while (info.step())
        cols.push_back(info.str(1));
    // The migration appends created as the last column of files.
    EXPECT_EQ(cols.back(), "created");
    EXPECT_EQ(column_of(db(), f, "root"), "/r");
    EXPECT_NE(column_of(db(), f, "created"), "<null>");
    EXPECT_EQ(column_of(db(), "/old/Tower/Plan_P01.pdf", "created"), "<null>");
}

TEST_F(StoreTest, OpenFailureReachesCaller)
{
    QDir().mkpath(at("adir"));
    // A folder given as the database path makes the constructor throw IndexError.
    EXPECT_THROW(FileIndex(at("adir")), IndexError);
}

TEST_F(StoreTest, WatchFollowsChangesInNewFolders)
{
    const QString root = at("w");
    touch(root + "/old.txt");
    FileIndex idx(db());
    idx.build({root}, 0);
    auto watcher = watch(idx, {root});
    // watch returns an empty handle when it cannot start watching.
    ASSERT_TRUE(watcher);
    // Each check is tried up to 500 times, 10 ms apart (about five seconds), then once more for
    // the result.
    auto wait_for = [&](const std::function<bool()> &cond) {
        for (int i = 0; i < 500 && !cond(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return cond();
    };
    // Both folders are created after watching began, so the watcher must follow folders that
    // appear later.
    touch(root + "/new/deeper/made.txt");
    EXPECT_TRUE(wait_for(
        [&] { return column_of(db(), root + "/new/deeper/made.txt", "name") == "made.txt"; }));
    touch(root + "/new/deeper/later.txt");
    EXPECT_TRUE(wait_for(
        [&] { return column_of(db(), root + "/new/deeper/later.txt", "name") == "later.txt"; }));
    // A rename into another folder must drop the old row as well as add the new one.
    QFile::rename(root + "/old.txt", root + "/new/moved.txt");
    EXPECT_TRUE(wait_for([&] {
        return column_of(db(), root + "/new/moved.txt", "name") == "moved.txt" &&
               column_of(db(), root + "/old.txt", "name") == "<no row>";
    }));
    QFile::remove(root + "/new/moved.txt");
    EXPECT_TRUE(
        wait_for([&] { return column_of(db(), root + "/new/moved.txt", "name") == "<no row>"; }));
    // The watcher is stopped before idx and the temporary directory are destroyed.
    watcher->stop();
}
