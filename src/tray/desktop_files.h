#pragma once
// The texts of the files that make the quick-access folder and the tools first-class on a
// freedesktop desktop: desktop entries (launcher, .lnk handler, autostart), the MIME
// package, and the context actions of each file manager. Pure text; shell_integration.h
// decides where they go. The same texts are installed by `cmake --install`.

#include "platform/keyfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace corvane {

// Icon names in the hicolor theme: the program, the green folder of the Drop, and the
// folder with a shortcut arrow that Windows shortcut files show.
inline constexpr const char *PROGRAM_ICON = "corvane";
inline constexpr const char *FOLDER_ICON = "corvane-folder";
inline constexpr const char *SHORTCUT_ICON = "corvane-shortcut";

inline constexpr const char *LNK_MIME_TYPE = "application/x-ms-shortcut";
inline constexpr const char *PINSET_MIME_TYPE = "application/x-corvane-pinset";
inline constexpr const char *LAUNCHER_ID = "corvane.desktop";
inline constexpr const char *LNK_HANDLER_ID = "corvane-open-lnk.desktop";
inline constexpr const char *MIME_PACKAGE_NAME = "corvane.xml";

// An argument for sh and for GLib's command-line parser: single-quoted.
QString shell_quote(const QString &arg);

enum class ActionOn { Folder, File };

// A file-manager context action that starts one of our tools with the item.
struct ContextAction {
    QString id;   // stable: file names and Thunar's unique id derive from it
    QString name; // the menu text
    QString tip;
    QString tool_switch;
    ActionOn on = ActionOn::Folder;
    bool background = false; // also on the empty area of an open folder (that folder)
    bool many = false;       // takes every selected item in one call
};

// Pin to Corvane, Re-Name, New Project, Send to colleague (Corvane).
const std::vector<ContextAction> &context_actions();
// Send to Corvane Clipboard: copies the selected files into the Clipboard folder.
const ContextAction &send_to_action();

// An action of the launcher (its right-click menu in docks and menus): the arguments after
// the executable.
struct LauncherAction {
    QString id;
    QString name;
    QStringList arguments;
};
const std::vector<LauncherAction> &launcher_actions();

// The types the launcher opens ("Open with Corvane"): pin sets and e-mail files.
inline constexpr const char *OPENED_MIME_TYPES[] = {"application/x-corvane-pinset",
                                                    "message/rfc822", "application/vnd.ms-outlook",
                                                    "application/mbox"};
inline constexpr const char *MSG_MIME_TYPE = "application/vnd.ms-outlook";

QByteArray launcher_entry(const QString &exe);
QByteArray lnk_handler_entry(const QString &exe);
QByteArray autostart_entry(const QString &exe);
QByteArray mime_package();

// Nautilus and Caja: an executable script for the Scripts menu.
QByteArray file_manager_script(const ContextAction &action, const QString &exe);
// Nemo: one action file per selection kind; `background` gives the open-folder variant.
QByteArray nemo_action(const ContextAction &action, const QString &exe, bool background);
// Dolphin (KIO service menu).
QByteArray dolphin_service_menu(const ContextAction &action, const QString &exe);
// PCManFM and other readers of ~/.local/share/file-manager/actions.
QByteArray file_manager_action(const ContextAction &action, const QString &exe);
// Thunar: one <action> element of uca.xml, and its unique id.
QString thunar_uca_action(const ContextAction &action, const QString &exe);
QString thunar_unique_id(const ContextAction &action);
// Thunar's Send To menu.
QByteArray thunar_sendto_entry(const QString &exe);

} // namespace corvane
