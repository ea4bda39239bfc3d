#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/shortcuts.h"
#include "platform/lnk.h"
#include "quickaccess/history.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

class History : public ::testing::Test {
protected:
    // A real folder under the temporary root.
    QString folder(const QString &name) { return env.make_dir("work/" + name); }
    // Recent items, newest first, one minute apart.
    std::vector<RecentItem> items(const QStringList &targets)
    {
        std::vector<RecentItem> out;
        qint64 t = 1'800'000'000'000;
        for (const QString &p : targets)
            out.push_back({p, t -= 60000});
        return out;
    }
    TempAppEnv env;
};

TEST_F(History, NewFoldersEnterInTheOrderOfTheNewestItems)
{
    const QString f1 = folder("F1"), f2 = folder("F2"), f3 = folder("F3");
    write_file(f2 + "/plan.pdf");
    auto [hist, changed] = scan_items(items({f1, f2 + "/plan.pdf", f1, f3}), {}, 10);
    EXPECT_TRUE(changed);
    EXPECT_EQ(hist, QStringList({f1, f2, f3}));

    // A known folder is not moved by a newer use, and nothing changes.
    auto [again, changed2] = scan_items(items({f3, f1}), hist, 10);
    EXPECT_FALSE(changed2);
    EXPECT_EQ(again, hist);

    // A new folder goes to the front.
    const QString f4 = folder("F4");
    auto [more, changed3] = scan_items(items({f4, f3}), hist, 10);
    EXPECT_TRUE(changed3);
    EXPECT_EQ(more, QStringList({f4, f1, f2, f3}));
}

TEST_F(History, KeepsTheNewestWithinMaxShortcuts)
{
    QStringList targets;
    for (int i = 0; i < 15; ++i)
        targets << folder(QString("N%1").arg(i));
    auto [hist, changed] = scan_items(items(targets), {}, 10);
    EXPECT_TRUE(changed);
    EXPECT_EQ(hist, targets.mid(0, 10));
}

TEST_F(History, SkipsMissingIgnoredAndHiddenFolders)
{
    const QString kept = folder("Kept");
    const QString hidden = folder(".hidden");
    QDir().mkpath(CORVANE_DIR() + "/Recent");
    const std::vector<RecentItem> list = items({
        env.root() + "/work/Deleted/file.txt", // gone
        "P:\\Projects\\1234",                  // a drive that is not here
        "",                                    // a shortcut without target
        CORVANE_DIR() + "/Recent",             // the program's own folder
        APPDATA_DIR(),
        hidden,
        "/usr/share",
        kept,
    });
    QDir().mkpath(APPDATA_DIR());
    auto [hist, changed] = scan_items(list, {}, 10);
    EXPECT_EQ(hist, QStringList({kept}));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(is_ignored(env.home() + "/CorvaneSomething"));
    EXPECT_TRUE(is_ignored(env.root() + "/tmp"));
    EXPECT_TRUE(is_ignored(env.root() + "/tmp/x"));
    EXPECT_FALSE(is_ignored(env.root() + "/tmpwork"));
    EXPECT_FALSE(is_ignored(hidden + "/visible"));
}

TEST_F(History, SymlinkedFolderIsEnteredInItsResolvedForm)
{
    const QString real = folder("Real");
    const QString link = env.root() + "/work/Link";
    ASSERT_TRUE(QFile::link(real, link));
    auto [hist, changed] = scan_items(items({link}), {}, 10);
    EXPECT_TRUE(changed);
    EXPECT_EQ(hist, QStringList({real}));
    // A folder opened through a link of the quick-access folder is learned where it is; the
    // quick-access folder's own folders are not.
    const QString job = folder("Job 7");
    write_file(job + "/plan.pdf", "%PDF");
    QDir().mkpath(CORVANE_DIR() + "/Local");
    ASSERT_TRUE(QFile::link(job, CORVANE_DIR() + "/Local/Job 7"));
    EXPECT_EQ(scan_items(items({CORVANE_DIR() + "/Local/Job 7/plan.pdf"}), {}, 10).first,
              QStringList({job}));
    EXPECT_EQ(scan_items(items({CORVANE_DIR() + "/Local/Job 7"}), {}, 10).first,
              QStringList({job}));
    write_file(CORVANE_DIR() + "/Notes/todo.txt", "x");
    EXPECT_TRUE(scan_items(items({CORVANE_DIR() + "/Notes/todo.txt"}), {}, 10).first.isEmpty());
    // Known in its resolved form: a later scan neither changes the history nor moves the
    // folder in front of a newer one, whichever form the item names.
    const QStringList known = {folder("Other"), real};
    for (const QString &target : {link, link + "/", real}) {
        auto [again, changed2] = scan_items(items({target}), known, 10);
        EXPECT_FALSE(changed2) << target.toStdString();
        EXPECT_EQ(again, known);
    }
    // A file inside the linked folder names the same folder.
    write_file(real + "/plan.pdf");
    EXPECT_FALSE(scan_items(items({link + "/plan.pdf"}), known, 10).second);
}

TEST_F(History, FileRoundTripAndDamage)
{
    QDir().mkpath(APPDATA_DIR());
    EXPECT_TRUE(load_history().isEmpty());
    save_history({"/a/Caf\u00e9", "/b"});
    EXPECT_EQ(read_file(HISTORY_FILE()),
              "{\n  \"recent\": [\n    \"/a/Caf\\u00e9\",\n    \"/b\"\n  ]\n}");
    EXPECT_EQ(load_history(), QStringList({"/a/Caf\u00e9", "/b"}));
    for (const QByteArray &bad : {QByteArray("{\"recent\": 5}"), QByteArray("[\"/a\"]"),
                                  QByteArray("{\"recent\": [\"/a\""), QByteArray("{}")}) {
        write_file(HISTORY_FILE(), bad);
        EXPECT_TRUE(load_history().isEmpty()) << bad.toStdString();
    }
}

