#pragma once
// The Re-Name tool (--duplicate [file]): a copy of a file under a compliant BIM name built
// from a form, in the file's own folder, with an optional preview of the file.

#include <QString>
#include <optional>

class QWidget;

namespace corvane {

// The whole tool: asks for the file when none is given, checks it, shows the window and
// returns once it is closed (and the new file has been handed to its program). Needs a
// QApplication.
void handle_rename_arg(const std::optional<QString> &path = std::nullopt);

// The window for an existing file, shown and docked; it deletes itself when closed. Child
// widgets carry object names for tests: project, originator, remember, level, type, role,
// number, description, name, status, preview_check, preview, create, cancel.
QWidget *open_rename_window(const QString &file);

} // namespace corvane
