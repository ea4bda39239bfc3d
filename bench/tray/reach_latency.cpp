// From a later start of corvane (or a launcher action) to the running tray's panel raised
// and painted, and the first start beside it. Needs an X display with an EWMH window
// manager and a session bus: run through bench/tray/reach_latency.sh. With REACH_WITH_TRAY
// set a tray host runs as well, so a closed panel is gone and is built anew.
//
//   reach_latency <corvane> [rounds]
//
// "Painted" is read from the screen: a grid of pixels over the upper strips of the panel
// (title, tiling, tool buttons: laid out at once, unlike the lists below, whose split is
// restored a moment later) shows what it shows once the panel has settled (before: the
// covering window's colour, or the bare root's). Times are from
// starting the second process; its whole run (start to exit) is given beside.
#include "core/lifecycle.h"
#include "platform/window_system.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

using namespace corvane;

namespace {

xcb_connection_t *g_c = nullptr;
xcb_window_t g_root = 0;

xcb_atom_t atom(const char *name)
{
    auto *r = xcb_intern_atom_reply(g_c, xcb_intern_atom(g_c, 0, strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
}

quint32 pixel(QPoint p)
{
    auto *r = xcb_get_image_reply(
        g_c, xcb_get_image(g_c, XCB_IMAGE_FORMAT_Z_PIXMAP, g_root, p.x(), p.y(), 1, 1, ~0u),
        nullptr);
    quint32 v = 0;
    if (r && xcb_get_image_data_length(r) >= 4)
        memcpy(&v, xcb_get_image_data(r), 4);
    free(r);
    return v & 0xffffff;
}

void client_message(xcb_window_t w, xcb_atom_t type, quint32 d0, quint32 d1 = 0,
                    xcb_window_t to = 0)
{
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = type;
    e.data.data32[0] = d0;
    e.data.data32[1] = d1;
    xcb_send_event(g_c, 0, to ? to : g_root,
                   to ? XCB_EVENT_MASK_NO_EVENT
                      : XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&e));
    xcb_flush(g_c);
}

void close_window(xcb_window_t w)
{
    client_message(w, atom("WM_PROTOCOLS"), atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME, w);
}

void minimise(xcb_window_t w) { client_message(w, atom("WM_CHANGE_STATE"), 3 /* Iconic */); }

// A plain window of the window manager's, over the panel.
xcb_window_t cover(const QRect &r)
{
    const xcb_window_t w = xcb_generate_id(g_c);
    const quint32 values[] = {0xffffff};
    xcb_create_window(g_c, XCB_COPY_FROM_PARENT, w, g_root, r.x(), r.y(), r.width(), r.height(), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      values);
    xcb_map_window(g_c, w);
    xcb_flush(g_c);
    // The window manager places a new window where it likes: move it once it is managed.
    QThread::msleep(100);
    const quint32 geometry[] = {quint32(r.x()), quint32(r.y()), quint32(r.width()),
                                quint32(r.height())};
    xcb_configure_window(g_c, w,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         geometry);
    xcb_flush(g_c);
    return w;
}

template <typename F> bool wait_for(F pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (pred())
            return true;
        QThread::usleep(500);
    }
    return false;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Round {
    double painted = -1; // ms from the second start to the panel painted in front
    double exited = -1;  // ms the second process ran
};

std::optional<FramedWindow> panel() { return find_window_by_role(PANEL_WINDOW_ROLE); }

std::vector<QPoint> probe_points(const FramedWindow &w)
{
    const QRect client = w.frame.marginsRemoved(w.decorations);
    std::vector<QPoint> points;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 5; ++col)
            points.emplace_back(client.left() + client.width() * (col + 1) / 6,
                                client.top() + 4 + client.height() * row / 12);
    return points;
}

std::vector<quint32> look(const FramedWindow &w)
{
    std::vector<quint32> seen;
    for (const QPoint &p : probe_points(w))
        seen.push_back(pixel(p));
    return seen;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: reach_latency <corvane> [rounds]\n");
        return 2;
    }
    const QString exe = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    // A tray host runs: closing the panel ends it, and a later start builds it anew.
    const bool with_tray = qEnvironmentVariableIsSet("REACH_WITH_TRAY");
    g_c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(g_c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    g_root = xcb_setup_roots_iterator(xcb_get_setup(g_c)).data->root;

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    for (const char *v : {"APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        env.remove(v);
    env.insert("QT_QPA_PLATFORM", "xcb");
    const quint32 bare = pixel(QPoint(800, 500));

    // First start as the launcher makes it: without a tray host the panel opens with it. (A
    // plain start, the session's autostart, gives a tray host 1.5 s to appear first.)
    QProcess tray;
    tray.setProcessEnvironment(env);
    tray.setStandardOutputFile(QProcess::nullDevice());
    tray.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    tray.start(exe, {"--open"});
    std::vector<quint32> settled;
    const bool first = wait_for(
        [&] {
            const auto p = panel();
            if (!p)
                return false;
            return pixel(p->frame.center()) != bare;
        },
        with_tray ? 3000 : 20000);
    const double first_ms = t.nsecsElapsed() / 1e6;
    if (!first && with_tray) {
        // With a tray host the start shows only the icon: open the panel as a user would.
        QProcess open;
        open.setProcessEnvironment(env);
        open.start(exe, {});
        open.waitForFinished(10000);
        if (!wait_for([] { return panel().has_value(); }, 20000)) {
            std::fprintf(stderr, "the panel did not open\n");
            return 1;
        }
        QThread::msleep(1500);
    } else if (!first) {
        std::fprintf(stderr, "the panel did not open at the first start\n");
        return 1;
    }
    QThread::msleep(1500); // let it settle (search bar, review pane)
    settled = look(*panel());

    auto second = [&](const QStringList &args, const std::function<bool()> &shown) {
        Round r;
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        p.start(exe, args);
        while (clock.elapsed() < 5000 && (r.painted < 0 || r.exited < 0)) {
            if (r.exited < 0 && p.waitForFinished(0))
                r.exited = clock.nsecsElapsed() / 1e6;
            if (r.painted < 0 && shown())
                r.painted = clock.nsecsElapsed() / 1e6;
            QThread::usleep(500);
        }
        p.waitForFinished(5000);
        return r;
    };
    auto painted_in_front = [&] {
        const auto p = panel();
        return p && look(*p) == settled;
    };

    struct Scenario {
        const char *name;
        QStringList args;
        std::function<void()> prepare;
        std::function<void()> after;
        std::vector<double> painted, exited;
    };
    xcb_window_t covering = 0;
    bool covered = true;
    std::vector<Scenario> scenarios = {
        {"closed panel, `corvane`",
         {},
         [&] {
             close_window(panel()->window);
             wait_for([] { return !panel(); }, 5000);
         },
         {}},
        {"panel behind a window, `corvane`",
         {},
         [&] {
             const auto p = panel();
             covering = cover(p->frame.adjusted(-20, -20, 20, 20));
             covered = wait_for([&] { return pixel(p->frame.center()) == 0xffffff; }, 5000);
         },
         [&] {
             xcb_destroy_window(g_c, covering);
             xcb_flush(g_c);
         }},
        {"minimised panel, `corvane --action open-panel`",
         {"--action", "open-panel"},
         [&] {
             minimise(panel()->window);
             wait_for([] { return !panel(); }, 5000);
         },
         {}},
    };
    for (int i = 0; i < rounds; ++i) {
        for (Scenario &s : scenarios) {
            covered = true;
            s.prepare();
            QThread::msleep(150);
            const Round r = second(s.args, painted_in_front);
            if (r.painted >= 0 && covered)
                s.painted.push_back(r.painted);
            if (r.exited >= 0)
                s.exited.push_back(r.exited);
            if (s.after)
                s.after();
            QThread::msleep(150);
        }
    }
    std::printf("| case | panel in front and painted, median | worst | second process ran, "
                "median | rounds |\n|---|---|---|---|---|\n");
    if (!with_tray)
        std::printf("| first start (`corvane --open`, the launcher's), to the panel painted "
                    "| %.0f ms | | | 1 |\n",
                    first_ms);
    for (const Scenario &s : scenarios)
        std::printf("| %s | %.0f ms | %.0f ms | %.0f ms | %zu of %d |\n", s.name, median(s.painted),
                    s.painted.empty() ? 0.0 : *std::max_element(s.painted.begin(), s.painted.end()),
                    median(s.exited), s.painted.size(), rounds);
    tray.terminate();
    tray.waitForFinished(5000);
    return 0;
}
