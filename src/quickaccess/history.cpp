/*
 * Keeps the recent-folder history: it reads and writes the "recent" list in history.json, decides
 * which folders are never entered, gathers recently used items from a folder of .lnk shortcuts and
 * from the freedesktop XBEL list, and turns the new ones into history entries. Every filter works
 * on lower-cased text, so folders that differ only in case count as the same. The ignore list is
 * built lazily and rebuilt on request. Each rebuilt list is kept alongside the earlier ones, so a
 * reference returned by IGNORE_PREFIXES stays valid. The path runs recent_items, then scan_items,
 * then add_to_history for each new folder, and the caller saves the result with save_history.
 */
#include "quickaccess/history.h"

#include "core/config.h"
#include "core/json.h"
#include "core/locations.h"
#include "core/shortcuts.h"
#include "platform/desktop.h"
#include "platform/lnk.h"
#include "platform/process.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace corvane {

// A missing, unparsable or non-object file, or one with no "recent" array, gives an empty list.
// Entries that are not strings are dropped, so ["a", 1, "b"] loads as [a, b].
QStringList load_history()
{
    const std::optional<Json> parsed = read_json_file(HISTORY_FILE());
    if (!parsed || !parsed->is_object())
        return {};
    auto it = parsed->find("recent");
    if (it == parsed->end() || !it->is_array())
        return {};
    QStringList out;
    for (const Json &entry : *it)
        if (entry.is_string())
            out.append(json_text(entry));
    return out;
}

// Writes {"recent": [...]}. A failed write is only logged, so the caller is never told.
void save_history(const QStringList &recent)
{
    Json list = Json::array();
    for (const QString &p : recent)
        list.push_back(jstr(p));
    Json doc = Json::object();
    doc["recent"] = list;
    // What load_history reads; anything else would be lost without a word.
    const auto readable = [](const Json &parsed) {
        if (!parsed.is_object())
            return false;
        auto it = parsed.find("recent");
        // A file with no "recent" key also counts as readable, because load_history turns it into
        // an empty list instead of failing on it.
        return it == parsed.end() || it->is_array();
    };
    QString error;
    if (!write_own_json_file(
            {HISTORY_FILE(), readable,
             QStringLiteral("Your list of recent folders couldn't be read, so Corvane started a "
                            "new one. The damaged file was kept as:\n\n%1")},
            doc, &error))
        log(QStringLiteral("save_history error: ") + error);
}

namespace {

// Serialises every access to all_prefixes, whether it comes from the lazy first build or from a
// reload.
std::mutex g_prefix_mutex;
// Every list built, the current one last: earlier ones stay alive for their readers. Made on
// first use and never destroyed, like the locations it is built from.
std::deque<std::unique_ptr<const QStringList>> &all_prefixes()
{
    static auto *all = new std::deque<std::unique_ptr<const QStringList>>;
    return *all;
}

// dir() cleans each path and appends "/", so the entry covers that folder and everything below it.
// An empty input stays empty and is dropped at the end.
QStringList build_prefixes()
{
    const Locations &loc = locations();
    auto dir = [](const QString &p) {
        return p.isEmpty() ? QString() : QDir::cleanPath(p) + '/';
    };
    QStringList list;
    // /run stays out: desktop network shares (gvfs) and removable media are mounted there.
    for (const char *sys :
         {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc", "/sbin",
          "/snap", "/sys", "/usr", "/var/cache", "/var/lib", "/var/log", "/var/tmp"})
        list << dir(QString::fromLatin1(sys));
    // The user's temporary folder, as every program here finds it.
    const QString tmp = qEnvironmentVariable("TMPDIR");
    // With TMPDIR unset, this adds "/tmp/".
    list << dir(tmp.isEmpty() ? QStringLiteral("/tmp") : tmp);
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    list << dir(cache.isEmpty() ? loc.home + QStringLiteral("/.cache") : cache);
    list << dir(loc.local_appdata + QStringLiteral("/Trash"));
    list << dir(loc.local_appdata + QStringLiteral("/Temp"));
    list << dir(loc.local_appdata + QStringLiteral("/Microsoft"));
    list << dir(loc.roaming_appdata + QStringLiteral("/Microsoft")); // the Recent folder itself
    list << dir(loc.roaming_appdata + QStringLiteral("/Mereholt"));  // the program's state
    // Plain text prefix on purpose: also covers the quick-access folder CorvaneByMereholt.
    list << QDir::cleanPath(loc.home) + QStringLiteral("/Corvane");
    // The installed program's own folder.
    list << dir(
        QFileInfo(QFileInfo(executable_path()).absolutePath() + QStringLiteral("/../share/corvane"))
            .absoluteFilePath());
    // Entries are lower-cased because is_ignored lower-cases the path before comparing. Duplicates
    // are removed, for example when TMPDIR is /tmp.
    QStringList out;
    for (const QString &p : list)
        if (!p.isEmpty())
            out << p.toLower();
    out.removeDuplicates();
    return out;
}

} // namespace

