#include "app/wiring.h"

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/locations.h"
#include "core/ui/message_box.h"
#include "core/ui/settings_window.h"
#include "drop/inbox_watch.h"
#include "drop/layout.h"
#include "drop/ui/drop_button.h"
#include "index/ui/search_bar.h"
#include "panel/ui/eye_rest_ui.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/panel_menu.h"
#include "panel/ui/panel_slot.h"
#include "panel/ui/shared_pins.h"
#include "panel/ui/tiling_ui.h"
#include "platform/window_system.h"
#include "quickaccess/builder.h"
#include "review/ui/review_pane.h"
#include "review/ui/review_window.h"
#include "tray/desktop_files.h"
#include "tray/menu_model.h"
#include "tray/shell_integration.h"
#include "tray/ui/clipboard_snip_ui.h"
#include "tray/ui/folder_tree_dialog.h"
#include "tray/ui/tray_icon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QThread>

namespace corvane {

namespace {

void show_kept_file_box(const QString &message)
{
    show_message_box(QMessageBox::Warning, QStringLiteral("Corvane"), message);
}

// A tool process tells of a kept file in a message box: at once on its GUI thread, so that a
// tool about to end still shows it, and through its event loop from other threads.
void tell_in_tool_process(const QString &message)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (qobject_cast<QApplication *>(app)) {
        if (QThread::currentThread() == app->thread())
            show_kept_file_box(message);
        else
            QMetaObject::invokeMethod(
                app, [message] { show_kept_file_box(message); }, Qt::QueuedConnection);
        return;
    }
    // --pin runs without windows; it makes an application just for the box when someone can
    // see one. Elsewhere the log line is all there is.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (app || platform == "offscreen" || platform == "minimal" ||
        (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        return;
    static int argc = 1;
    static char name[] = "corvane";
    static char *argv[] = {name, nullptr};
    QApplication box_app(argc, argv);
    show_kept_file_box(message);
}

// The tray process tells in a balloon once its icon is up (the event loop runs only then), or
// in a box where no tray shows balloons.
void tell_in_tray_process(const QString &message)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [message] {
            TrayIcon *tray = TrayIcon::_tray_instance;
            if (tray && tray->tray_available() && QSystemTrayIcon::supportsMessages())
                tray->notify(QString::fromLatin1(TRAY_TOOLTIP), message);
            else
                show_kept_file_box(message);
        },
        Qt::QueuedConnection);
}

} // namespace

void install_common_services()
{
    install_quick_access_rebuild();
    set_kept_file_notice(&tell_in_tool_process);
    // A new Drop root gets the program's folder icon in Linux file managers too.
    set_drop_root_marker(
        [](const QString &root) { set_folder_icon(root, QString::fromLatin1(FOLDER_ICON)); });
}

void install_tray_services()
{
    set_panel_factory(&make_floating_panel);
    set_kept_file_notice(&tell_in_tray_process);
    PanelExtensions panel;

    // Corvane Drop: the inbox's announcements, the panel's button and sending from menus.
    set_drop_announcer([](const QString &label) {
        notify_tray(QStringLiteral("Corvane Drop"),
                    label + QStringLiteral("\nOpen it from the tray → Received."));
        flash_drop_button();
    });
    panel.start_drop_button = &start_drop_button;
    panel.send_via_drop = [](FloatingPanel &, const QString &path) {
        try {
            spawn_corvane({QStringLiteral("--send"), path});
        } catch (const std::exception &e) {
            log(QStringLiteral("spawn_corvane error: ") + QString::fromUtf8(e.what()));
        }
    };

    panel.hide_on_close = [] {
        return !QSystemTrayIcon::isSystemTrayAvailable();
    };

    // Window tiling, eye rest, the panel menu and the help page.
    panel.draw_tile_glyph = &draw_tile_glyph;
    panel.start_tiling = &start_tiling;
    panel.tile = &tile_tracked_window;
    panel.start_eye_rest = &start_eye_rest;
    panel.show_panel_menu = &show_panel_menu;
    panel.open_help = [](FloatingPanel &p) {
        open_help(p, QString::fromLatin1(HELP_URL));
    };

    // Search from the panel, the Re-View pane and the review window.
    panel.build_search_bar = &build_search_bar;
    panel.build_review_list = &build_review_list;
    panel.populate_files = &populate_files;
    panel.set_bim_inbox = &set_bim_inbox;
    panel.open_recorvane = &open_recorvane;

    // The tray menu's clipboard snip.
    register_tray_action(ID_SAVESNIP, [] { save_clipboard_snip(); });

    // Pinned files, shared pin sets, the folder tree and the settings window.
    fill_pin_sockets(panel);
    // (An open panel follows their pin changes itself: it listens to the pins.)
    panel.show_folder_tree = [](FloatingPanel &p, const QString &folder) {
        show_folder_tree(&p, folder);
    };
    // From the tray too the dialog stands beside an open panel.
    register_tray_action(ID_TREE, [] { show_folder_tree(current_panel(), QString()); });
    register_tray_action(ID_SETTINGS, [] { show_settings_window(); });

    set_panel_extensions(std::move(panel));
}

WatcherOptions tray_watcher_options(DropWatchThread &drop_watch)
{
    WatcherOptions options;
    options.on_beat = [&drop_watch] {
        drop_watch.reconcile();
    };
    return options;
}

void log_display_session()
{
    if (!wayland_session())
        return;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb"))
        log(QStringLiteral("Wayland session: windows shown through XWayland"));
    else if (platform.startsWith(QLatin1String("wayland")))
        log(QStringLiteral("Wayland session, windows shown natively%1: the panel cannot keep its "
                           "place or stay on top, tools open apart from it, and tiling is off")
                .arg(qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral(" (no XWayland)")
                                                            : QString()));
}

std::unique_ptr<ConfigWatch> start_config_watch(WatcherThread &watcher)
{
    // Asked for each time: once stopped, the thread no longer has a watcher to tell.
    auto watch = std::make_unique<ConfigWatch>([&watcher] {
        if (Watcher *w = watcher.watcher())
            w->history_changed_outside();
    });
    QString error;
    if (!watch->start(&error))
        log(QStringLiteral("config watch error: ") + error);
    return watch;
}

} // namespace corvane
