#pragma once

class QWidget;

namespace corvane {

// Places a tool process's window beside the running panel (left of it when that fits the
// screen, else right of it, else clamped), or at (80, 80) when no panel is shown, and
// applies it once more shortly after in case the window manager moved the fresh window.
void _dock_window_to_corvane_panel(QWidget *window, int width, int height);

// The same for a companion window of the panel in this process (search results, review).
void _dock_to_panel(QWidget *panel, QWidget *window, int width, int height);

} // namespace corvane
