#pragma once
// At each start of the tray process the quick-access folder and the tools are made
// first-class on the desktop, per user, in the freedesktop places where file managers and
// file dialogs look: a "Corvane" place (GTK bookmarks, KDE places), the folder's icon,
// context actions in Nautilus, Nemo, Caja, Thunar, Dolphin and PCManFM, a Send To entry, a
// MIME type and handler for .lnk files, a launcher and an autostart entry.
//
// Every step catches and logs its own failure ("{step} error: {what}") and never stops the
// start. A step writes only what differs, so a start with nothing to change writes nothing.
// Entries are created once: what the user removed afterwards (a bookmark, an action, the
// autostart entry) stays removed. The record of what was created is shell_integration.json
// in the application-data folder. Our own files that still exist are kept current (the
// executable may have moved); the user's files are merged into, never rewritten whole.

#include "tray/desktop_files.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace corvane {

// --- Merges into the user's files (pure; nothing when the entry is there already)

// GTK bookmarks ("URI label" lines): appends a line for `folder`; other lines keep their
// bytes.
bool has_gtk_bookmark(const QByteArray &bookmarks, const QString &folder);
QByteArray add_gtk_bookmark(const QByteArray &bookmarks, const QString &folder,
                            const QString &label);
// KDE places (XBEL). An absent file gets KDE's own default places as well, since KDE adds
// those only to an empty list. Nothing when the text is not an XBEL document.
bool has_kde_place(const QByteArray &xbel, const QString &folder);
std::optional<QByteArray> add_kde_place(const QByteArray &xbel, const QString &folder,
                                        const QString &label, const QString &icon);
// Thunar's uca.xml: `action` (an <action> element) put in place of the action with
// `unique_id`, or added before </actions>. Nothing when the text has no </actions>.
bool has_uca_action(const QByteArray &uca, const QString &unique_id);
std::optional<QByteArray> put_uca_action(const QByteArray &uca, const QString &unique_id,
                                         const QString &action);
// mimeapps.list: whether [Default Applications] names a handler for `type`, and the text
// with `desktop_id` added as that handler.
bool has_mime_default(const QByteArray &mimeapps, const QString &type);
QByteArray add_mime_default(const QByteArray &mimeapps, const QString &type,
                            const QString &desktop_id);
// A folder's .directory (KDE): Icon= added to its [Desktop Entry] section. Nothing when
// the section names an icon already.
std::optional<QByteArray> add_directory_icon(const QByteArray &directory, const QString &icon);

// --- The steps, in start-up order

// The "Corvane" place in GTK bookmarks and KDE places.
void pin_to_navigation_pane();
// The folder's icon: `.directory` (Dolphin) and, where GVfs runs, metadata::custom-icon
// (Nautilus, Nemo, Caja). `icon` is a theme icon name; nothing happens when we have no
// picture for it.
void set_folder_icon(const QString &folder,
                     const QString &icon = QString::fromLatin1(PROGRAM_ICON));
// Our icons in the user's hicolor theme when no system copy is installed, and the theme
// told to look again.
void refresh_icon_cache();
// The four tool entries of each file manager's context menu.
void register_context_menu();
// "Send to Corvane Clipboard" in each file manager, and Thunar's Send To menu.
void register_send_to();
// The MIME package (.lnk and .corvanepins), the .lnk handler, and the handler as the default
// for .lnk while the user has none.
void register_lnk_handler();
// The launcher with the tools as its actions.
void register_launcher();
// The autostart entry, created once; a disabled one (Hidden=true) is left alone.
void register_autostart();

// Every step above in order, for the quick-access folder; what the tray start runs after
// ensure_dirs.
void apply_shell_integration();

// Where the PNG picture of a theme icon of ours is (system theme, resource folder, user
// theme, largest size); empty when there is none.
QString icon_picture(const QString &icon);

// The record of created entries.
QString shell_record_file();

} // namespace corvane