TEST_F(History, ADamagedFileIsKeptBeforeTheNextSave)
{
    QDir().mkpath(APPDATA_DIR());
    QStringList notices;
    set_kept_file_notice([&](const QString &message) { notices << message; });
    save_history({"/a", "/b"});
    const QByteArray cut = read_file(HISTORY_FILE()).chopped(5);
    write_file(HISTORY_FILE(), cut);
    EXPECT_TRUE(load_history().isEmpty());
    save_history({"/c"});
    save_history({"/c", "/d"});
    const QStringList kept = QDir(APPDATA_DIR()).entryList({"history.json.damaged-*"});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(read_file(APPDATA_DIR() + "/" + kept[0]), cut);
    EXPECT_EQ(load_history(), QStringList({"/c", "/d"}));
    EXPECT_EQ(notices, QStringList({"Your list of recent folders couldn't be read, so Corvane "
                                    "started a new one. The damaged file was kept as:\n\n" +
                                    APPDATA_DIR() + "/" + kept[0]}));
    set_kept_file_notice({});
}

TEST_F(History, ReadsTheFreedesktopRecentList)
{
    const QString a = folder("A"), b = folder("B b");
    write_file(a + "/x.pdf");
    write_file(env.home() + "/.local/share/recently-used.xbel",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n"
               "<bookmark href=\"file://" +
                   QUrl::toPercentEncoding(a + "/x.pdf", "/") +
                   "\" added=\"2026-01-01T10:00:00Z\" modified=\"2026-01-01T10:00:00Z\" "
                   "visited=\"2026-01-01T10:00:00Z\"/>\n"
                   "<bookmark href=\"https://example.com/\" modified=\"2026-03-01T10:00:00Z\"/>\n"
                   // Malformed: a relative path, which would name a folder of the tray's own.
                   "<bookmark href=\"file::/x\" modified=\"2026-03-01T10:00:00Z\"/>\n"
                   "<bookmark href=\"file://" +
                   QUrl::toPercentEncoding(b, "/") +
                   "\" added=\"2025-01-01T10:00:00Z\" modified=\"2026-02-01T10:00:00.5Z\" "
                   "visited=\"2026-01-01T10:00:00Z\"/>\n</xbel>\n");
    const std::vector<RecentItem> got = recent_items();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].target, b);
    EXPECT_EQ(got[1].target, a + "/x.pdf");
    auto [hist, changed] = scan_recent({}, 10);
    EXPECT_EQ(hist, QStringList({b, a}));
    // A damaged list gives what could be read, never a failure.
    write_file(recent_xbel_path(), "<xbel><bookmark href=\"file:///nowhere\"/><bookm");
    EXPECT_LE(recent_items().size(), 1u);
}

TEST_F(History, RecentShortcutFolderAndTheCache)
{
    const QString recent = RECENT_PATH();
    QDir().mkpath(recent);
    const QString f1 = folder("L1"), f2 = folder("L2");
    write_file(f1 + "/a.dwg");
    auto make = [&](const QString &name, const QString &target, int age_min) {
        ShellLink link;
        link.target = target;
        ASSERT_TRUE(write_shell_link(recent + "/" + name, link));
        set_mtime(recent + "/" + name, QDateTime::currentDateTime().addSecs(-60 * age_min));
    };
    make("a.dwg.lnk", f1 + "/a.dwg", 1);
    make("L2.LNK", f2, 5);
    make("old.lnk", folder("L3"), 60);
    write_file(recent + "/notes.txt");
    write_file(recent + "/broken.lnk", "not a shortcut",
               QDateTime::currentDateTime().addSecs(-120));

    const quint64 reads0 = resolve_lnk_reads();
    auto [hist, changed] = scan_recent({}, 10);
    EXPECT_TRUE(changed);
    EXPECT_EQ(hist, QStringList({f1, f2, env.root() + "/work/L3"}));
    EXPECT_EQ(resolve_lnk_reads() - reads0, 4u);
    EXPECT_TRUE(read_file(LOG_FILE()).contains("resolve_lnk error: "));

    // Unchanged shortcuts are served from the cache; the damaged one is read again.
    scan_recent(hist, 10);
    EXPECT_EQ(resolve_lnk_reads() - reads0, 5u);
    EXPECT_EQ(resolve_lnk(recent + "/a.dwg.lnk"), f1 + "/a.dwg");
    EXPECT_EQ(resolve_lnk_reads() - reads0, 5u);
    // A rewritten shortcut (new modification time) is read again.
    make("a.dwg.lnk", f2, 0);
    EXPECT_EQ(resolve_lnk(recent + "/a.dwg.lnk"), f2);
    EXPECT_EQ(resolve_lnk_reads() - reads0, 6u);

    // A shortcut written on Windows names its target by drive and by share; the share form
    // comes from the same cached read.
    const QString windows = recent + "/windows.lnk";
    QFile::copy(QStringLiteral(CORVANE_TEST_DATA "/lnk/set-a/local.file.seven.lnk"), windows);
    EXPECT_EQ(resolve_lnk(windows), "C:\\Users\\root\\Desktop\\Fatality.rdp");
    EXPECT_EQ(resolve_lnk_unc_first(windows), "\\\\NETBOOK\\Users\\root\\Desktop\\Fatality.rdp");
    EXPECT_EQ(resolve_lnk_unc_first(recent + "/a.dwg.lnk"), f2);
    EXPECT_EQ(resolve_lnk_reads() - reads0, 7u);
}

} // namespace
