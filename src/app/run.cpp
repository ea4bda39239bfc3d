#include "app/run.h"

#include "app/instance.h"
#include "app/wiring.h"
#include "bim/ui/new_project_tool.h"
#include "bim/ui/rename_tool.h"
#include "core/config.h"
#include "core/lifecycle.h"
#include "core/locations.h"
#include "core/pins.h"
#include "core/worker.h"
#include "drop/inbox_watch.h"
#include "drop/ui/drop_windows.h"
#include "mail/mail_source.h"
#include "mail/ui/save_attachments_tool.h"
#include "panel/eye_flag.h"
#include "panel/ui/panel_slot.h"
#include "panel/ui/shared_pins.h"
#include "platform/window_system.h"
#include "quickaccess/ui/paste_tool.h"
#include "quickaccess/watcher.h"
#include "tray/shell_integration.h"
#include "tray/ui/shell_tools_ui.h"
#include "tray/ui/tray_icon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define CORVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_TSAN 1
#endif
#endif
#ifndef CORVANE_TSAN
#define CORVANE_TSAN 0
#endif

namespace corvane {

namespace {

int g_signal_fd[2] = {-1, -1};

void on_signal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signal_fd[1], &c, 1);
}

// SIGTERM and SIGINT end the loop like Exit does, so the lock is cleaned up.
void quit_on_signals(QCoreApplication *app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fd) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signal_fd[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] { QCoreApplication::quit(); });
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
#if CORVANE_TSAN
    // ThreadSanitizer holds an asynchronous signal back until the thread next passes through
    // one of its interceptors, and the idle loop sleeps in poll() with no time limit: a
    // steady wake-up lets the handler run.
    auto *wake = new QTimer(app);
    QObject::connect(wake, &QTimer::timeout, app, [] {});
    wake->start(200);
#endif
}

constexpr int TRAY_GRACE_MS = 1500;

void open_panel_unless_a_tray_appears(TrayIcon &tray, int grace_ms)
{
    auto *poll = new QTimer(&tray);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(poll, &QTimer::timeout, &tray, [poll, waited, grace_ms, &tray] {
        if (tray.tray_available()) {
            poll->deleteLater();
            return;
        }
        if (waited->elapsed() >= grace_ms) {
            poll->deleteLater();
            open_panel();
        }
    });
    poll->start(100);
}

int run_tool(const Command &cmd, int argc, char **argv)
{
    install_common_services();
    switch (cmd.which) {
    case Switch::Help:
        std::fputs(usage_text().toLocal8Bit().constData(), stdout);
        return 0;
    case Switch::Version:
        std::printf("%s %s\n", PRODUCT_NAME, CORVANE_VERSION);
        return 0;
    case Switch::Pin:
        return handle_pin_arg(*cmd.argument);
    case Switch::Paste: {
        QApplication app(argc, argv);
        handle_paste_arg();
        return 0;
    }
    case Switch::DropSetup: {
        QApplication app(argc, argv);
        handle_dropsetup_arg();
        return 0;
    }
    case Switch::Send: {
        QApplication app(argc, argv);
        handle_send_arg(cmd.argument.value_or(QString()));
        return 0;
    }
    case Switch::Received: {
        QApplication app(argc, argv);
        handle_received_arg();
        return 0;
    }
    case Switch::Duplicate:
    case Switch::NewProject: {
        QApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("Corvane"));
        app.setWindowIcon(QIcon(ICON_PATH()));
        // The tool ends when its window has closed and what it opened has started.
        app.setQuitOnLastWindowClosed(false);
        if (cmd.which == Switch::Duplicate)
            handle_rename_arg(cmd.argument);
        else
            handle_newproject_arg(cmd.argument);
        return 0;
    }
    case Switch::OpenLnk:
        switch (handle_open_lnk_arg(*cmd.argument, argc, argv)) {
        case OpenLnkResult::PasteTool: {
            QApplication app(argc, argv);
            handle_paste_arg();
            return 0;
        }
        case OpenLnkResult::Opened:
            return 0;
        case OpenLnkResult::Failed:
            return 1;
        }
        return 1;
    case Switch::SendToClipboard:
        return handle_send_to_clipboard_arg(cmd.arguments, argc, argv);
    case Switch::ImportPins: {
        QApplication app(argc, argv);
        app.setWindowIcon(QIcon(ICON_PATH()));
        return handle_import_pins_arg(cmd.argument);
    }
    case Switch::SaveAttachments: {
        QApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("Corvane"));
        app.setWindowIcon(QIcon(ICON_PATH()));
        handle_saveattachments_arg(message_paths_from_arguments(cmd.arguments));
        return 0;
    }
    case Switch::None:
    case Switch::Restarted:
    case Switch::Open:
    case Switch::Action:
        break; // the tray's own starts, never a tool
    }
    return 0;
}

