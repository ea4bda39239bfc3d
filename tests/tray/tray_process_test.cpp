#include "common/test_env.h"
#include "core/locations.h"
#include "platform/lnk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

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
        [] { return QFileInfo::exists(CORVANE_DIR() + "/Recent/Local - Job A.lnk"); }, 5000));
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
        [] { return QFileInfo::exists(CORVANE_DIR() + "/Recent/Local - Job B.lnk"); }, 5000));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(read_file(HISTORY_FILE()).count("Job "), 2);
    // Without a system tray here the process said so and went on watching.
    EXPECT_TRUE(read_file(LOG_FILE()).contains("no system tray available"));
}

} // namespace
