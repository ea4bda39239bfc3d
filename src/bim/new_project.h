#pragma once
// The New Project tool's logic: the project folder's name, the line that previews it, when
// Create may be pressed, and the creation itself (template copied, folders pinned).

#include "bim/tree_copy.h"
#include "core/json.h"

#include <QString>
#include <QStringList>

namespace corvane {

// "{number} - {name}" with both parts trimmed, spaces and hyphens trimmed from both ends,
// then cleaned by the name cleaner (< > : " / \ | ? * and control characters removed, blanks
// and dots trimmed; "." and ".." and device names refused). Empty when nothing usable is left.
QString project_folder_name(const QString &number, const QString &name);

// "Will create:  {path}" when the folder name and the trimmed location are both non-empty;
// otherwise empty.
QString will_create_text(const QString &folder_name, const QString &location);

// The enable rule of Create; whether the template is an existing folder is asked of the
// disk by the caller, off the GUI thread.
bool can_create_project(const QString &folder_name, const QString &location,
                        const QString &template_dir, bool template_is_folder);

// A path typed or chosen in a field, trimmed, made absolute and normalised; a Windows share
// path goes to its mount point when it has one. Empty stays empty.
QString field_path(const QString &text);

// Where "Create in" starts: the first project root of the configuration (new projects
// belong with the others), normalised; empty when none is set.
QString default_project_location(const Json &config);

enum class ProjectOutcome { Created, Exists, Cancelled, Failed };

struct ProjectResult {
    ProjectOutcome outcome = ProjectOutcome::Failed;
    QString path;       // the project folder when Created
    QString error;      // for Failed: the message for the box (already logged)
    QStringList pinned; // the folders pinned
};

// Copies the template to "{location}/{folder_name}" (the location and its missing parents
// are created), then pins the project folder and its 01-WIP folder when the template has one
// (in any letter case, as on the Windows shares the templates come from). Refuses a location
// inside the template. May wait on a share: call it off the GUI thread.
ProjectResult create_project(const QString &template_dir, const QString &location,
                             const QString &folder_name, TreeCopyProgress *progress = nullptr,
                             const TreeCopyOptions &options = {});

} // namespace corvane
