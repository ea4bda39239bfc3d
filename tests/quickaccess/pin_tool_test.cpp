/*
 * Runs the real executable as a child process with --pin and checks the config and quick-access
 * folder it leaves behind. An exit code of 0 means the folder was pinned, and any other code means
 * it was refused.
 */
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"

#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Returns the child's exit code, or -1 if it has not finished within 20 seconds.
int run_corvane(const QStringList &args, const QString &cwd = QString())
{
    QProcess p;
    p.setProgram(corvane_exe());
    p.setArguments(args);
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start();
    if (!p.waitForFinished(20000))
        return -1;
    return p.exitCode();
}

TEST(PinTool, PinsFromTheCommandLineOnceAtItsPlace)
{
    TempAppEnv env;
    const QString first = env.make_dir("work/First");
    const QString dir = env.make_dir("work/Job 12");
    ASSERT_EQ(run_corvane({"--pin", first}), 0);
    // The trailing slash is expected to be dropped: the stored path equals dir (see the second
    // config entry).
    ASSERT_EQ(run_corvane({"--pin", dir + "/"}), 0);
    // Something that is not a folder here is refused and pins nothing.
    EXPECT_NE(run_corvane({"--pin", dir + "/missing"}), 0);
    write_file(env.root() + "/work/a.txt", "x");
    EXPECT_NE(run_corvane({"--pin", env.root() + "/work/a.txt"}), 0);
    // A relative folder is taken from the working folder.
    ASSERT_EQ(run_corvane({"--pin", "First"}, env.root() + "/work"), 0);

    const Json cfg = load_config();
    ASSERT_EQ(cfg["pinned"].size(), 2u);
    // Each entry is an object with the path and a null label, kept in the order the folders were
    // pinned.
    EXPECT_EQ(cfg["pinned"][0], Json({{"path", jstr(first)}, {"label", nullptr}}));
    EXPECT_EQ(cfg["pinned"][1], Json({{"path", jstr(dir)}, {"label", nullptr}}));
    EXPECT_EQ(QFileInfo(CORVANE_DIR() + "/Local/Job 12").symLinkTarget(), dir);
    EXPECT_TRUE(QFileInfo(CORVANE_DIR() + "/+ Paste shortcut here.desktop").isFile());
}

} // namespace
