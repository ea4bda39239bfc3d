/*
 * Turns a typed number and name into a project folder name, previews and gates Create, and creates
 * a project by copying a template tree into a new folder under the location. create_project checks
 * the name, the template, the path style and nesting before it touches the disk. It then makes the
 * location, copies with copy_tree_no_replace and pins the new folder and its work-in-progress
 * folder. Each refusal and copy failure goes through failed(), so every Failed result has been
 * logged.
 */
#include "bim/new_project.h"

#include "core/config.h"
#include "core/name_clean.h"
#include "core/pins.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

namespace corvane {

namespace {

// Only ASCII spaces and hyphens, and only at the two ends; tabs and inner hyphens stay.
QString trim_spaces_and_hyphens(const QString &s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    auto strip = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('-');
    };
    while (b < e && strip(s[b]))
        ++b;
    // e > b stops the back scan at b, so a string of only spaces and hyphens comes out empty.
    while (e > b && strip(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// The template's work-in-progress folder: "01-WIP" as written first, else in any case.
QString wip_folder_of(const QStringList &top_dirs)
{
    const QString wip = QStringLiteral("01-WIP");
    // The exact spelling wins over a case variant; otherwise the first case-insensitive match in
    // top_dirs order is used.
    if (top_dirs.contains(wip))
        return wip;
    for (const QString &name : top_dirs) {
        if (name.compare(wip, Qt::CaseInsensitive) == 0)
            return name;
    }
    return QString();
}

ProjectResult failed(const QString &message)
{
    log(QStringLiteral("handle_newproject_arg create error: ") + message);
    ProjectResult r;
    r.outcome = ProjectOutcome::Failed;
    r.error = message;
    return r;
}

} // namespace

QString project_folder_name(const QString &number, const QString &name)
{
    // The trim removes the joiner a blank part leaves: number " 1234 " with an empty name gives
    // "1234 - ", then "1234"; both blank give " - ", then an empty string for the cleaner.
    const QString joined =
        trim_spaces_and_hyphens(number.trimmed() + QStringLiteral(" - ") + name.trimmed());
    return clean_file_name(joined).name;
}

QString will_create_text(const QString &folder_name, const QString &location)
{
    if (folder_name.isEmpty() || location.trimmed().isEmpty())
        return QString();
    return QStringLiteral("Will create:  ") + join_path(field_path(location), folder_name);
}

QString default_project_location(const Json &config)
{
    const auto roots = config.find("project_roots");
    if (roots == config.end() || !roots->is_array())
        return QString();
    for (const Json &root : *roots)
        if (const QString text = json_text(root).trimmed(); !text.isEmpty())
            return normalize_path(text);
    return QString();
}

bool can_create_project(const QString &folder_name, const QString &location,
                        const QString &template_dir, bool template_is_folder)
{
    return !folder_name.isEmpty() && !location.trimmed().isEmpty() &&
           !template_dir.trimmed().isEmpty() && template_is_folder;
}

QString field_path(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString();
    if (path_style(trimmed) == PathStyle::Posix) {
        return normalize_path(
            is_absolute_path(trimmed) ? trimmed : QDir::current().absoluteFilePath(trimmed));
    }
    // A share path typed as on Windows is reached through its mount point here.
    const Reachable here = reachable_form(trimmed);
    // Without a local form the trimmed text is kept as typed, so a path this host cannot reach
    // keeps its style and may then be refused by create_project's style check.
    return normalize_path(here.local.isEmpty() ? trimmed : here.local);
}

ProjectResult create_project(const QString &template_dir, const QString &location,
                             const QString &folder_name, TreeCopyProgress *progress,
                             const TreeCopyOptions &options)
{
    // The name must already be its own cleaned form, which keeps separators and reserved names out
    // of the join below; a result of project_folder_name passes.
    if (folder_name.isEmpty() || folder_name != clean_file_name(folder_name).name)
        return failed(QStringLiteral("The folder name is not usable."));
    if (!QFileInfo(template_dir).isDir())
        return failed(QStringLiteral("The template folder does not exist: ") + template_dir);
    if (path_style(location) != host_style() || !is_absolute_path(location))
        return failed(QStringLiteral("The location is not a folder of this computer: ") + location);
    const QString dest = join_path(location, folder_name);
    if (is_same_or_inside(location, template_dir))
        return failed(QStringLiteral("The location is inside the template folder, which "
                                     "cannot be copied into itself."));
    ProjectResult result;
    // An existing destination returns Exists before mkpath and the copy, with no log and no error
    // text.
    if (entry_exists(dest)) {
        result.outcome = ProjectOutcome::Exists;
        return result;
    }
    if (!QDir().mkpath(location))
        return failed(QStringLiteral("Could not create the folder ") + location);

    const TreeCopyResult copied = copy_tree_no_replace(template_dir, dest, progress, options);
    switch (copied.outcome) {
    case TreeCopyOutcome::Copied:
        break;
    case TreeCopyOutcome::Exists:
        result.outcome = ProjectOutcome::Exists;
        return result;
    case TreeCopyOutcome::Cancelled:
        result.outcome = ProjectOutcome::Cancelled;
        return result;
    case TreeCopyOutcome::Failed:
        return failed(copied.error);
    }
    result.outcome = ProjectOutcome::Created;
    result.path = dest;
    // Pinning follows a completed copy only; pin_folder's result is not checked, so pinned lists
    // the folders tried, project folder first, and the outcome stays Created.
    result.pinned.append(dest);
    const QString wip = wip_folder_of(copied.top_dirs);
    if (!wip.isEmpty())
        result.pinned.append(join_path(dest, wip));
    for (const QString &folder : result.pinned)
        pin_folder(folder, std::nullopt, "handle_newproject_arg create"); // logs its failure
    return result;
}

} // namespace corvane
