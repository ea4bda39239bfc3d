#include "core/ui/dock.h"

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/ui/placement.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace corvane {

namespace {

std::vector<ScreenScale> qt_screens()
{
    std::vector<ScreenScale> out;
    // The primary first: a rectangle on no screen counts as on it.
    QList<QScreen *> screens = QGuiApplication::screens();
    if (QScreen *primary = QGuiApplication::primaryScreen()) {
        screens.removeAll(primary);
        screens.prepend(primary);
    }
    for (QScreen *s : screens)
        out.push_back({s->geometry(), s->devicePixelRatio()});
    return out;
}

QString rect_text(const QRect &r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// The size is the window's own; the position is its frame's, so a title bar lines up with
// the panel's instead of standing above it.
void place(QWidget *window, const QRect &target)
{
    window->resize(target.size());
    window->move(target.topLeft());
}

bool placed(const QWidget *window, const QRect &target)
{
    return window->size() == target.size() && window->pos() == target.topLeft();
}

// Runs `then` once, when the window is first on screen after its next show: mapped and
// framed by the window manager, so Qt knows where its frame is.
class OnFirstExpose : public QObject {
public:
    OnFirstExpose(QWidget *window, std::function<void()> then)
        : QObject(window), window_(window), then_(std::move(then))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The native window exists from the show on; its expose events are its own.
        if (watched == window_ && event->type() == QEvent::Show) {
            if (QWindow *native = window_->windowHandle())
                native->installEventFilter(this);
        } else if (event->type() == QEvent::Expose && watched == window_->windowHandle() &&
                   window_->windowHandle()->isExposed()) {
            window_->removeEventFilter(this);
            watched->removeEventFilter(this);
            then_();
            deleteLater();
        }
        return false;
    }

private:
    QWidget *window_;
    std::function<void()> then_;
};

void apply_dock(QWidget *window, const QRect &target)
{
    // Only the latest dock of a window is re-asserted: an earlier one must not undo it.
    const uint seq = window->property("corvane_dock_seq").toUInt() + 1;
    window->setProperty("corvane_dock_seq", seq);
    place(window, target);
    QPointer<QWidget> guard(window);
    // The window manager may still move a freshly shown window (to the primary screen, say).
    auto reassert = [guard, target, seq] {
        if (!guard || guard->property("corvane_dock_seq").toUInt() != seq || placed(guard, target))
            return;
        const QRect was(guard->pos(), guard->size());
        place(guard, target);
        log(QStringLiteral("dock: re-asserted %1 (was %2)").arg(rect_text(target), rect_text(was)));
    };
    if (window->isVisible()) {
        QApplication::processEvents();
        QTimer::singleShot(10, window, reassert);
        return;
    }
    // Not shown yet: the window manager maps it where it was put. Until then Qt knows
    // neither its frame nor where the window manager put it, and a move meanwhile races
    // the mapping (windows left at 0,0 with their title bar above the screen), so the
    // check waits until the window is on screen.
    new OnFirstExpose(window, [guard, reassert] {
        if (guard)
            QTimer::singleShot(10, guard, reassert);
    });
}

struct Frame {
    QRect frame;
    QMargins decorations;
};

Frame logical(const FramedWindow &found)
{
    const QRect frame = from_device_pixels(found.frame);
    const QRect client = from_device_pixels(found.frame.marginsRemoved(found.decorations));
    return {frame, QMargins(client.left() - frame.left(), client.top() - frame.top(),
                            frame.right() - client.right(), frame.bottom() - client.bottom())};
}

// The panel of this process as the window system frames it: Qt learns a window's frame
// only when the window next moves, and until then takes it for undecorated.
Frame panel_frame(const QWidget *panel)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb") && panel->internalWinId())
        if (const std::optional<FramedWindow> found = find_panel_window();
            found && found->window == WindowId(panel->internalWinId()))
            return logical(*found);
    return {frame_rect(panel), expected_decorations(panel)};
}

} // namespace

void _dock_window_to_corvane_panel(QWidget *window, int width, int height)
{
    if (!window)
        return;
    std::optional<QRect> frame;
    // The window manager frames the tool as it framed the panel.
    QMargins decorations = expected_decorations(window);
    if (const std::optional<FramedWindow> panel = find_panel_window()) {
        const Frame found = logical(*panel);
        frame = found.frame;
        decorations = found.decorations;
    }
    const QRect available = available_area_at(frame ? frame->center() : QPoint(80, 80));
    const QSize size =
        fitted_size(QSize(width, height), available, decorations).expandedTo(window->minimumSize());
    const QRect target = dock_target(frame, size.grownBy(decorations), available);
    apply_dock(window, QRect(target.topLeft(), size));
}

void _dock_to_panel(QWidget *panel, QWidget *window, int width, int height)
{
    if (!window)
        return;
    if (!panel) {
        const QRect available = available_area_at(QPoint(80, 80));
        const QMargins decorations = expected_decorations(window);
        const QSize size = fitted_size(QSize(width, height), available, decorations)
                               .expandedTo(window->minimumSize());
        const QRect target = dock_target(std::nullopt, size.grownBy(decorations), available);
        apply_dock(window, QRect(target.topLeft(), size));
        return;
    }
    const auto [frame, decorations] = panel_frame(panel);
    const QRect available = available_area_at(frame.center());
    const QSize size =
        fitted_size(QSize(width, height), available, decorations).expandedTo(window->minimumSize());
    const QRect target = dock_beside(frame, size.grownBy(decorations), available);
    apply_dock(window, QRect(target.topLeft(), size));
}

namespace {

QWidget *shown_panel_owning(QWidget *parent)
{
    QWidget *owner = parent ? parent->window() : nullptr;
    return owner && owner->isVisible() && owner->windowRole() == QLatin1String(PANEL_WINDOW_ROLE)
               ? owner
               : nullptr;
}

} // namespace

void place_shown_dialog(QWidget *dialog, QWidget *parent)
{
    QWidget *panel = dialog ? shown_panel_owning(parent) : nullptr;
    if (!panel)
        return;
    const auto [frame, decorations] = panel_frame(panel);
    const QRect target =
        dock_beside(frame, dialog->size().grownBy(decorations), available_area_at(frame.center()));
    // The native window exists by now but is not framed yet, so Qt cannot place its frame:
    // its client area goes where the frame's inside will be, and the window manager frames
    // it in place.
    dialog->setGeometry(
        QRect(target.topLeft() + QPoint(decorations.left(), decorations.top()), dialog->size()));
}

void place_dialog(QWidget *dialog, QWidget *parent)
{
    QWidget *owner = dialog ? shown_panel_owning(parent) : nullptr;
    if (!owner)
        return;
    dialog->ensurePolished();
    const QSize size = dialog->testAttribute(Qt::WA_Resized) ? dialog->size() : dialog->sizeHint();
    _dock_to_panel(owner, dialog, size.width(), size.height());
}

QRect from_device_pixels(const QRect &device) { return device_to_logical(device, qt_screens()); }

QRect to_device_pixels(const QRect &logical) { return logical_to_device(logical, qt_screens()); }

} // namespace corvane
