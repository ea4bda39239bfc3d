#include "app/wiring.h"
#include "common/test_env.h"
#include "core/config.h"
#include "core/config_watch.h"
#include "core/lifecycle.h"
#include "core/ui/dock.h"
#include "core/ui/eliding_button.h"
#include "core/ui/message_box.h"
#include "panel/eye_rest.h"
#include "panel/fake_window_system.h"
#include "panel/tiling.h"
#include "panel/ui/eye_rest_ui.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/tiling_ui.h"
#include "panel/x11_fixture.h"
#include "panel/x_session.h"
#include "review/ui/review_window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <cstring>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace corvane;
using namespace corvane::test;

namespace {

QString text(const QRect &r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// Asks the window manager to maximise a window, as its title bar button does.
void maximise(WindowId window)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    };
    xcb_client_message_event_t ev = {};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = atom("_NET_WM_STATE");
    ev.data.data32[0] = 1; // add
    ev.data.data32[1] = atom("_NET_WM_STATE_MAXIMIZED_VERT");
    ev.data.data32[2] = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    ev.data.data32[3] = 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    free(xcb_request_check(c, xcb_send_event_checked(c, 0, root,
                                                     XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                                     reinterpret_cast<const char *>(&ev))));
    xcb_disconnect(c);
}

class OnX11 : public OnXDisplay {
protected:
    // Qt shown at twice the size, as on a scaled session.
    void scale_by_two()
    {
        qputenv("QT_SCALE_FACTOR", "2");
        start_app();
        qunsetenv("QT_SCALE_FACTOR");
        ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    }