// Returns the newest list. A caller holding an older reference keeps seeing that older list until
// it calls again.
const QStringList &IGNORE_PREFIXES()
{
    std::lock_guard<std::mutex> guard(g_prefix_mutex);
    if (all_prefixes().empty())
        all_prefixes().push_back(std::make_unique<const QStringList>(build_prefixes()));
    return *all_prefixes().back();
}

void reload_ignore_prefixes()
{
    std::lock_guard<std::mutex> guard(g_prefix_mutex);
    // Pushes a new list instead of replacing the current one, so references handed out earlier
    // still point at live data.
    all_prefixes().push_back(std::make_unique<const QStringList>(build_prefixes()));
}

bool is_ignored(const QString &path)
{
    const QString lower = path.toLower();
    // as_dir lets a folder match its own "/"-ended prefix. "/usr" becomes "/usr/" and matches,
    // while "/usrx" becomes "/usrx/" and does not.
    const QString as_dir = lower.endsWith(QLatin1Char('/')) ? lower : lower + QLatin1Char('/');
    for (const QString &prefix : IGNORE_PREFIXES()) {
        // A prefix without a trailing "/" matches as plain text, so "<home>/corvane" also matches
        // "<home>/corvanebymereholt/x".
        if (lower.startsWith(prefix) ||
            (prefix.endsWith(QLatin1Char('/')) && as_dir.startsWith(prefix)))
            return true;
    }
    // A dot-name is this system's hidden attribute; only the path itself counts.
    const QString name = QFileInfo(path).fileName();
    // Only the last component is tested, so "/a/.git/sub" passes this check while "/a/.git" is
    // ignored.
    return name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

QStringList add_to_history(const QString &path, const QStringList &history, int max_shortcuts)
{
    // A relative path is first taken against the working folder. canonicalFilePath gives an empty
    // string for a path that does not exist, which rejects missing paths.
    const QFileInfo info(QFileInfo(path).absoluteFilePath());
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty() || !QFileInfo(resolved).isDir() || is_ignored(resolved))
        return history;
    QStringList out;
    out.append(resolved);
    // Any earlier entry equal ignoring case is dropped, so adding again moves a folder to the
    // front. For example, [A, B, C] plus B with max 2 gives [B, A].
    for (const QString &entry : history)
        if (entry.compare(resolved, Qt::CaseInsensitive) != 0)
            out.append(entry);
    // A negative max_shortcuts is treated as 0, which gives an empty list.
    return out.mid(0, std::max(0, max_shortcuts));
}

std::vector<RecentItem> recent_items_from_lnk_folder(const QString &folder, int limit)
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    // The listing order is unspecified. The stable sort below keeps that order for shortcuts with
    // equal modification times.
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    std::vector<std::pair<qint64, QString>> shortcuts;
    for (const QFileInfo &f : files)
        if (is_shortcut_file_name(f.fileName()))
            shortcuts.emplace_back(f.lastModified().toMSecsSinceEpoch(), f.filePath());
    std::stable_sort(shortcuts.begin(), shortcuts.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    // A limit of 0 or less empties the list.
    if (int(shortcuts.size()) > limit)
        shortcuts.resize(size_t(std::max(0, limit)));
    std::vector<RecentItem> items;
    for (const auto &[when, path] : shortcuts)
        items.push_back({resolve_lnk(path), when});
    return items;
}

QString recent_xbel_path() { return xdg_data_home() + QStringLiteral("/recently-used.xbel"); }

