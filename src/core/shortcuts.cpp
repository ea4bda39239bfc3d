/*
 * Writes and reads the entries of the quick-access folder, each either a symbolic link or a
 * Windows shortcut file, chosen by shortcut_format. write_folder_entry writes one entry. For
 * shortcuts written only if changed, it keeps a process-wide record of files whose stamp (inode,
 * modification time, size) shows they still hold what was last written, so a steady rebuild needs
 * one stat per file. resolve_lnk and resolve_lnk_unc_first read targets through a second cache
 * keyed by lower-cased path and checked against the file's modification time. Mutexes guard both
 * caches.
 */
#include "core/shortcuts.h"

#include "core/config.h"
#include "core/locations.h"
#include "platform/fs.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace corvane {

EntryFormat entry_format(const Json &config)
{
    return json_member_text(config, "shortcut_format") == QLatin1String("lnk")
               ? EntryFormat::WindowsShortcut
               : EntryFormat::SymbolicLink;
}

QString entry_file_name(const QString &name, EntryFormat format)
{
    switch (format) {
    case EntryFormat::WindowsShortcut:
        return name + QStringLiteral(".lnk");
    case EntryFormat::SymbolicLink:
        break;
    }
    return name;
}

// With symbolic links every non-empty name that is not a shortcut file name is an entry. With
// shortcuts only shortcut file names are.
bool is_entry_file_name(const QString &file_name, EntryFormat format)
{
    switch (format) {
    case EntryFormat::WindowsShortcut:
        break;
    case EntryFormat::SymbolicLink:
        return !file_name.isEmpty() && !is_shortcut_file_name(file_name);
    }
    return is_shortcut_file_name(file_name);
}

namespace {
QString existing(const QString &path) { return QFileInfo::exists(path) ? path : QString(); }
} // namespace

// Working folder and description are both the target; is_own_folder_shortcut relies on that to
// recognise these shortcuts. The icon is the first of the two icon files that exists, or empty.
ShellLink shortcut_link(const QString &target, bool target_is_dir)
{
    ShellLink link;
    link.target = target;
    link.working_dir = target;
    link.description = target;
    link.target_is_dir = target_is_dir;
    link.icon_location = existing(GREEN_ICON());
    if (link.icon_location.isEmpty())
        link.icon_location = existing(ICON_PATH());
    return link;
}

// With only_if_changed, update_shell_link is used instead of write_shell_link. Failures are logged
// with `operation` as the prefix.
bool write_link(const QString &path, const ShellLink &link, const char *operation,
                bool only_if_changed)
{
    QString error;
    if (only_if_changed ? update_shell_link(path, link, &error)
                        : write_shell_link(path, link, &error))
        return true;
    log(QString::fromLatin1(operation) + QStringLiteral(" error: ") + error);
    return false;
}

namespace {

struct FileStamp {
    quint64 inode;
    qint64 mtime_ns;
    qint64 size;
    bool operator==(const FileStamp &) const = default;
};

std::optional<FileStamp> stamp_of(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Nanoseconds, so two writes within one second still give different stamps.
    return FileStamp{quint64(st.st_ino),
                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     qint64(st.st_size)};
}

// Shortcut files known to hold what they should: what they were written for, and their stamp.
std::mutex g_verified_mutex;
// Keyed by exact path. The value holds the target and icon joined by a NUL, and the stamp taken
// after the last write.
std::unordered_map<QString, std::pair<QString, FileStamp>> g_verified;

} // namespace

bool write_folder_entry(const QString &path, const QString &target, EntryFormat format,
                        bool only_if_changed)
{
    switch (format) {
    case EntryFormat::WindowsShortcut:
        break;
    case EntryFormat::SymbolicLink: {
        // A link that already points at the target is left alone.
        if (only_if_changed && read_symlink(path) == target)
            return true;
        QString error;
        if (put_symlink(path, target, &error))
            return true;
        log(QStringLiteral("create_shortcut error: ") + error);
        return false;
    }
    }
    const ShellLink link = shortcut_link(target, true);
    if (!only_if_changed)
        return write_link(path, link, "create_shortcut");
    // A file just as we wrote or read it last time (same inode, time and size) still holds
    // those bytes: a steady rebuild compares by one stat, not by reading every shortcut.
    const QString key = link.target + QLatin1Char('\0') + link.icon_location;
    // A missing or non-regular file has no stamp and always goes on to the write.
    const std::optional<FileStamp> before = stamp_of(path);
    {
        std::lock_guard<std::mutex> lock(g_verified_mutex);
        const auto it = g_verified.find(path);
        if (before && it != g_verified.end() && it->second.first == key &&
            it->second.second == *before)
            return true;
    }
    // update_shell_link decides whether bytes change. The stamp taken after it records the file as
    // it now is.
    if (!write_link(path, link, "create_shortcut", true))
        return false;
    if (const std::optional<FileStamp> after = stamp_of(path)) {
        std::lock_guard<std::mutex> lock(g_verified_mutex);
        // Past 100000 entries the whole record is dropped, and later writes rebuild it.
        if (g_verified.size() > 100000)
            g_verified.clear();
        g_verified[path] = {key, *after};
    }
    return true;
}

