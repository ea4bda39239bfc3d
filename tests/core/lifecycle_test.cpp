#include "common/test_env.h"
#include "core/config.h"
#include "core/lifecycle.h"
#include "core/locations.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvane;
using corvane::test::read_file;
using corvane::test::TempAppEnv;
using corvane::test::write_file;

namespace {

TEST(Lifecycle, SwitchTableInOrder)
{
    struct Case {
        QStringList args;
        Switch which;
        std::optional<QString> arg;
    };
    const Case cases[] = {
        {{}, Switch::None, {}},
        {{"--pin"}, Switch::None, {}},
        {{"--pin", "C:\\Work"}, Switch::Pin, QString("C:\\Work")},
        {{"--paste", "extra"}, Switch::Paste, {}},
        {{"--duplicate"}, Switch::Duplicate, {}},
        {{"--duplicate", "/x/a.pdf", "more"}, Switch::Duplicate, QString("/x/a.pdf")},
        {{"--newproject", "T"}, Switch::NewProject, QString("T")},
        {{"--saveattachments"}, Switch::SaveAttachments, {}},
        {{"--dropsetup"}, Switch::DropSetup, {}},
        {{"--send", "/p"}, Switch::Send, QString("/p")},
        {{"--received"}, Switch::Received, {}},
        {{"--import-pins", "/in/a.corvanepins"}, Switch::ImportPins, QString("/in/a.corvanepins")},
        {{"--restarted"}, Switch::Restarted, {}},
        {{"--bogus", "--pin", "x"}, Switch::None, {}},
        {{"PIN"}, Switch::None, {}},
        {{"--open-lnk"}, Switch::None, {}},
        {{"--open-lnk", "/q/a.lnk", "x"}, Switch::OpenLnk, QString("/q/a.lnk")},
        {{"--send-to-clipboard"}, Switch::None, {}},
        {{"--send-to-clipboard", "/a", "/b c"}, Switch::SendToClipboard, QString("/a")},
    };
    for (const auto &c : cases) {
        const Command cmd = parse_command(c.args);
        EXPECT_EQ(cmd.which, c.which) << c.args.join(' ').toStdString();
        EXPECT_EQ(cmd.argument, c.arg) << c.args.join(' ').toStdString();
        // Only a switch that takes a selection keeps everything after it.
        EXPECT_EQ(cmd.arguments,
                  cmd.which == Switch::SendToClipboard ? c.args.mid(1) : QStringList())
            << c.args.join(' ').toStdString();
    }
    // The attachment tool takes any number of message files.
    const Command save = parse_command({"--saveattachments", "a.eml", "--pin", "b.msg"});
    EXPECT_EQ(save.which, Switch::SaveAttachments);
    EXPECT_EQ(save.arguments, QStringList({"a.eml", "--pin", "b.msg"}));
    EXPECT_FALSE(save.argument);
    EXPECT_TRUE(parse_command({"--send", "/p", "/q"}).arguments.isEmpty());
    EXPECT_FALSE(is_tool_switch(Switch::Restarted));
    EXPECT_TRUE(is_tool_switch(Switch::Received));
}

// What a start hands to the running tray process.
TEST(Lifecycle, RequestsForTheRunningInstance)
{
    using Kind = InstanceRequest::Kind;
    const QString here = QDir::currentPath();
    struct Case {
        QStringList args;
        Kind kind;
        QString action;
        QStringList arguments;
    } cases[] = {
        {{}, Kind::Activate, {}, {}},
        {{"--restarted"}, Kind::Activate, {}, {}},
        {{"--open"}, Kind::Activate, {}, {}},
        {{"--open", "a.eml", "file:///in/b%20c.msg", "/x/p.corvanepins"},
         Kind::Open,
         {},
         {here + "/a.eml", "/in/b c.msg", "/x/p.corvanepins"}},
        {{"--action", "search"}, Kind::Action, "search", {}},
        {{"--action", "pin-folder-tree", "/jobs/1234"},
         Kind::Action,
         "pin-folder-tree",
         {"/jobs/1234"}},
        {{"--import-pins"}, Kind::Action, "import-pins", {}},
        {{"--import-pins", "p.corvanepins"},
         Kind::Action,
         "import-pins",
         {here + "/p.corvanepins"}},
    };
    for (const Case &c : cases) {
        const Command cmd = parse_command(c.args);
        EXPECT_TRUE(goes_to_running_instance(cmd.which)) << c.args.join(' ').toStdString();
        const InstanceRequest r = instance_request(cmd);
        EXPECT_EQ(r.kind, c.kind) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.action, c.action) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.arguments, c.arguments) << c.args.join(' ').toStdString();
    }
    // --action without a name is no switch; the tools run on their own.
    EXPECT_EQ(parse_command({"--action"}).which, Switch::None);
    for (Switch s : {Switch::Pin, Switch::Duplicate, Switch::SaveAttachments, Switch::Help})
        EXPECT_FALSE(goes_to_running_instance(s));
    EXPECT_FALSE(is_tool_switch(Switch::Open));
    EXPECT_FALSE(is_tool_switch(Switch::Action));
}

