#pragma once
// Where a folder lives (drive label), which project it belongs to, the grouping built from
// both, and translation between a network share's UNC path and where it is mounted here.

#include "platform/mounts.h"
#include "platform/shares.h"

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

} // namespace corvane
