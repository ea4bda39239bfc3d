#include "common/test_env.h"
#include "core/locations.h"
#include "platform/lnk.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The real executable with the switches the desktop calls, in a temporary home whose folder
// handler is a stand-in file manager that notes what it was asked to open.
class ShellToolsProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        record = env.root() + "/opened";
        const QString fm = env.root() + "/bin/standin-fm";
        write_file(fm, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.toUtf8() + "'\n");
        QFile::setPermissions(fm, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write_file(env.home() + "/.local/share/applications/standin-fm.desktop",
                   "[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" + fm.toUtf8() +
                       " %U\nMimeType=inode/directory;\n");
        write_file(env.home() + "/.config/mimeapps.list",
                   "[Default Applications]\ninode/directory=standin-fm.desktop;\n");
    }
    int corvane(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        pe.insert("QT_QPA_PLATFORM", "offscreen");
        // No session bus, and none started for a display: without the file manager service
        // a reveal opens the folder, through the stand-in.
        pe.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env.root() + "/no-bus");
        pe.remove("DISPLAY");
        p.setProcessEnvironment(pe);
        p.start(corvane_exe(), args);
        EXPECT_TRUE(p.waitForFinished(30000)) << args.join(' ').toStdString();
        return p.exitCode();
    }
    QString link(const QString &name, const QString &target, const QString &arguments = {})
    {
        ShellLink l;
        l.target = target;
        l.arguments = arguments;
        const QString path = env.root() + "/links/" + name;
        QDir().mkpath(env.root() + "/links");
        EXPECT_TRUE(write_shell_link(path, l));
        return path;
    }
    QStringList opened(const QString &expected_last)
    {
        wait_until([&] { return read_file(record).contains(expected_last.toUtf8()); }, 10000);
        return QString::fromUtf8(read_file(record)).split('\n', Qt::SkipEmptyParts);
    }
    TempAppEnv env;
    QString record;
};

TEST_F(ShellToolsProcess, OpenLnkOpensFoldersAndNeverRunsPrograms)
{
    const QString folder = env.make_dir("work/Job A");
    EXPECT_EQ(corvane({"--open-lnk", link("job.lnk", folder)}), 0);
    EXPECT_EQ(opened(folder), QStringList({folder}));

    // A shortcut to a shell with a command: the shell's folder is shown, nothing runs.
    const QString marker = env.root() + "/ran";
    EXPECT_EQ(corvane({"--open-lnk", link("sh.lnk", "/bin/sh", "-c 'touch " + marker + "'")}), 0);
    EXPECT_EQ(opened("/bin"), QStringList({folder, "/bin"}));
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(ShellToolsProcess, SendToClipboardCopiesEverySelectedFile)
{
    write_file(env.root() + "/a.pdf", "A");
    write_file(env.root() + "/b c.txt", "B");
    EXPECT_EQ(corvane({"--send-to-clipboard", env.root() + "/a.pdf", env.root() + "/b c.txt"}), 0);
    EXPECT_EQ(read_file(CLIPBOARD_DIR() + "/a.pdf"), "A");
    EXPECT_EQ(read_file(CLIPBOARD_DIR() + "/b c.txt"), "B");
}

} // namespace