    // A new application object that draws at `scale` (QT_SCALE_FACTOR).
    void restart_app_at_scale(const char *scale)
    {
        qputenv("QT_SCALE_FACTOR", scale);
        start_app();
        qunsetenv("QT_SCALE_FACTOR");
    }
    void open_panel()
    {
        OnXDisplay::open_panel();
        spin(600); // the tracker's first look
    }
    // A click on a tile button, as the user gives it.
    void click_tile(const QString &layout)
    {
        QList<QWidget *> tiles;
        for (QWidget *w : panel->findChildren<QWidget *>())
            if (w->size() == QSize(26, 18) && w->isVisible())
                tiles << w;
        std::sort(tiles.begin(), tiles.end(),
                  [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
        ASSERT_EQ(tiles.size(), TILE_LAYOUTS.size());
        QWidget *tile = tiles[TILE_LAYOUTS.indexOf(layout)];
        const QPointF at(13, 9);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, tile->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
            QApplication::sendEvent(tile, &e);
        }
    }
};

TEST_F(OnX11, WindowFactsWorkAreaAndAWindowThatClosed)
{
    const WindowId target = x.start_xmessage("facts");
    ASSERT_NE(target, 0u);
    auto ws = make_window_system();
    ASSERT_EQ(ws->unavailable_reason(), QString());
    QString error;
    const std::optional<WindowFacts> facts = ws->facts(target, &error);
    ASSERT_TRUE(facts) << error.toStdString();
    EXPECT_TRUE(facts->viewable);
    EXPECT_EQ(facts->title, "tile-target-0");
    EXPECT_TRUE(facts->ordinary_type);
    EXPECT_FALSE(facts->skip_taskbar);
    EXPECT_EQ(ws->frame(target, &error), x.frame_of(target));

    // The dock's strip is left out; the screen is the only monitor.
    EXPECT_EQ(ws->work_area(&error), QRect(0, 0, 1600, 968));
    EXPECT_EQ(x.work_area(), QRect(0, 0, 1600, 968));

    // Gone meanwhile: every call reports it, nothing ends the process.
    x.close_client(target);
    error.clear();
    EXPECT_FALSE(ws->facts(target, &error));
    EXPECT_TRUE(error.contains("BadWindow")) << error.toStdString();
    error.clear();
    EXPECT_FALSE(ws->restore(target, &error));
    EXPECT_TRUE(error.contains("BadWindow")) << error.toStdString();
    EXPECT_FALSE(ws->frame(target, &error));
    // A placement request for a vanished window is still only a message to the window
    // manager, which drops it.
    ws->move_frame(target, QRect(0, 0, 100, 100), &error);
    EXPECT_TRUE(ws->facts(WindowId(0x12345), &error) == std::nullopt);
}

TEST_F(OnX11, EachTileButtonPlacesTheWindowInItsSlot)
{
    const WindowId target = x.start_xmessage("Tile me", "+500+300");
    ASSERT_NE(target, 0u);
    open_panel();
    const QRect area = x.work_area();

    for (const QString &layout : TILE_LAYOUTS) {
        SCOPED_TRACE(layout.toStdString());
        x.activate(target);
        spin(100);
        const QRect panel_before = x.frame_of(panel->winId());
        click_tile(layout);
        const TilePlan plan = *tile_slot(layout, area, panel_before.width());
        EXPECT_TRUE(spin_until([&] { return x.frame_of(target) == plan.window; }, 3000))
            << text(x.frame_of(target)).toStdString() << " instead of "
            << text(plan.window).toStdString();
        if (plan.panel) {
            EXPECT_TRUE(spin_until([&] { return x.frame_of(panel->winId()) == *plan.panel; }, 3000))
                << text(x.frame_of(panel->winId())).toStdString() << " instead of "
                << text(*plan.panel).toStdString();
        }
    }
    // The side layout put the panel at the right edge, full height.
    const QRect side = x.frame_of(panel->winId());
    EXPECT_EQ(side.right(), area.right());
    EXPECT_EQ(side.height(), area.height());

    // A maximised window comes back from it first, then takes its slot.
    maximise(target);
    ASSERT_TRUE(spin_until([&] { return x.net_wm_state(target).contains("MAXIMIZED"); }, 3000));
    x.activate(target);
    spin(100);
    click_tile("quad");
    const QRect quad = tile_slot("quad", area, 0)->window;
    EXPECT_TRUE(spin_until([&] { return x.frame_of(target) == quad; }, 3000))
        << text(x.frame_of(target)).toStdString();
    EXPECT_FALSE(x.net_wm_state(target).contains("MAXIMIZED"));

    // A minimised one too.
    x.run("xdotool", {"windowminimize", "--sync", QString::number(target)});
    click_tile("right");
    EXPECT_TRUE(
        spin_until([&] { return x.frame_of(target) == tile_slot("right", area, 0)->window; }, 3000))
        << text(x.frame_of(target)).toStdString();
    EXPECT_TRUE(spin_until(
        [&] {
            return x.run("xwininfo", {"-id", QString::number(target)}).contains("IsViewable");
        },
        3000));
}

// On a Wayland session (this X display standing in for XWayland's) tiling works on the X
// windows, and the first tile button pressed says, once, that native Wayland windows
// cannot be moved.
TEST_F(OnX11, OnAWaylandSessionTilingSaysOnceWhatItCannotMove)
{
    qputenv("XDG_SESSION_TYPE", "wayland");
    open_panel();
    click_tile("left"); // nothing tracked yet
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Click the window you want to tile first"));
    EXPECT_TRUE(boxes[0].contains(QString::fromLatin1(NATIVE_WAYLAND_WINDOWS_TEXT)));
    click_tile("left");
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_FALSE(boxes[1].contains("Wayland"));

    // And an X window is still tiled there.
    const WindowId target = x.start_xmessage("Tile me", "+500+300");
    ASSERT_NE(target, 0u);
    x.activate(target);
    spin(600);
    click_tile("left");
    const QRect slot = tile_slot("left", x.work_area(), 0)->window;
    EXPECT_TRUE(spin_until([&] { return x.frame_of(target) == slot; }, 3000))
        << text(x.frame_of(target)).toStdString();
    EXPECT_EQ(boxes.size(), 2);
    boxes.clear();
    qunsetenv("XDG_SESSION_TYPE");
}

// A folder pinned from a shell (another process) shows in the open panel on the X display
// without its ↻, through the tray's watch on config.json.
TEST_F(OnX11, AFolderPinnedFromAShellShowsInTheOpenPanel)
{
    open_panel();
    ConfigWatch watch;
    ASSERT_TRUE(watch.start());
    const QString folder = env.make_dir("work/Shell Job");
    QProcess tool;
    tool.start(corvane_exe(), {"--pin", folder});
    ASSERT_TRUE(tool.waitForFinished(20000));
    ASSERT_EQ(tool.exitCode(), 0);
    auto shown = [&] {
        for (QPushButton *b : panel->pins_area()->findChildren<QPushButton *>())
            if (b->text().contains("Shell Job") && b->isVisible())
                return true;
        return false;
    };
    EXPECT_TRUE(spin_until(shown, 3000));
}

TEST_F(OnX11, ABreakRaisesThePanelWithoutTakingTheFocus)
{
    const WindowId target = x.start_xmessage("Working", "+200+200");
    ASSERT_NE(target, 0u);
    open_panel();
    ASSERT_FALSE(panel->always_on_top());
    x.activate(target);
    spin(100);
    ASSERT_EQ(x.active_window(), target);

    panel_eye_rest(*panel)->break_now();
    const WindowId panel_id = panel->winId();
    EXPECT_TRUE(
        spin_until([&] { return x.net_wm_state(panel_id).contains("_NET_WM_STATE_ABOVE"); }, 3000))
        << x.net_wm_state(panel_id).toStdString();
    spin(300);
    EXPECT_EQ(x.active_window(), target);
    // Above the user's window in the stacking order.
    const QString stacking = x.run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    const QString panel_hex = QStringLiteral("0x%1").arg(panel_id, 0, 16);
    const QString target_hex = QStringLiteral("0x%1").arg(target, 0, 16);
    EXPECT_GT(stacking.indexOf(panel_hex), stacking.indexOf(target_hex)) << stacking.toStdString();

    panel_eye_rest(*panel)->skip_break();
    EXPECT_TRUE(spin_until([&] { return !x.net_wm_state(panel_id).contains("ABOVE"); }, 3000));
    EXPECT_TRUE(read_file(LOG_FILE()).contains("eye: break fired"));
}

// Qt scaled to twice the size: the panel's frame is measured in the window system's own
// pixels, so the window and the panel still share the work area exactly.
TEST_F(OnX11, SideLayoutInDevicePixelsUnderScaling)
{
    scale_by_two();
    const WindowId target = x.start_xmessage("Scaled", "+100+100");
    ASSERT_NE(target, 0u);
    open_panel();
    x.activate(target);
    spin(100);
    const QRect area = x.work_area();
    const int panel_w = x.frame_of(panel->winId()).width();
    ASSERT_GT(panel_w, 500); // 280 logical pixels and the frame
    click_tile("side");
    const TilePlan plan = *tile_slot("side", area, panel_w);
    EXPECT_TRUE(spin_until([&] { return x.frame_of(target) == plan.window; }, 3000))
        << text(x.frame_of(target)).toStdString();
    // Qt sizes its window in whole logical pixels: 2 device pixels here, so the panel may
    // end one pixel short of the full height.
    EXPECT_TRUE(spin_until(
        [&] {
            const QRect got = x.frame_of(panel->winId());
            return got.topLeft() == plan.panel->topLeft() && got.width() == plan.panel->width() &&
                   plan.panel->height() - got.height() <= 1;
        },
        3000))
        << text(x.frame_of(panel->winId())).toStdString();
}

// The window manager may hand back a scaled window a device pixel short: the default size
// still cuts no caption.
TEST_F(OnX11, DefaultPanelCutsNoCaptionAtScaleOneAndOneAndAHalf)
{
    for (const char *scale : {"1", "1.5"}) {
        SCOPED_TRACE(scale);
        delete panel;
        panel = nullptr;
        restart_app_at_scale(scale);
        ASSERT_EQ(qApp->devicePixelRatio(), QByteArray(scale).toDouble());
        open_panel();
        int captions = 0;
        for (QPushButton *button : panel->findChildren<QPushButton *>()) {
            auto *b = dynamic_cast<ElidingButton *>(button);
            if (!b || !b->isVisible())
                continue;
            ++captions;
            EXPECT_FALSE(b->elided())
                << b->text().toStdString() << " shown as " << b->shown_text().toStdString();
        }
        EXPECT_GE(captions, 10);
        const QRect frame = x.frame_of(panel->winId());
        EXPECT_GE(frame.width(), int(panel->width() * qApp->devicePixelRatio()));
    }
}

// A tool process reads the panel's frame from the window system in device pixels; under
// Qt's scaling it still lands flush left of the panel, tops aligned.
TEST_F(OnX11, AToolDocksBesideThePanelUnderScaling)
{
    scale_by_two();
    Json config = load_config();
    config["panel"]["geometry"] = "220x300+400+40"; // fits the 800x484 logical work area
    save_config(config);
    open_panel();
    const QRect panel_frame = x.frame_of(panel->winId());
    // Found by its role, in the window system's pixels.
    const std::optional<FramedWindow> found = find_panel_window();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->frame, panel_frame);

