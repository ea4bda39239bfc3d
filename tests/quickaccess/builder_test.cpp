#include "common/lnkinfo.h"
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/shortcuts.h"
#include "platform/fs.h"
#include "platform/lnk.h"
#include "quickaccess/builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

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

// Every file below `root` with its bytes, and every link with what it names, without
// following links: what a rebuild must never change in a folder it points at.
std::map<QString, QByteArray> contents(const QString &root)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo info(p);
        const QString rel = QDir(root).relativeFilePath(p);
        if (info.isSymLink())
            out[rel] = "-> " + info.symLinkTarget().toUtf8();
        else if (info.isFile())
            out[rel] = read_file(p);
        else
            out[rel] = "<dir>";
    }
    return out;
}

// The modification time of the entry itself, a link's own included.
qint64 own_mtime(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

class QuickAccess : public ::testing::Test {
protected:
    QString folder(const QString &rel) { return env.make_dir("data/" + rel); }
    void set_config(const std::function<void(Json &)> &change)
    {
        QDir().mkpath(APPDATA_DIR());
        Json cfg = load_config();
        change(cfg);
        save_config(cfg);
    }
    TempAppEnv env;
};

TEST_F(QuickAccess, RebuildsPinnedAndRecentAndLeavesTheUsersOwnThings)
{
    const QString root = folder("Projects");
    const QString drawings = folder("Projects/1234 - Tower/Drawings");
    const QString loose = folder("Loose");
    set_config([&](Json &cfg) { cfg["project_roots"] = Json::array({jstr(root)}); });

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
    QDir().mkpath(base + "/OnlyLinks/deep");
    QFile::link(loose, base + "/OnlyLinks/deep/to-loose");
    write_file(base + "/.archive/a.lnk", "x");
    QDir().mkpath(base + "/Clipboard");
    QDir().mkpath(base + "/Pre-Issue Repository");
    write_file(base + "/dropped.LNK", "x");
    write_file(base + "/Issue.pdf", "%PDF");
    write_file(base + "/desktop.ini", "[.ShellClassInfo]");

    update_corvane_folder(history, pinned, 10);

    const QStringList expected = {
        "+ Paste shortcut here.desktop",
        ".archive",
        ".archive/a.lnk",
        "00 - Files.desktop",
        "Clipboard",
        "Issue.pdf",
        "Local",
        "Local/1234 - Tower",
        "Local/1234 - Tower/Drawings",
        "Local/Loose",
        "Local/R00",
        "Local/R05",
        "Notes",
        "Notes/old.lnk",
        "Notes/todo.txt",
        "Pre-Issue Repository",
        "Recent",
        "Recent/Local - R01",
        "Recent/Local - R02",
        "Recent/Local - R03",
        "Recent/Local - R04",
        "Recent/Local - R06",
        "Recent/Local - R07",
        "Recent/Local - R08",
        "Recent/Local - R09",
        "Recent/Local - R10",
        "Recent/Local - R11",
        "desktop.ini",
    };
    EXPECT_EQ(tree(base), expected);

    // Every entry is a link to its folder's absolute path.
    EXPECT_EQ(read_symlink(base + "/Local/1234 - Tower/Drawings"), drawings);
    EXPECT_EQ(read_symlink(base + "/Local/R00"), history[0]);
    EXPECT_EQ(read_symlink(base + "/Recent/Local - R11"), history[11]);
    EXPECT_TRUE(QFileInfo(base + "/Recent/Local - R11").isDir());

    // The special entries are launchers a file manager starts: executable, the program's
    // own texts.
    const QByteArray paste = read_file(base + "/+ Paste shortcut here.desktop");
    EXPECT_TRUE(paste.contains("\nName=+ Paste shortcut here\n"));
    EXPECT_TRUE(paste.contains(" --paste\n"));
    EXPECT_TRUE(paste.contains("\nComment=Reads a folder path from the clipboard and pins it as a "
                               "Corvane shortcut\n"));
    EXPECT_TRUE(paste.contains("\nPath=" + base.toUtf8() + "\n"));
    EXPECT_TRUE(paste.contains("\nIcon=corvane\n"));
    EXPECT_TRUE(QFileInfo(base + "/+ Paste shortcut here.desktop").isExecutable());
    const QByteArray files = read_file(base + "/00 - Files.desktop");
    EXPECT_TRUE(files.startsWith("[Desktop Entry]\nType=Application\n"));
    EXPECT_TRUE(files.contains("\nName=00 - Files\n"));
    EXPECT_TRUE(files.contains(" " + env.home().toUtf8() + "\n")) << files.toStdString();
    EXPECT_TRUE(QFileInfo(base + "/00 - Files.desktop").isExecutable());
    EXPECT_EQ(QProcess::execute("desktop-file-validate", {base + "/00 - Files.desktop",
                                                          base + "/+ Paste shortcut here.desktop"}),
              0);

    // The same rebuild again writes nothing: every entry keeps its own modification time.
    std::map<QString, qint64> times;
    for (const QString &f : tree(base))
        times[f] = own_mtime(base + "/" + f);
    QThread::msleep(20);
    update_corvane_folder(history, pinned, 10);
    EXPECT_EQ(tree(base), expected);
    for (const QString &f : tree(base))
        EXPECT_EQ(own_mtime(base + "/" + f), times[f]) << f.toStdString();

    // Unpinning one folder and lowering the count: the next rebuild follows.
    update_corvane_folder(history.mid(0, 3), Json::array({jstr(loose)}), 2);
    QStringList after = tree(base);
    EXPECT_TRUE(after.contains("Local/Loose"));
    EXPECT_FALSE(after.contains("Local/1234 - Tower"));
    EXPECT_EQ(after.filter(QRegularExpression("^Recent/")),
              QStringList({"Recent/Local - R00", "Recent/Local - R01"}));
}

TEST_F(QuickAccess, WindowsShortcutsWhenAskedAndForSharesThatAreNotMounted)
{
    const QString drawings = folder("Jobs/Drawings");
    const QString recent = folder("Site A");
    set_config([](Json &cfg) { cfg["shortcut_format"] = "lnk"; });
    const QStringList pins = {drawings, "\\\\srv\\share\\Jobs", "smb://nas/projects/Tower"};

    update_corvane_folder({recent}, pins, 10);

    const QString base = CORVANE_DIR();
    EXPECT_EQ(tree(base),
              QStringList({"+ Paste shortcut here.desktop", "00 - Files.desktop", "Local",
                           "Local/Drawings.lnk", "Network", "Network/Jobs.lnk", "Network/Tower.lnk",
                           "Recent", "Recent/Local - Site A.lnk"}));
    const auto link = read_shell_link(base + "/Local/Drawings.lnk");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->target, drawings);
    EXPECT_EQ(link->working_dir, drawings);
    EXPECT_EQ(link->description, drawings);
    EXPECT_EQ(link->icon_location, GREEN_ICON());
    EXPECT_TRUE(link->target_is_dir);
    // An independent reader agrees on every shortcut written, the shares' too.
    const std::pair<QString, QString> targets[] = {
        {"Local/Drawings.lnk", drawings},
        {"Recent/Local - Site A.lnk", recent},
        {"Network/Jobs.lnk", "\\\\srv\\share\\Jobs"},
        {"Network/Tower.lnk", "\\\\nas\\projects\\Tower"},
    };
    for (const auto &[name, target] : targets) {
        EXPECT_EQ(lnkinfo_target(base + "/" + name), target) << name.toStdString();
        EXPECT_EQ(resolve_lnk(base + "/" + name), target) << name.toStdString();
    }
    EXPECT_EQ(read_file(LOG_FILE()).count("kept a Windows shortcut"), 0) << "lnk was asked for";

    // As links, the shares that are not mounted keep their shortcut, said once per rebuild.
    set_config([](Json &cfg) { cfg["shortcut_format"] = "link"; });
    update_corvane_folder({recent}, pins, 10);
    EXPECT_EQ(tree(base), QStringList({"+ Paste shortcut here.desktop", "00 - Files.desktop",
                                       "Local", "Local/Drawings", "Network", "Network/Jobs.lnk",
                                       "Network/Tower.lnk", "Recent", "Recent/Local - Site A"}));
    const QByteArray log_text = read_file(LOG_FILE());
    EXPECT_EQ(log_text.count("kept a Windows shortcut"), 1) << log_text.toStdString();
    EXPECT_TRUE(log_text.contains("2 folders on a share that is not mounted here"));
}

