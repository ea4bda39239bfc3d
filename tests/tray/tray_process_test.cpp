#include "common/hang_mount.h"
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "platform/lnk.h"
#include "quickaccess/history.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

using namespace corvane;
using namespace corvane::test;

namespace {

// The tray process, started for real in the temporary environment.
class TrayProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(RECENT_PATH());
        QDir().mkpath(env.home() + "/.local/share");
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        pe.insert("QT_QPA_PLATFORM", "offscreen");
        proc.setProcessEnvironment(pe);
        proc.setProgram(corvane_exe());
        proc.start();
        ASSERT_TRUE(proc.waitForStarted());
        // Ready once its watcher's first rebuild has run: the log says started, and the
        // notifiers are attached right after the second rebuild.
        ASSERT_TRUE(wait_until([] { return read_file(LOG_FILE()).contains("started"); }, 10000));
        QThread::msleep(300);
    }
    void TearDown() override
    {
        proc.terminate();
        if (!proc.waitForFinished(5000))
            proc.kill();
    }
    TempAppEnv env;
    QProcess proc;
};

// What was used while the tray was not running shows as soon as it starts, not when the
// recent-files list next changes or the 30-second poll comes round.
TEST(TrayProcessStart, LearnsTheRecentListAtOnce)
{
    TempAppEnv env;
    const QString job = env.make_dir("work/Job Before");
    write_file(job + "/plan.pdf");
    write_file(env.home() + "/.local/share/recently-used.xbel",
               "<?xml version=\"1.0\"?><xbel version=\"1.0\"><bookmark href=\"" +
                   QUrl::fromLocalFile(job + "/plan.pdf").toEncoded() +
                   "\" modified=\"2030-01-01T00:00:00Z\"/></xbel>");
    QProcess proc;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert("QT_QPA_PLATFORM", "offscreen");
    proc.setProcessEnvironment(pe);
    proc.start(corvane_exe(), QStringList());
    ASSERT_TRUE(proc.waitForStarted());
    // Well inside the poll's 30 seconds, with room for a slow start.
    EXPECT_TRUE(wait_until(
        [] { return QFileInfo(CORVANE_DIR() + "/Recent/Local - Job Before").isSymLink(); }, 8000));
    EXPECT_EQ(load_history(), QStringList({job}));
    proc.terminate();
    if (!proc.waitForFinished(5000))
        proc.kill();
}

// A pin added by a hand edit of config.json (no tool to rebuild the quick-access folder)
// gets its entry from the running tray.
TEST_F(TrayProcess, APinAddedByHandGetsItsShortcut)
{
    const QString job = env.make_dir("work/Job Edited");
    Json config = load_config();
    config["pinned"] = Json::array({job.toStdString()});
    write_file(CONFIG_FILE(), QByteArray::fromStdString(config.dump(2)));
    auto has_shortcut = [] {
        QDirIterator it(CORVANE_DIR(), {"*Job Edited*"}, QDir::AllEntries | QDir::System,
                        QDirIterator::Subdirectories);
        return it.hasNext() && QFileInfo(it.next()).isSymLink();
    };
    EXPECT_TRUE(wait_until(has_shortcut, 5000));
}

TEST_F(TrayProcess, NewRecentFolderGetsItsShortcutWithinASecond)
{
    // Through the folder of shortcuts.
    const QString a = env.make_dir("work/Job A");
    ShellLink link;
    link.target = a;
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(write_shell_link(RECENT_PATH() + "/Job A.lnk", link));
    ASSERT_TRUE(wait_until(
        [] { return QFileInfo::exists(CORVANE_DIR() + "/Recent/Local - Job A"); }, 5000));
    EXPECT_LT(t.elapsed(), 1000);

    // Through the freedesktop list, replaced whole as desktop programs do.
    const QString b = env.make_dir("work/Job B");
    write_file(b + "/plan.pdf");
    t.restart();
    QSaveFile xbel(env.home() + "/.local/share/recently-used.xbel");
    ASSERT_TRUE(xbel.open(QIODevice::WriteOnly));
    xbel.write("<?xml version=\"1.0\"?><xbel version=\"1.0\"><bookmark href=\"" +
               QUrl::fromLocalFile(b + "/plan.pdf").toEncoded() +
               "\" modified=\"2030-01-01T00:00:00Z\"/></xbel>");
    ASSERT_TRUE(xbel.commit());
    ASSERT_TRUE(wait_until(
        [] { return QFileInfo::exists(CORVANE_DIR() + "/Recent/Local - Job B"); }, 5000));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(read_file(HISTORY_FILE()).count("Job "), 2);
    // Without a system tray here the process said so and went on watching.
    EXPECT_TRUE(read_file(LOG_FILE()).contains("no system tray available"));
}

// A share that never answers: neither a pin on it nor the Drop inbox on it may hold up the
// start or the learning of recent folders.
TEST(TrayProcessOnAHungShare, StartsAtOnceAndLearnsWhileThePinAndTheInboxHang)
{
    TempAppEnv env;
    auto mount = std::make_unique<HangMount>(env.root() + "/hung");
    if (!mount->ok())
        GTEST_SKIP() << mount->error().toStdString();
    const QString hung = mount->path();
    QDir().mkpath(RECENT_PATH());
    Json config = DEFAULT_CONFIG;
    config["pinned"] = Json::array({jstr(hung + "/Projects/1234 - Tower")});
    config["drop"] = Json{{"root", jstr(hung + "/CorvaneDrop")},
                          {"inbox", jstr(hung + "/CorvaneDrop/alice")},
                          {"username", "alice"}};
    save_config(config);

    QProcess proc;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert("QT_QPA_PLATFORM", "offscreen");
    proc.setProcessEnvironment(pe);
    proc.setProgram(corvane_exe());
    QElapsedTimer t;
    t.start();
    proc.start();
    ASSERT_TRUE(proc.waitForStarted());
    // The tray icon is made (here, without a tray host, it says so) within a second.
    EXPECT_TRUE(wait_until(
        [] { return read_file(LOG_FILE()).contains("no system tray available"); }, 5000));
    EXPECT_LT(t.elapsed(), 1000);

    // The watcher learns a recent folder meanwhile. (The quick-access rebuild waits for the
    // hung pin's share on a background thread, so the history is what shows it.)
    const QString job = env.make_dir("work/Job C");
    ShellLink link;
    link.target = job;
    QThread::msleep(300);
    t.restart();
    ASSERT_TRUE(write_shell_link(RECENT_PATH() + "/Job C.lnk", link));
    EXPECT_TRUE(wait_until([] { return read_file(HISTORY_FILE()).contains("Job C"); }, 5000));
    EXPECT_LT(t.elapsed(), 1500);

    // The process ends on its own (threads still waiting on the share are left behind);
    // taking the share away then lets those threads go, so the process is gone.
    proc.terminate();
    EXPECT_TRUE(wait_until(
        [] { return read_file(LOG_FILE()).contains("background work still running"); }, 10000));
    mount.reset();
    if (!proc.waitForFinished(10000))
        proc.kill();
}

} // namespace
