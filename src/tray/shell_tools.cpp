/*
 * Decides what opening a Windows shortcut does, and copies chosen files into the Clipboard folder.
 * plan_open_lnk reads the link and defaults to opening its target. It becomes the paste tool or
 * the file manager only when the target is a local executable file that resolves to this program
 * or to the file manager's program. send_to_clipboard_folder sorts each input into copied, folders
 * or failed, so one bad file never stops the others.
 */
#include "tray/shell_tools.h"

#include "core/locations.h"
#include "core/safe_create.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

namespace corvane {

namespace {

// Compares canonical paths, so a symlink and its target count as one file; a missing file has an
// empty canonical path and never matches, not even another missing file.
bool same_file(const QString &a, const QString &b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

LnkPlan plan_open_lnk(const QString &lnk_path, const QString &self,
                      const std::function<QString()> &file_manager)
{
    LnkPlan plan;
    QString error;
    const std::optional<ShellLink> link = read_shell_link(lnk_path, &error);
    if (!link) {
        plan.problem = error;
        return plan;
    }
    if (link->target.isEmpty()) {
        plan.kind = LnkPlan::NoTarget;
        return plan;
    }
    plan.target = link->target;
    plan.kind = LnkPlan::Open;
    const QFileInfo target(link->target);
    // Only a POSIX-style path to an existing executable file can be one of our two shortcuts; a
    // Windows-style path or a document stays a plain Open, and file_manager() is never called for
    // it.
    if (path_style(link->target) != PathStyle::Posix || !target.isFile() || !target.isExecutable())
        return plan;
    if (link->arguments == QLatin1String("--paste") && same_file(link->target, self)) {
        plan.kind = LnkPlan::PasteTool;
    } else if (same_file(link->target, file_manager())) {
        plan.kind = LnkPlan::FileManager;
        // A working folder that no longer exists falls back to the home folder, so the file
        // manager is always handed a folder.
        plan.target = QFileInfo(link->working_dir).isDir() ? link->working_dir : locations().home;
    }
    return plan;
}

ClipboardCopy send_to_clipboard_folder(const QStringList &files)
{
    ClipboardCopy result;
    const QString folder = CLIPBOARD_DIR();
    for (const QString &file : files) {
        const QFileInfo info(file);
        if (info.isDir()) {
            result.folders << file;
            continue;
        }
        if (!info.isFile()) {
            result.failed << QStringLiteral("%1: not found").arg(file);
            continue;
        }
        // Run for each file, so a folder deleted between two files is recreated; a failure is
        // recorded against that file and the loop goes on.
        if (!QDir().mkpath(folder)) {
            result.failed << QStringLiteral("%1: cannot create %2").arg(file, folder);
            continue;
        }
        const Created copy =
            safe_copy_file(info.absoluteFilePath(), join_path(folder, info.fileName()));
        if (copy.ok())
            result.copied << copy.path;
        else
            result.failed << file + QStringLiteral(": ") + copy.error;
    }
    return result;
}

} // namespace corvane