TEST(Lifecycle, UniqueDestTakesTheNextFreeName)
{
    TempAppEnv env;
    const QString dir = env.make_dir("out");
    EXPECT_EQ(_unique_dest(dir, "Plan.pdf"), dir + "/Plan.pdf");
    write_file(dir + "/Plan.pdf");
    write_file(dir + "/Plan_2.pdf");
    EXPECT_EQ(_unique_dest(dir, "Plan.pdf"), dir + "/Plan_3.pdf");
    write_file(dir + "/.profile");
    EXPECT_EQ(_unique_dest(dir, ".profile"), dir + "/.profile_2");
    // A dangling symbolic link still occupies its name.
    ASSERT_TRUE(QFile::link(dir + "/nowhere", dir + "/Link.txt"));
    EXPECT_EQ(_unique_dest(dir, "Link.txt"), dir + "/Link_2.txt");
}

TEST(Lifecycle, DockTargetStaysOnTheScreen)
{
    const QRect screen(0, 0, 1920, 1040);
    const QSize size(560, 600);
    struct Case {
        QRect panel;
        QRect available;
        QRect expected;
    } cases[] = {
        // Room on the left: flush left, top-aligned.
        {QRect(1600, 120, 280, 500), screen, QRect(1040, 120, 560, 600)},
        // The panel near the left edge (x = 100): the left would be at -460, so the right.
        {QRect(100, 100, 280, 500), screen, QRect(380, 100, 560, 600)},
        // Neither side fits: as far left as the screen allows.
        {QRect(300, 0, 1400, 500), screen, QRect(0, 0, 560, 600)},
        // A panel low on the screen: moved up so the bottom stays visible.
        {QRect(1600, 900, 280, 100), screen, QRect(1040, 440, 560, 600)},
        // A second monitor left of the primary keeps negative coordinates.
        {QRect(-300, 50, 280, 500), QRect(-1920, 0, 1920, 1080), QRect(-860, 50, 560, 600)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dock_beside(c.panel, size, c.available), c.expected) << c.panel.x();
    EXPECT_EQ(dock_target(std::nullopt, QSize(460, 500), screen), QRect(80, 80, 460, 500));
    EXPECT_EQ(dock_target(std::nullopt, QSize(1900, 1000), screen), QRect(20, 40, 1900, 1000));
    qunsetenv("DISPLAY");
    EXPECT_FALSE(find_panel_window());
}

// A scaled screen keeps its corner; a rectangle converts by the screen that holds it.
TEST(Lifecycle, DevicePixelsAndLogicalPixels)
{
    const std::vector<ScreenScale> screens = {
        {QRect(0, 0, 1920, 1080), 1.0},
        // Right of it, shown at twice the size: 2560x1440 device pixels from x = 1920.
        {QRect(1920, 0, 1280, 720), 2.0},
    };
    struct Case {
        QRect device, logical;
    } cases[] = {
        {QRect(100, 100, 282, 521), QRect(100, 100, 282, 521)},
        {QRect(2920, 200, 562, 1042), QRect(2420, 100, 281, 521)},
        {QRect(1920, 0, 2560, 1440), QRect(1920, 0, 1280, 720)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(device_to_logical(c.device, screens), c.logical) << c.device.x();
        EXPECT_EQ(logical_to_device(c.logical, screens), c.device) << c.device.x();
    }
    // Off every screen: the first one's scale.
    const std::vector<ScreenScale> one = {{QRect(0, 0, 800, 500), 2.0}};
    EXPECT_EQ(device_to_logical(QRect(2000, 2000, 100, 100), one), QRect(1000, 1000, 50, 50));
    EXPECT_EQ(device_to_logical(QRect(1, 2, 3, 4), {}), QRect(1, 2, 3, 4));
}

TEST(Lifecycle, EnsureDirsAndCorvaneCmd)
{
    TempAppEnv env;
    ensure_dirs();
    ensure_dirs();
    for (const QString &d : {APPDATA_DIR(), CORVANE_DIR(), CLIPBOARD_DIR(), RECORVANE_REPO_DIR()})
        EXPECT_TRUE(QFileInfo(d).isDir()) << d.toStdString();
    const QStringList cmd = corvane_cmd({"--send", "/x"});
    ASSERT_EQ(cmd.size(), 3);
    EXPECT_TRUE(QFileInfo(cmd[0]).isExecutable());
    EXPECT_EQ(cmd.mid(1), QStringList({"--send", "/x"}));
}

TEST(Lifecycle, CleanupRemovesOnlyItsOwnLock)
{
    TempAppEnv env;
    QDir().mkpath(APPDATA_DIR());
    write_file(LOCK_FILE(), "999999");
    cleanup();
    EXPECT_EQ(read_file(LOCK_FILE()), "999999");
    write_file(LOCK_FILE(), QByteArray::number(qint64(::getpid())));
    cleanup();
    EXPECT_FALSE(QFile::exists(LOCK_FILE()));
    cleanup(); // nothing there: no failure
}

// Starts the real executable as a tray process in the temporary environment.
class TrayProcess {
public:
    explicit TrayProcess(const TempAppEnv &env)
    {
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        pe.insert("QT_QPA_PLATFORM", "offscreen");
        proc.setProcessEnvironment(pe);
        proc.setProgram(test::corvane_exe());
    }
    ~TrayProcess()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(5000))
                proc.kill();
            proc.waitForFinished(2000);
        }
    }
    QProcess proc;
};

