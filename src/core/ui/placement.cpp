#include "core/ui/placement.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace corvane {

namespace {

// Before a window manager has framed a window, a title bar and thin borders: as large as
// common desktops draw them, so that a window fitted with it fits under any of them.
const QMargins TYPICAL_DECORATIONS(4, 32, 4, 4);

QMargins decorations_of(const QWidget *window)
{
    // The native window's: the widget's own record of its frame can lag behind the window
    // manager's framing.
    if (const QWindow *native = window->windowHandle())
        return native->frameMargins();
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom());
}

QScreen *screen_of(const QWidget *window)
{
    QScreen *screen = window ? window->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

int clamped(int pos, int length, int low, int room)
{
    return length <= room ? std::clamp(pos, low, low + room - length) : low;
}

} // namespace

QRect frame_rect(const QWidget *window)
{
    if (const QWindow *native = window->windowHandle(); native && window->isVisible())
        return native->frameGeometry();
    return window->frameGeometry();
}

QRect available_area(const QWidget *window)
{
    QScreen *screen = screen_of(window);
    return screen ? screen->availableGeometry() : QRect();
}

QRect available_area_at(const QPoint &point)
{
    QScreen *screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins expected_decorations(const QWidget *window)
{
    if (window && window->isVisible() && !decorations_of(window).isNull())
        return decorations_of(window);
    // The window manager decorates the program's windows alike.
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() ||
            other->windowFlags().testFlag(Qt::FramelessWindowHint))
            continue;
        const QMargins m = decorations_of(other);
        if (!m.isNull())
            return m;
    }
    return TYPICAL_DECORATIONS;
}

QSize fitted_size(const QSize &wanted, const QRect &available, const QMargins &decorations)
{
    if (!available.isValid())
        return wanted;
    return wanted.boundedTo(available.size().shrunkBy(decorations)).expandedTo(QSize(1, 1));
}

QSize fitted_size(const QWidget *window, const QSize &wanted)
{
    return fitted_size(wanted, available_area(window), expected_decorations(window))
        .expandedTo(window->minimumSize());
}

void keep_on_screen(QWidget *window)
{
    const QRect area = available_area(window);
    if (!area.isValid())
        return;
    const QMargins decorations = expected_decorations(window);
    const QSize frame = window->size().grownBy(decorations);
    const QPoint at(clamped(window->x(), frame.width(), area.left(), area.width()),
                    clamped(window->y(), frame.height(), area.top(), area.height()));
    if (at == window->pos())
        return;
    // A move places the frame (a window not yet shown is placed by its frame too), except
    // on a window shown before Qt has learnt its frame: there the point is taken for the
    // window itself, inside the frame.
    const bool frame_unknown = window->isVisible() && decorations_of(window).isNull();
    window->move(frame_unknown ? at + QPoint(decorations.left(), decorations.top()) : at);
}

void centre_window(QWidget *window, const QWidget *over, bool fixed)
{
    if (!window)
        return;
    window->ensurePolished();
    const QSize wanted =
        window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint();
    const QRect area = available_area(over ? over : window);
    const QMargins decorations = expected_decorations(window);
    const QSize size = fitted_size(wanted, area, decorations).expandedTo(window->minimumSize());
    if (fixed)
        window->setFixedSize(size);
    else
        window->resize(size);
    const QSize frame = size.grownBy(decorations);
    const QPoint centre = over ? frame_rect(over).center() : area.center();
    QPoint at = centre - QPoint(frame.width() / 2, frame.height() / 2);
    if (area.isValid())
        at = QPoint(clamped(at.x(), frame.width(), area.left(), area.width()),
                    clamped(at.y(), frame.height(), area.top(), area.height()));
    window->move(at);
}

FittingScrollArea::FittingScrollArea(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                 "QScrollArea > QWidget > QWidget { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    setWidget(content);
    content->installEventFilter(this);
}

bool FittingScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    // The window's layout keeps this area's size hint until told: a content that grew or
    // shrank tells it, so the window can fit it.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

int FittingScrollArea::bar_room() const
{
    // Capped lower than its content, it will scroll: room for the bar beside the content.
    const int content = widget() ? widget()->sizeHint().height() : 0;
    return content + 2 * frameWidth() > maximumHeight() ? verticalScrollBar()->sizeHint().width()
                                                        : 0;
}

QSize FittingScrollArea::sizeHint() const
{
    // Unlike a plain scroll area's, not bounded: the window decides how much it gets.
    const QSize content = widget() ? widget()->sizeHint() : QSize(0, 0);
    return content + QSize(2 * frameWidth() + bar_room(), 2 * frameWidth());
}

QSize FittingScrollArea::minimumSizeHint() const
{
    const QSize content = widget() ? widget()->minimumSizeHint() : QSize(0, 0);
    return QSize(content.width() + bar_room(),
                 std::min(content.height(), 4 * fontMetrics().height()));
}

int height_left_for(const QWidget *window, const QWidget *part, int reserve)
{
    // The height the layout gives `part` now, by its hint within its limits.
    const int part_height =
        part->sizeHint().boundedTo(part->maximumSize()).expandedTo(part->minimumSize()).height();
    const int others = window->sizeHint().height() - part_height;
    const QMargins decorations = expected_decorations(window);
    return available_area(window).height() - decorations.top() - decorations.bottom() - others -
           reserve;
}

void fit_scroll_to_screen(QWidget *window, QScrollArea *scroll, int reserve)
{
    if (!window || !scroll)
        return;
    window->ensurePolished();
    scroll->updateGeometry(); // the window's layout asks for the content's size afresh
    scroll->setMaximumHeight(QWIDGETSIZE_MAX);
    scroll->setMaximumHeight(
        std::max(scroll->minimumSizeHint().height(), height_left_for(window, scroll, reserve)));
}

} // namespace corvane
