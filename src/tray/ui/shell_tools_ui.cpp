/*
 * Runs two desktop file tools outside the tray's event loop: opening a shortcut file, and copying
 * files into the Clipboard folder. Each handler does its work under a QCoreApplication that lives
 * only inside a block, so a run with nothing to report never opens a display connection. Only
 * after that block closes does show_problem build a full QApplication and show a warning box,
 * because Qt allows one application object at a time. Results go back as an OpenLnkResult or as a
 * process exit code.
 */
#include "tray/ui/shell_tools_ui.h"

#include "core/config.h"
#include "core/locations.h"
#include "core/ui/message_box.h"
#include "platform/desktop.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "tray/desktop_files.h"
#include "tray/shell_tools.h"

#include <QApplication>
#include <QFileInfo>

namespace corvane {

namespace {

const QString CAPTION = QStringLiteral("Corvane by Mereholt");

// The caller must have no other application object alive here, which is why both handlers leave
// their inner block first. The QApplication lasts only as long as the box.
void show_problem(int argc, char **argv, const QString &text)
{
    QApplication app(argc, argv);
    show_message_box(QMessageBox::Warning, CAPTION, text);
}

} // namespace

OpenLnkResult handle_open_lnk_arg(const QString &lnk_path, int argc, char **argv)
{
    QString problem;
    {
        // Opening needs no window: the quick path stays free of the display connection.
        QCoreApplication app(argc, argv);
        // The file manager program is passed as a function rather than a value, so plan_open_lnk
        // decides whether it is looked up at all.
        const LnkPlan plan = plan_open_lnk(lnk_path, executable_path(),
                                           [] { return file_manager_command().program; });
        const QString name = QFileInfo(lnk_path).fileName();
        switch (plan.kind) {
        // This returns without a box or a log entry, since the caller goes on to run the paste
        // tool.
        case LnkPlan::PasteTool:
            return OpenLnkResult::PasteTool;
        case LnkPlan::Unreadable:
            problem =
                QStringLiteral("Could not read the shortcut %1:\n\n%2").arg(name, plan.problem);
            break;
        case LnkPlan::NoTarget:
            problem =
                QStringLiteral("The shortcut %1 does not point to a folder or file.").arg(name);
            break;
        case LnkPlan::FileManager:
        // Both cases open plan.target: Open hands it to open_path, FileManager to open_folder.
        case LnkPlan::Open: {
            const OpenOutcome outcome =
                plan.kind == LnkPlan::Open ? open_path(plan.target) : open_folder(plan.target);
            if (!outcome.ok())
                problem = QStringLiteral("Could not open what the shortcut %1 points to:\n\n%2")
                              .arg(name, outcome.error);
            break;
        }
        }
        if (problem.isEmpty())
            return OpenLnkResult::Opened;
        // Newlines are replaced by spaces so the log entry stays on one line.
        log(QStringLiteral("handle_open_lnk_arg error: ") + QString(problem).replace('\n', ' '));
    }
    show_problem(argc, argv, problem);
    return OpenLnkResult::Failed;
}

int handle_send_to_clipboard_arg(const QStringList &files, int argc, char **argv)
{
    // Declared outside the block so the failed and folder lists outlive the core application and
    // can still be reported.
    ClipboardCopy copy;
    {
        QCoreApplication app(argc, argv);
        copy = send_to_clipboard_folder(files);
        // The notice names the file when exactly one was copied and gives a count otherwise, as in
        // "Copied 3 files to the Clipboard folder."
        if (!copy.copied.isEmpty()) {
            const QString body = copy.copied.size() == 1
                                     ? QStringLiteral("Copied %1 to the Clipboard folder.")
                                           .arg(QFileInfo(copy.copied.first()).fileName())
                                     : QStringLiteral("Copied %1 files to the Clipboard folder.")
                                           .arg(copy.copied.size());
            show_desktop_notification(CAPTION, body, QString::fromLatin1(PROGRAM_ICON));
        }
    }
    QStringList parts;
    if (!copy.failed.isEmpty()) {
        for (const QString &f : copy.failed)
            log(QStringLiteral("send_to_clipboard error: ") + f);
        parts << QStringLiteral("Could not copy to the Clipboard folder:\n\n") +
                     copy.failed.join(QLatin1Char('\n'));
    }
    if (!copy.folders.isEmpty())
        parts << QStringLiteral("Folders are not copied to the Clipboard folder, only files:\n\n") +
                     copy.folders.join(QLatin1Char('\n'));
    // Skipped folders alone still bring up a box but keep exit code 0. For example, if every file
    // is copied and one folder is skipped, the box lists the folder and the function returns 0.
    if (parts.isEmpty())
        return 0;
    show_problem(argc, argv, parts.join(QStringLiteral("\n\n")));
    return copy.failed.isEmpty() ? 0 : 1;
}

} // namespace corvane
