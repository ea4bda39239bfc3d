/*
 * Runs the tray process's icon and menu on the GUI thread. The menu is rebuilt from
 * build_tray_menu each time it is about to show, and every chosen entry is queued to perform.
 * perform handles the built-in ids itself and otherwise falls back to actions that other tools
 * stored through register_tray_action. A static atomic pointer to the live instance lets
 * notify_tray and show_drop_startup_notice reach the icon from anywhere, and notify moves the
 * balloon onto the icon's thread with a queued call. Counting the Drop inbox goes through
 * ReachabilityService, so a slow share never blocks the loop.
 */
#include "tray/ui/tray_icon.h"

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/locations.h"
#include "core/plural.h"
#include "core/reachability.h"
#include "core/shortcuts.h"
#include "panel/eye_flag.h"
#include "panel/ui/panel_menu.h"
#include "panel/ui/panel_slot.h"
#include "platform/desktop.h"
#include "tray/menu_model.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <map>
#include <mutex>

namespace corvane {

// Set only at the end of the constructor. The destructor clears it only if it still points at that
// same object.
std::atomic<TrayIcon *> TrayIcon::_tray_instance{nullptr};

namespace {

// Guards g_actions, since registration and lookup may come from different threads. perform copies
// the action out under the lock and calls it after the lock is released, so an action may itself
// call register_tray_action.
std::mutex g_actions_mutex;
std::map<int, std::function<void()>> g_actions;

// Falls back to the style's computer icon when the icon file does not exist.
QIcon program_icon()
{
    if (QFileInfo::exists(ICON_PATH()))
        return QIcon(ICON_PATH());
    return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}

void open_corvane_folder()
{
    QString error;
    // A failure is only logged; the user sees no box.
    if (!open_with_default_handler(CORVANE_DIR(), &error))
        log(QStringLiteral("open folder error: ") + error);
}

// Starts another process of this program with a single option. An exception from the launch is
// logged and goes no further than this function.
void spawn_tool(const char *tool)
{
    try {
        spawn_corvane({QString::fromLatin1(tool)});
    } catch (const std::exception &e) {
        log(QStringLiteral("spawn_corvane error: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

// Registering an id a second time replaces the earlier action.
void register_tray_action(int id, std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(g_actions_mutex);
    g_actions[id] = std::move(action);
}

TrayIcon::TrayIcon() : icon_(std::make_unique<QSystemTrayIcon>()), menu_(std::make_unique<QMenu>())
{
    icon_->setIcon(program_icon());
    icon_->setToolTip(QString::fromLatin1(TRAY_TOOLTIP));
    icon_->setContextMenu(menu_.get());
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] { rebuild_menu(); });
    // Qt chose its backend when the icon was made, by the same test.
    status_notifier_ = status_notifier_host_present();
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // A double-click opens the folder. A single click opens the panel only in
                         // a status-notifier host; under XEmbed, opening on a click would also
                         // fire before every double-click.
                         if (reason == QSystemTrayIcon::DoubleClick)
                             open_corvane_folder();
                         // An XEmbed tray reports a click before each double-click.
                         else if (reason == QSystemTrayIcon::Trigger && status_notifier_)
                             open_panel();
                     });
    rebuild_menu(); // a status-notifier host reads the menu before its first opening
    // A missing tray is only logged, and show() is still called below.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        log(QStringLiteral("tray: no system tray available; the icon appears when one starts, "
                           "and the folder watch goes on meanwhile"));
    icon_->show();
    // Published after the icon and menu exist, so notify_tray never reaches a half-built instance.
    _tray_instance = this;
}

TrayIcon::~TrayIcon()
{
    TrayIcon *self = this;
    // The compare-exchange clears the pointer only when it still holds this object, so a newer
    // instance stays published.
    _tray_instance.compare_exchange_strong(self, nullptr);
    icon_->hide();
}

bool TrayIcon::tray_available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

int TrayIcon::run() { return QApplication::exec(); }

void TrayIcon::refresh_received_count(const QString &inbox)
{
    // The inbox is on a share: count it off the GUI thread, one listing per share at a time,
    // and show the answer when it comes.
    QPointer<QMenu> menu = menu_.get();
    // When the worker gives no answer (nullopt), the previous count is kept. An answer is stored
    // for the next rebuild and patches the Received entry of the menu already on screen. The
    // QPointer lets the callback notice if the menu has since been destroyed. For example, the
    // first opening builds the entry with count 0, and it turns into "Received (2)" once the
    // worker finds two shortcuts.
    ReachabilityService::instance().run<int>(
        inbox, this, [inbox] { return count_shortcut_files(inbox); },
        [this, menu](std::optional<int> count) {
            if (!count)
                return;
            received_count_ = *count;
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                if (action->data().toInt() == ID_RECEIVED)
                    action->setText(
                        *count > 0 ? QStringLiteral("📥  Corvane Drop — Received (%1)").arg(*count)
                                   : QStringLiteral("📥  Corvane Drop — Received"));
        },
        0);
}

