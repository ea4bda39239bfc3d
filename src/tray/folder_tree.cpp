/*
 * Walks a folder's subfolders down to a depth and an entry limit, in natural name order, and
 * applies ticked and unticked choices from that tree to the config's pinned folders. A Walk holds
 * the limits, an optional ScanControl shared with another thread, whose cancel flag it reads and
 * whose found count it writes, and the result being filled. Its list recurses depth-first, so each
 * folder's entry comes just before its own subfolders. natural_less compares runs of digits by
 * numeric value and other runs with a case-insensitive collator.
 */
#include "tray/folder_tree.h"

#include "core/config.h"
#include "core/pins.h"
#include "platform/paths.h"

#include <QCollator>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace corvane {

namespace {

struct Walk {
    int max_depth;
    int limit;
    ScanControl *control;
    TreeScan *out;

    // Checked before each directory read and each child, so a cancel or the entry limit stops
    // every level of the recursion promptly.
    bool stop() const
    {
        return out->limited || out->cancelled ||
               (control && control->cancel.load(std::memory_order_relaxed));
    }

    // False when the folder could not be listed, with the system's error number in `err`.
    bool list(const QString &folder, int depth, int *err)
    {
        const QByteArray native = QFile::encodeName(folder);
        DIR *dir = ::opendir(native.constData());
        if (!dir) {
            *err = errno;
            return false;
        }
        // The whole folder first, so its subfolders can be put in order (and the folder is
        // closed before its children are opened).
        QStringList names;
        while (!stop()) {
            errno = 0;
            const dirent *e = ::readdir(dir);
            if (!e)
                break;
            // Dot-folders are hidden here, and "." and ".." are no subfolders.
            if (e->d_name[0] == '.')
                continue;
            bool is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                // Some file systems do not say; lstat never follows a link.
                struct stat st;
                // Built from the native bytes, so a name that is not valid text still reaches
                // lstat unchanged.
                const QByteArray child = native + (native.endsWith('/') ? "" : "/") + e->d_name;
                is_dir = ::lstat(child.constData(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (is_dir)
                names << QFile::decodeName(e->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end(), natural_less);
        for (const QString &name : names) {
            if (stop())
                break;
            const QString path = join_path(folder, name);
            // The limit counts entries across the whole tree: with limit 3 the fourth folder found
            // sets limited, and then every level stops; a limit of 0 or less means no limit.
            if (limit > 0 && int(out->entries.size()) >= limit) {
                out->limited = true;
                break;
            }
            out->entries.push_back({depth, path});
            if (control)
                control->found.store(int(out->entries.size()), std::memory_order_relaxed);
            if (depth < max_depth) {
                // A subfolder that cannot be listed is skipped quietly; only the root's failure is
                // logged.
                int ignored = 0;
                list(path, depth + 1, &ignored);
            }
        }
        return true;
    }
};

// Runs of digits, or runs of anything else.
QStringList chunks(const QString &name)
{
    QStringList out;
    for (qsizetype i = 0; i < name.size();) {
        const bool digits = name.at(i).isDigit();
        qsizetype j = i;
        while (j < name.size() && name.at(j).isDigit() == digits)
            ++j;
        out << name.mid(i, j - i);
        i = j;
    }
    return out;
}

int compare_numbers(const QString &a, const QString &b)
{
    qsizetype za = 0, zb = 0;
    // Leading zeros are skipped but the last digit is kept, so "000" compares as "0"; a longer run
    // is then larger: "007" against "10" becomes "7" against "10", which is shorter, so -1.
    while (za < a.size() - 1 && a.at(za) == QLatin1Char('0'))
        ++za;
    while (zb < b.size() - 1 && b.at(zb) == QLatin1Char('0'))
        ++zb;
    const QStringView va = QStringView(a).mid(za), vb = QStringView(b).mid(zb);
    if (va.size() != vb.size())
        return va.size() < vb.size() ? -1 : 1;
    return va.compare(vb);
}

} // namespace

bool natural_less(const QString &a, const QString &b)
{
    // One collator per thread, so concurrent scans never share it.
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const QStringList ca = chunks(a), cb = chunks(b);
    for (qsizetype i = 0; i < std::min(ca.size(), cb.size()); ++i) {
        // A chunk is never empty, so at(0) is always valid; a digit run against a text run falls
        // to the collator.
        const bool na = ca[i].at(0).isDigit(), nb = cb[i].at(0).isDigit();
        int c = 0;
        if (na && nb)
            c = compare_numbers(ca[i], cb[i]);
        else
            c = collator.compare(ca[i], cb[i]);
        if (c != 0)
            return c < 0;
    }
    // With all shared chunks equal, the name with fewer chunks comes first: "a" before "a1".
    if (ca.size() != cb.size())
        return ca.size() < cb.size();
    // Equal to the eye ("a" and "A", "01" and "1"): still one order, every time.
    return a < b;
}

TreeScan _scan_subfolders(const QString &root, int max_depth, int limit, ScanControl *control)
{
    TreeScan out;
    Walk walk{max_depth, limit, control, &out};
    int err = 0;
    // A max_depth below 1 lists nothing, and the empty result is not treated as an error.
    if (max_depth >= 1 && !walk.list(normalize_path(root), 1, &err))
        log(QStringLiteral("_scan_subfolders error: %1: %2")
                .arg(root, QString::fromLocal8Bit(std::strerror(err))));
    // Read again here because stop can end the walk on the flag without setting cancelled.
    out.cancelled = control && control->cancel.load();
    return out;
}

QSet<QString> pinned_keys(const Json &config)
{
    QSet<QString> keys;
    for (const QString &p : pinned_paths(config))
        keys.insert(path_key(p));
    return keys;
}

// Choices are matched through path_key, so different spellings of one folder count as one. A new
// pin is appended with no extra data, and later choices for the same path see earlier ones through
// pinned.
TreeApplied apply_folder_tree(Json &config, const std::vector<TreeChoice> &choices)
{
    TreeApplied applied;
    std::vector<PinRecord> records = pinned_records(config);
    QSet<QString> pinned = pinned_keys(config);
    QSet<QString> dropped;
    for (const TreeChoice &choice : choices) {
        const QString norm = normalize_path(choice.path);
        const QString key = path_key(norm);
        if (choice.ticked && !pinned.contains(key)) {
            records.push_back({norm, std::nullopt});
            pinned.insert(key);
            ++applied.pinned;
        } else if (!choice.ticked && pinned.contains(key)) {
            pinned.remove(key);
            dropped.insert(key);
            ++applied.unpinned;
        }
    }
    // Runs once after all choices, removing every record with a dropped key but sparing any key
    // ticked again later in the list.
    std::erase_if(records, [&](const PinRecord &r) {
        const QString key = path_key(r.path);
        return dropped.contains(key) && !pinned.contains(key);
    });
    write_pinned(config, records);
    return applied;
}

} // namespace corvane
