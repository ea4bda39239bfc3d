#pragma once
// Window tiling from the panel's tile strip: which windows may be tiled, the five slots of
// the primary monitor's work area, the glyph of each layout, and the tracker that remembers
// the last application window the user worked in and places it. All coordinates are device
// pixels of the window system.

#include "platform/window_system.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace corvane {

// In the order of the tile strip.
inline const QStringList TILE_LAYOUTS = {QStringLiteral("left"), QStringLiteral("right"),
                                         QStringLiteral("quad"), QStringLiteral("full"),
                                         QStringLiteral("side")};

// The panel's own title, which the filter never tracks.
inline constexpr const char *PANEL_TITLE = "Corvane";
// The panel never gets narrower than this in the side layout.
inline constexpr int SIDE_PANEL_MIN_WIDTH = 180;

// A rectangle by its corners, as the glyph is drawn: (x0, y0) to (x1, y1).
struct Corners {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const Corners &) const = default;
};

// The miniature of a layout on a w x h surface: the work area's outline, the amber slot of
// the user's window and, for "side", the lime panel. Nothing for an unknown layout.
struct TileGlyph {
    Corners outline;
    Corners amber;
    std::optional<Corners> lime;
};
std::optional<TileGlyph> tile_glyph(const QString &layout, int w, int h);

// Where the window (and, for "side", the panel) goes. `panel_width` is the panel's current
// width. Nothing for an unknown layout.
struct TilePlan {
    QRect window;
    std::optional<QRect> panel;
};
std::optional<TilePlan> tile_slot(const QString &layout, const QRect &work_area, int panel_width);

// Whether a window may be tracked and tiled: it exists, is shown (or minimised), belongs to
// another process, is not the panel, has a title other than the panel's, is an ordinary
// window or dialog, and is listed in the taskbar.
bool is_tileable(WindowId window, const std::optional<WindowFacts> &facts, qint64 own_pid,
                 WindowId panel);

struct TileOutcome {
    enum Result { Placed, Unavailable, NoWindow, Failed, UnknownLayout } result;
    QString message; // the reason for Unavailable, the error for Failed
};

// Lives with one panel: the remembered window starts at none each time a panel opens.
class WindowTracker : public QObject {
public:
    // `panel_window` gives the panel's top-level window (0 while it has none);
    // `panel_width` its width in device pixels, asked only when the window system cannot
    // say.
    WindowTracker(std::shared_ptr<WindowSystem> windows, std::function<WindowId()> panel_window,
                  std::function<int()> panel_width, QObject *parent = nullptr);

    // Follows the active window from now on; a first look after `first_look_ms`.
    void start(int first_look_ms = 500);
    // Remembers the active window when it may be tiled.
    void track_foreground();
    WindowId tracked() const { return prev_focus_; }
    QString unavailable_reason() const { return windows_->unavailable_reason(); }

    // Places the remembered window into `layout`'s slot on the primary monitor.
    TileOutcome tile(const QString &layout);

private:
    std::shared_ptr<WindowSystem> windows_;
    std::function<WindowId()> panel_window_;
    std::function<int()> panel_width_;
    WindowId prev_focus_ = 0;
};

} // namespace corvane
