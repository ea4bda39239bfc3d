#include "panel/ui/tiling_ui.h"

#include "core/config.h"
#include "core/ui/dock.h"
#include "core/ui/message_box.h"
#include "panel/tiling.h"
#include "panel/ui/floating_panel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <cmath>
#include <utility>

namespace corvane {

namespace {

const QString TILE_BOX_TITLE = QStringLiteral("Corvane — Tile");

// Keeps the panel's connection to the window system alive as long as the panel.
class WindowSystemHolder : public QObject {
public:
    WindowSystemHolder(std::shared_ptr<WindowSystem> ws, QObject *parent)
        : QObject(parent), ws(std::move(ws))
    {
    }
    std::shared_ptr<WindowSystem> ws;
};

template <typename T> T *child_of_type(QObject &parent)
{
    for (QObject *child : parent.children())
        if (auto *match = dynamic_cast<T *>(child))
            return match;
    return nullptr;
}

QRectF corners_rect(const Corners &c) { return QRectF(c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0); }

} // namespace

WindowId panel_window_id(const QWidget &panel)
{
    // On X11, Qt's id of a top-level widget is the client window the window manager frames.
    return panel.internalWinId() ? WindowId(panel.internalWinId()) : 0;
}

std::shared_ptr<WindowSystem> panel_window_system(FloatingPanel &panel)
{
    if (auto *holder = child_of_type<WindowSystemHolder>(panel))
        return holder->ws;
    // The panel's own window must be an X11 one too: its id is what the window system
    // moves, raises and leaves out of the tracking.
    const QString platform = QGuiApplication::platformName();
    std::unique_ptr<WindowSystem> ws;
    if (platform == QLatin1String("xcb"))
        ws = make_window_system();
    else if (!platform.startsWith(QLatin1String("wayland")))
        ws = unavailable_window_system(
            QStringLiteral("Tiling needs an X11 session, and Corvane is not shown on one."));
    else if (!can_tile_windows())
        ws = make_window_system(); // which says why not
    else if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        ws = unavailable_window_system(
            QStringLiteral("Tiling needs Corvane shown through XWayland, and it was asked to show "
                           "its windows on Wayland itself (QT_QPA_PLATFORM): under Wayland, "
                           "programs cannot place other programs' windows."));
    else
        ws = unavailable_window_system(
            QStringLiteral("Tiling needs XWayland, and it did not answer when Corvane started: "
                           "under Wayland, programs cannot place other programs' windows."));
    return (new WindowSystemHolder(std::move(ws), &panel))->ws;
}

void draw_tile_glyph(QPainter &p, const QRectF &area, const QString &layout,
                     const ThemePalette &pal)
{
    try {
        const std::optional<TileGlyph> glyph =
            tile_glyph(layout, int(std::lround(area.width())), int(std::lround(area.height())));
        if (!glyph)
            return;
        p.save();
        p.translate(area.topLeft());
        // Crisp one-pixel outlines, as on the rest of the strip.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(QColor(pal.fg_muted), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(corners_rect(glyph->outline));
        p.setBrush(QColor(pal.orange));
        p.drawRect(corners_rect(glyph->amber));
        if (glyph->lime) {
            p.setBrush(QColor(pal.green));
            p.drawRect(corners_rect(*glyph->lime));
        }
        p.restore();
    } catch (const std::exception &e) {
        log(QStringLiteral("_draw_tile_glyph error: ") + QString::fromUtf8(e.what()));
    }
}

void start_tiling(FloatingPanel &panel)
{
    QPointer<FloatingPanel> guard(&panel);
    auto *tracker = new WindowTracker(
        panel_window_system(panel), [guard] { return guard ? panel_window_id(*guard) : 0; },
        [guard] {
            // Only asked when the window system cannot say.
            return guard ? to_device_pixels(guard->frameGeometry()).width() : 0;
        },
        &panel);
    tracker->start();
}

void tile_tracked_window(FloatingPanel &panel, const QString &layout)
{
    auto *tracker = child_of_type<WindowTracker>(panel);
    if (!tracker)
        return;
    const TileOutcome outcome = tracker->tile(layout);
    // On a Wayland session only the windows XWayland shows can be found and moved; the user
    // is told so once, at the first tile button that could move one.
    static bool native_windows_told = false;
    QString native_windows;
    if (outcome.result != TileOutcome::Unavailable && wayland_session() &&
        !std::exchange(native_windows_told, true))
        native_windows = QString::fromLatin1(NATIVE_WAYLAND_WINDOWS_TEXT);
    switch (outcome.result) {
    case TileOutcome::Unavailable:
        show_message_box(QMessageBox::Information, TILE_BOX_TITLE, outcome.message, QMessageBox::Ok,
                         &panel);
        break;
    case TileOutcome::NoWindow: {
        QString text = QStringLiteral("Click the window you want to tile first (so it's the "
                                      "active window), then press a tile button.");
        if (!native_windows.isEmpty())
            text += QStringLiteral("\n\n") + native_windows;
        show_message_box(QMessageBox::Information, TILE_BOX_TITLE, text, QMessageBox::Ok, &panel);
        break;
    }
    case TileOutcome::Placed:
        if (!native_windows.isEmpty())
            panel.notice(native_windows, 10000);
        break;
    case TileOutcome::Failed: // logged; the panel goes on
    case TileOutcome::UnknownLayout:
        break;
    }
}

} // namespace corvane
