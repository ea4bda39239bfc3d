/*
 * Answers an opening that found no application for the file: a message box says so and offers
 * "Show in folder", and choosing it starts an asynchronous reveal of the file.
 */
#include "core/ui/open_feedback.h"

#include "core/open_async.h"
#include "core/ui/message_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

namespace corvane {

void offer_show_in_folder(QWidget *parent, const OpenOutcome &outcome, const QString &operation,
                          const QString &text)
{
    // Only NoApplication gets the box; every other outcome returns at once.
    if (outcome.action != OpenAction::NoApplication)
        return;
    const QString said =
        text.isEmpty()
            ? QStringLiteral("No application is set up to open %1 (%2).\n\nYou can show it in its "
                             "folder instead.")
                  .arg(QFileInfo(outcome.target).fileName(), outcome.type)
            : text;
    // The modal box runs an event loop in which the parent may be deleted. The QPointer lets the
    // reveal fall back to the application object as its context.
    QPointer<QWidget> guard(parent);
    const auto answer = show_message_box(QMessageBox::Information, QStringLiteral("Corvane"), said,
                                         QMessageBox::Open | QMessageBox::Close, parent,
                                         {{QMessageBox::Open, QStringLiteral("Show in folder")}});
    if (answer != QMessageBox::Open)
        return;
    QObject *context = guard ? static_cast<QObject *>(guard.data()) : QCoreApplication::instance();
    reveal_async(outcome.target, context, operation + QStringLiteral(" reveal"));
}

} // namespace corvane
