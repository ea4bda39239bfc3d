#pragma once
// The desktop's file manager and default handlers (freedesktop: xdg-open, xdg-mime).

#include <QString>
#include <QStringList>

namespace corvane {

struct LaunchCommand {
    QString program; // absolute path
    QStringList arguments;
};

// The user's file manager, for a shortcut that opens it: the default handler of folders
// when one is set, else the first known file manager installed, else xdg-open with the
// home folder. Found once per process.
LaunchCommand file_manager_command();

// Arguments joined into one command-line string, quoting those with spaces or quotes.
QString join_command_line(const QStringList &arguments);

// Opens a folder, file or address with the desktop's default handler, without waiting.
// False with a reason in `error` when no handler could be started.
bool open_with_default_handler(const QString &path_or_url, QString *error = nullptr);

// The freedesktop base folders: $XDG_DATA_HOME (~/.local/share), $XDG_CONFIG_HOME
// (~/.config), and the system search lists $XDG_DATA_DIRS (/usr/local/share:/usr/share) and
// $XDG_CONFIG_DIRS (/etc/xdg). Read from the environment at each call.
QString xdg_data_home();
QString xdg_config_home();
QStringList xdg_data_dirs();
QStringList xdg_config_dirs();

// A notification bubble of the desktop (org.freedesktop.Notifications), for processes
// without a tray icon. False when no notification service answers.
bool show_desktop_notification(const QString &title, const QString &body, const QString &icon);

// Whether a status-notifier host (the D-Bus tray of KDE, of GNOME's extension, of the XFCE
// and LXQt plugins) is on the session bus: org.kde.StatusNotifierWatcher says one registered.
bool status_notifier_host_present();

// Runs a desktop tool (update-mime-database, gio, ...) found on PATH and waits at most
// `timeout_ms`. False with a reason (the tool's own message when it gave one) when it is not
// installed, cannot start, times out or exits with a failure.
bool run_desktop_tool(const QString &program, const QStringList &arguments, int timeout_ms,
                      QString *error = nullptr);
// Tells the file managers that ask before they start a launcher (.desktop) found in a folder
// that this one is trusted: the GVfs metadata "metadata::trusted" and, as Thunar keeps it,
// the file's SHA-256 in "metadata::xfce-exe-checksum". The execute bits are the caller's.
// False with a reason when there is no session bus (no GVfs metadata store then) or gio
// fails; waits for gio.
bool mark_launcher_trusted(const QString &path, QString *error = nullptr);
// Opens a mailto: link in the user's mail program. False with a reason when the desktop
// names no program for such links (the browser would be a poor stand-in) or it could not be
// started. Waits briefly for the desktop's answer: call it off the GUI thread.
bool open_mail_link(const QString &mailto, QString *error = nullptr);

} // namespace corvane