bool is_own_folder_shortcut(const QString &path, const QString &folder)
{
    const std::optional<ShellLink> link = read_shell_link(path);
    // Counts as ours only when the description equals the target, as shortcut_link writes them,
    // and the target is the same path as `folder`.
    return link && !link->target.isEmpty() && link->description == link->target &&
           same_path(link->target, folder);
}

bool create_shortcut(const QString &target, const QString &shortcut_path)
{
    return write_folder_entry(shortcut_path, target, EntryFormat::WindowsShortcut);
}

namespace {

struct CacheEntry {
    qint64 mtime;
    QString target;
    QString network; // the target in UNC form, when the shortcut records one
};
std::shared_mutex g_cache_mutex;
std::unordered_map<QString, CacheEntry> g_cache;
std::atomic<quint64> g_reads{0};

qint64 mtime_ms(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;
}

std::optional<CacheEntry> cached_link(const QString &shortcut_path)
{
    // The key is lower-cased but the time is read from the path as given. A missing file has time
    // 0.
    const QString key = shortcut_path.toLower();
    const qint64 mtime = mtime_ms(shortcut_path);
    {
        std::shared_lock<std::shared_mutex> lock(g_cache_mutex);
        auto it = g_cache.find(key);
        // An entry is used only while the file's modification time in milliseconds is unchanged.
        if (it != g_cache.end() && it->second.mtime == mtime)
            return it->second;
    }
    // Counts actual reads, not cache hits.
    ++g_reads;
    QString error;
    const std::optional<ShellLink> link = read_shell_link(shortcut_path, &error);
    if (!link) {
        log(QStringLiteral("resolve_lnk error: ") + error);
        return std::nullopt;
    }
    const CacheEntry entry{mtime, link->target, link->sources.network_path};
    // Two threads missing at once both read the file, and the later one's entry stays.
    std::unique_lock<std::shared_mutex> lock(g_cache_mutex);
    g_cache[key] = entry;
    return entry;
}

} // namespace

QString resolve_lnk(const QString &shortcut_path)
{
    const std::optional<CacheEntry> entry = cached_link(shortcut_path);
    return entry ? entry->target : QString();
}

QString resolve_lnk_unc_first(const QString &shortcut_path)
{
    const std::optional<CacheEntry> entry = cached_link(shortcut_path);
    if (!entry)
        return QString();
    // The network form is preferred when the shortcut recorded one.
    return entry->network.isEmpty() ? entry->target : entry->network;
}

quint64 resolve_lnk_reads() { return g_reads.load(); }

std::optional<std::vector<ShortcutFile>> list_shortcut_files(const QString &folder)
{
    // An empty path or a folder that cannot be opened gives nullopt, unlike a folder with no
    // shortcuts, which gives an empty list.
    if (folder.isEmpty())
        return std::nullopt;
    const QByteArray dir_path = QFile::encodeName(folder);
    DIR *dir = ::opendir(dir_path.constData());
    if (!dir)
        return std::nullopt;
    std::vector<ShortcutFile> items;
    while (const struct dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!is_shortcut_file_name(name))
            continue;
        // Only regular files count: a folder named "x.lnk" is not a shortcut.
        struct stat st;
        // Stats relative to the open folder without following links, so a symbolic link named like
        // a shortcut is skipped too.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        items.push_back({join_path(folder, name), name, quint64(st.st_ino),
                         qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    ::closedir(dir);
    // Sorted by name, so the order does not depend on readdir's.
    std::sort(items.begin(), items.end(),
              [](const ShortcutFile &a, const ShortcutFile &b) { return a.name < b.name; });
    return items;
}

int count_shortcut_files(const QString &folder)
{
    const auto items = list_shortcut_files(folder);
    // A folder that cannot be read counts as zero.
    return items ? int(items->size()) : 0;
}

} // namespace corvane
