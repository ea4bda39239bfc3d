// Time from a click on a tile button to the target window's frame at its new place, as the
// X server reports it (ConfigureNotify of the window manager's frame), against wmctrl asked
// for the same placement. The two take turns, so a change in the machine's load hits both.
//
//   tile_latency [rounds]      (DISPLAY with an EWMH window manager; prints a table)

#include "app/wiring.h"
#include "core/locations.h"
#include "panel/tiling.h"
#include "panel/ui/floating_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

using namespace corvane;

namespace {

// Runs the Qt event loop for ms milliseconds with 1 ms sleeps, so the panel keeps handling events
// while the bench waits.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Watches one frame window for its geometry.
class FrameWatch {
public:
    // Opens its own X connection, so events read here are never taken from Qt's. The client's
    // parent is taken as the window manager's frame; if the tree query fails the client itself is
    // watched.
    explicit FrameWatch(xcb_window_t client) : c_(xcb_connect(nullptr, nullptr))
    {
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(c_, xcb_query_tree(c_, client), nullptr);
        frame_ = tree ? tree->parent : client;
        free(tree);
        // Structure notify on the frame makes the server send a ConfigureNotify whenever the frame
        // moves or resizes.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, frame_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(c_, &ewmh_), nullptr);
    }
    ~FrameWatch()
    {
        xcb_ewmh_connection_wipe(&ewmh_);
        xcb_disconnect(c_);
    }
    // Drops what came before the measured request.
    void drain()
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(c_))
            free(e);
    }
    bool wait_for(const QRect &target, int timeout_ms)
    {
        QElapsedTimer t;
        t.start();
        pollfd pfd{xcb_get_file_descriptor(c_), POLLIN, 0};
        while (t.elapsed() < timeout_ms) {
            while (xcb_generic_event_t *e = xcb_poll_for_event(c_)) {
                bool hit = false;
                // Masking off the top bit also accepts events sent by another client.
                if ((e->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                    auto *ce = reinterpret_cast<xcb_configure_notify_event_t *>(e);
                    // The outer size counts the border on both sides, and only an exact match with
                    // the target ends the wait, so intermediate placements are passed over.
                    hit = QRect(ce->x, ce->y, ce->width + 2 * ce->border_width,
                                ce->height + 2 * ce->border_width) == target;
                }
                free(e);
                if (hit)
                    return true;
            }
            ::poll(&pfd, 1, 5);
        }
        return false;
    }
    QMargins extents(xcb_window_t client)
    {
        xcb_ewmh_get_extents_reply_t x{};
        xcb_ewmh_get_frame_extents_reply(&ewmh_, xcb_ewmh_get_frame_extents(&ewmh_, client), &x,
                                         nullptr);
        return QMargins(int(x.left), int(x.top), int(x.right), int(x.bottom));
    }

private:
    xcb_connection_t *c_;
    xcb_window_t frame_ = 0;
    xcb_ewmh_connection_t ewmh_{};
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // For an even count this is the upper middle: four values give index 2.
    return v.empty() ? 0 : v[v.size() / 2];
}
double p95(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Ten values give index 9; one value gives index 0.
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(v.size() * 0.95))];
}

} // namespace

int main(int argc, char **argv)
{
    // A non-numeric or non-positive count becomes 1 round; no argument means 40.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
    QTemporaryDir home;
    qputenv("APPDATA", QFile::encodeName(home.path() + "/appdata"));
    qputenv("HOME", QFile::encodeName(home.path()));
    // The real X platform is required, since placement is read back from the X server.
    qputenv("QT_QPA_PLATFORM", "xcb");
    reload_locations();
    QApplication app(argc, argv);

    install_tray_services();
    auto *panel = static_cast<FloatingPanel *>(make_floating_panel());
    spin(800);

    QProcess target;
    target.start("xmessage", {"-title", "tile-bench-target", "-geometry", "+400+300", "Tile me"});
    WindowId id = 0;
    // Polls xdotool up to 200 times, 50 ms of event handling apart, and keeps the first window id
    // it lists.
    for (int i = 0; i < 200 && !id; ++i) {
        spin(50);
        id = run("xdotool", {"search", "--onlyvisible", "--name", "^tile-bench-target$"})
                 .split('\n', Qt::SkipEmptyParts)
                 .value(0)
                 .toUInt();
    }
    if (!id) {
        fprintf(stderr, "no target window\n");
        return 1;
    }
    run("xdotool", {"windowactivate", "--sync", QString::number(id)});
    spin(700);

    QList<QWidget *> tiles;
    for (QWidget *w : panel->findChildren<QWidget *>())
        if (w->size() == QSize(26, 18))
            tiles << w;
    std::sort(tiles.begin(), tiles.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
    auto click = [&](const QString &layout) {
        QWidget *tile = tiles.value(TILE_LAYOUTS.indexOf(layout));
        const QPointF at(13, 9);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, tile->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
            QApplication::sendEvent(tile, &e);
        }
    };

    auto ws = make_window_system();
    QString error;
    const QRect area = ws->work_area(&error).value_or(QRect());
    FrameWatch watch(id);
    const QStringList cycle = {"left", "right", "quad", "full"};
    std::vector<double> ours, peer, handler;
    int misses = 0, k = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // The side that goes first alternates each round, and k advances every turn: round 0
            // clicks left then runs wmctrl for right, round 1 runs wmctrl for quad then clicks
            // full.
            const bool ours_now = (round + turn) % 2 == 0;
            const QString layout = cycle[k++ % cycle.size()];
            const QRect slot = tile_slot(layout, area, 0)->window;
            // Earlier ConfigureNotify events are dropped so they cannot end the wait.
            watch.drain();
            QElapsedTimer t;
            t.start();
            if (ours_now) {
                click(layout);
                // sendEvent is synchronous, so this is the click handler's own time.
                handler.push_back(t.nsecsElapsed() / 1e6);
            } else {
                const QMargins m = watch.extents(id);
                // wmctrl takes the client size, so frame extents are subtracted: a 960-wide slot
                // with 1-pixel side extents asks for 958.
                QProcess::execute("wmctrl", {"-i", "-r", QString::number(id), "-e",
                                             QStringLiteral("0,%1,%2,%3,%4")
                                                 .arg(slot.x())
                                                 .arg(slot.y())
                                                 .arg(slot.width() - m.left() - m.right())
                                                 .arg(slot.height() - m.top() - m.bottom())});
            }
            // A placement not seen within 2 seconds counts as a miss and adds no sample.
            const bool ok = watch.wait_for(slot, 2000);
            const double ms = t.nsecsElapsed() / 1e6;
            if (!ok)
                ++misses;
            else
                (ours_now ? ours : peer).push_back(ms);
            spin(30);
        }
    }
    printf("| | median ms | p95 ms |\n|---|---|---|\n");
    printf("| tile button (click to ConfigureNotify) | %.1f | %.1f |\n", median(ours), p95(ours));
    printf("| wmctrl -e (process start to ConfigureNotify) | %.1f | %.1f |\n\n", median(peer),
           p95(peer));
    printf("%d rounds; click handler alone: median %.2f ms; wmctrl/ours median ratio %.1fx; "
           "%d missed\n",
           rounds, median(handler), median(peer) / std::max(median(ours), 0.01), misses);
    target.kill();
    target.waitForFinished(2000);
    delete panel;
    return misses ? 2 : 0;
}
