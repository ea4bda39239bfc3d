#pragma once

class QWidget;

namespace corvane {

// Places a tool process's window flush to the left of the running panel, or at (80, 80)
// when no panel is shown, and applies it once more shortly after in case the window
// manager moved the fresh window.
void _dock_window_to_corvane_panel(QWidget *window, int width, int height);

} // namespace corvane
