/*
 * Tests the subfolder scan and applying ticks to the pinned list. _scan_subfolders is checked for
 * depth-first order, a default limit of four levels and skipped symlinks and hidden folders. It is
 * also checked for an entry cap, cancellation, a missing root and natural sorting.
 * apply_folder_tree is checked for pinning ticked folders, unpinning unticked ones and matching
 * paths regardless of letter case.
 */
#include "tray/folder_tree.h"

#include "common/test_env.h"
#include "core/config.h"
#include "core/pins.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Depth first, whatever order the file system lists siblings in: every entry sits directly
// under the last entry one level up, and a folder's subtree is contiguous.
void expect_depth_first(const QString &root, const std::vector<TreeEntry> &entries)
{
    // The stack holds the root and the ancestors of the current entry. mid(0, depth) keeps the
    // parent last. After A (1) and A/A1 (2), the stack is [root, A, A/A1], and then B at depth 1
    // cuts it to [root], so B must be root/B.
    QStringList stack{root};
    for (const TreeEntry &e : entries) {
        ASSERT_LE(e.depth, stack.size()) << e.path.toStdString();
        stack = stack.mid(0, e.depth);
        EXPECT_EQ(e.path, stack.last() + "/" + QDir(e.path).dirName()) << e.path.toStdString();
        stack << e.path;
    }
}

TEST(FolderTree, ScanIsDepthFirstFourLevelsWithoutLinksOrHiddenFolders)
{
    TempAppEnv env;
    const QString root = env.make_dir("job");
    // .git is hidden, A4 lies at depth 5, beyond the default four levels, and the two symlinks are
    // not followed, so none of them appears. The loop link points back at the root.
    for (const char *d : {"A/A1/A2/A3/A4", "A/A1b", "B/B1", "C", ".git/objects"})
        env.make_dir(QString("job/") + d);
    write_file(root + "/A/file.txt", "x");
    ASSERT_TRUE(QFile::link(root + "/B", root + "/C/link-to-B"));
    ASSERT_TRUE(QFile::link(root, root + "/A/loop"));

    const TreeScan scan = _scan_subfolders(root);
    QStringList found;
    for (const TreeEntry &e : scan.entries)
        found << QStringLiteral("%1 %2").arg(e.depth).arg(e.path.mid(root.size() + 1));
    found.sort();
    EXPECT_EQ(found, QStringList({"1 A", "1 B", "1 C", "2 A/A1", "2 A/A1b", "2 B/B1", "3 A/A1/A2",
                                  "4 A/A1/A2/A3"}));
    expect_depth_first(root, scan.entries);
    EXPECT_FALSE(scan.limited);

    // With two levels, the result is A, B, C, A/A1, A/A1b and B/B1. A cap of 3 entries stops early
    // and sets limited.
    EXPECT_EQ(_scan_subfolders(root, 2).entries.size(), 6u);
    const TreeScan limited = _scan_subfolders(root, 4, 3);
    EXPECT_TRUE(limited.limited);
    EXPECT_EQ(limited.entries.size(), 3u);

    // Cancellation is requested before the scan even starts.
    ScanControl control;
    control.cancel = true;
    EXPECT_TRUE(_scan_subfolders(root, 4, 0, &control).cancelled);

    // A missing root gives no entries and writes an error line to the application log.
    const TreeScan missing = _scan_subfolders(root + "/nope");
    EXPECT_TRUE(missing.entries.empty());
    EXPECT_TRUE(
        QString::fromUtf8(read_file(env.appdata() + "/Mereholt/CorvaneByMereholt/corvane.log"))
            .contains("_scan_subfolders error: " + root + "/nope"));
}

// As a file manager lists them: numbers by value, letters without regard to case, and a
// folder's own subfolders right under it.
TEST(FolderTree, SubfoldersInNaturalOrder)
{
    TempAppEnv env;
    const QString root = env.make_dir("job");
    for (const char *d : {"zeta", "folder10", "Alpha", "02-Shared", "folder9", "Models", "admin",
                          "01-WIP/Drawings", "01-WIP/drawings 2", "photos", "Folder1"})
        env.make_dir(QString("job/") + d);
    QStringList found;
    for (const TreeEntry &e : _scan_subfolders(root).entries)
        found << QString(2 * (e.depth - 1), ' ') + QDir(e.path).dirName();
    EXPECT_EQ(found,
              QStringList({"01-WIP", "  Drawings", "  drawings 2", "02-Shared", "admin", "Alpha",
                           "Folder1", "folder9", "folder10", "Models", "photos", "zeta"}));

    // Letters are compared without regard to case, and runs of digits by value, so "a2" comes
    // before "a10".
    EXPECT_TRUE(natural_less("a2", "a10"));
    EXPECT_FALSE(natural_less("a10", "a2"));
    EXPECT_TRUE(natural_less("file", "File2"));
    EXPECT_TRUE(natural_less("Plan 2 rev", "plan 10"));
    EXPECT_NE(natural_less("a", "A"), natural_less("A", "a")); // one order, never both
    EXPECT_FALSE(natural_less("same", "same"));
}

TEST(FolderTree, ApplyPinsTickedAndUnpinsUnticked)
{
    Json config = Json::object();
    write_pinned(
        config,
        {{"/job/A", QString("Alpha")}, {"/JOB/b", std::nullopt}, {"/elsewhere", QString("Kept")}});
    // /job/A is unticked, so it is unpinned. /job/B matches the existing /JOB/b, so nothing is
    // added. /job/C is new and appended without a name. Unticked /job/C/D was never pinned, so
    // nothing changes for it, and /elsewhere is outside the tree and stays.
    const TreeApplied applied = apply_folder_tree(
        config, {{"/job/A", false}, {"/job/B", true}, {"/job/C", true}, {"/job/C/D", false}});
    EXPECT_EQ(applied.pinned, 1);
    EXPECT_EQ(applied.unpinned, 1);
    EXPECT_EQ(pinned_records(config),
              (std::vector<PinRecord>{
                  {"/JOB/b", std::nullopt}, {"/elsewhere", QString("Kept")}, {"/job/C", {}}}));

    // Nothing changed: the same pins and 0, 0.
    const Json before = config;
    // A second apply with the same ticks reports 0 and 0 and leaves the config unchanged.
    const TreeApplied again =
        apply_folder_tree(config, {{"/job/A", false}, {"/job/b", true}, {"/job/C", true}});
    EXPECT_EQ(again.pinned + again.unpinned, 0);
    EXPECT_EQ(config, before);
}

} // namespace
