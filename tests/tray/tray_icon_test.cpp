#include "common/launch_log.h"
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/lifecycle.h"
#include "core/locations.h"
#include "core/pins.h"
#include "panel/eye_flag.h"
#include "panel/ui/panel_slot.h"
#include "tray/menu_model.h"
#include "tray/ui/tray_icon.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

class Tray : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_application(); }
    void TearDown() override { set_panel_factory(nullptr); }
    void spin(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    TempAppEnv env;
};

TEST_F(Tray, EyeRestEntryFlipsTheFlagAndSavesIt)
{
    TrayIcon tray;
    seed_eye_saver(DEFAULT_CONFIG);
    tray.perform(ID_EYESAVER);
    EXPECT_TRUE(get_eye_saver());
    EXPECT_EQ(load_config()["panel"]["eye_saver"], true);
    tray.perform(ID_EYESAVER);
    EXPECT_FALSE(get_eye_saver());
    EXPECT_EQ(load_config()["panel"]["eye_saver"], false);
}

TEST_F(Tray, OpenPanelMakesOnePanelAtATime)
{
    int built = 0;
    QPointer<QWidget> last;
    set_panel_factory([&] {
        ++built;
        auto *w = new QWidget;
        w->setWindowTitle("Corvane");
        last = w;
        return w;
    });
    open_panel();
    open_panel(); // finds the start-up marker
    EXPECT_FALSE(panel_slot_empty());
    EXPECT_EQ(current_panel(), nullptr);
    spin(50);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(current_panel(), last.data());
    open_panel(); // a panel is open
    spin(20);
    EXPECT_EQ(built, 1);
    delete last.data(); // closing the panel empties the slot
    EXPECT_TRUE(panel_slot_empty());
    open_panel();
    spin(50);
    EXPECT_EQ(built, 2);
    delete last.data();

    // A failing construction is logged and leaves the slot empty.
    set_panel_factory([]() -> QWidget * { throw std::runtime_error("no screen"); });
    open_panel();
    spin(50);
    EXPECT_TRUE(panel_slot_empty());
    EXPECT_TRUE(read_file(LOG_FILE()).contains("FloatingPanel error: no screen"));
}

// Help & Setup opens the page written for this version, as the panel's "?" does; the online
// guide is a link inside it.
TEST_F(Tray, HelpOpensTheLocalHelpPage)
{
    LaunchLog launches;
    launches.install();
    TrayIcon tray;
    tray.perform(ID_HELP);
    ASSERT_TRUE(spin_until([&] { return !launches.all().empty(); }, 5000));
    LaunchLog::uninstall();
    const std::vector<Launch> all = launches.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].target, APPDATA_DIR() + "/help.html");
    EXPECT_TRUE(read_file(APPDATA_DIR() + "/help.html").contains(HELP_URL));
}

TEST_F(Tray, NotifyFromAnyThread)
{
    TrayIcon tray;
    std::thread worker([] {
        notify_tray("Corvane Drop", "from a worker");
        show_drop_startup_notice();
    });
    worker.join();
    spin(20);
    TrayIcon::_tray_instance = nullptr;
    notify_tray("x", "y"); // no tray: nothing happens
}

bool is_tray_of(qint64 pid, const QByteArray &appdata)
{
    QFile env(QString("/proc/%1/environ").arg(pid));
    QFile comm(QString("/proc/%1/comm").arg(pid));
    if (!env.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
        return false;
    return comm.readAll().trimmed() == "corvane" &&
           env.readAll().split('\0').contains("APPDATA=" + appdata);
}

std::vector<qint64> trays_of(const QByteArray &appdata)
{
    std::vector<qint64> pids;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && is_tray_of(pid, appdata))
            pids.push_back(pid);
    }
    return pids;
}

int tray_processes(const QByteArray &appdata) { return int(trays_of(appdata).size()); }

// Ends the trays a test started, however the test ends: one left running holds the test's
// output pipe open, and CTest would wait for it.
struct TraysEnded {
    QByteArray appdata;
    ~TraysEnded()
    {
        for (const qint64 pid : trays_of(appdata))
            ::kill(pid_t(pid), SIGKILL);
    }
};

TEST_F(Tray, RestartLeavesExactlyOneTrayHoldingTheLock)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    set_corvane_executable(corvane_exe());
    // The panel pins the Office Templates folder as it opens: a sign that it did.
    const QString office = env.make_dir("Office Templates");
    Json config = load_config();
    config["office_templates_folder"] = jstr(office);
    save_config(config);
    ASSERT_TRUE(check_single_instance()); // this process plays the running tray
    const TraysEnded ended{QFile::encodeName(env.appdata())};
    const QByteArray mine = QByteArray::number(qint64(::getpid()));
    ASSERT_EQ(read_file(LOCK_FILE()), mine);
    {
        TrayIcon tray;
        tray.set_restart_delay_ms(300);
        QTimer::singleShot(0, &tray, [&] { tray.perform(ID_RESTART); });
        tray.run(); // ends after the delay
    }
    cleanup(); // as the old process does on its way out
    set_corvane_executable(QString());

    QByteArray lock;
    wait_until(
        [&] {
            lock = read_file(LOCK_FILE());
            return !lock.isEmpty() && lock != mine;
        },
        10000);
    const qint64 successor = lock.toLongLong();
    ASSERT_GT(successor, 0) << lock.toStdString();
    const QByteArray appdata = QFile::encodeName(env.appdata());
    EXPECT_TRUE(is_tray_of(successor, appdata));
    EXPECT_EQ(tray_processes(appdata), 1);
    // Started with --restarted, it opens the panel once its icon exists.
    EXPECT_TRUE(wait_until([&] { return pinned_paths(load_config()).contains(office); }, 10000));
    EXPECT_FALSE(read_file(LOG_FILE()).contains("FloatingPanel error"));

    ::kill(pid_t(successor), SIGTERM);
    EXPECT_TRUE(wait_until([] { return !QFile::exists(LOCK_FILE()); }, 10000));
}

} // namespace