int run_tray(const Command &cmd, int argc, char **argv)
{
    if (!check_single_instance()) {
        // Started at the same moment as the one that won the lock.
        if (hand_to_running_instance(cmd, argc, argv) != Handover::Done)
            tell_already_running(argc, argv);
        return 0;
    }
    ensure_dirs();
    // The desktop's places, icon, context actions and handlers, each step on its own (the
    // navigation-pane place first, as part of making the folders).
    apply_shell_integration();

    const bool headless = qEnvironmentVariableIsEmpty("DISPLAY") &&
                          qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                          qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    int code = 0;
    {
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        app.setApplicationName(QStringLiteral("Corvane"));
        app.setWindowIcon(QIcon(ICON_PATH()));
        quit_on_signals(&app);
        if (headless)
            log(QStringLiteral("tray: no display; running without a tray icon"));

        install_common_services();
        install_tray_services();
        seed_eye_saver(load_config());
        log(QStringLiteral("Corvane by Mereholt v%1 started").arg(QLatin1String(CORVANE_VERSION)));
        log_display_session();
        // Nothing on the way to the icon touches a pinned folder or the Drop inbox, which may
        // sit on a share that hangs: the watcher's thread makes the first rebuild of the
        // quick-access folder, and the Drop's own thread looks at the inbox.
        const auto drop_watch = std::make_unique<DropWatchThread>();
        const std::unique_ptr<WatcherThread> watcher =
            watcher_thread(tray_watcher_options(*drop_watch));
        const std::unique_ptr<ConfigWatch> config_watch = start_config_watch(*watcher);

        // Later starts, the launcher's actions and files handed to the program reach this
        // process from here on.
        const std::unique_ptr<InstanceServer> instance = serve_instance_requests();
        try {
            TrayIcon tray;
            // Without a tray host the panel is the program's window. A plain start is the
            // session's autostart too, which may come a moment before the session's tray
            // host: the panel opens unless one appears meanwhile.
            if (!tray.tray_available()) {
                if (cmd.which == Switch::None)
                    open_panel_unless_a_tray_appears(tray, TRAY_GRACE_MS);
                else
                    open_panel();
            }
            if (cmd.which == Switch::Open || cmd.which == Switch::Action)
                perform_instance_request(instance_request(cmd));
            if (cmd.which == Switch::Restarted) {
                try {
                    open_panel();
                } catch (const std::exception &e) {
                    log(QStringLiteral("post-restart panel open error: ") +
                        QString::fromUtf8(e.what()));
                }
            }
            show_drop_startup_notice();
            code = tray.run();
        } catch (const std::exception &e) {
            log(QStringLiteral("Tray error: ") + QString::fromUtf8(e.what()));
        }
        // The watcher may be inside a rebuild that waits on a slow share: give it a moment,
        // then leave it to end with the process.
        watcher->stop(1000);
        drop_watch->stop(1000);
    }
    cleanup();
    return code;
}

// The arguments every application object of the process is made with. On a Wayland session
// with XWayland they ask for the X11 platform (preferred_qt_platform): asked here rather
// than through QT_QPA_PLATFORM, because the programs Corvane opens for the user inherit its
// environment and should keep their own choice.
std::vector<char *> toolkit_arguments(int argc, char **argv)
{
    static char platform_switch[] = "-platform";
    static char xcb[] = "xcb;wayland"; // native windows if XWayland does not answer after all
    std::vector<char *> out(argv, argv + argc);
    if (preferred_qt_platform() == "xcb")
        out.insert(out.begin() + std::min(argc, 1), {platform_switch, xcb});
    out.push_back(nullptr);
    return out;
}

} // namespace

int run(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const Command cmd = parse_command(args);
    std::vector<char *> qt_argv = toolkit_arguments(argc, argv);
    const int qt_argc = int(qt_argv.size()) - 1;
    int code = 0;
    if (goes_to_running_instance(cmd.which)) {
        switch (hand_to_running_instance(cmd, qt_argc, qt_argv.data())) {
        case Handover::Done:
            return 0;
        case Handover::Failed:
            if (cmd.which != Switch::ImportPins) {
                tell_already_running(qt_argc, qt_argv.data());
                return 0;
            }
            break; // the import works on its own too
        case Handover::NoInstance:
            break;
        }
    }
    code = is_tool_switch(cmd.which) ? run_tool(cmd, qt_argc, qt_argv.data())
                                     : run_tray(cmd, qt_argc, qt_argv.data());
    // A background job still running would read statics while the exit destroys them. One
    // that waits on a dead share cannot be stopped: end without running the destructors.
    if (!wait_background_idle(2000)) {
        log(QStringLiteral("exit error: background work still running after 2 s"));
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace corvane
