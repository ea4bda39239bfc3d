#pragma once

#include <QStringList>

namespace corvane {

class MailSource;

// The --saveattachments tool: the given message files ticked, plus recent ones from the
// download folder, in a chooser; then one dialog per chosen e-mail that saves its
// attachments into a new folder and pins it. Needs a QApplication; returns when the tool
// ends.
void handle_saveattachments_arg(const QStringList &files);

// The same over any mail source.
void run_save_attachments(MailSource &source, const QString &recent_folder);

} // namespace corvane
