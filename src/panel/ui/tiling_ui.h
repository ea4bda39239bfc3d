#pragma once
// The tile strip's sockets: the glyphs, the foreground tracking and a tile click.

#include "core/theme.h"
#include "platform/window_system.h"

#include <QRectF>
#include <QString>
#include <memory>

class QPainter;
class QWidget;

namespace corvane {

class FloatingPanel;

// Said once on a Wayland session, at the first tile button pressed.
inline constexpr const char *NATIVE_WAYLAND_WINDOWS_TEXT =
    "On Wayland, Corvane tiles the windows that run through XWayland. Windows shown natively "
    "on Wayland cannot be moved by it.";

void draw_tile_glyph(QPainter &painter, const QRectF &area, const QString &layout,
                     const ThemePalette &pal);
// Starts following the active window for this panel.
void start_tiling(FloatingPanel &panel);
// A tile button's click: places the window the user worked in last, or says why not.
void tile_tracked_window(FloatingPanel &panel, const QString &layout);

// The panel's top-level window in the window system; 0 before it has one.
WindowId panel_window_id(const QWidget &panel);
// One window-system connection per panel, shared by tiling and eye rest.
std::shared_ptr<WindowSystem> panel_window_system(FloatingPanel &panel);

} // namespace corvane
