/*
 * Sorts folders into a two-level grouping, by drive label and then by project. A label comes from
 * service names in the path, the UNC and drive-letter forms, or a network mount in the given
 * table. A project is the first component below a matching project root. Roots are taken apart
 * once per call. The overloads without a mount table read the live one.
 */
#include "core/grouping.h"

#include "core/config.h"
#include "platform/paths.h"

namespace corvane {

namespace {

// The network mount whose mount point holds `path` (the longest such mount point).
const Mount *network_mount_of(const QString &path, const std::vector<Mount> &mounts)
{
    const Mount *best = nullptr;
    for (const Mount &m : mounts) {
        if (!is_network_fs(m.fs_type))
            continue;
        const QString &mp = m.mount_point;
        // A mount point of "/" holds every path. Otherwise the path must equal it or go on with a
        // slash, so /mnt/share does not hold /mnt/shared. The index is read only when the path is
        // longer.
        const bool inside = path == mp || mp == QLatin1String("/") ||
                            (path.startsWith(mp) && path.at(mp.size()) == QLatin1Char('/'));
        // With >=, of two equally long mount points the later one in the table wins.
        if (inside && (!best || mp.size() >= best->mount_point.size()))
            best = &m;
    }
    return best;
}

} // namespace

QString get_drive_label(const QString &path, const std::vector<Mount> &mounts)
{
    const QString lower = path.toLower();
    // Name checks come first and ignore case, so a service folder on a drive letter or network
    // mount still gets the service's label.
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
    // Example: p:\Jobs gives P:.
    if (has_drive_letter(path))
        return path.left(1).toUpper() + QLatin1Char(':');
    // Only absolute POSIX paths are looked up, normalized so they compare with mount points.
    if (path.startsWith(QLatin1Char('/')) && network_mount_of(normalize_posix_path(path), mounts))
        return QStringLiteral("Network");
    return QStringLiteral("Local");
}

QString get_drive_label(const QString &path) { return get_drive_label(path, read_mount_table()); }

namespace {

// A project root taken apart once, not once per folder.
struct Root {
    QString root; // its drive, share or "/"
    QStringList parts;
};

// Roots that normalize to empty are left out.
std::vector<Root> prepared_roots(const QStringList &project_roots)
{
    std::vector<Root> out;
    for (const QString &r : project_roots) {
        const QString root = normalize_path(r);
        if (!root.isEmpty())
            out.push_back({path_root(root), path_components(root)});
    }
    return out;
}

// Example: with root P:\Projects, folder p:\projects\A123\Docs gives (P:, A123). P:\Projects
// itself gives no project, being no longer than the root.
std::pair<QString, std::optional<QString>>
project_of(const QString &folder, const std::vector<Root> &roots, const std::vector<Mount> &mounts)
{
    const QString norm = normalize_path(folder);
    const QString label = get_drive_label(norm, mounts);
    const QString root_of_folder = path_root(norm);
    const QStringList parts = path_components(norm);
    // Roots are tried in the given order and the first that yields a project wins, so with nested
    // roots the one listed first decides.
    for (const Root &root : roots) {
        if (root.root.compare(root_of_folder, Qt::CaseInsensitive) != 0)
            continue; // different drive or share: no relative path
        if (parts.size() <= root.parts.size())
            continue; // the root itself, or above it
        bool under = true;
        for (qsizetype i = 0; i < root.parts.size() && under; ++i)
            under = parts[i].compare(root.parts[i], Qt::CaseInsensitive) == 0;
        if (!under)
            continue;
        const QString project = parts[root.parts.size()];
        // An empty component, or one starting with "..", gives no project from this root, and the
        // next root is tried.
        if (!project.isEmpty() && !project.startsWith(QLatin1String("..")))
            return {label, project};
    }
    return {label, std::nullopt};
}

} // namespace

std::pair<QString, std::optional<QString>> get_project_name(const QString &folder,
                                                            const QStringList &project_roots,
                                                            const std::vector<Mount> &mounts)
{
    return project_of(folder, prepared_roots(project_roots), mounts);
}

std::pair<QString, std::optional<QString>> get_project_name(const QString &folder,
                                                            const QStringList &project_roots)
{
    return get_project_name(folder, project_roots, read_mount_table());
}

// Linear searches keep first-appearance order. Projects compare as optionals, so a drive's folders
// outside any project share one group with no project.
std::vector<DriveGroup> group_folders(const QStringList &folders, const QStringList &project_roots,
                                      const std::vector<Mount> &mounts)
{
    std::vector<DriveGroup> groups;
    const std::vector<Root> roots = prepared_roots(project_roots);
    for (const QString &folder : folders) {
        // Named, not bound: clang before 16 cannot capture structured bindings (the fuzz build).
        const auto where = project_of(folder, roots, mounts);
        const auto &label = where.first;
        const auto &project = where.second;
        auto drive = std::find_if(groups.begin(), groups.end(),
                                  [&](const DriveGroup &g) { return g.label == label; });
        if (drive == groups.end()) {
            groups.push_back({label, {}});
            // Taken again from the end after push_back, which may reallocate and leave the old
            // iterator dangling.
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
    // Reads the mount table once for the whole list, not once per folder.
    return group_folders(folders, project_roots, read_mount_table());
}

} // namespace corvane