// A rebuild never reaches through a link: pinned folders full of files, some of them only
// shortcuts (which a rebuild deletes where they are its own), pinned, unpinned, in both
// formats, survive byte for byte. So do the user's own folder beside the links and a link
// of the user's to a folder of theirs.
TEST_F(QuickAccess, NothingIsDeletedThroughALink)
{
    const QString work = folder("Work");
    write_file(work + "/plan.pdf", "%PDF-1.7 plan");
    write_file(work + "/Sub/deep/notes.txt", "notes");
    QDir().mkpath(work + "/Empty");
    QFile::link(work + "/plan.pdf", work + "/Sub/plan-link.pdf");
    // Looks like a folder the rebuild clears: nothing but shortcuts and empty folders.
    const QString only_links = folder("OnlyShortcuts");
    write_file(only_links + "/a.lnk", "colleague's shortcut");
    write_file(only_links + "/Deeper/b.LNK", "another");
    QDir().mkpath(only_links + "/Empty");
    const QString mine = folder("Mine");
    write_file(mine + "/keep.txt", "mine");

    const QString base = CORVANE_DIR();
    write_file(base + "/Local/My notes/notes.txt", "beside the links");
    QDir().mkpath(base + "/Theirs");
    QFile::link(mine, base + "/Theirs/linked-by-user");

    const auto before_work = contents(work);
    const auto before_only = contents(only_links);
    const auto before_mine = contents(mine);
    const auto check = [&](const char *step) {
        EXPECT_EQ(contents(work), before_work) << step;
        EXPECT_EQ(contents(only_links), before_only) << step;
        EXPECT_EQ(contents(mine), before_mine) << step;
        EXPECT_EQ(read_file(base + "/Local/My notes/notes.txt"), "beside the links") << step;
    };

    const QStringList both = {work, only_links};
    for (const char *format : {"link", "lnk", "link"}) {
        set_config([&](Json &cfg) { cfg["shortcut_format"] = format; });
        update_corvane_folder(both, both, 10);
        check(format);
        update_corvane_folder({}, QStringList{}, 10);
        check(format);
        // Alone in Recent: a link there is all that folder holds.
        update_corvane_folder({only_links}, QStringList{}, 10);
        update_corvane_folder({}, QStringList{}, 10);
        check(format);
        update_corvane_folder(both, QStringList{}, 10); // as recent folders only
        update_corvane_folder({}, QStringList{}, 10);
        check(format);
    }
    // The user's links-only folder is theirs no more than a folder of their shortcuts is:
    // it goes, the folder it named stays.
    EXPECT_FALSE(entry_exists(base + "/Theirs"));

    // A drive folder that is a link of the user's gets nothing written through it.
    update_corvane_folder({}, QStringList{}, 10);
    QDir(base + "/Local").removeRecursively();
    ASSERT_TRUE(QFile::link(mine, base + "/Local"));
    update_corvane_folder({}, both, 10);
    EXPECT_EQ(contents(mine), before_mine);
    EXPECT_EQ(read_symlink(base + "/Local"), mine);
    EXPECT_EQ(read_file(LOG_FILE()).count("is not a folder of ours; nothing is written"), 1);
}

