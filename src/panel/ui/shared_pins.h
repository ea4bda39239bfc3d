#pragma once
// Pin sets shared with colleagues: export of the user's folder pins to a `.corvanepins`
// file, import of a colleague's as a "From {sender}" group, the group's header and the menu
// of its folders.

#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace corvane {

class FloatingPanel;
struct PinSetRead;

struct PanelExtensions;

// Fills the panel's sockets of pinned files and shared pins.
void fill_pin_sockets(PanelExtensions &ext);

void share_my_pins(FloatingPanel &panel);
// Asks for the file unless one is given (a file manager opening a pin set).
void import_shared_pins(FloatingPanel &panel, const QString &file = {});
// Reads a pin set file off the GUI thread and stores it as a shared group, with the boxes of
// an import (owned by `parent`, which may be none). `stored` runs once a set is stored,
// before the closing box; `done` at the end in every case.
void import_pin_set_file(QWidget *parent, const QString &file,
                         std::function<void(const PinSetRead &)> stored,
                         std::function<void()> done = {});
// --import-pins [FILE]: the import as a tool of its own (a file manager opening a pin set).
// Asks for the file when none is given. Gives the exit code.
int handle_import_pins_arg(const std::optional<QString> &file);

QWidget *shared_header(FloatingPanel &panel, const QString &sender, int count, bool collapsed);
void show_shared_pin_menu(FloatingPanel &panel, const QString &path, const QString &sender,
                          const QPoint &global_pos);
void adopt_shared_pin(FloatingPanel &panel, const QString &path,
                      const std::optional<QString> &label);
void remove_shared_group(FloatingPanel &panel, const QString &sender);

} // namespace corvane
