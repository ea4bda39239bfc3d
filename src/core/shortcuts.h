#pragma once
// Shortcut entries that several features share: the folder entries of the quick-access
// folder, the Drop's items and the pre-issue repository's links. Written the same way
// everywhere, read through one cache, counted the same way.

#include "core/json.h"
#include "platform/lnk.h"

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace corvane {

// How a folder entry is written. Callers name the format and leave its file form here.
enum class EntryFormat {
    WindowsShortcut, // a .lnk file, which Windows machines read too
    SymbolicLink,    // a symbolic link, which every file dialog and file manager here enters
};

// The format `shortcut_format` of the configuration asks for: "lnk" the Windows shortcut,
// anything else (the default "link") the symbolic link.
EntryFormat entry_format(const Json &config);

// The file name of an entry called `name` in `format` ("Drawings" → "Drawings.lnk", the
// link "Drawings").
QString entry_file_name(const QString &name, EntryFormat format);
// Whether `file_name` is the file form of an entry in `format`.
bool is_entry_file_name(const QString &file_name, EntryFormat format);

// The shortcut the program writes for a folder or file: target, working folder and
// description the target, the green folder icon (the program icon without it).
ShellLink shortcut_link(const QString &target, bool target_is_dir);

// Writes `link` to `path`, replacing what is there; with `only_if_changed` a file that
// already holds exactly those bytes is left untouched. False when it cannot be written,
// logged as "{operation} error: {why}".
bool write_link(const QString &path, const ShellLink &link, const char *operation,
                bool only_if_changed = false);

// The entry at `path` (a name from entry_file_name) that opens the folder `target`. A link
// replaces only a link: a file or folder of that name stays, and the entry is not written.
// False (logged as "create_shortcut error: {why}") when it cannot be written.
bool write_folder_entry(const QString &path, const QString &target, EntryFormat format,
                        bool only_if_changed = false);
// Whether the shortcut file at `path` is a folder shortcut as this program writes them for
// `folder`: target and description that folder.
bool is_own_folder_shortcut(const QString &path, const QString &folder);
// A folder shortcut: target and working folder the folder, description its path, the
// green folder icon. Replaces an existing file; false (logged) when it cannot be written.
bool create_shortcut(const QString &target, const QString &shortcut_path);

// The target of a shortcut file, or empty; cached by the file's modification time.
QString resolve_lnk(const QString &shortcut_path);
// The same, but a target on a network share comes back in its UNC form (\\server\share\...)
// when the shortcut records one, as a drive letter of another machine means nothing here.
QString resolve_lnk_unc_first(const QString &shortcut_path);
// How many shortcut files resolve_lnk has actually opened (for tests of the cache).
quint64 resolve_lnk_reads();

// A shortcut file directly in a folder.
struct ShortcutFile {
    QString path;
    QString name;
    quint64 inode = 0;
    qint64 modified_ns = 0;
};
// The shortcut files of a folder: regular files named "*.lnk" (any case) directly in it,
// sorted by name; nothing when the folder cannot be listed. May wait on a share.
std::optional<std::vector<ShortcutFile>> list_shortcut_files(const QString &folder);
// How many there are; 0 when the folder cannot be listed.
int count_shortcut_files(const QString &folder);

} // namespace corvane
