/*
 * Computes window tiling geometry and carries it out. tile_glyph and tile_slot map a layout name
 * to rectangles, the first for the strip's icon and the second on the work area, and is_tileable
 * filters candidate windows. WindowTracker remembers the last tileable active window through the
 * window system's active-window notifications. Its tile call checks that window again, works out
 * the slot from the work area and the panel width, then restores and moves the window, and moves
 * the panel too for "side".
 */
#include "panel/tiling.h"

#include "core/config.h"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>

namespace corvane {

std::optional<TileGlyph> tile_glyph(const QString &layout, int w, int h)
{
    // A 2-pixel margin on each side: w = h = 20 gives an outline from (2,2) to (18,18), and "left"
    // fills (2,2) to (10,18).
    const int x0 = 2, y0 = 2, x1 = w - 2, y1 = h - 2;
    const int ww = x1 - x0, hh = y1 - y0;
    TileGlyph g;
    g.outline = {x0, y0, x1, y1};
    if (layout == QLatin1String("left")) {
        g.amber = {x0, y0, x0 + ww / 2, y1};
    } else if (layout == QLatin1String("right")) {
        g.amber = {x0 + ww / 2, y0, x1, y1};
    } else if (layout == QLatin1String("quad")) {
        g.amber = {x0, y0, x0 + ww / 2, y0 + hh / 2};
    } else if (layout == QLatin1String("full")) {
        g.amber = {x0, y0, x1, y1};
    } else if (layout == QLatin1String("side")) {
        // "side" gives the window about 72 percent: with ww = 16 the split is 2 + floor(11.52) =
        // 13, leaving the lime panel from 13 to 18.
        const int split = x0 + int(std::floor(ww * 0.72));
        g.amber = {x0, y0, split, y1};
        g.lime = Corners{split, y0, x1, y1};
    } else {
        return std::nullopt;
    }
    return g;
}

std::optional<TilePlan> tile_slot(const QString &layout, const QRect &area, int panel_width)
{
    const int ax = area.x(), ay = area.y(), aw = area.width(), ah = area.height();
    TilePlan plan;
    if (layout == QLatin1String("left")) {
        plan.window = QRect(ax, ay, aw / 2, ah);
    } else if (layout == QLatin1String("right")) {
        // The right half takes aw - aw/2 so an odd width loses no pixel: aw = 1921 gives 960 on
        // the left and 961 on the right.
        plan.window = QRect(ax + aw / 2, ay, aw - aw / 2, ah);
    } else if (layout == QLatin1String("quad")) {
        plan.window = QRect(ax, ay, aw / 2, ah / 2);
    } else if (layout == QLatin1String("full")) {
        plan.window = QRect(ax, ay, aw, ah);
    } else if (layout == QLatin1String("side")) {
        // The panel is widened to at least SIDE_PANEL_MIN_WIDTH, but when that exceeds half the
        // area it drops to a third: with aw = 300, 180 > 150, so the panel gets 100 and the window
        // 200.
        int panel_w = std::max(panel_width, SIDE_PANEL_MIN_WIDTH);
        if (panel_w > aw / 2)
            panel_w = aw / 3;
        plan.window = QRect(ax, ay, aw - panel_w, ah);
        plan.panel = QRect(ax + aw - panel_w, ay, panel_w, ah);
    } else {
        return std::nullopt;
    }
    return plan;
}

bool is_tileable(WindowId window, const std::optional<WindowFacts> &facts, qint64 own_pid,
                 WindowId panel)
{
    if (!window || !facts)
        return false;
    // A minimised window is still the user's window; it comes back when tiled.
    if (!facts->viewable && !facts->hidden)
        return false;
    // A window whose pid is unknown is not refused here; the panel and title checks still apply to
    // it.
    if (facts->pid && *facts->pid == own_pid)
        return false;
    if (window == panel)
        return false;
    if (facts->title.isEmpty() || facts->title == QLatin1String(PANEL_TITLE))
        return false;
    return facts->ordinary_type && !facts->skip_taskbar;
}

WindowTracker::WindowTracker(std::shared_ptr<WindowSystem> windows,
                             std::function<WindowId()> panel_window,
                             std::function<int()> panel_width, QObject *parent)
    : QObject(parent), windows_(std::move(windows)), panel_window_(std::move(panel_window)),
      panel_width_(std::move(panel_width))
{
}

void WindowTracker::start(int first_look_ms)
{
    // When the window system is unavailable nothing is watched and tracked() stays 0.
    if (!windows_->unavailable_reason().isEmpty())
        return;
    // The window manager announces every change of the active window, so nothing polls.
    windows_->watch_active_window([this] { track_foreground(); });
    // The delayed first look catches the window that was active before any change is announced.
    QTimer::singleShot(first_look_ms, this, [this] { track_foreground(); });
}

void WindowTracker::track_foreground()
{
    QString error;
    const WindowId active = windows_->active_window(&error);
    if (!error.isEmpty()) {
        log(QStringLiteral("_track_foreground error: ") + error);
        return;
    }
    // An unchanged active window is skipped, and a window that may not be tiled, such as the panel
    // itself, leaves the previous one remembered; that remembered window is what tile places.
    if (!active || active == prev_focus_)
        return;
    QString ignored; // a window that vanished in between is simply not tracked
    if (is_tileable(active, windows_->facts(active, &ignored), QCoreApplication::applicationPid(),
                    panel_window_()))
        prev_focus_ = active;
}

TileOutcome WindowTracker::tile(const QString &layout)
{
    if (const QString reason = windows_->unavailable_reason(); !reason.isEmpty())
        return {TileOutcome::Unavailable, reason};
    // The window the user left a moment ago may not have been announced yet.
    track_foreground();
    QString error;
    const WindowId panel = panel_window_();
    // The window may have closed, or changed, since it was last active.
    if (!is_tileable(prev_focus_, windows_->facts(prev_focus_, &error),
                     QCoreApplication::applicationPid(), panel))
        return {TileOutcome::NoWindow, QString()};

    auto failed = [](const QString &what) {
        log(QStringLiteral("_tile_prev_focus error: ") + what);
        return TileOutcome{TileOutcome::Failed, what};
    };
    const std::optional<QRect> area = windows_->work_area(&error);
    if (!area)
        return failed(error);
    int panel_w = 0;
    // The panel's frame width from the window system is preferred; the callback is asked when
    // there is no panel window or its frame cannot be read.
    if (const std::optional<QRect> frame = panel ? windows_->frame(panel, &error) : std::nullopt)
        panel_w = frame->width();
    else
        panel_w = panel_width_();
    const std::optional<TilePlan> plan = tile_slot(layout, *area, panel_w);
    if (!plan)
        return {TileOutcome::UnknownLayout, QString()};
    // Restoring comes before moving so a minimised window comes back and then takes the new
    // geometry.
    if (!windows_->restore(prev_focus_, &error))
        return failed(error);
    if (!windows_->move_frame(prev_focus_, plan->window, &error))
        return failed(error);
    // The panel moves only when the plan has a panel slot, which only "side" gives, and only when
    // the panel has a window.
    if (plan->panel && panel) {
        QString ignored; // the user's window is placed; the panel staying put is no failure
        windows_->move_frame(panel, *plan->panel, &ignored);
    }
    return {TileOutcome::Placed, QString()};
}

} // namespace corvane
