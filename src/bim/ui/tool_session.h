#pragma once
// What the tool windows share: their flat buttons, and how their process ends (the window
// runs until it is closed, and a file or folder handed to the desktop by a worker gets to
// start first).

#include <QString>

class QFont;
class QPushButton;
class QWidget;

namespace corvane {

// Opens `path` (a document with its program, or a folder in the file manager) off the GUI
// thread; a failure is logged as "{operation} error: {what}".
void hand_to_desktop(const QString &path, bool folder, const QString &operation);

// Runs the event loop until `window` is destroyed, then for at most a few seconds more
// while something handed to the desktop has not started yet.
void run_until_closed(QWidget *window);

// The tools' flat buttons: a hand cursor, the font, and colours from `style_sheet`.
QPushButton *flat_button(const QString &text, const char *object_name, const QFont &font,
                         const QString &style_sheet);

} // namespace corvane
