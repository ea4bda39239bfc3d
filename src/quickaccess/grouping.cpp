/*
 * Sorts folder paths into drive and project groups and translates between network share paths and
 * the local places where those shares are mounted. get_drive_label and get_project_name classify
 * one folder, and group_folders applies them to a whole list. share_map_from_mounts turns the
 * mount table into a share list. resolve_to_mapped_drive and resolve_to_unc search that list by
 * longest match, in opposite directions. Each overload without a mounts or shares argument reads
 * the mount table again on every call.
 */
#include "quickaccess/grouping.h"

#include "core/config.h"
#include "core/paths.h"

namespace corvane {

namespace {

// The network mount whose mount point holds `path` (the longest such mount point).
const Mount *network_mount_of(const QString &path, const std::vector<Mount> &mounts)
{
    // The longest mount point wins, so a share mounted inside another network mount is chosen:
    // with mounts /mnt and /mnt/share, /mnt/share/x picks /mnt/share. On equal lengths the later
    // mount wins, and a network mount at / contains every path.
    const Mount *best = nullptr;
    for (const Mount &m : mounts) {
        if (!is_network_fs(m.fs_type))
            continue;
        const QString &mp = m.mount_point;
        const bool inside = path == mp || mp == QLatin1String("/") ||
                            (path.startsWith(mp) && path.at(mp.size()) == QLatin1Char('/'));
        if (inside && (!best || mp.size() >= best->mount_point.size()))
            best = &m;
    }
    return best;
}

} // namespace

QString get_drive_label(const QString &path, const std::vector<Mount> &mounts)
{
    // Provider names are searched anywhere in the lowercased path before the UNC test, so
    // \\srv\OneDrive\x is labelled OneDrive, not Network.
    const QString lower = path.toLower();
    if (lower.contains(QLatin1String("dropbox")))
        return QStringLiteral("Dropbox");
    if (lower.contains(QLatin1String("onedrive")))
        return QStringLiteral("OneDrive");
    if (lower.contains(QLatin1String("sharepoint")))
        return QStringLiteral("SharePoint");
    if (lower.contains(QLatin1String("google drive")) ||
        lower.contains(QLatin1String("googledrive")))
        return QStringLiteral("Google Drive");
    if (path.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("Network");
    if (has_drive_letter(path))
        return path.left(1).toUpper() + QLatin1Char(':');
    // Only absolute POSIX paths are checked against network mounts; any other path falls through
    // to Local.
    if (path.startsWith(QLatin1Char('/')) && network_mount_of(normalize_posix_path(path), mounts))
        return QStringLiteral("Network");
    return QStringLiteral("Local");
}

// Exceptions from read_mount_table are not caught here or in the other grouping overloads that
// read it, unlike in the resolve wrappers.
QString get_drive_label(const QString &path) { return get_drive_label(path, read_mount_table()); }

std::pair<QString, std::optional<QString>> get_project_name(const QString &folder,
                                                            const QStringList &project_roots,
                                                            const std::vector<Mount> &mounts)
{
    const QString norm = normalize_path(folder);
    const QString label = get_drive_label(norm, mounts);
    const QString root_of_folder = path_root(norm);
    const QStringList parts = path_components(norm);
    // The first root that contains the folder decides, and the project is the folder's component
    // just after the root's components. Roots on a different path root are skipped before any
    // components are compared, and every comparison ignores case.
    for (const QString &r : project_roots) {
        const QString root = normalize_path(r);
        if (root.isEmpty() || path_root(root).compare(root_of_folder, Qt::CaseInsensitive) != 0)
            continue; // different drive or share: no relative path
        const QStringList root_parts = path_components(root);
        if (parts.size() <= root_parts.size())
            continue; // the root itself, or above it
        bool under = true;
        for (qsizetype i = 0; i < root_parts.size() && under; ++i)
            under = parts[i].compare(root_parts[i], Qt::CaseInsensitive) == 0;
        if (!under)
            continue;
        const QString project = parts[root_parts.size()];
        // An empty component, or one starting with .., is not a project, and the search moves on
        // to the next root.
        if (!project.isEmpty() && !project.startsWith(QLatin1String("..")))
            return {label, project};
    }
    return {label, std::nullopt};
}

std::pair<QString, std::optional<QString>> get_project_name(const QString &folder,
                                                            const QStringList &project_roots)
{
    return get_project_name(folder, project_roots, read_mount_table());
}

std::vector<DriveGroup> group_folders(const QStringList &folders, const QStringList &project_roots,
                                      const std::vector<Mount> &mounts)
{
    std::vector<DriveGroup> groups;
    for (const QString &folder : folders) {
        // Named, not bound: clang before 16 cannot capture structured bindings (the fuzz build).
        const auto where = get_project_name(folder, project_roots, mounts);
        const auto &label = where.first;
        const auto &project = where.second;
        // Drives and projects keep the order in which their first folder appears. Folders without
        // a project share one group whose project is nullopt, and folders are stored as given, not
        // normalized.
        auto drive = std::find_if(groups.begin(), groups.end(),
                                  [&](const DriveGroup &g) { return g.label == label; });
        if (drive == groups.end()) {
            groups.push_back({label, {}});
            drive = groups.end() - 1;
        }
        auto proj = std::find_if(drive->projects.begin(), drive->projects.end(),
                                 [&](const ProjectGroup &p) { return p.project == project; });
        if (proj == drive->projects.end()) {
            drive->projects.push_back({project, {}});
            proj = drive->projects.end() - 1;
        }
        proj->folders.append(folder);
    }
    return groups;
}

std::vector<DriveGroup> group_folders(const QStringList &folders, const QStringList &project_roots)
{
    return group_folders(folders, project_roots, read_mount_table());
}

ShareMap share_map_from_mounts(const std::vector<Mount> &mounts)
{
    ShareMap map;
    // Mounts without a share path are skipped. A share mounted twice keeps a single entry, with
    // the UNC spelling from the first mount and the mount point from the last.
    for (const Mount &m : mounts) {
        const QString unc = mount_share_unc(m);
        if (unc.isEmpty())
            continue;
        auto it = std::find_if(map.begin(), map.end(), [&](const ShareEntry &e) {
            return e.unc.compare(unc, Qt::CaseInsensitive) == 0;
        });
        if (it != map.end())
            it->local = m.mount_point;
        else
            map.push_back({unc, m.mount_point});
    }
    return map;
}

ShareMap _build_unc_to_drive_map()
{
    // On any std::exception the map is empty, so the resolve calls that use it return their path
    // unchanged.
    try {
        return share_map_from_mounts(read_mount_table());
    } catch (const std::exception &e) {
        log(QStringLiteral("_build_unc_to_drive_map error: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

QString resolve_to_mapped_drive(const QString &path, const ShareMap &shares)
{
    if (path.isEmpty() || !path.startsWith(QLatin1String("\\\\")))
        return path;
    QString trimmed = path;
    // Trailing backslashes are dropped before matching, but a path with no matching share is
    // returned with them still attached.
    while (trimmed.endsWith(QLatin1Char('\\')))
        trimmed.chop(1);
    const QString lower = trimmed.toLower();
    const ShareEntry *best = nullptr;
    for (const ShareEntry &entry : shares) {
        const QString share = entry.unc.toLower();
        const bool match = lower == share || lower.startsWith(share + QLatin1Char('\\'));
        if (match && (!best || entry.unc.size() > best->unc.size()))
            best = &entry;
    }
    if (!best)
        return path;
    QString rest = trimmed.mid(best->unc.size());
    if (best->local.startsWith(QLatin1Char('/')))
        rest.replace(QLatin1Char('\\'), QLatin1Char('/')); // a mount point takes native separators
    return best->local + rest;
}

QString resolve_to_mapped_drive(const QString &path)
{
    try {
        return resolve_to_mapped_drive(path, _build_unc_to_drive_map());
    } catch (const std::exception &e) {
        log(QStringLiteral("resolve_to_mapped_drive error: ") + QString::fromUtf8(e.what()));
        return path;
    }
}

QString resolve_to_unc(const QString &path, const ShareMap &shares)
{
    if (path.isEmpty())
        return path;
    if (path.startsWith(QLatin1String("\\\\")))
        return normalize_windows_path(path);
    if (has_drive_letter(path)) {
        // A drive letter names a mapping only on the machine that made it.
        for (const ShareEntry &entry : shares)
            if (entry.local.compare(path.left(2), Qt::CaseInsensitive) == 0)
                return normalize_windows_path(entry.unc + QLatin1Char('\\') + path.mid(2));
        return path;
    }
    if (!path.startsWith(QLatin1Char('/')))
        return path;
    const QString norm = normalize_posix_path(path);
    const ShareEntry *best = nullptr;
    for (const ShareEntry &entry : shares) {
        const QString &mp = entry.local;
        // A mount point at / is used only for the path / itself. When two mount points have equal
        // length, the earlier entry is kept.
        const bool inside = norm == mp || (norm.startsWith(mp) && mp != QLatin1String("/") &&
                                           norm.at(mp.size()) == QLatin1Char('/'));
        if (inside && (!best || mp.size() > best->local.size()))
            best = &entry;
    }
    if (!best)
        return path;
    // The part after the mount point keeps its forward slashes and goes through
    // normalize_windows_path together with the share.
    return normalize_windows_path(best->unc + QLatin1Char('\\') + norm.mid(best->local.size()));
}

QString resolve_to_unc(const QString &path)
{
    try {
        return resolve_to_unc(path, _build_unc_to_drive_map());
    } catch (const std::exception &e) {
        log(QStringLiteral("resolve_to_unc error: ") + QString::fromUtf8(e.what()));
        return path;
    }
}

} // namespace corvane