// The folder as an earlier version left it: Windows shortcuts everywhere. One rebuild
// turns ours into links; a shortcut of the user's is treated as any shortcut there is.
TEST_F(QuickAccess, AnOldFolderOfShortcutsBecomesLinksAndBack)
{
    const QString drawings = folder("Jobs/Drawings");
    const QString site = folder("Site A");
    const QString gone = folder("Gone");
    const QString base = CORVANE_DIR();
    const auto old_shortcut = [&](const QString &rel, const QString &target) {
        QDir().mkpath(QFileInfo(base + "/" + rel).absolutePath());
        ASSERT_TRUE(create_shortcut(target, base + "/" + rel));
    };
    old_shortcut("Local/Drawings.lnk", drawings);
    old_shortcut("Local/Gone.lnk", gone); // unpinned since
    old_shortcut("Recent/Local - Site A.lnk", site);
    // Our old special shortcuts, as the earlier version wrote them.
    ShellLink explorer;
    explorer.target = "/usr/bin/thunar";
    explorer.working_dir = env.home();
    ASSERT_TRUE(write_shell_link(base + "/00 - Windows Explorer.lnk", explorer));
    ShellLink paste;
    paste.target = "/opt/old/corvane";
    paste.arguments = "--paste";
    paste.working_dir = base;
    paste.description = "Reads a folder path from the clipboard and pins it as a Corvane shortcut";
    ASSERT_TRUE(write_shell_link(base + "/+ Paste shortcut here.lnk", paste));
    // The user's: a notes folder keeps the drive folder, and a colleague's shortcut in it.
    write_file(base + "/Local/Notes/todo.txt", "keep");
    ShellLink colleague;
    colleague.target = drawings;
    colleague.description = "From Sam";
    ASSERT_TRUE(write_shell_link(base + "/Local/From Sam.lnk", colleague));
    const QByteArray sams = read_file(base + "/Local/From Sam.lnk");

    update_corvane_folder({site}, QStringList{drawings}, 10);

    QStringList expected = {"+ Paste shortcut here.desktop",
                            "00 - Files.desktop",
                            "Local",
                            "Local/Drawings",
                            "Local/From Sam.lnk",
                            "Local/Gone.lnk", // in the user's folder: left as it was
                            "Local/Notes",
                            "Local/Notes/todo.txt",
                            "Recent",
                            "Recent/Local - Site A"};
    EXPECT_EQ(tree(base), expected);
    EXPECT_EQ(read_symlink(base + "/Local/Drawings"), drawings);
    EXPECT_EQ(read_file(base + "/Local/From Sam.lnk"), sams);

    // Back to Windows shortcuts: one rebuild, the user's folder as well.
    set_config([](Json &cfg) { cfg["shortcut_format"] = "lnk"; });
    update_corvane_folder({site}, QStringList{drawings}, 10);
    expected.replace(expected.indexOf("Local/Drawings"), "Local/Drawings.lnk");
    expected.replace(expected.indexOf("Recent/Local - Site A"), "Recent/Local - Site A.lnk");
    EXPECT_EQ(tree(base), expected);
    EXPECT_EQ(lnkinfo_target(base + "/Local/Drawings.lnk"), drawings);

    // And links again.
    set_config([](Json &cfg) { cfg["shortcut_format"] = "link"; });
    update_corvane_folder({site}, QStringList{drawings}, 10);
    expected.replace(expected.indexOf("Local/Drawings.lnk"), "Local/Drawings");
    expected.replace(expected.indexOf("Recent/Local - Site A.lnk"), "Recent/Local - Site A");
    EXPECT_EQ(tree(base), expected);
}