bool wait_for_lock(const QByteArray &content)
{
    return test::wait_until([&] { return read_file(LOCK_FILE()) == content; }, 10000);
}

TEST(Lifecycle, SecondStartEndsAtOnceAndStaleLocksAreTakenOver)
{
    TempAppEnv env;
    TrayProcess first(env);
    first.proc.start();
    ASSERT_TRUE(first.proc.waitForStarted());
    const QByteArray first_pid = QByteArray::number(first.proc.processId());
    ASSERT_TRUE(wait_for_lock(first_pid));

    // A second plain start: exit code 0 at once, lock unchanged.
    QElapsedTimer t;
    t.start();
    TrayProcess second(env);
    second.proc.start();
    ASSERT_TRUE(second.proc.waitForFinished(5000));
    EXPECT_EQ(second.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.proc.exitCode(), 0);
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_EQ(read_file(LOCK_FILE()), first_pid);
    // The start line follows the first rebuild of the quick-access folder.
    EXPECT_TRUE(test::wait_until(
        [] { return read_file(LOG_FILE()).contains("Corvane by Mereholt v5.0 started"); }, 10000));

    // Exit through SIGTERM runs cleanup: the lock goes.
    first.proc.terminate();
    ASSERT_TRUE(first.proc.waitForFinished(5000));
    EXPECT_EQ(first.proc.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(LOCK_FILE()));

    // Stale locks: a dead pid, a live process without "corvane" in its name, not a number.
    QProcess sleeper;
    sleeper.start("sleep", {"30"});
    ASSERT_TRUE(sleeper.waitForStarted());
    const QByteArray stale[] = {
        "2147480000", QByteArray::number(sleeper.processId()), "not a pid", "", "-5", "12 34\n"};
    for (const QByteArray &content : stale) {
        write_file(LOCK_FILE(), content);
        EXPECT_FALSE(lock_names_running_tray(content)) << content.toStdString();
        TrayProcess next(env);
        next.proc.start();
        ASSERT_TRUE(next.proc.waitForStarted());
        EXPECT_TRUE(wait_for_lock(QByteArray::number(next.proc.processId())))
            << "lock not taken over from " << content.toStdString();
    }
    sleeper.kill();
    sleeper.waitForFinished();
}

} // namespace
