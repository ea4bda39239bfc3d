/*
 * Makes the tray process the one instance that later starts reach. A second start calls
 * hand_to_running_instance, which retries send_to_instance against the tray's process id until it
 * succeeds, that id changes or the wait runs out. The tray process opens an InstanceServer whose
 * callback passes each request to perform_instance_request. That function sets the Wayland
 * activation token, then dispatches by kind: Activate opens the panel, Action maps a name to a
 * tray menu entry or a spawned tool, and Open imports pin sets and offers other files to Save
 * Attachments. Failures are logged, not thrown.
 */
#include "app/instance.h"

#include "core/config.h"
#include "core/ui/message_box.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_slot.h"
#include "panel/ui/shared_pins.h"
#include "platform/process.h"
#include "tray/menu_model.h"
#include "tray/ui/folder_tree_dialog.h"
#include "tray/ui/tray_icon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QThread>
#include <cstdio>
#include <map>

namespace corvane {

namespace {

// Long enough for a tray process that is still starting (shell integration runs before its
// ways in open); a busy one answers at once, since the answer comes before the work.
constexpr int HANDOVER_WAIT_MS = 5000;
// Limit for each try; a try that runs this long can carry the whole handover past
// HANDOVER_WAIT_MS, since elapsed time is checked only between tries.
constexpr int CALL_TIMEOUT_MS = 2000;

// Logs a failed launch instead of letting the exception leave the request handler.
void spawn_tool(const QStringList &switch_and_args)
{
    try {
        spawn_corvane(switch_and_args);
    } catch (const std::exception &e) {
        log(QStringLiteral("spawn_corvane error: ") + QString::fromUtf8(e.what()));
    }
}

// Does nothing when no tray icon object exists, for example when running headless.
void perform_menu_entry(int id)
{
    if (TrayIcon *tray = TrayIcon::_tray_instance)
        tray->perform(id);
}

bool is_pin_set(const QString &file)
{
    // QFileInfo::suffix takes the text after the last dot, so "a.tar.CorvanePins" counts and
    // "a.corvanepins.bak" does not.
    return QFileInfo(file).suffix().compare(QLatin1String("corvanepins"), Qt::CaseInsensitive) == 0;
}

void import_pin_set(const QString &file)
{
    // An open floating panel takes the import directly. Otherwise the set is stored without a
    // parent window, and the panel opens afterwards whatever the read gave.
    if (auto *panel = dynamic_cast<FloatingPanel *>(current_panel())) {
        bring_to_front(panel);
        import_shared_pins(*panel, file); // repopulates the panel
        return;
    }
    // The group shows on the panel: open it once the set is stored.
    import_pin_set_file(nullptr, file, [](const PinSetRead &) { open_panel(); });
}

void focus_search()
{
    // If no child named "search-find" exists, the panel just opens without moving the focus.
    open_panel([](QWidget *panel) {
        if (auto *find = panel->findChild<QLineEdit *>(QStringLiteral("search-find"))) {
            find->setFocus(Qt::OtherFocusReason);
            find->selectAll();
        }
    });
}

void perform_action(const QString &action, const QStringList &args)
{
    // Built once; a name found here never reaches the chain below.
    static const std::map<QString, int> menu_entries = {
        {QStringLiteral("open-panel"), ID_PANEL},
        {QStringLiteral("settings"), ID_SETTINGS},
        {QStringLiteral("save-clipboard"), ID_SAVESNIP},
        {QStringLiteral("dropsetup"), ID_DROPSETUP},
        {QStringLiteral("received"), ID_RECEIVED},
    };
    if (const auto it = menu_entries.find(action); it != menu_entries.end()) {
        perform_menu_entry(it->second);
        return;
    }
    // value(0) gives an empty string when there are no arguments, so one isEmpty check covers both
    // a missing and an empty argument.
    const QString first = args.value(0);
    if (action == QLatin1String("search")) {
        focus_search();
    } else if (action == QLatin1String("pin-folder-tree")) {
        // Without a folder this behaves as the tray menu's tree entry; with one, the tree opens at
        // that path.
        if (first.isEmpty())
            perform_menu_entry(ID_TREE);
        else
            show_folder_tree(current_panel(), first);
    } else if (action == QLatin1String("saveattachments")) {
        spawn_tool(QStringList{QStringLiteral("--saveattachments")} + args);
    } else if (action == QLatin1String("rename")) {
        // Only the first argument is passed on; any others are dropped.
        spawn_tool(first.isEmpty() ? QStringList{QStringLiteral("--duplicate")}
                                   : QStringList{QStringLiteral("--duplicate"), first});
    } else if (action == QLatin1String("newproject")) {
        spawn_tool(first.isEmpty() ? QStringList{QStringLiteral("--newproject")}
                                   : QStringList{QStringLiteral("--newproject"), first});
    } else if (action == QLatin1String("import-pins")) {
        // Three cases: a named file is imported; with no file, an already open floating panel
        // starts its own import; otherwise the import starts once the panel opens.
        if (!first.isEmpty()) {
            import_pin_set(first);
        } else if (auto *panel = dynamic_cast<FloatingPanel *>(current_panel())) {
            bring_to_front(panel);
            import_shared_pins(*panel);
        } else {
            open_panel([](QWidget *p) {
                if (auto *panel = dynamic_cast<FloatingPanel *>(p))
                    import_shared_pins(*panel);
            });
        }
    } else {
        log(QStringLiteral("instance request error: no action named '%1'").arg(action));
    }
}

void open_files(const QStringList &files)
{
    if (files.isEmpty()) { // addresses that are no local files: nothing to open but the panel
        open_panel();
        return;
    }
    QStringList mail;
    // Pin sets are imported one by one, and all other files go to a single tool process. For
    // example, a.corvanepins, b.eml and c.msg give one import plus "--saveattachments b.eml
    // c.msg".
    for (const QString &file : files) {
        if (is_pin_set(file))
            import_pin_set(file);
        else
            mail << file;
    }
    // The tool reads them and says which offered nothing.
    if (!mail.isEmpty())
        spawn_tool(QStringList{QStringLiteral("--saveattachments")} + mail);
}

} // namespace

Handover hand_to_running_instance(const Command &cmd, int argc, char **argv)
{
    // Without a tray process no application object is made, so the caller can still become the
    // instance.
    std::optional<qint64> pid = running_tray_pid();
    if (!pid)
        return Handover::NoInstance;
    QCoreApplication app(argc, argv);
    const InstanceAddress address = instance_address();
    const InstanceRequest request = instance_request(cmd);
    QElapsedTimer waited;
    waited.start();
    QString error;
    for (;;) {
        if (send_to_instance(address, request, CALL_TIMEOUT_MS, *pid, &error))
            return Handover::Done;
        // A changed id means the process that was asked is gone: a new one that took its place
        // gives Failed, and none at all gives NoInstance.
        if (running_tray_pid() != pid)
            return running_tray_pid() ? Handover::Failed : Handover::NoInstance;
        if (waited.elapsed() >= HANDOVER_WAIT_MS)
            break;
        QThread::msleep(100);
    }
    // Only the reason from the last try is kept.
    log(QStringLiteral("instance handover error: ") + error);
    return Handover::Failed;
}

void tell_already_running(int argc, char **argv)
{
    // With no display, the text goes to standard error instead of a message box.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("Corvane is already running.\n", stderr);
        return;
    }
    QApplication app(argc, argv);
    show_message_box(QMessageBox::Information, QStringLiteral("Corvane"),
                     QStringLiteral("Corvane is already running, but it did not answer.\n\n"
                                    "Open the panel from the Corvane icon in the system tray, "
                                    "or end the running Corvane and start it again."));
}

