#pragma once
// Where a folder lives (drive label), which project it belongs to, the grouping built from
// both, and translation between a network share's UNC path and where it is mounted here.

#include "platform/mounts.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

// "Dropbox", "OneDrive", "SharePoint", "Google Drive" when the path names one; "Network"
// for a UNC path or a native path on a network mount; "P:" for a drive path; else "Local".
QString get_drive_label(const QString &path, const std::vector<Mount> &mounts);
QString get_drive_label(const QString &path); // reads the live mount table

// (drive label, project or none): the project is the folder directly inside the first
// project root on the way to `folder`.
std::pair<QString, std::optional<QString>> get_project_name(const QString &folder,
                                                            const QStringList &project_roots,
                                                            const std::vector<Mount> &mounts);
std::pair<QString, std::optional<QString>> get_project_name(const QString &folder,
                                                            const QStringList &project_roots);

struct ProjectGroup {
    std::optional<QString> project;
    QStringList folders;
};
struct DriveGroup {
    QString label;
    std::vector<ProjectGroup> projects;
};
// Drive labels in order of first appearance; projects likewise within a drive; folders in
// input order.
std::vector<DriveGroup> group_folders(const QStringList &folders, const QStringList &project_roots,
                                      const std::vector<Mount> &mounts);
std::vector<DriveGroup> group_folders(const QStringList &folders, const QStringList &project_roots);

// A network share (UNC form as mounted, no trailing backslash) and where it is reachable
// here: a drive letter such as Z: on Windows, a mount point on this machine. Shares are
// matched ignoring case; several mounts of one share: the last listed wins.
struct ShareEntry {
    QString unc;
    QString local;
};
using ShareMap = std::vector<ShareEntry>;
ShareMap share_map_from_mounts(const std::vector<Mount> &mounts);
ShareMap _build_unc_to_drive_map();

// UNC path under a mapped share -> the local form (longest share wins); else unchanged.
QString resolve_to_mapped_drive(const QString &path, const ShareMap &shares);
QString resolve_to_mapped_drive(const QString &path);
// Local path on a mapped share -> its UNC form, so it opens on another machine; a UNC path
// comes back normalised; anything else unchanged.
QString resolve_to_unc(const QString &path, const ShareMap &shares);
QString resolve_to_unc(const QString &path);

} // namespace corvane
