#pragma once
// The New Project tool (--newproject [template]): a template folder copied to
// "{location}/{number} - {name}", pinned with its 01-WIP folder and opened.

#include <QString>
#include <optional>

class QWidget;

namespace corvane {

// The whole tool; returns once the window is closed. Needs a QApplication.
void handle_newproject_arg(const std::optional<QString> &template_dir = std::nullopt);

// The window, shown and centred; it deletes itself when closed. Child widgets carry object
// names for tests: number, name, template, location, browse_template, browse_location,
// preview, create, cancel.
QWidget *open_newproject_window(const std::optional<QString> &template_dir);

} // namespace corvane
