/*
 * Tests project creation from a template folder and the form helpers that feed it. The fixture
 * builds a template holding files and folders with fixed times and modes, a read-only file and
 * folder, an executable, links that loop, climb out or dangle, and a FIFO. Each test calls
 * create_project and then checks the copied tree, the progress counters, the pins saved in the
 * config and the top-level entries of the location. Together they show that the copy keeps modes,
 * times and links, skips the FIFO, leaves nothing behind after a refusal, failure or cancel, and
 * refuses locations inside the template.
 */
#include "bim/new_project.h"

#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Two distinct times, so a copied time can be told apart from the other one and from the time of
// the copy.
const QDateTime T1 = QDateTime::fromString("2021-03-04T05:06:07", Qt::ISODate);
const QDateTime T2 = QDateTime::fromString("2019-11-12T13:14:15", Qt::ISODate);

// lstat describes a link itself, so dangling links can be checked too; on failure the zeroed
// struct is returned after the failure is recorded.
struct stat lstat_of(const QString &path)
{
    struct stat st = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

void set_dir_time(const QString &path, const QDateTime &t)
{
    // Access and modification times are set to whole seconds, with 0 nanoseconds.
    const struct timespec times[2] = {{t.toSecsSinceEpoch(), 0}, {t.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Every entry below `root` (links not followed), relative, sorted.
QStringList tree_of(const QString &root)
{
    QStringList out;
    // Without FollowSymlinks the "loop" and "up" links are listed but not entered. System lets the
    // FIFO and the dangling link appear.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    // Sorted, so trees can be compared whatever order the directory listing returns.
    out.sort();
    return out;
}

class ProjectTemplate : public ::testing::Test {
protected:
    void SetUp() override
    {
        tmpl = env.make_dir("templates/Standard job");
        write_file(tmpl + "/01-WIP/a.dwg", "drawing", T1);
        write_file(tmpl + "/02-Shared/sub/deep.txt", "deep", T2);
        // An empty folder, to show it is copied even with no files in it.
        QDir().mkpath(tmpl + "/empty");
        write_file(tmpl + "/readonly/ro.txt", "ro", T1);
        write_file(tmpl + "/run.sh", "#!/bin/sh\n", T2);
        ::chmod(QFile::encodeName(tmpl + "/run.sh").constData(), 0750);
        ::chmod(QFile::encodeName(tmpl + "/readonly/ro.txt").constData(), 0444);
        // Links that would loop or leave the tree if they were followed.
        ::symlink("01-WIP/a.dwg", QFile::encodeName(tmpl + "/link-rel").constData());
        ::symlink(".", QFile::encodeName(tmpl + "/02-Shared/loop").constData());
        ::symlink("../..", QFile::encodeName(tmpl + "/02-Shared/sub/up").constData());
        ::symlink("/nowhere/at/all", QFile::encodeName(tmpl + "/dangling").constData());
        ::mkfifo(QFile::encodeName(tmpl + "/pipe").constData(), 0600);
        ::chmod(QFile::encodeName(tmpl + "/readonly").constData(), 0555);
        // Folder times are set after all their entries exist, because creating an entry changes
        // its folder's modification time.
        for (const char *dir : {"/01-WIP", "/02-Shared/sub", "/02-Shared", "/empty", "/readonly"})
            set_dir_time(tmpl + dir, T2);
        // The root is stamped last, after the links and the FIFO were created in it.
        set_dir_time(tmpl, T1);
        location = env.root() + "/projects/2024";
    }
    void TearDown() override
    {
        // Read-only folders must be writable again for the temporary folder to go.
        QDirIterator it(env.root(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            ::chmod(QFile::encodeName(it.next()).constData(), 0755);
    }
    QStringList location_entries() const
    {
        // Top-level names only, to prove that no temporary or partial folder is left beside the
        // result.
        return QDir(location).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    TempAppEnv env;
    QString tmpl;
    QString location;
};

TEST_F(ProjectTemplate, CopiesTheTreeWithTimesModesAndLinks)
{
    TreeCopyProgress progress;
    const ProjectResult r =
        create_project(tmpl, location, project_folder_name("1234", "Tower"), &progress);
    ASSERT_EQ(r.outcome, ProjectOutcome::Created) << r.error.toStdString();
    const QString dest = location + "/1234 - Tower";
    EXPECT_EQ(r.path, dest);

    QStringList expected = tree_of(tmpl);
    // The FIFO is the only entry not copied; the dangling link is copied.
    expected.removeAll("pipe");
    EXPECT_EQ(tree_of(dest), expected);
    EXPECT_EQ(location_entries(), QStringList({"1234 - Tower"})) << "no temporary folder left";
    // The progress counters are atomics, and at the end each done value equals its total.
    EXPECT_EQ(progress.entries_done.load(), progress.entries_total.load());
    EXPECT_EQ(progress.bytes_done.load(), progress.bytes_total.load());

    for (const QString &rel : expected) {
        const struct stat from = lstat_of(tmpl + "/" + rel);
        const struct stat to = lstat_of(dest + "/" + rel);
        // st_mode carries both the entry type and the permission bits, e.g. 0750 on run.sh and
        // 0444 on ro.txt.
        EXPECT_EQ(to.st_mode, from.st_mode) << rel.toStdString();
        EXPECT_EQ(to.st_mtim.tv_sec, from.st_mtim.tv_sec) << rel.toStdString();
        EXPECT_EQ(to.st_mtim.tv_nsec, from.st_mtim.tv_nsec) << rel.toStdString();
        if (S_ISLNK(from.st_mode)) {
            // Resolved targets are compared after dropping each tree's own prefix. For example,
            // link-rel gives "/01-WIP/a.dwg" in both trees, so relative links in the copy point
            // inside the copy.
            EXPECT_EQ(QFile::symLinkTarget(dest + "/" + rel).mid(dest.size()),
                      QFile::symLinkTarget(tmpl + "/" + rel).mid(tmpl.size()));
        } else if (S_ISREG(from.st_mode)) {
            EXPECT_EQ(read_file(dest + "/" + rel), read_file(tmpl + "/" + rel));
        }
    }
    // The new project folder keeps the template root's time, not the time it was placed.
    EXPECT_EQ(lstat_of(dest).st_mtim.tv_sec, T1.toSecsSinceEpoch());
    // The project folder and its 01-WIP folder are pinned, in that order.
    EXPECT_EQ(pinned_paths(load_config()), QStringList({dest, dest + "/01-WIP"}));
}

TEST_F(ProjectTemplate, WorkFolderInAnyCaseOrNone)
{
    ::chmod(QFile::encodeName(tmpl).constData(), 0755);
    QDir(tmpl).rename("01-WIP", "01-wip");
    ProjectResult r = create_project(tmpl, location, "A");
    ASSERT_EQ(r.outcome, ProjectOutcome::Created);
    // The work folder is found whatever its letter case.
    EXPECT_EQ(r.pinned, QStringList({location + "/A", location + "/A/01-wip"}));

    QDir(tmpl).rename("01-wip", "WIP");
    r = create_project(tmpl, location, "B");
    ASSERT_EQ(r.outcome, ProjectOutcome::Created);
    // A folder named plainly "WIP" is not taken as the work folder, so only the project folder is
    // pinned.
    EXPECT_EQ(r.pinned, QStringList({location + "/B"}));
    // Pins from earlier projects stay; each new project adds its own.
    EXPECT_EQ(pinned_paths(load_config()),
              QStringList({location + "/A", location + "/A/01-wip", location + "/B"}));
}

TEST_F(ProjectTemplate, AnExistingFolderIsNeverTouched)
{
    write_file(location + "/1234 - Tower/mine.txt", "mine");
    // The name is taken as given, so this aims at the folder that already exists.
    ProjectResult r = create_project(tmpl, location, "1234 - Tower");
    EXPECT_EQ(r.outcome, ProjectOutcome::Exists);
    EXPECT_EQ(tree_of(location), QStringList({"1234 - Tower", "1234 - Tower/mine.txt"}));
    EXPECT_TRUE(pinned_paths(load_config()).isEmpty());

    // Made by someone else while the copy ran: refused, nothing merged, nothing left over.
    TreeCopyOptions options;
    // This hook runs after the copy and before it is placed, so the target name appears in
    // between, as if another user had created it.
    options.before_place = [&] {
        write_file(location + "/5678 - Mill/theirs.txt", "theirs");
    };
    r = create_project(tmpl, location, "5678 - Mill", nullptr, options);
    EXPECT_EQ(r.outcome, ProjectOutcome::Exists);
    EXPECT_EQ(tree_of(location + "/5678 - Mill"), QStringList({"theirs.txt"}));
    EXPECT_EQ(location_entries(), QStringList({"1234 - Tower", "5678 - Mill"}));
    EXPECT_TRUE(pinned_paths(load_config()).isEmpty());
}

TEST_F(ProjectTemplate, AFailedOrCancelledCopyLeavesNothingSoARetryWorks)
{
    // A destination path too long for the system fails part-way through the tree.
    QString deep = tmpl;
    // Twelve 200-character levels inside the template.
    for (int i = 0; i < 12; ++i)
        deep += "/" + QString(200, QChar('a' + i));
    write_file(deep + "/x.txt", "x");
    QString far = env.root() + "/far";
    for (int i = 0; i < 10; ++i)
        far += "/" + QString(200, QChar('k' + i));
    // Under ten more 200-character levels, the deepest copied path runs past 4400 characters,
    // beyond the 4096-byte Linux path limit. The copy therefore fails after it has started.
    ProjectResult r = create_project(tmpl, far, "Job");
    EXPECT_EQ(r.outcome, ProjectOutcome::Failed);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_TRUE(
        QDir(far).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // The failure is also written to the log file.
    EXPECT_TRUE(read_file(LOG_FILE()).contains("handle_newproject_arg create error: "));

    TreeCopyProgress cancelled;
    // Cancelled before the copy starts.
    cancelled.cancel = true;
    r = create_project(tmpl, location, "Job", &cancelled);
    EXPECT_EQ(r.outcome, ProjectOutcome::Cancelled);
    EXPECT_TRUE(location_entries().isEmpty());

    ::chmod(QFile::encodeName(tmpl).constData(), 0755);
    ::chmod(QFile::encodeName(tmpl + "/readonly").constData(), 0755);
    // The over-long branch is removed so the retry fits. Reusing "Job" shows that neither earlier
    // attempt left that folder.
    QDir(tmpl + "/" + QString(200, 'a')).removeRecursively();
    r = create_project(tmpl, location, "Job");
    EXPECT_EQ(r.outcome, ProjectOutcome::Created);
    EXPECT_TRUE(pinned_paths(load_config()).contains(location + "/Job"));
}

TEST_F(ProjectTemplate, ALocationInsideTheTemplateIsRefused)
{
    const QString link = env.root() + "/via-link";
    ASSERT_EQ(::symlink(QFile::encodeName(tmpl).constData(), QFile::encodeName(link).constData()),
              0);
    // Refusal covers the template itself, a subfolder, a location that does not exist yet, and a
    // path that reaches the template through a link.
    for (const QString &inside : {tmpl, tmpl + "/01-WIP", tmpl + "/new/deeper", link + "/empty"}) {
        const ProjectResult r = create_project(tmpl, inside, "Job");
        EXPECT_EQ(r.outcome, ProjectOutcome::Failed) << inside.toStdString();
        EXPECT_EQ(r.error, "The location is inside the template folder, which cannot be copied "
                           "into itself.");
    }
    // Nothing is created inside the template, not even the missing "new" folder.
    EXPECT_FALSE(QFileInfo::exists(tmpl + "/new"));
    EXPECT_FALSE(QFileInfo::exists(tmpl + "/Job"));

    // A Windows path with no counterpart here is no place to create anything.
    const ProjectResult r = create_project(tmpl, "P:\\Jobs", "Job");
    EXPECT_EQ(r.outcome, ProjectOutcome::Failed);
    EXPECT_EQ(r.error, "The location is not a folder of this computer: P:\\Jobs");
    EXPECT_FALSE(QFileInfo::exists("P:\\Jobs"));
    // field_path trims the text, turns slashes into backslashes for a drive-letter path and drops
    // the trailing separator.
    EXPECT_EQ(field_path(" P:/Jobs/ "), "P:\\Jobs");

    EXPECT_TRUE(is_same_or_inside(tmpl + "/x/../01-WIP", tmpl));
    // "Standard job 2" shares the template's name as a prefix but is not inside it.
    EXPECT_FALSE(is_same_or_inside(tmpl + " 2", tmpl));
    EXPECT_FALSE(is_same_or_inside(env.root() + "/templates", tmpl));
}

TEST(ProjectForm, FolderNamePreviewAndCreateRule)
{
    struct Row {
        const char *number;
        const char *name;
        const char *folder;
    };
    // Number and name are joined with " - " when both are given. For "  - 77 -" and " - Mill -  ",
    // the dashes at the outer ends are dropped while the inner ones stay. Characters such as : / <
    // > are removed, and a name made only of those or of dots gives nothing.
    const Row rows[] = {
        {"1234", "Tower", "1234 - Tower"},
        {"420", "", "420"},
        {"", "Office", "Office"},
        {"  - 77 -", " - Mill -  ", "77 - - - Mill"},
        {"9", "Tower: Block A/B", "9 - Tower Block AB"},
        {"", "<>:\"/\\|?*", ""},
        {"", "..", ""},
        {".", "", ""},
        {"", "", ""},
    };
    for (const Row &r : rows)
        EXPECT_EQ(project_folder_name(r.number, r.name), r.folder) << r.number << "|" << r.name;

    // The location is trimmed and loses its trailing slash before the folder name is added.
    EXPECT_EQ(will_create_text("1234 - Tower", " /mnt/p/Jobs/ "),
              "Will create:  /mnt/p/Jobs/1234 - Tower");
    EXPECT_EQ(will_create_text("", "/mnt/p"), "");
    EXPECT_EQ(will_create_text("A", "  "), "");
    // True only when the name, location and template are all non-blank and the last argument is
    // true.
    EXPECT_TRUE(can_create_project("A", "/p", "/t", true));
    EXPECT_FALSE(can_create_project("A", "/p", "/t", false));
    EXPECT_FALSE(can_create_project("", "/p", "/t", true));
    EXPECT_FALSE(can_create_project("A", " ", "/t", true));
    EXPECT_FALSE(can_create_project("A", "/p", "  ", true));
    // Doubled slashes are collapsed and ".." is resolved.
    EXPECT_EQ(field_path(" /a//b/../c/ "), "/a/c");
    EXPECT_EQ(field_path("  "), "");
}

} // namespace