std::unique_ptr<InstanceServer> serve_instance_requests()
{
    auto server =
        std::make_unique<InstanceServer>(instance_address(), [](const InstanceRequest &request) {
            // Exceptions are caught here so a failing request does not escape into the server's
            // callback.
            try {
                perform_instance_request(request);
            } catch (const std::exception &e) {
                log(QStringLiteral("instance request error: ") + QString::fromUtf8(e.what()));
            }
        });
    // The server is returned even when neither way opened; both failures are only logged.
    if (!server->on_bus())
        log(QStringLiteral("instance bus error: ") + server->bus_error());
    if (!server->on_socket())
        log(QStringLiteral("instance socket error: ") + server->socket_error());
    return server;
}

void perform_instance_request(const InstanceRequest &request)
{
    // A Wayland compositor gives the focus to the window activated with the launcher's token;
    // Qt takes it from the environment at the next activation.
    if (!request.activation_token.isEmpty() &&
        QGuiApplication::platformName() == QLatin1String("wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", request.activation_token);
    switch (request.kind) {
    case InstanceRequest::Kind::Activate:
        open_panel();
        return;
    case InstanceRequest::Kind::Action:
        perform_action(request.action, request.arguments);
        return;
    case InstanceRequest::Kind::Open:
        open_files(request.arguments);
        return;
    }
}

} // namespace corvane
