#pragma once
// The quick-access folder: entries of the pinned folders grouped by drive and project,
// entries of recent folders in Recent, and two special launchers; the user's own files and
// folders in it are left alone. An entry is a symbolic link, which every file dialog and file
// manager here enters, or a Windows shortcut (.lnk) when `shortcut_format` asks for one or
// the folder is on a share that is not mounted here.

#include "core/json.h"
#include "platform/lnk.h"
#include "platform/mounts.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace corvane {

// The two special entries: launchers that open the file manager on the home folder and
// run the paste tool.
inline constexpr const char *FILES_LAUNCHER = "00 - Files.desktop";
inline constexpr const char *PASTE_LAUNCHER = "+ Paste shortcut here.desktop";
// The same two as Windows shortcuts, as an earlier version wrote them: removed when ours.
inline constexpr const char *EXPLORER_SHORTCUT = "00 - Windows Explorer.lnk";
inline constexpr const char *PASTE_SHORTCUT = "+ Paste shortcut here.lnk";

// Rebuilds the generated part of the folder. `pinned` may hold paths, pin records or
// legacy entries. Never fails towards the caller. Rebuilds within one process run one at a
// time. Existence checks can block on a dead network share: never call this on a GUI
// thread.
void update_corvane_folder(const QStringList &history, const Json &pinned, int max_shortcuts);
void update_corvane_folder(const QStringList &history, const QStringList &pinned,
                           int max_shortcuts);

// Makes update_corvane_folder the rebuild that pin changes ask for (core/pins.h).
void install_quick_access_rebuild();

void create_explorer_shortcut();
void create_paste_shortcut_target();

// Where each pinned folder's shortcut goes: the drive folder (and project folder) inside
// the quick-access folder, as a relative path with "/", and the shortcut's file name.
struct PlannedShortcut {
    QString folder;
    QString subfolder;
    QString name;
};
std::vector<PlannedShortcut> plan_pinned_shortcuts(const QStringList &pinned,
                                                   const QStringList &project_roots,
                                                   const std::vector<Mount> &mounts);

QString _safe_name(const QString &text);
QString make_shortcut_name(const QString &folder);
// `name` (a shortcut file name for `folder`) when `taken` says it is free; else the name
// with the folder's parent as a tag, "Local - Drawings (1234 - Tower).lnk", and failing that
// a counted tag, "(1234 - Tower, 2)".
QString distinct_shortcut_name(const QString &name, const QString &folder,
                               const std::function<bool(const QString &)> &taken);
// True when every file in the folder, at any depth, is a shortcut: a .lnk file or a
// symbolic link (counted, never entered). A link itself is not such a folder.
bool _is_shortcut_only(const QString &folder);
// Deletes every shortcut-only subfolder of `root` (except Clipboard, Pre-Issue Repository
// and dot-names). Entries named in `keep` (relative to `root`) survive, and so do the
// folders that hold them.
void _clear_grouped_dirs(const QString &root, const QSet<QString> &keep = {});

} // namespace corvane