std::vector<RecentItem> recent_items_from_xbel(const QString &xbel_path, int limit)
{
    QFile file(xbel_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<RecentItem> items;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        // Only the start of each bookmark element is used; every other token is skipped.
        if (xml.readNext() != QXmlStreamReader::StartElement ||
            xml.name() != QLatin1String("bookmark"))
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        // StrictMode makes a malformed href invalid instead of letting it be corrected, so such an
        // entry is skipped.
        const QUrl url(a.value(QLatin1String("href")).toString(), QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile())
            continue;
        // A malformed URL such as "file:://x" gives a relative path, which would be taken
        // against this process's working folder.
        const QString target = url.toLocalFile();
        if (!target.startsWith(QLatin1Char('/')))
            continue;
        qint64 when = 0;
        // Takes the newest of the three timestamps and ignores any that are missing or unparsable.
        // A bookmark with none left at 0 sorts last.
        for (const char *attr : {"modified", "visited", "added"}) {
            const QDateTime t =
                QDateTime::fromString(a.value(QLatin1String(attr)).toString(), Qt::ISODateWithMs);
            if (t.isValid())
                when = std::max(when, t.toMSecsSinceEpoch());
        }
        items.push_back({target, when});
    }
    // A damaged tail still leaves the entries read before it.
    std::stable_sort(items.begin(), items.end(), [](const RecentItem &a, const RecentItem &b) {
        return a.when_ms > b.when_ms;
    });
    if (int(items.size()) > limit)
        items.resize(size_t(std::max(0, limit)));
    return items;
}

std::vector<RecentItem> recent_items()
{
    // A missing source gives an empty list, so either source works on its own.
    std::vector<RecentItem> items = recent_items_from_lnk_folder(RECENT_PATH());
    std::vector<RecentItem> xbel = recent_items_from_xbel(recent_xbel_path());
    items.insert(items.end(), xbel.begin(), xbel.end());
    // The sort is stable, so at equal times the .lnk items stay ahead of the XBEL ones.
    std::stable_sort(items.begin(), items.end(), [](const RecentItem &a, const RecentItem &b) {
        return a.when_ms > b.when_ms;
    });
    if (items.size() > 40)
        items.resize(40);
    return items;
}

namespace {

// Opened through one of the quick-access folder's links: what counts is where it leads.
bool in_quick_access_folder(const QString &path)
{
    // The trailing "/" keeps a sibling such as "<CORVANE_DIR>X" from matching.
    const QString base = QDir::cleanPath(CORVANE_DIR()) + QLatin1Char('/');
    return path.startsWith(base, Qt::CaseInsensitive);
}

} // namespace

std::pair<QStringList, bool> scan_items(const std::vector<RecentItem> &items,
                                        const QStringList &history, int max_shortcuts)
{
    // Keys are lower-cased so a case variant of a known folder is skipped. The set also removes
    // duplicates among this scan's items.
    QSet<QString> known;
    for (const QString &h : history)
        known.insert(h.toLower());
    QStringList found;
    for (const RecentItem &item : items) {
        if (item.target.isEmpty())
            continue;
        const QFileInfo info(item.target);
        QString folder;
        // A file contributes its containing folder. A target that is neither a folder nor a file,
        // such as a missing one, is skipped.
        if (info.isDir())
            folder = item.target;
        else if (info.isFile())
            folder = info.absolutePath();
        else
            continue;
        // Paths inside the quick-access folder are ignored by prefix but let through here, so
        // their resolved target is judged at the check below.
        if (folder.isEmpty() || (is_ignored(folder) && !in_quick_access_folder(folder)))
            continue;
        // The history holds resolved folders: one reached through a symbolic link is known
        // under its resolved form, or it would be new at every scan.
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        if (resolved.isEmpty() || is_ignored(resolved))
            continue;
        const QString key = resolved.toLower();
        // A folder already in the history is not moved to the front; only new folders are entered.
        if (known.contains(key))
            continue;
        known.insert(key);
        found.append(resolved);
    }
    QStringList result = history;
    // Entered last-found first, each at the front: the newest item's folder ends up first.
    for (qsizetype i = found.size() - 1; i >= 0; --i)
        result = add_to_history(found[i], result, max_shortcuts);
    // With nothing found, the history comes back exactly as given, even when it is longer than
    // max_shortcuts.
    return {result, result != history};
}

std::pair<QStringList, bool> scan_recent(const QStringList &history, int max_shortcuts)
{
    // Any std::exception from reading or scanning leaves the history unchanged and reports no
    // change.
    try {
        return scan_items(recent_items(), history, max_shortcuts);
    } catch (const std::exception &e) {
        log(QStringLiteral("scan_recent lnk error: ") + QString::fromUtf8(e.what()));
        return {history, false};
    }
}

} // namespace corvane