    QWidget tool;
    tool.setWindowTitle("Corvane — Re-Name");
    _dock_window_to_corvane_panel(&tool, 200, 150);
    tool.show();
    ASSERT_TRUE(spin_until([&] { return !x.frame_of(tool.winId()).isNull(); }, 3000));
    spin(200);
    const QRect frame = x.frame_of(tool.winId());
    // One device pixel of rounding either way.
    EXPECT_LE(std::abs(frame.right() + 1 - panel_frame.left()), 1)
        << text(frame).toStdString() << " beside " << text(panel_frame).toStdString();
    EXPECT_LE(std::abs(frame.top() - panel_frame.top()), 1)
        << text(frame).toStdString() << " beside " << text(panel_frame).toStdString();
    EXPECT_EQ(tool.size(), QSize(200, 150));
}

// The review window lands beside the panel on every opening, from either side of the
// screen: placed before the window manager maps it, nothing moves it while it is mapped.
TEST_F(OnX11, TheReviewWindowDocksBesideThePanelEveryTime)
{
    open_panel();
    const QRect area = x.work_area();
    const QString folder = env.make_dir("inbox");
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        if (i == 10) { // the panel to the right edge: the window then docks on its left
            panel->move(area.right() - 300, 100);
            ASSERT_TRUE(spin_until(
                [&] { return x.frame_of(panel->winId()).left() == area.right() - 300; }, 3000));
        }
        const QRect panel_frame = x.frame_of(panel->winId());
        open_recorvane(*panel, folder);
        QPointer<QWidget> win;
        for (QWidget *w : panel->findChildren<QWidget *>("review-window"))
            if (w->isVisible())
                win = w;
        ASSERT_TRUE(win);
        const WindowId id = WindowId(win->winId());
        // 760 px do not fit left of a panel at x = 100: there the window goes to its right.
        auto docked = [&] {
            const QRect f = x.frame_of(id);
            return f.top() == panel_frame.top() && (i < 10 ? f.left() == panel_frame.right() + 1
                                                           : f.right() + 1 == panel_frame.left());
        };
        EXPECT_TRUE(spin_until(docked, 3000)) << text(x.frame_of(id)).toStdString();
        spin(150); // and it stays there
        const QRect frame = x.frame_of(id);
        EXPECT_TRUE(docked()) << text(frame).toStdString();
        EXPECT_TRUE(area.contains(frame)) << text(frame).toStdString();
        EXPECT_EQ(win->size(), QSize(760, 560));
        win->close();
        ASSERT_TRUE(spin_until([&] { return !win; }, 3000));
        spin_until([&] { return x.frame_of(id).isNull(); }, 3000);
    }
}

} // namespace
