#pragma once

#include <QRect>

class QWidget;

namespace corvane {

// Places a tool process's window beside the running panel (left of it when that fits the
// screen, else right of it, else clamped), or at (80, 80) when no panel is shown, its
// size cut to what fits the screen with the window manager's frame, and
// applies it once more shortly after in case the window manager moved the fresh window.
// Dock a new window before showing it: the window manager then maps it in place, and the
// check runs once it is on screen. A shown window is moved where it is.
void _dock_window_to_corvane_panel(QWidget *window, int width, int height);

// The same for a companion window of the panel in this process (search results, review).
void _dock_to_panel(QWidget *panel, QWidget *window, int width, int height);

// A dialog of the panel (a message box, a question, a file chooser) stands beside it, where
// the user looks, instead of centred over the narrow panel and pushed against the screen's
// edge; a dialog of any other window stays centred on it (Qt's own placement). Call before
// the dialog is shown.
void place_dialog(QWidget *dialog, QWidget *parent);
// The same for a dialog that takes its size only as it is shown (a message box): call from
// its show event, after its own.
void place_shown_dialog(QWidget *dialog, QWidget *parent);

// Between the window system's device pixels and Qt's logical pixels, by the screens Qt
// shows now: the one place where the two meet (docking beside a panel found through the
// window system, tiling's fallback for the panel's width).
QRect from_device_pixels(const QRect &device);
QRect to_device_pixels(const QRect &logical);

} // namespace corvane
