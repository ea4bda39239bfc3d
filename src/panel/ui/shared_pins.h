#pragma once
// Pin sets shared with colleagues: export of the user's folder pins to a `.corvanepins`
// file, import of a colleague's as a "From {sender}" group, the group's header and the menu
// of its folders.

#include <QPoint>
#include <QString>

class QWidget;

namespace corvane {

class FloatingPanel;

void share_my_pins(FloatingPanel &panel);
// Asks for the file unless one is given (a file manager opening a pin set).
void import_shared_pins(FloatingPanel &panel, const QString &file = {});

QWidget *shared_header(FloatingPanel &panel, const QString &sender, int count, bool collapsed);
void show_shared_pin_menu(FloatingPanel &panel, const QString &path, const QString &sender,
                          const QPoint &global_pos);
void adopt_shared_pin(FloatingPanel &panel, const QString &path,
                      const std::optional<QString> &label);
void remove_shared_group(FloatingPanel &panel, const QString &sender);

} // namespace corvane
