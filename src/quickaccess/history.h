#pragma once
// The recent-folder history: folders learned from the desktop's list of recently used
// items, most recent first, kept in history.json.

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace corvane {

QStringList load_history();
void save_history(const QStringList &recent);

// Lower-cased prefixes of folders never entered: system, temporary and cache folders, the
// trash, and the program's own folders. An entry ending in "/" covers that folder and
// everything below it; the others are plain text prefixes (so <home>/Corvane also covers
// <home>/CorvaneByMereholt).
const QStringList &IGNORE_PREFIXES();
void reload_ignore_prefixes(); // tests, after changing the environment
bool is_ignored(const QString &path);

// The folder resolved to its final form (symbolic links followed) put at the front, cut to
// `max_shortcuts`; `history` unchanged when it is not an existing folder or is ignored.
QStringList add_to_history(const QString &path, const QStringList &history, int max_shortcuts);

// One recently used item: its target path and when it was used (ms since the epoch).
struct RecentItem {
    QString target;
    qint64 when_ms = 0;
};

// The newest items of a folder of .lnk files, newest first, at most `limit`.
std::vector<RecentItem> recent_items_from_lnk_folder(const QString &folder, int limit = 40);
// The newest file:// items of a freedesktop recently-used.xbel list, newest first.
std::vector<RecentItem> recent_items_from_xbel(const QString &xbel_path, int limit = 40);
QString recent_xbel_path(); // $XDG_DATA_HOME/recently-used.xbel, default ~/.local/share
// Both sources merged newest first, at most 40: the .lnk Recent folder when it exists and
// the freedesktop list when it exists.
std::vector<RecentItem> recent_items();

// Enters the folders of new recent items at the front of the history; a folder is known by
// its resolved form. Resolving touches the disk: the watcher thread's work. The flag says
// whether the history changed.
std::pair<QStringList, bool> scan_items(const std::vector<RecentItem> &items,
                                        const QStringList &history, int max_shortcuts);
std::pair<QStringList, bool> scan_recent(const QStringList &history, int max_shortcuts);

} // namespace corvane
