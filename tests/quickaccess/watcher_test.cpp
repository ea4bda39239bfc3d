#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "platform/lnk.h"
#include "quickaccess/builder.h"
#include "quickaccess/history.h"
#include "quickaccess/watcher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

WatcherOptions timings(int debounce_ms, int poll_ms)
{
    WatcherOptions options;
    options.debounce_ms = debounce_ms;
    options.poll_ms = poll_ms;
    return options;
}

void ensure_app()
{
    static int argc = 1;
    static char name[] = "watcher_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    install_quick_access_rebuild(); // as every process of the program does
}

std::map<QString, qint64> mtimes(const QString &root)
{
    std::map<QString, qint64> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out[p] = QFileInfo(p).lastModified().toMSecsSinceEpoch();
    }
    return out;
}

class WatcherThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_app();
        QDir().mkpath(RECENT_PATH());
        QDir().mkpath(APPDATA_DIR());
        thread = watcher_thread(timings(300, 3600 * 1000));
        watcher = thread->watcher();
        // The first rebuild of the thread leaves the special shortcuts.
        ASSERT_TRUE(wait_until(
            [] { return QFileInfo::exists(CORVANE_DIR() + "/+ Paste shortcut here.desktop"); },
            5000));
    }
    void TearDown() override { thread.reset(); }
    void add_recent(const QString &name, const QString &target)
    {
        ShellLink link;
        link.target = target;
        ASSERT_TRUE(write_shell_link(RECENT_PATH() + "/" + name, link));
    }
    TempAppEnv env;
    std::unique_ptr<corvane::WatcherThread> thread;
    Watcher *watcher = nullptr;
};

TEST_F(WatcherThread, ABurstRunsTheHandlerOnceAfterTheLastEvent)
{
    QStringList folders;
    for (int i = 0; i < 5; ++i) {
        folders << env.make_dir(QString("work/B%1").arg(i));
        add_recent(QString("b%1.lnk").arg(i), folders.last());
        QThread::msleep(100);
    }
    QThread::msleep(100); // 0.2 s after the fifth event: still waiting
    EXPECT_EQ(watcher->runs(), 0);
    ASSERT_TRUE(wait_until([&] { return watcher->runs() == 1; }, 3000));
    QThread::msleep(500);
    EXPECT_EQ(watcher->runs(), 1);
    EXPECT_EQ(load_history().size(), 5);
    EXPECT_TRUE(QFileInfo::exists(CORVANE_DIR() + "/Recent/Local - B4"));
}

TEST_F(WatcherThread, ANewFolderGetsItsShortcutAndNothingNewTouchesNothing)
{
    const QString f = env.make_dir("work/Site A");
    add_recent("a.lnk", f);
    ASSERT_TRUE(wait_until(
        [] { return QFileInfo::exists(CORVANE_DIR() + "/Recent/Local - Site A"); }, 3000));
    ASSERT_TRUE(wait_until([&] { return watcher->runs() >= 1; }, 1000));
    EXPECT_EQ(load_history(), QStringList({f}));

    QThread::msleep(50); // a later write would show a later modification time
    const auto before = mtimes(CORVANE_DIR());
    const qint64 history_before = QFileInfo(HISTORY_FILE()).lastModified().toMSecsSinceEpoch();
    const int runs = watcher->runs();
    add_recent("again.lnk", f); // a known folder: nothing new
    ASSERT_TRUE(wait_until([&] { return watcher->runs() > runs; }, 3000));
    EXPECT_EQ(mtimes(CORVANE_DIR()), before);
    EXPECT_EQ(QFileInfo(HISTORY_FILE()).lastModified().toMSecsSinceEpoch(), history_before);
}

// A fresh account: no ~/.local/share yet. The first recent item a desktop program records
// there is learned at once, not at the next poll.
TEST(WatcherFreshAccount, TheDataFolderIsWatchedBeforeItExists)
{
    ensure_app();
    TempAppEnv env;
    QDir().mkpath(APPDATA_DIR());
    const QString data = env.home() + "/.local/share";
    ASSERT_FALSE(QFileInfo::exists(data));
    const auto thread = watcher_thread(timings(100, 3600 * 1000));
    ASSERT_TRUE(wait_until([&] { return QFileInfo(data).isDir(); }, 5000));
    EXPECT_EQ(QFileInfo(data).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFileDevice::Permissions());

    const QString job = env.make_dir("work/Job F");
    write_file(job + "/plan.pdf");
    QThread::msleep(300);
    write_file(data + "/recently-used.xbel",
               "<?xml version=\"1.0\"?><xbel version=\"1.0\"><bookmark href=\"" +
                   QUrl::fromLocalFile(job + "/plan.pdf").toEncoded() +
                   "\" modified=\"2030-01-01T00:00:00Z\"/></xbel>");
    EXPECT_TRUE(wait_until(
        [] { return QFileInfo::exists(CORVANE_DIR() + "/Recent/Local - Job F"); }, 5000));
}

