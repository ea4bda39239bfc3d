#include "tray/folder_tree.h"

#include "core/config.h"
#include "core/pins.h"
#include "platform/paths.h"

#include <QFile>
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
                const QByteArray child = native + (native.endsWith('/') ? "" : "/") + e->d_name;
                is_dir = ::lstat(child.constData(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (!is_dir)
                continue;
            const QString path = join_path(folder, QFile::decodeName(e->d_name));
            if (limit > 0 && int(out->entries.size()) >= limit) {
                out->limited = true;
                break;
            }
            out->entries.push_back({depth, path});
            if (control)
                control->found.store(int(out->entries.size()), std::memory_order_relaxed);
            if (depth < max_depth) {
                int ignored = 0;
                list(path, depth + 1, &ignored);
            }
        }
        ::closedir(dir);
        return true;
    }
};

} // namespace

TreeScan _scan_subfolders(const QString &root, int max_depth, int limit, ScanControl *control)
{
    TreeScan out;
    Walk walk{max_depth, limit, control, &out};
    int err = 0;
    if (max_depth >= 1 && !walk.list(normalize_path(root), 1, &err))
        log(QStringLiteral("_scan_subfolders error: %1: %2")
                .arg(root, QString::fromLocal8Bit(std::strerror(err))));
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
    std::erase_if(records, [&](const PinRecord &r) {
        const QString key = path_key(r.path);
        return dropped.contains(key) && !pinned.contains(key);
    });
    write_pinned(config, records);
    return applied;
}

} // namespace corvane