void TrayIcon::rebuild_menu()
{
    // Config is reloaded on every opening, so edits made elsewhere show up the next time the menu
    // opens.
    menu_->clear();
    const Json config = load_config();
    const QString inbox = drop_inbox(config);
    if (!inbox.isEmpty())
        refresh_received_count(inbox);
    for (const TrayMenuEntry &entry : build_tray_menu(config, get_eye_saver(), received_count_)) {
        if (entry.id == ID_SEPARATOR) {
            menu_->addSeparator();
            continue;
        }
        QAction *action = menu_->addAction(entry.label);
        // The id in the action's data is how refresh_received_count finds the Received entry
        // again.
        action->setData(entry.id);
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        const int id = entry.id;
        // Queued, so the menu has closed before an action opens windows or ends the loop.
        QObject::connect(action, &QAction::triggered, this, [this, id] {
            QMetaObject::invokeMethod(
                this, [this, id] { perform(id); }, Qt::QueuedConnection);
        });
    }
}

void TrayIcon::perform(int id)
{
    // Built-in ids are handled here and return. Any other id falls through to the registered
    // actions.
    switch (id) {
    case ID_PANEL:
        open_panel();
        return;
    case ID_HELP:
        // The page written for this version; the online guide is a link inside it.
        open_help_page(current_panel(), QString::fromLatin1(HELP_URL));
        return;
    case ID_OPENFOLDER:
        open_corvane_folder();
        return;
    case ID_SAVEATTACH:
        spawn_tool("--saveattachments");
        return;
    case ID_DROPSETUP:
        spawn_tool("--dropsetup");
        return;
    case ID_RECEIVED:
        spawn_tool("--received");
        return;
    case ID_EYESAVER:
        set_eye_saver(!get_eye_saver());
        return;
    case ID_RESTART:
        restart();
        return;
    case ID_EXIT:
        QApplication::quit();
        return;
    default:
        break;
    }
    // Copied under the lock and called after it is released.
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> guard(g_actions_mutex);
        if (auto it = g_actions.find(id); it != g_actions.end())
            action = it->second;
    }
    if (action)
        action();
    else
        notify(QString::fromLatin1(TRAY_TOOLTIP),
               QStringLiteral("This tool is not available in this version."));
}

void TrayIcon::restart()
{
    // Each step has its own try, so a failed cleanup still relaunches, and a failed relaunch still
    // ends this process.
    try {
        cleanup();
    } catch (const std::exception &e) {
        log(QStringLiteral("restart cleanup error: ") + QString::fromUtf8(e.what()));
    }
    try {
        spawn_corvane({QStringLiteral("--restarted")});
    } catch (const std::exception &e) {
        log(QStringLiteral("restart relaunch error: ") + QString::fromUtf8(e.what()));
    }
    // The successor shows its own icon; this one goes quiet and ends shortly after.
    icon_->hide();
    // With the menu disabled, no action can start during the restart_delay_ms_ wait, which
    // defaults to 2000 ms.
    menu_->setEnabled(false);
    QTimer::singleShot(restart_delay_ms_, qApp, [] { QApplication::quit(); });
}

void TrayIcon::notify(const QString &title, const QString &message)
{
    // The queued invocation runs showMessage on the thread that owns this object, which is what
    // lets notify be called from any thread.
    QMetaObject::invokeMethod(
        this,
        [this, title, message] {
            try {
                // Long enough to read; the tray host may close it earlier on a click.
                icon_->showMessage(title, message, QSystemTrayIcon::Information, NOTICE_MS);
            } catch (const std::exception &e) {
                log(QStringLiteral("tray notify error: ") + QString::fromUtf8(e.what()));
            }
        },
        Qt::QueuedConnection);
}

void notify_tray(const QString &title, const QString &message)
{
    try {
        // The pointer is loaded once. When no tray exists, nothing happens.
        if (TrayIcon *tray = TrayIcon::_tray_instance)
            tray->notify(title, message);
    } catch (const std::exception &e) {
        log(QStringLiteral("notify_tray error: ") + QString::fromUtf8(e.what()));
    }
}

void show_drop_startup_notice()
{
    try {
        const QString inbox = drop_inbox(load_config());
        // This returns early when no inbox is configured or when no application object exists to
        // receive the result.
        if (inbox.isEmpty() || !qApp)
            return;
        // The inbox is on a share that may not answer: never wait for it at start-up.
        ReachabilityService::instance().run<int>(
            inbox, qApp,
            [inbox] { return QFileInfo(inbox).isDir() ? count_shortcut_files(inbox) : 0; },
            [](std::optional<int> count) {
                // A count of zero, or no answer from the share, shows no balloon.
                if (count && *count > 0)
                    notify_tray(QStringLiteral("Corvane Drop"),
                                QStringLiteral("You have %1 waiting — open them "
                                               "from the tray → Received.")
                                    .arg(plural(*count, QStringLiteral("folder shortcut"),
                                                QStringLiteral("folder shortcuts"))));
            },
            0);
    } catch (const std::exception &e) {
        log(QStringLiteral("drop startup scan error: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace corvane
