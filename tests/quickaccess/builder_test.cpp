#include "common/lnkinfo.h"
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/shortcuts.h"
#include "platform/lnk.h"
#include "quickaccess/builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <map>

using namespace corvane;
using namespace corvane::test;

namespace {

// Every file under the quick-access folder, relative, sorted.
QStringList tree(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

TEST(QuickAccessPlan, WindowsStylePinsGroupByDriveAndProject)
{
    const auto plan =
        plan_pinned_shortcuts({"P:\\Projects\\1234 - Tower\\Drawings", "D:\\",
                               "\\\\srv\\share\\Jobs", "P:\\Projects\\Job: 7?\\Spec", "P:\\Loose"},
                              {"P:\\Projects"}, {});
    ASSERT_EQ(plan.size(), 5u);
    auto where = [&](int i) {
        return plan[i].subfolder + "/" + plan[i].name;
    };
    EXPECT_EQ(where(0), "P/1234 - Tower/Drawings.lnk");
    EXPECT_EQ(where(1), "P/Job 7/Spec.lnk");
    EXPECT_EQ(where(2), "P/Loose.lnk");
    EXPECT_EQ(where(3), "D/Folder.lnk");
    EXPECT_EQ(where(4), "Network/Jobs.lnk");
}

TEST(QuickAccessNames, SafeNamesAndRecentNames)
{
    EXPECT_EQ(_safe_name("  a/b\\c*d?e\"f<g>h|i:j  "), "abcdefghij");
    EXPECT_EQ(_safe_name(QString(100, 'x')).size(), 80);
    // Eighty characters, not eighty UTF-16 units: a character beyond the basic plane is one.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x8f\x97");
    const QString cut = _safe_name(emoji.repeated(90));
    EXPECT_EQ(cut, emoji.repeated(80));
    EXPECT_EQ(make_shortcut_name("P:\\Jobs\\Drawings"), "P - Drawings.lnk");
    EXPECT_EQ(make_shortcut_name("D:\\"), "D - Root.lnk");
    EXPECT_EQ(make_shortcut_name("/home/me/Site: A?"), "Local - Site A.lnk");
    // Long multi-byte names still fit a file name here.
    EXPECT_LE(make_shortcut_name("/x/" + emoji.repeated(80)).toUtf8().size(), 255);
}

class QuickAccess : public ::testing::Test {
protected:
    QString folder(const QString &rel) { return env.make_dir("data/" + rel); }
    TempAppEnv env;
};

TEST_F(QuickAccess, RebuildsPinnedAndRecentAndLeavesTheUsersOwnThings)
{
    const QString root = folder("Projects");
    const QString drawings = folder("Projects/1234 - Tower/Drawings");
    const QString loose = folder("Loose");
    Json cfg = DEFAULT_CONFIG;
    cfg["project_roots"] = Json::array({jstr(root)});
    QDir().mkpath(APPDATA_DIR());
    save_config(cfg);

    QStringList history;
    for (int i = 0; i < 12; ++i)
        history << folder(QString("R%1").arg(i, 2, 10, QChar('0')));
    // Two of the recent folders are pinned.
    const Json pinned =
        Json::array({jstr(drawings), Json{{"path", jstr(history[0])}, {"label", "x"}},
                     jstr(history[5]), jstr(loose), "/no/such/folder"});

    // The user's own material and leftovers of an earlier rebuild.
    const QString base = CORVANE_DIR();
    write_file(base + "/Notes/todo.txt", "keep");
    write_file(base + "/Notes/old.lnk", "x");
    QDir().mkpath(base + "/Empty");
    write_file(base + "/OnlyLinks/deep/a.lnk", "x");
    write_file(base + "/.archive/a.lnk", "x");
    QDir().mkpath(base + "/Clipboard");
    QDir().mkpath(base + "/Pre-Issue Repository");
    write_file(base + "/dropped.LNK", "x");
    write_file(base + "/Issue.pdf", "%PDF");
    write_file(base + "/desktop.ini", "[.ShellClassInfo]");

    update_corvane_folder(history, pinned, 10);

    const QStringList expected = {
        "+ Paste shortcut here.lnk",
        ".archive",
        ".archive/a.lnk",
        "00 - Windows Explorer.lnk",
        "Clipboard",
        "Issue.pdf",
        "Local",
        "Local/1234 - Tower",
        "Local/1234 - Tower/Drawings.lnk",
        "Local/Loose.lnk",
        "Local/R00.lnk",
        "Local/R05.lnk",
        "Notes",
        "Notes/old.lnk",
        "Notes/todo.txt",
        "Pre-Issue Repository",
        "Recent",
        "Recent/Local - R01.lnk",
        "Recent/Local - R02.lnk",
        "Recent/Local - R03.lnk",
        "Recent/Local - R04.lnk",
        "Recent/Local - R06.lnk",
        "Recent/Local - R07.lnk",
        "Recent/Local - R08.lnk",
        "Recent/Local - R09.lnk",
        "Recent/Local - R10.lnk",
        "Recent/Local - R11.lnk",
        "desktop.ini",
    };
    EXPECT_EQ(tree(base), expected);

    // Every generated shortcut opens its folder, for our reader and for lnkinfo.
    const auto link = read_shell_link(base + "/Local/1234 - Tower/Drawings.lnk");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->target, drawings);
    EXPECT_EQ(link->working_dir, drawings);
    EXPECT_EQ(link->description, drawings);
    EXPECT_EQ(link->icon_location, GREEN_ICON());
    EXPECT_TRUE(link->target_is_dir);
    EXPECT_EQ(lnkinfo_target(base + "/Local/1234 - Tower/Drawings.lnk"), drawings);
    EXPECT_EQ(lnkinfo_target(base + "/Recent/Local - R11.lnk"), history[11]);
    EXPECT_EQ(lnkinfo_target(base + "/Local/R00.lnk"), history[0]);

    // lnkinfo agrees on the target of every shortcut in the folder.
    int checked = 0;
    for (const QString &f : tree(base)) {
        if (!f.endsWith(".lnk") || f.startsWith(".archive") || f.startsWith("Notes"))
            continue;
        const auto ours = read_shell_link(base + "/" + f);
        ASSERT_TRUE(ours) << f.toStdString();
        EXPECT_FALSE(ours->target.isEmpty());
        EXPECT_EQ(lnkinfo_target(base + "/" + f), ours->target) << f.toStdString();
        ++checked;
    }
    EXPECT_EQ(checked, 16);

    const auto paste = read_shell_link(base + "/+ Paste shortcut here.lnk");
    ASSERT_TRUE(paste);
    EXPECT_EQ(paste->arguments, "--paste");
    EXPECT_EQ(paste->working_dir, base);
    EXPECT_EQ(paste->icon_location, ICON_PATH());
    EXPECT_EQ(paste->description,
              "Reads a folder path from the clipboard and pins it as a Corvane shortcut");
    EXPECT_TRUE(QFileInfo(paste->target).isExecutable());
    const auto explorer = read_shell_link(base + "/00 - Windows Explorer.lnk");
    ASSERT_TRUE(explorer);
    EXPECT_EQ(explorer->working_dir, env.home());
    EXPECT_TRUE(explorer->icon_location.isEmpty());
    EXPECT_TRUE(explorer->description.isEmpty());

    // The same rebuild again writes nothing: every file keeps its modification time.
    std::map<QString, QDateTime> times;
    for (const QString &f : tree(base))
        times[f] = QFileInfo(base + "/" + f).lastModified();
    QThread::msleep(20);
    update_corvane_folder(history, pinned, 10);
    EXPECT_EQ(tree(base), expected);
    for (const QString &f : tree(base))
        EXPECT_EQ(QFileInfo(base + "/" + f).lastModified(), times[f]) << f.toStdString();

    // Unpinning one folder and lowering the count: the next rebuild follows.
    update_corvane_folder(history.mid(0, 3), Json::array({jstr(loose)}), 2);
    QStringList after = tree(base);
    EXPECT_TRUE(after.contains("Local/Loose.lnk"));
    EXPECT_FALSE(after.contains("Local/1234 - Tower"));
    EXPECT_EQ(after.filter(QRegularExpression("^Recent/")),
              QStringList({"Recent/Local - R00.lnk", "Recent/Local - R01.lnk"}));
}

TEST_F(QuickAccess, FoldersOfTheSameNameEachKeepAShortcut)
{
    const QString root = folder("P");
    Json cfg = DEFAULT_CONFIG;
    cfg["project_roots"] = Json::array({jstr(root)});
    QDir().mkpath(APPDATA_DIR());
    save_config(cfg);
    const QString arch = folder("P/Job/Arch/Spec");
    const QString structural = folder("P/Job/Struct/Spec");
    const QStringList history = {folder("A/1234 - Tower/Drawings"),
                                 folder("B/5678 - Dock/Drawings"), folder("C/5678 - Dock/Drawings"),
                                 folder("D/Solo")};

    update_corvane_folder(history, QStringList{arch, structural}, 10);

    const QString base = CORVANE_DIR();
    const std::pair<QString, QString> expected[] = {
        {"Recent/Local - Drawings.lnk", history[0]},
        {"Recent/Local - Drawings (5678 - Dock).lnk", history[1]},
        {"Recent/Local - Drawings (5678 - Dock, 2).lnk", history[2]},
        {"Recent/Local - Solo.lnk", history[3]},
        {"Local/Job/Spec.lnk", arch},
        {"Local/Job/Spec (Struct).lnk", structural},
    };
    for (const auto &[name, target] : expected) {
        const auto link = read_shell_link(base + "/" + name);
        ASSERT_TRUE(link) << name.toStdString();
        EXPECT_EQ(link->target, target) << name.toStdString();
    }
    EXPECT_EQ(QDir(base + "/Recent").entryList(QDir::Files).size(), 4);

    // A tag never pushes a name past the 80 characters of a safe name.
    const QString long_name = make_shortcut_name("/x/" + QString(90, 'n'));
    const QString tagged = distinct_shortcut_name(long_name, "/x/Parent/" + QString(90, 'n'),
                                                  [&](const QString &n) { return n == long_name; });
    EXPECT_TRUE(tagged.endsWith(" (Parent).lnk")) << tagged.toStdString();
    EXPECT_EQ(tagged.size(), 80 + 4);
}

TEST_F(QuickAccess, ShortcutOnlyTest)
{
    const QString d = folder("t");
    EXPECT_TRUE(_is_shortcut_only(d)); // empty counts
    write_file(d + "/a/b/c.LNK");
    EXPECT_TRUE(_is_shortcut_only(d));
    write_file(d + "/a/b/readme");
    EXPECT_FALSE(_is_shortcut_only(d));
    EXPECT_FALSE(_is_shortcut_only(d + "/missing"));
}

TEST_F(QuickAccess, FailedShortcutIsLoggedAndTheRebuildGoesOn)
{
    const QString a = folder("A"), b = folder("B");
    QDir().mkpath(CORVANE_DIR() + "/Local/A.lnk/in-the-way"); // a folder where the file goes
    write_file(CORVANE_DIR() + "/Local/A.lnk/in-the-way/keep.txt");
    update_corvane_folder({}, QStringList{a, b}, 10);
    EXPECT_TRUE(QFileInfo(CORVANE_DIR() + "/Local/B.lnk").isFile());
    EXPECT_TRUE(read_file(LOG_FILE()).contains("create_shortcut error: "));
    EXPECT_FALSE(create_shortcut(a, CORVANE_DIR() + "/Local/A.lnk"));
}

} // namespace