TEST_F(QuickAccess, FoldersOfTheSameNameEachKeepAShortcut)
{
    const QString root = folder("P");
    set_config([&](Json &cfg) { cfg["project_roots"] = Json::array({jstr(root)}); });
    const QString arch = folder("P/Job/Arch/Spec");
    const QString structural = folder("P/Job/Struct/Spec");
    const QStringList history = {folder("A/1234 - Tower/Drawings"),
                                 folder("B/5678 - Dock/Drawings"), folder("C/5678 - Dock/Drawings"),
                                 folder("D/Solo")};

    update_corvane_folder(history, QStringList{arch, structural}, 10);

    const QString base = CORVANE_DIR();
    const std::pair<QString, QString> expected[] = {
        {"Recent/Local - Drawings", history[0]},
        {"Recent/Local - Drawings (5678 - Dock)", history[1]},
        {"Recent/Local - Drawings (5678 - Dock, 2)", history[2]},
        {"Recent/Local - Solo", history[3]},
        {"Local/Job/Spec", arch},
        {"Local/Job/Spec (Struct)", structural},
    };
    for (const auto &[name, target] : expected)
        EXPECT_EQ(read_symlink(base + "/" + name), target) << name.toStdString();
    EXPECT_EQ(QDir(base + "/Recent").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 4);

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
    // A link counts as a shortcut whatever it names, and is not looked into.
    const QString full = folder("full");
    write_file(full + "/readme.txt");
    ASSERT_TRUE(QFile::link(full, d + "/a/to-full"));
    ASSERT_TRUE(QFile::link(full + "/gone", d + "/a/dangling"));
    EXPECT_TRUE(_is_shortcut_only(d));
    EXPECT_FALSE(_is_shortcut_only(d + "/a/to-full"));
    write_file(d + "/a/b/readme");
    EXPECT_FALSE(_is_shortcut_only(d));
    EXPECT_FALSE(_is_shortcut_only(d + "/missing"));
}

TEST_F(QuickAccess, FailedEntryIsLoggedAndTheRebuildGoesOn)
{
    const QString a = folder("A"), b = folder("B"), c = folder("C");
    // Where the links go: a folder of the user's and a file of the user's.
    write_file(CORVANE_DIR() + "/Local/A/in-the-way/keep.txt", "keep");
    write_file(CORVANE_DIR() + "/Local/C", "a file of the user's");
    update_corvane_folder({}, QStringList{a, b, c}, 10);
    EXPECT_EQ(read_symlink(CORVANE_DIR() + "/Local/B"), b);
    EXPECT_EQ(read_file(CORVANE_DIR() + "/Local/A/in-the-way/keep.txt"), "keep");
    EXPECT_EQ(read_file(CORVANE_DIR() + "/Local/C"), "a file of the user's");
    EXPECT_EQ(read_file(LOG_FILE()).count("create_shortcut error: "), 2);

    QDir().mkpath(CORVANE_DIR() + "/Local/A.lnk/in-the-way"); // a folder where the file goes
    write_file(CORVANE_DIR() + "/Local/A.lnk/in-the-way/keep.txt");
    EXPECT_FALSE(create_shortcut(a, CORVANE_DIR() + "/Local/A.lnk"));
}

} // namespace