TEST(WatcherPoll, PollFindsChangesWithoutNotifications)
{
    ensure_app();
    TempAppEnv env;
    QDir().mkpath(APPDATA_DIR());
    // No Recent folder and no freedesktop list yet: nothing to watch at start.
    const auto thread = watcher_thread(timings(300, 200));
    const QString f = env.make_dir("work/Polled");
    write_file(recent_xbel_path(), "<xbel version=\"1.0\"><bookmark href=\"file://" + f.toUtf8() +
                                       "\" modified=\"2026-01-01T00:00:00Z\"/></xbel>");
    EXPECT_TRUE(wait_until(
        [] { return QFileInfo::exists(CORVANE_DIR() + "/Recent/Local - Polled"); }, 5000));
}

// A folder reached through a symbolic link is learned once; later polls find it known, so
// history.json is not written again and the folder does not jump ahead of newer ones.
TEST(WatcherPoll, AFolderBehindASymlinkIsWrittenOnce)
{
    ensure_app();
    TempAppEnv env;
    QDir().mkpath(APPDATA_DIR());
    const QString job = env.make_dir("work/Real/Job L");
    const QString plain = env.make_dir("work/Plain");
    const QString link = env.root() + "/work/Link";
    ASSERT_TRUE(QFile::link(env.root() + "/work/Real", link));
    write_file(job + "/plan.pdf");
    auto bookmark = [](const QString &path, const char *when) {
        return "<bookmark href=\"" + QUrl::fromLocalFile(path).toEncoded() + "\" modified=\"" +
               when + "\"/>";
    };
    write_file(recent_xbel_path(),
               "<xbel version=\"1.0\">" + bookmark(plain, "2026-01-02T00:00:00Z") +
                   bookmark(link + "/Job L/plan.pdf", "2026-01-01T00:00:00Z") + "</xbel>");
    const auto thread = watcher_thread(timings(300, 100));
    const QStringList expected = {plain, job};
    ASSERT_TRUE(wait_until([&] { return load_history() == expected; }, 5000));

    // A hard link keeps the written file's inode alive: a rewrite would give the name another.
    const QByteArray history = QFile::encodeName(HISTORY_FILE());
    const QByteArray seen = QFile::encodeName(env.root() + "/history.seen");
    ASSERT_EQ(::link(history.constData(), seen.constData()), 0);
    const int runs = thread->watcher()->runs();
    ASSERT_TRUE(wait_until([&] { return thread->watcher()->runs() >= runs + 3; }, 5000));
    struct stat now {
    }, then{};
    ASSERT_EQ(::stat(history.constData(), &now), 0);
    ASSERT_EQ(::stat(seen.constData(), &then), 0);
    EXPECT_EQ(now.st_ino, then.st_ino) << "history.json was written again";
    EXPECT_EQ(load_history(), expected);
}

// What was used while the tray was not running is learned as the watcher starts, not at the
// first change or poll.
TEST(WatcherStart, LearnsTheRecentListAtOnce)
{
    ensure_app();
    TempAppEnv env;
    QDir().mkpath(APPDATA_DIR());
    const QString job = env.make_dir("work/Job S");
    write_file(job + "/plan.pdf");
    write_file(recent_xbel_path(), "<xbel version=\"1.0\"><bookmark href=\"" +
                                       QUrl::fromLocalFile(job + "/plan.pdf").toEncoded() +
                                       "\" modified=\"2030-01-01T00:00:00Z\"/></xbel>");
    const auto thread = watcher_thread(timings(300, 3600 * 1000));
    EXPECT_TRUE(wait_until(
        [] { return QFileInfo(CORVANE_DIR() + "/Recent/Local - Job S").isSymLink(); }, 3000));
    EXPECT_EQ(load_history(), QStringList({job}));
    EXPECT_EQ(thread->watcher()->runs(), 0); // neither a change nor a poll did it
}

// A history.json written by another hand is where the next scan starts: a folder taken out
// of it is not written back.
TEST_F(WatcherThread, AnOutsideHistoryIsTakenUpByTheNextScan)
{
    const QString a = env.make_dir("work/Kept A"), b = env.make_dir("work/Dropped B");
    add_recent("a.lnk", a);
    add_recent("b.lnk", b);
    ASSERT_TRUE(wait_until([] { return load_history().size() == 2; }, 3000));
    // The user cleared B from the recent items and from the history.
    ASSERT_TRUE(QFile::remove(RECENT_PATH() + "/b.lnk"));
    write_file(HISTORY_FILE(), "{\"recent\": [\"" + a.toUtf8() + "\"]}");
    watcher->history_changed_outside();
    const QString c = env.make_dir("work/New C");
    add_recent("c.lnk", c);
    ASSERT_TRUE(wait_until([&] { return load_history().contains(c); }, 3000));
    EXPECT_EQ(load_history(), QStringList({c, a}));
}

} // namespace
