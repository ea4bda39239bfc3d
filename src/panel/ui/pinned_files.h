#pragma once
// Pinned files: the section at the foot of the pins list, its buttons and their menu. Only
// the panel shows them; the quick-access folder mirrors folder pins alone.

#include "panel/pin_list.h"

#include <QPoint>
#include <QString>

class QVBoxLayout;

namespace corvane {

class FloatingPanel;

// "Pin a File".
void pin_a_file(FloatingPanel &panel);
// The "Pinned Files" heading and one button per file of `plan`, added to `list`.
void add_pinned_files(FloatingPanel &panel, QVBoxLayout *list, const PinListPlan &plan);

// Opens the file with its default program once a look off the GUI thread found it; a
// launcher or program is shown in the file manager instead of being run.
void open_pinned_file(FloatingPanel &panel, const QString &path);
void show_pinned_file_menu(FloatingPanel &panel, const QPoint &global_pos, const QString &path);
void rename_file_pin(FloatingPanel &panel, const QString &path, bool clear);
void unpin_file(FloatingPanel &panel, const QString &path);

} // namespace corvane
