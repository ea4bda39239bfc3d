#pragma once
// The panel's right-click menu and its "?" help page.

#include <QPoint>
#include <QString>

class QWidget;

namespace corvane {

class FloatingPanel;

void show_panel_menu(FloatingPanel &panel, const QPoint &global_pos);
// Writes the help page for this version and opens it in the browser; `help_url` is the
// online guide it links to.
void open_help(FloatingPanel &panel, const QString &help_url);
// The same from anywhere in the tray process; its boxes are owned by `owner` (may be none).
void open_help_page(QWidget *owner, const QString &help_url);

} // namespace corvane
