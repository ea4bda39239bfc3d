// The tray process as one reachable instance, for real: Xvfb with openbox, with and without
// a tray host, on a session bus of the test's own. Windows are read with the X tools.
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "panel/x_session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using namespace corvane;
using namespace corvane::test;

namespace {

// Creates the process-wide QCoreApplication only if none exists yet, so every test can call it.
// argc and argv are static because QCoreApplication keeps referring to them for as long as it
// lives, and the instance is never deleted.
void ensure_core_application()
{
    static int argc = 1;
    static char name[] = "instance_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// A session bus of the test's own.
class PrivateBus {
public:
    // Starts a session dbus-daemon whose --print-address=1 writes the bus address as one line on
    // its standard output. It allows 5 s for the start and about 5 s more for that line. If either
    // wait fails, address_ stays empty, and start_session asserts against that.
    PrivateBus()
    {
        daemon_.setStandardErrorFile(QProcess::nullDevice());
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(5000))
            return;
        QElapsedTimer t;
        t.start();
        // canReadLine is only true once a whole line, newline included, has arrived; the loop
        // polls in 200 ms steps until then.
        while (!daemon_.canReadLine() && t.elapsed() < 5000)
            daemon_.waitForReadyRead(200);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    // Kills the daemon and waits up to 2 s, so each fixture's bus ends with the fixture.
    ~PrivateBus()
    {
        daemon_.kill();
        daemon_.waitForFinished(2000);
    }
    QString address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

// A status-notifier watcher with a host, as a desktop panel offers: records the items that
// register.
class NotifierWatcher : public QDBusVirtualObject {
public:
    // The path argument is ignored because the object is registered as a single node at one path.
    // The XML lists the two register methods and the three read-only properties that handleMessage
    // answers.
    QString introspect(const QString &) const override
    {
        return "<interface name=\"org.kde.StatusNotifierWatcher\">"
               "<method name=\"RegisterStatusNotifierItem\"><arg type=\"s\" direction=\"in\"/>"
               "</method><method name=\"RegisterStatusNotifierHost\">"
               "<arg type=\"s\" direction=\"in\"/></method>"
               "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
               "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
               "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
               "</interface>";
    }
    // Dispatches on the member name alone, whatever the interface. It replies on the connection
    // the call came in on, and returns false for any member it does not handle.
    bool handleMessage(const QDBusMessage &m, const QDBusConnection &c) override
    {
        const QString member = m.member();
        if (member == "RegisterStatusNotifierItem") {
            QString item = m.arguments().value(0).toString();
            // An item may register with an object path instead of a bus name. In that case the
            // sender's bus name is recorded, so items_ always holds a service name the test can
            // call Activate on.
            if (item.startsWith('/'))
                item = m.service();
            {
                // items_ is shared with items(), which the test reads while waiting; both take
                // mutex_.
                std::lock_guard<std::mutex> g(mutex_);
                items_ << item;
            }
            c.send(m.createReply());
            return true;
        }
        if (member == "RegisterStatusNotifierHost") {
            c.send(m.createReply());
            return true;
        }
        // Gives a property's value under the lock. Any name other than the first two, including an
        // unknown one, falls through to the registered item list.
        auto value = [this](const QString &name) -> QVariant {
            std::lock_guard<std::mutex> g(mutex_);
            if (name == "IsStatusNotifierHostRegistered")
                return true;
            if (name == "ProtocolVersion")
                return 0;
            return items_;
        };
        if (member == "Get") {
            // For Properties.Get, argument 0 is the interface and argument 1 the property name;
            // the value goes back wrapped in a variant.
            c.send(m.createReply(
                QVariant::fromValue(QDBusVariant(value(m.arguments().value(1).toString())))));
            return true;
        }
        if (member == "GetAll") {
            QVariantMap all;
            // GetAll calls value once per property, and each call takes the lock on its own, so
            // the lock is never held twice at once.
            for (const char *p : {"IsStatusNotifierHostRegistered", "ProtocolVersion",
                                  "RegisteredStatusNotifierItems"})
                all[p] = value(p);
            c.send(m.createReply(all));
            return true;
        }
        return false;
    }
    // Returns a copy taken under the lock, so the caller can use it without holding mutex_.
    QStringList items() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return items_;
    }

private:
    // Mutable so that the const items() can lock it.
    mutable std::mutex mutex_;
    QStringList items_;
};

// Returns a skip message naming the first of the four tools that is not on PATH, or an empty
// string when all are found.
QString missing_tool()
{
    for (const char *tool : {"dbus-daemon", "gio", "xdotool", "xprop"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return QString("%1 is not installed").arg(tool);
    return {};
}

class Instance : public ::testing::Test {
protected:
    // Order matters here. The application object must exist before anything else, missing tools
    // skip the test before an X server is started, and the session is a 1600x1000 screen with or
    // without a tray host. The .local/share folder is created in the temporary home for the tray's
    // desktop data.
    void start_session(bool with_tray)
    {
        ensure_core_application();
        if (const QString why = missing_tool(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        x = std::make_unique<XSession>(QSize(1600, 1000), with_tray);
        if (!x->skip_reason().isEmpty())
            GTEST_SKIP() << x->skip_reason().toStdString();
        ASSERT_TRUE(x->ok()) << x->error().toStdString();
        ASSERT_FALSE(bus.address().isEmpty());
        QDir().mkpath(env.home() + "/.local/share");
    }
    // Each child gets the test's own bus in place of the user's, and the xcb platform so its
    // windows appear on the X server the tools read.
    QProcessEnvironment process_env() const
    {
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        pe.insert("QT_QPA_PLATFORM", "xcb");
        pe.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        return pe;
    }
    // Standard output is discarded. The log line "started", awaited for up to 10 s, is the sign
    // the tests rely on that the tray is ready.
    void start_tray()
    {
        tray.setProcessEnvironment(process_env());
        tray.setProgram(corvane_exe());
        tray.setStandardOutputFile(QProcess::nullDevice());
        tray.start();
        ASSERT_TRUE(tray.waitForStarted());
        ASSERT_TRUE(wait_until([] { return read_file(LOG_FILE()).contains("started"); }, 10000));
    }
    // The tray is asked to end first and killed only after 5 s; extra processes are killed
    // outright. The fixture's members are destroyed after this, in the reverse of their
    // declaration order.
    void TearDown() override
    {
        if (tray.state() != QProcess::NotRunning) {
            tray.terminate();
            if (!tray.waitForFinished(5000))
                tray.kill();
        }
        for (auto &p : others) {
            p->kill();
            p->waitForFinished(2000);
        }
    }
    // Runs `program args` to its end; gives its exit code (-1 when it did not end in 10 s).
    int run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(process_env());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(2000);
            return -1;
        }
        // A process that crashed also yields -1, like one that timed out.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    int corvane(const QStringList &args) { return run(corvane_exe(), args); }

    // Gives the ids of mapped windows whose name matches the regular expression, one decimal id
    // per line of xdotool's output.
    QStringList visible(const QString &title_pattern) const
    {
        return x->run("xdotool", {"search", "--onlyvisible", "--name", title_pattern})
            .split('\n', Qt::SkipEmptyParts);
    }
    // Anchors the title so it must match the whole name; the title itself is still read as a
    // regular expression.
    bool shows(const QString &title) const { return !visible("^" + title + "$").isEmpty(); }
    // Other windows may also be titled "Corvane". The panel is the first one whose WM_WINDOW_ROLE
    // is corvane-panel; the result is empty when there is none.
    QString panel_window() const
    {
        for (const QString &w : visible("^Corvane$"))
            if (x->run("xprop", {"-id", w, "WM_WINDOW_ROLE"}).contains("\"corvane-panel\""))
                return w;
        return {};
    }
    bool panel_shown(int ms = 5000) const
    {
        return wait_until([this] { return !panel_window().isEmpty(); }, ms);
    }
    void close_window(const QString &w) const
    {
        // --sync waits until the window is active, so the Alt+F4 that the window manager turns
        // into a close goes to this window.
        x->run("xdotool", {"windowactivate", "--sync", w, "key", "alt+F4"});
    }
    // The processes of our executable now running, but the tray.
    QStringList other_corvanes() const
    {
        // The path is canonical, symlinks resolved, so it compares equal to the resolved
        // /proc/<pid>/exe link.
        const QString exe = QFileInfo(corvane_exe()).canonicalFilePath();
        QStringList found;
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
            // Entries that are not numbers give 0 and are skipped, as is the tray's own pid.
            if (pid.toLongLong() <= 0 || pid.toLongLong() == tray.processId())
                continue;
            // cmdline is NUL-separated; replacing each NUL with a space and trimming turns
            // "corvane\0--saveattachments\0/t/a.msg\0" into "corvane --saveattachments /t/a.msg".
            if (QFileInfo("/proc/" + pid + "/exe").canonicalFilePath() == exe)
                found << QString::fromUtf8(read_file("/proc/" + pid + "/cmdline"))
                             .replace(QChar(0), ' ')
                             .trimmed();
        }
        return found;
    }

    // Declared first, so the temporary home exists before the bus, the X session and the
    // processes, and is destroyed after them.
    TempAppEnv env;
    PrivateBus bus;
    std::unique_ptr<XSession> x;
    QProcess tray;
    std::vector<std::unique_ptr<QProcess>> others;
};

TEST_F(Instance, WithoutATrayHostThePanelIsTheProgramsWindow)
{
    // With no tray host, the panel is the program's only way in, so it must open at start.
    start_session(false);
    start_tray();
    ASSERT_TRUE(panel_shown(10000)) << "the panel opens at start";

    close_window(panel_window());
    ASSERT_TRUE(wait_until([this] { return panel_window().isEmpty(); }, 3000));
    EXPECT_EQ(tray.state(), QProcess::Running) << "closing the panel does not end the program";

    // Starting it again brings the panel back; the second process ends at once.
    QElapsedTimer t;
    t.start();
    // A second start without arguments has to hand over and exit with 0 within 3 s.
    EXPECT_EQ(corvane({}), 0);
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_TRUE(panel_shown());
    EXPECT_TRUE(other_corvanes().isEmpty()) << other_corvanes().join(", ").toStdString();

    // The launcher's actions open their windows in the running process.
    const struct {
        const char *action;
        const char *title;
    } actions[] = {
        {"settings", "Corvane Settings"},
        {"pin-folder-tree", "Select folder to view tree"}, // the tree asks for its folder first
    };
    for (const auto &a : actions) {
        EXPECT_EQ(corvane({"--action", a.action}), 0) << a.action;
        ASSERT_TRUE(wait_until([&] { return shows(a.title); }, 5000)) << a.action;
        EXPECT_TRUE(other_corvanes().isEmpty()) << other_corvanes().join(", ").toStdString();
        // Closes the first window with that title; with no match, value(0) is empty.
        close_window(visible("^" + QString::fromUtf8(a.title) + "$").value(0));
        EXPECT_TRUE(wait_until([&] { return !shows(a.title); }, 3000)) << a.action;
    }

    // Open Panel brings a minimised panel back and gives it the focus.
    const QString panel = panel_window();
    x->run("xdotool", {"windowminimize", "--sync", panel});
    ASSERT_TRUE(x->net_wm_state(panel.toUInt()).contains("_NET_WM_STATE_HIDDEN"));
    EXPECT_EQ(corvane({"--action", "open-panel"}), 0);
    EXPECT_TRUE(wait_until(
        [&] {
            return !x->net_wm_state(panel.toUInt()).contains("_NET_WM_STATE_HIDDEN") &&
                   x->active_window() == panel.toUInt();
        },
        3000))
        << x->net_wm_state(panel.toUInt()).toStdString();
    EXPECT_EQ(panel_window(), panel) << "the same panel, not a second one";
}

// A session's autostart may come just before its tray host: the icon docks, and the panel
// stays closed until asked for.
TEST_F(Instance, ATrayHostJustAfterTheStartKeepsThePanelClosed)
{
    start_session(false);
    start_tray();
    QProcess trayer;
    trayer.setStandardOutputFile(QProcess::nullDevice());
    trayer.setStandardErrorFile(QProcess::nullDevice());
    trayer.start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "request",
                            "--height", "32", "--SetDockType", "true"});
    ASSERT_TRUE(trayer.waitForStarted());
    // A fixed 3 s pause lets the host appear and the icon dock. A panel that opened on start would
    // be mapped by then.
    QThread::msleep(3000);
    EXPECT_TRUE(panel_window().isEmpty());
    // Asking again, through a second start, is what opens the panel.
    EXPECT_EQ(corvane({}), 0);
    EXPECT_TRUE(panel_shown());
    trayer.terminate();
    trayer.waitForFinished(3000);
}

TEST_F(Instance, AStatusNotifierClickOpensThePanel)
{
    start_session(false);
    // A second named connection to the private bus plays the desktop's tray host, apart from the
    // test's other D-Bus use.
    QDBusConnection host = QDBusConnection::connectToBus(bus.address(), "sni-host");
    ASSERT_TRUE(host.isConnected());
    NotifierWatcher watcher;
    ASSERT_TRUE(host.registerVirtualObject("/StatusNotifierWatcher", &watcher,
                                           QDBusConnection::SingleNode));
    // The watcher's name is taken before the tray starts, so the tray finds a host at once.
    ASSERT_TRUE(host.registerService("org.kde.StatusNotifierWatcher"));

    start_tray();
    ASSERT_TRUE(wait_until(
        [&] {
            // This thread's event queue is pumped while waiting for the icon to register.
            QCoreApplication::processEvents();
            return !watcher.items().isEmpty();
        },
        10000))
        << "the icon registered with the host";
    // A half-second grace in which a panel opened at start would have time to map.
    QThread::msleep(500);
    EXPECT_TRUE(panel_window().isEmpty()) << "with a tray host the start shows only the icon";

    // A host reports a click as Activate: one, never a double-click.
    QDBusMessage activate = QDBusMessage::createMethodCall(
        watcher.items().first(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    // The two integers are the click position.
    activate << 10 << 10;
    // The host answers the icon's own calls meanwhile.
    const QDBusMessage reply = host.call(activate, QDBus::BlockWithGui, 5000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(panel_shown());
    host.unregisterService("org.kde.StatusNotifierWatcher");
    QDBusConnection::disconnectFromBus("sni-host");
}

TEST_F(Instance, FilesOpenedWithTheDesktopReachTheRunningInstance)
{
    // This is the only test here that starts the session with a tray host.
    start_session(true);
    start_tray();
    // The tray's start made the launcher and the file types known to this user.
    const QString data = env.home() + "/.local/share";
    // gio routes a file to the tray only once the user's MIME cache and mimeinfo cache exist, so
    // the test waits up to 20 s for both.
    ASSERT_TRUE(wait_until(
        [&] {
            return QFileInfo::exists(data + "/mime/mime.cache") &&
                   QFileInfo::exists(data + "/applications/mimeinfo.cache");
        },
        20000));

    const QString folder = env.make_dir("jobs/1234 - Tower");
    const QString pins = env.root() + "/Alice - Corvane pins.corvanepins";
    // A pin set from "Alice" with a single pin pointing at the folder just made, and no label.
    write_file(pins, QString("{\"corvane_pinset\": 1, \"from\": \"Alice\", \"pins\": "
                             "[{\"path\": \"%1\", \"label\": null}]}")
                         .arg(folder)
                         .toUtf8());
    // gio opens the file with the desktop's default handler, which must be the running tray.
    EXPECT_EQ(run("gio", {"open", pins}), 0);
    EXPECT_TRUE(wait_until([&] { return shows("Corvane - Import pins"); }, 5000));
    EXPECT_TRUE(load_config()["shared_pins"].contains("Alice"));
    EXPECT_TRUE(panel_shown()) << "the panel shows the new group";
    close_window(visible("^Corvane - Import pins$").value(0));

    // E-mail files go to Save Attachments, ticked.
    for (const char *name : {"EmailWithAttachments.msg", "TestWithAttachmentsAndInlines.eml"}) {
        const QString mail = env.root() + "/" + name;
        ASSERT_TRUE(QFile::copy(QString(CORVANE_TEST_DATA) + "/mail/" + name, mail)) << name;
        EXPECT_EQ(run("gio", {"open", mail}), 0) << name;
        ASSERT_TRUE(wait_until([&] { return shows("Save Attachments — choose emails"); }, 10000))
            << name;
        // Unlike the other actions, Save Attachments runs as a process of its own, started with
        // the mail's path.
        EXPECT_TRUE(other_corvanes().contains(corvane_exe() + " --saveattachments " + mail))
            << other_corvanes().join(", ").toStdString();
        close_window(visible("^Save Attachments — choose emails$").value(0));
        // Closing its window must end that separate process.
        EXPECT_TRUE(wait_until([&] { return other_corvanes().isEmpty(); }, 5000));
    }
}

// With no session bus the socket beside the lock carries the request.
TEST(InstanceWithoutABus, TheSocketBesideTheLockCarriesTheRequest)
{
    TempAppEnv env;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    // The bus address points at a path in the temporary root where no daemon is started, so the
    // tray has no session bus and logs the error awaited below.
    pe.insert("QT_QPA_PLATFORM", "offscreen");
    pe.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env.root() + "/no-bus");
    QProcess tray;
    tray.setProcessEnvironment(pe);
    tray.setProgram(corvane_exe());
    tray.start();
    ASSERT_TRUE(tray.waitForStarted());
    ASSERT_TRUE(wait_until([] { return read_file(LOG_FILE()).contains("started"); }, 10000));
    EXPECT_TRUE(wait_until(
        [] { return read_file(LOG_FILE()).contains("instance bus error: no session bus"); }, 5000));

    const QString pins = env.root() + "/bob.corvanepins";
    // A pin set without the corvane_pinset field.
    write_file(pins, "{\"from\": \"Bob\", \"pins\": [{\"path\": \"/srv/jobs/1234\"}]}");
    QProcess second;
    second.setProcessEnvironment(pe);
    // The second start must hand the request over through the socket and exit with 0 within 10 s.
    second.start(corvane_exe(), {"--import-pins", pins});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    // The running process imported it (its box waits for a click meanwhile).
    EXPECT_TRUE(wait_until([] { return load_config()["shared_pins"].contains("Bob"); }, 5000));
    tray.terminate();
    if (!tray.waitForFinished(5000))
        tray.kill();
    // Ending the tray must take its socket file out of the app-data folder.
    EXPECT_FALSE(QFileInfo::exists(APPDATA_DIR() + "/corvane.sock")) << "the socket goes with it";
}

// A restart starts the successor while the predecessor still runs for a moment: when the
// predecessor ends, the successor's socket stays and later starts reach the successor.
TEST(InstanceWithoutABus, ARestartsSuccessorKeepsItsSocket)
{
    TempAppEnv env;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert("QT_QPA_PLATFORM", "offscreen");
    pe.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env.root() + "/no-bus");
    auto start = [&](QProcess &p, const QStringList &args) {
        p.setProcessEnvironment(pe);
        p.start(corvane_exe(), args);
        return p.waitForStarted();
    };
    QProcess before, after;
    ASSERT_TRUE(start(before, {}));
    ASSERT_TRUE(wait_until([] { return read_file(LOG_FILE()).contains("started"); }, 10000));
    ASSERT_TRUE(
        wait_until([] { return QFileInfo::exists(APPDATA_DIR() + "/corvane.sock"); }, 5000));
    // What the restart does: the lock goes, the successor starts.
    QFile::remove(LOCK_FILE());
    ASSERT_TRUE(start(after, {"--restarted"}));
    // The lock file holds the successor's pid as decimal text once the successor owns it.
    ASSERT_TRUE(wait_until(
        [&] { return read_file(LOCK_FILE()) == QByteArray::number(after.processId()); }, 10000));
    // One "instance bus error" line per process shows both have reached that point, each without a
    // bus.
    ASSERT_TRUE(
        wait_until([] { return read_file(LOG_FILE()).count("instance bus error") == 2; }, 10000));
    before.terminate();
    ASSERT_TRUE(before.waitForFinished(5000));
    // The predecessor ending must not remove the socket the successor now uses.
    EXPECT_TRUE(QFileInfo::exists(APPDATA_DIR() + "/corvane.sock"));

    const QString pins = env.root() + "/carol.corvanepins";
    write_file(pins, "{\"from\": \"Carol\", \"pins\": [{\"path\": \"/srv/jobs/1234\"}]}");
    QProcess second;
    // A third start must reach the successor, which imports Carol's pins.
    ASSERT_TRUE(start(second, {"--import-pins", pins}));
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_TRUE(wait_until([] { return load_config()["shared_pins"].contains("Carol"); }, 5000));
    after.terminate();
    if (!after.waitForFinished(5000))
        after.kill();
}

} // namespace
