/*
 * Finds other programs' windows on the X display through xcb and places them with the window
 * manager's help. find_window_by_role opens a short-lived connection, walks the managed windows
 * and returns the first shown window with a given WM_WINDOW_ROLE, its rectangle grown by its
 * decorations. X11WindowSystem holds a connection of its own plus the EWMH atom cache; its queries
 * send their requests together before waiting for replies, and its commands go to the window
 * manager as client messages when _NET_SUPPORTED lists them, or else as direct configure requests.
 * make_window_system checks the session first and returns a NoWindowSystem carrying the reason
 * whenever the display or window manager cannot serve.
 */
#include "platform/window_system.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

namespace corvane {

namespace {

// Deleter for xcb replies, which xcb allocates with malloc and leaves to the caller; Reply<T> owns
// one and frees it on every return path.
struct Free {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, Free>;

// only_if_exists is set, so a name no client has interned yields XCB_ATOM_NONE instead of a new
// atom; a failed request also yields NONE.
xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads at most 1024 32-bit units (4096 bytes). An unknown atom, a failed request or an absent
// property (reply type NONE) all give an empty array, and a property of another type returns no
// value, so callers cannot tell these apart from an empty property.
QByteArray property_bytes(xcb_connection_t *c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
{
    if (prop == XCB_ATOM_NONE)
        return {};
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1024), nullptr));
    if (!r || r->type == XCB_ATOM_NONE)
        return {};
    const int len = xcb_get_property_value_length(r.get());
    return QByteArray(static_cast<const char *>(xcb_get_property_value(r.get())), len);
}

std::vector<xcb_window_t> window_list(xcb_connection_t *c, xcb_window_t root,
                                      xcb_atom_t client_list)
{
    std::vector<xcb_window_t> out;
    // The ids are copied out of the raw property bytes, four per window: a 12-byte
    // _NET_CLIENT_LIST gives three windows.
    const QByteArray managed = property_bytes(c, root, client_list, XCB_ATOM_WINDOW);
    if (!managed.isEmpty()) {
        const auto *ids = reinterpret_cast<const xcb_window_t *>(managed.constData());
        out.assign(ids, ids + managed.size() / sizeof(xcb_window_t));
        return out;
    }
    // No list (no window manager, or one that keeps none, as XWayland's under some
    // compositors): the root's children, and the children of those, where a window manager
    // that frames its windows put them.
    auto children = [c](xcb_window_t w) {
        std::vector<xcb_window_t> kids;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (tree) {
            const xcb_window_t *k = xcb_query_tree_children(tree.get());
            kids.assign(k, k + xcb_query_tree_children_length(tree.get()));
        }
        return kids;
    };
    // Only two levels are walked, the root's children and theirs, so a client reparented deeper
    // than one frame is not listed.
    for (xcb_window_t top : children(root)) {
        out.push_back(top);
        for (xcb_window_t inner : children(top))
            out.push_back(inner);
    }
    return out;
}

// The decorations of a framed window whose window manager does not say what they are (no
// _NET_FRAME_EXTENTS): the frame's corner is where the window asked for it (the position
// in its size hints, the frame's outer corner for the usual gravity), so long as nothing
// moved it since. Nothing when the hints give no position or the answer is not plausible.
std::optional<QMargins> decorations_from_hints(xcb_connection_t *c, xcb_window_t w,
                                               const QPoint &client)
{
    // WM_SIZE_HINTS begins with flags, x, y, width and height as 32-bit words, so fewer than 20
    // bytes cannot hold the position read below.
    const QByteArray hints = property_bytes(c, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS);
    if (hints.size() < 5 * int(sizeof(uint32_t)))
        return std::nullopt;
    const auto *h = reinterpret_cast<const uint32_t *>(hints.constData());
    constexpr uint32_t US_POSITION = 1, P_POSITION = 4;
    if (!(h[0] & (US_POSITION | P_POSITION)))
        return std::nullopt;
    // The hint coordinates are signed; the cast through int32_t keeps a negative position
    // negative. Example: client at (105, 130) with hinted position (100, 100) gives left 5 and top
    // 30.
    const int left = client.x() - int(int32_t(h[1]));
    const int top = client.y() - int(int32_t(h[2]));
    // A border and a title bar, not a window moved elsewhere since.
    if (left < 0 || left > 32 || top < left || top > 96)
        return std::nullopt;
    // Only the corner is known, so the right and bottom borders are taken to equal the left one:
    // the example above gives margins 5, 30, 5, 5.
    return QMargins(left, top, left, left);
}

} // namespace

// Each return closes the connection through the guard. Without DISPLAY, with an empty role or when
// WM_WINDOW_ROLE was never interned, the result is empty and error is left untouched; error is
// written only when connecting or finding the screen fails.
std::optional<FramedWindow> find_window_by_role(const QByteArray &role, QString *error)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::nullopt;
    int screen_no = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screen_no);
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> guard(c, xcb_disconnect);
    if (xcb_connection_has_error(c)) {
        if (error)
            *error = QStringLiteral("cannot connect to the X display");
        return std::nullopt;
    }
    // xcb_connect reports which screen DISPLAY named; the roots iterator is advanced that many
    // times, and running out means the setup lists no such screen.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_no && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        if (error)
            *error = QStringLiteral("no X screen");
        return std::nullopt;
    }
    const xcb_window_t root = it.data->root;
    const xcb_atom_t wm_window_role = intern(c, "WM_WINDOW_ROLE");
    const xcb_atom_t frame_extents = intern(c, "_NET_FRAME_EXTENTS");
    // An empty role must not go on: property_bytes answers every window lacking the property with
    // an empty array, which would equal it.
    if (role.isEmpty() || wm_window_role == XCB_ATOM_NONE)
        return std::nullopt;

    for (xcb_window_t w : window_list(c, root, intern(c, "_NET_CLIENT_LIST"))) {
        if (property_bytes(c, w, wm_window_role, XCB_ATOM_STRING) != role)
            continue;
        // Only a shown window counts: a window that is closing may still carry the role.
        Reply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        Reply<xcb_get_geometry_reply_t> geo(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        // Translating the window's origin to the root gives its place on screen even inside a
        // window manager's frame, where get_geometry's x and y would be relative to that frame.
        Reply<xcb_translate_coordinates_reply_t> pos(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
        if (!geo || !pos)
            continue;
        // The frame starts as the client's own rectangle with zero decorations, and is grown at
        // the end by whichever decorations were found.
        FramedWindow found{QRect(pos->dst_x, pos->dst_y, geo->width, geo->height), {}, w};
        const QByteArray ext = property_bytes(c, w, frame_extents, XCB_ATOM_CARDINAL);
        // _NET_FRAME_EXTENTS holds left, right, top, bottom, while QMargins takes left, top,
        // right, bottom, hence e[2] and e[1] trade places.
        if (ext.size() == 4 * int(sizeof(uint32_t))) {
            const auto *e = reinterpret_cast<const uint32_t *>(ext.constData());
            found.decorations = QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]));
        } else if (std::optional<QMargins> guessed =
                       decorations_from_hints(c, w, found.frame.topLeft())) {
            found.decorations = *guessed;
        }
        // With margins 5, 30, 5, 5, a 400x300 client at (105, 130) becomes a 410x335 frame at
        // (100, 100).
        found.frame = found.frame.marginsAdded(found.decorations);
        return found;
    }
    return std::nullopt;
}

// Window functions for tiling and eye rest, on a connection of our own (Qt's stays Qt's).

namespace {

// Core protocol error codes 0 to 17 are named by index into the table; larger codes, as extensions
// use, print as a number. For BadWindow the vanished window's id is shown in hex, for any other
// error the major opcode of the failing request.
QString x_error_text(const xcb_generic_error_t *e)
{
    static const char *const names[] = {
        "Success",   "BadRequest", "BadValue",         "BadWindow",   "BadPixmap",
        "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",    "BadDrawable",
        "BadAccess", "BadAlloc",   "BadColormap",      "BadGContext", "BadIDChoice",
        "BadName",   "BadLength",  "BadImplementation"};
    const int code = e->error_code;
    const QString name = code < int(std::size(names)) ? QString::fromLatin1(names[code])
                                                      : QStringLiteral("X error %1").arg(code);
    if (code == XCB_WINDOW)
        return QStringLiteral("%1: window 0x%2 no longer exists")
            .arg(name)
            .arg(e->resource_id, 0, 16);
    return QStringLiteral("%1 (request %2)").arg(name).arg(e->major_code);
}

void set_error(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Takes ownership of an error from a checked request; true when there was none.
bool check(xcb_generic_error_t *e, QString *error)
{
    if (!e)
        return true;
    // The text is made before the error is freed, since x_error_text reads its fields.
    set_error(error, x_error_text(e));
    std::free(e);
    return false;
}

// A WindowSystem that does nothing: every query returns its empty value (0, nullopt or false) and
// writes the reason it was built with into error.
class NoWindowSystem : public WindowSystem {
public:
    explicit NoWindowSystem(QString reason) : reason_(std::move(reason)) {}
    QString unavailable_reason() const override { return reason_; }
    WindowId active_window(QString *error) override { return fail<WindowId>(error, 0); }
    std::optional<WindowFacts> facts(WindowId, QString *error) override
    {
        return fail<std::optional<WindowFacts>>(error, std::nullopt);
    }
    std::optional<QRect> work_area(QString *error) override
    {
        return fail<std::optional<QRect>>(error, std::nullopt);
    }
    std::optional<QRect> frame(WindowId, QString *error) override
    {
        return fail<std::optional<QRect>>(error, std::nullopt);
    }
    bool restore(WindowId, QString *error) override { return fail(error, false); }
    bool move_frame(WindowId, const QRect &, QString *error) override { return fail(error, false); }
    bool raise_without_focus(WindowId, QString *error) override { return fail(error, false); }
    // The callback is dropped, so no change is ever reported.
    void watch_active_window(std::function<void()>) override {}

private:
    template <typename T> T fail(QString *error, T value) const
    {
        set_error(error, reason_);
        return value;
    }
    QString reason_;
};

// Action and source values of EWMH client messages: 0 removes a state, 1 adds it, and source 2
// marks the request as a pager's rather than an application's.
constexpr uint32_t STATE_REMOVE = 0;
constexpr uint32_t STATE_ADD = 1;
constexpr uint32_t SOURCE_PAGER = 2; // a user's request relayed by a desktop tool
constexpr uint32_t NORTH_WEST_GRAVITY = 1;
// RESTORE_WAIT_MS bounds the whole of await_restored; DECORATION_WAIT_MS bounds how long, once the
// window looks restored, it waits for the frame extents to change.
constexpr int RESTORE_WAIT_MS = 500;
constexpr int DECORATION_WAIT_MS = 50;

// Owns its connection, which the destructor closes. The constructor finds the chosen screen's root
// and size and reads _NET_SUPPORTED once, so a window manager started later is not seen;
// make_window_system then keeps the object only when unavailable_reason is empty.
class X11WindowSystem : public WindowSystem {
public:
    X11WindowSystem(xcb_connection_t *c, int screen_no) : c_(c), screen_no_(screen_no)
    {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screen_no_ && it.rem; ++i)
            xcb_screen_next(&it);
        // A screen missing from the setup leaves root_ at 0, which unavailable_reason reports.
        if (it.rem) {
            root_ = it.data->root;
            screen_size_ = QRect(0, 0, it.data->width_in_pixels, it.data->height_in_pixels);
        }
        // xcb_ewmh_init_atoms sends the intern requests and returns their cookies, which the
        // replies call consumes while filling ewmh_; atoms_ok_ also decides whether the destructor
        // wipes ewmh_.
        xcb_intern_atom_cookie_t *cookies = xcb_ewmh_init_atoms(c_, &ewmh_);
        atoms_ok_ = cookies && xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr);
        if (atoms_ok_)
            read_supported();
    }
    ~X11WindowSystem() override
    {
        // The notifier goes first: the lambdas connected to it and to its timers use c_ and this.
        notifier_.reset();
        if (atoms_ok_)
            xcb_ewmh_connection_wipe(&ewmh_);
        xcb_disconnect(c_);
    }

    QString unavailable_reason() const override
    {
        // An empty string means usable; the checks rest on the constructor's results alone.
        if (!root_ || !atoms_ok_)
            return QStringLiteral("Tiling needs an X11 session, and the X display could not "
                                  "be used.");
        if (!supports(ewmh_._NET_ACTIVE_WINDOW))
            return QStringLiteral("Tiling needs a window manager that reports the active "
                                  "window (EWMH); none is running.");
        return QString();
    }

    WindowId active_window(QString *error) override
    {
        // Returns 0 on an X error (with error set), when the root has no _NET_ACTIVE_WINDOW (error
        // untouched), or when it names no window.
        xcb_window_t active = 0;
        xcb_generic_error_t *e = nullptr;
        if (!xcb_ewmh_get_active_window_reply(
                &ewmh_, xcb_ewmh_get_active_window(&ewmh_, screen_no_), &active, &e)) {
            check(e, error); // no error: no property, so nothing is active
            return 0;
        }
        // Waiting for the reply may have pulled events into xcb's queue; drain_later hands them
        // on.
        drain_later();
        return active == XCB_WINDOW_NONE ? 0 : active;
    }

    std::optional<WindowFacts> facts(WindowId w, QString *error) override
    {
        if (!w) {
            set_error(error, QStringLiteral("no window"));
            return std::nullopt;
        }
        // All questions go out at once; one round trip for the lot.
        const auto attrs_c = xcb_get_window_attributes(c_, w);
        const auto pid_c = xcb_ewmh_get_wm_pid(&ewmh_, w);
        const auto name_c = xcb_ewmh_get_wm_name(&ewmh_, w);
        const auto legacy_name_c =
            xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        const auto type_c = xcb_ewmh_get_wm_window_type(&ewmh_, w);
        const auto state_c = xcb_ewmh_get_wm_state(&ewmh_, w);

        // Each reply call below may set e; it is freed and reset after each one so that no error
        // leaks or is taken for the next.
        xcb_generic_error_t *e = nullptr;
        Reply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c_, attrs_c, &e));
        // A window that closed meanwhile answers BadWindow to every question.
        if (!attrs) {
            // Replies never fetched would be kept by xcb; discarding them lets it drop them as
            // they arrive.
            discard_replies({pid_c, name_c, legacy_name_c, type_c, state_c});
            // check returns true when the reply is missing without an X error, as on a broken
            // connection, so a message of its own is set; with an X error, check has written its
            // text already.
            if (check(e, error))
                set_error(error, QStringLiteral("no answer about window 0x%1").arg(w, 0, 16));
            return std::nullopt;
        }
        WindowFacts f;
        f.viewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;

        uint32_t pid = 0;
        // A pid of 0 is treated as absent and leaves f.pid unset.
        if (xcb_ewmh_get_wm_pid_reply(&ewmh_, pid_c, &pid, &e) && pid)
            f.pid = pid;
        std::free(e);
        e = nullptr;

        xcb_ewmh_get_utf8_strings_reply_t name;
        if (xcb_ewmh_get_wm_name_reply(&ewmh_, name_c, &name, &e)) {
            // The strings are not NUL-terminated, so their length comes from strings_len.
            f.title = QString::fromUtf8(name.strings, int(name.strings_len));
            xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        }
        std::free(e);
        e = nullptr;
        Reply<xcb_get_property_reply_t> legacy(xcb_get_property_reply(c_, legacy_name_c, &e));
        std::free(e);
        e = nullptr;
        // The legacy WM_NAME is used only when _NET_WM_NAME gave no title, and only in 8-bit
        // format; UTF8_STRING is decoded as UTF-8, every other type as Latin-1.
        if (f.title.isEmpty() && legacy && legacy->format == 8) {
            const int len = xcb_get_property_value_length(legacy.get());
            const auto *bytes = static_cast<const char *>(xcb_get_property_value(legacy.get()));
            f.title = legacy->type == ewmh_.UTF8_STRING ? QString::fromUtf8(bytes, len)
                                                        : QString::fromLatin1(bytes, len);
        }

        xcb_ewmh_get_atoms_reply_t types;
        if (xcb_ewmh_get_wm_window_type_reply(&ewmh_, type_c, &types, &e)) {
            // The first type the window names is the one it means; later ones are fallbacks.
            if (types.atoms_len > 0)
                f.ordinary_type = types.atoms[0] == ewmh_._NET_WM_WINDOW_TYPE_NORMAL ||
                                  types.atoms[0] == ewmh_._NET_WM_WINDOW_TYPE_DIALOG;
            xcb_ewmh_get_atoms_reply_wipe(&types);
        }
        std::free(e);
        e = nullptr;

        xcb_ewmh_get_atoms_reply_t states;
        if (xcb_ewmh_get_wm_state_reply(&ewmh_, state_c, &states, &e)) {
            for (uint32_t i = 0; i < states.atoms_len; ++i) {
                const xcb_atom_t a = states.atoms[i];
                f.skip_taskbar |= a == ewmh_._NET_WM_STATE_SKIP_TASKBAR;
                f.hidden |= a == ewmh_._NET_WM_STATE_HIDDEN;
                // Either direction counts, so a window maximised only vertically reports
                // maximized.
                f.maximized |= a == ewmh_._NET_WM_STATE_MAXIMIZED_VERT ||
                               a == ewmh_._NET_WM_STATE_MAXIMIZED_HORZ;
                f.fullscreen |= a == ewmh_._NET_WM_STATE_FULLSCREEN;
            }
            xcb_ewmh_get_atoms_reply_wipe(&states);
        }
        std::free(e);
        drain_later();
        return f;
    }

    // _NET_WORKAREA spans every monitor, so the current desktop's area is cut to the primary
    // monitor: a 3840x1050 area at (0, 0) with a 1920x1080 primary at (0, 0) gives 1920x1050. An
    // empty intersection or an absent property keeps the whole monitor; only an X error fails.
    std::optional<QRect> work_area(QString *error) override
    {
        const QRect monitor = primary_monitor();
        const auto desktop_c = xcb_ewmh_get_current_desktop(&ewmh_, screen_no_);
        const auto area_c = xcb_ewmh_get_workarea(&ewmh_, screen_no_);
        uint32_t desktop = 0;
        xcb_generic_error_t *e = nullptr;
        // A failed desktop query falls back to desktop 0, and an index past the reported list to
        // its first entry.
        if (!xcb_ewmh_get_current_desktop_reply(&ewmh_, desktop_c, &desktop, &e))
            desktop = 0;
        std::free(e);
        e = nullptr;
        xcb_ewmh_get_workarea_reply_t areas;
        QRect area = monitor;
        if (xcb_ewmh_get_workarea_reply(&ewmh_, area_c, &areas, &e)) {
            if (areas.workarea_len > 0) {
                const xcb_ewmh_geometry_t &g =
                    areas.workarea[desktop < areas.workarea_len ? desktop : 0];
                const QRect reported(int(g.x), int(g.y), int(g.width), int(g.height));
                const QRect inside = reported.intersected(monitor);
                if (!inside.isEmpty())
                    area = inside;
            }
            xcb_ewmh_get_workarea_reply_wipe(&areas);
        } else if (!check(e, error)) {
            return std::nullopt;
        }
        drain_later();
        if (area.isEmpty()) {
            set_error(error, QStringLiteral("the screen reports no usable area"));
            return std::nullopt;
        }
        return area;
    }

    std::optional<QRect> frame(WindowId w, QString *error) override
    {
        // The three requests go out before any reply is awaited. Missing frame extents count as
        // zero, leaving the client's own rectangle.
        const auto geo_c = xcb_get_geometry(c_, w);
        const auto pos_c = xcb_translate_coordinates(c_, w, root_, 0, 0);
        const auto ext_c = xcb_ewmh_get_frame_extents(&ewmh_, w);
        xcb_generic_error_t *e = nullptr;
        Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c_, geo_c, &e));
        if (!geo) {
            discard_replies({ext_c});
            // The translate cookie is not a property cookie, so it is discarded by sequence number
            // directly.
            xcb_discard_reply(c_, pos_c.sequence);
            check(e, error);
            return std::nullopt;
        }
        Reply<xcb_translate_coordinates_reply_t> pos(
            xcb_translate_coordinates_reply(c_, pos_c, &e));
        if (!pos) {
            discard_replies({ext_c});
            check(e, error);
            return std::nullopt;
        }
        QRect rect(pos->dst_x, pos->dst_y, geo->width, geo->height);
        const Extents x = extents_reply(ext_c);
        // The rectangle grows outward on every side: extents 2, 2, 30, 2 turn a client at (100,
        // 130) into a frame at (98, 100), 4 wider and 32 taller.
        rect.adjust(-x.left, -x.top, x.right, x.bottom);
        drain_later();
        return rect;
    }

    bool restore(WindowId w, QString *error) override
    {
        // Order matters: facts and the current frame extents are read first, then maximised and
        // fullscreen states are removed, then a minimised window is shown and mapped, and only
        // then is the result awaited. Any failing step ends with false, leaving the earlier ones
        // done.
        const std::optional<WindowFacts> f = facts(w, error);
        if (!f)
            return false;
        // Read before any state changes, these are the maximised or fullscreen frame's extents,
        // which await_restored waits to see replaced.
        const Extents decorated = extents_reply(xcb_ewmh_get_frame_extents(&ewmh_, w));
        if (f->maximized && !change_state(w, STATE_REMOVE, ewmh_._NET_WM_STATE_MAXIMIZED_VERT,
                                          ewmh_._NET_WM_STATE_MAXIMIZED_HORZ, error))
            return false;
        if (f->fullscreen &&
            !change_state(w, STATE_REMOVE, ewmh_._NET_WM_STATE_FULLSCREEN, 0, error))
            return false;
        // Minimised, or being minimised (unmapped before its state says so).
        const bool iconic = f->hidden || !f->viewable;
        if (iconic) {
            // Mapping an iconic window is how a client asks to have it back (ICCCM).
            if (!change_state(w, STATE_REMOVE, ewmh_._NET_WM_STATE_HIDDEN, 0, error))
                return false;
            // The checked map waits for the server's answer, so a window that vanished reports
            // BadWindow here.
            if (!check(xcb_request_check(c_, xcb_map_window_checked(c_, w)), error))
                return false;
        }
        if (f->maximized || f->fullscreen || iconic)
            await_restored(w, decorated, f->maximized || f->fullscreen);
        return true;
    }

    bool move_frame(WindowId w, const QRect &target, QString *error) override
    {
        // The extents are those of the frame at this moment; after restore, await_restored has
        // given the window manager time to update them.
        return request_move(w, target, extents_reply(xcb_ewmh_get_frame_extents(&ewmh_, w)), error);
    }

    bool raise_without_focus(WindowId w, QString *error) override
    {
        // The restack message carries source, no sibling and stack mode Above; without it, a
        // configure request with the same stack mode goes to the client window itself.
        if (supports(ewmh_._NET_RESTACK_WINDOW))
            return client_message(w, ewmh_._NET_RESTACK_WINDOW,
                                  {SOURCE_PAGER, XCB_WINDOW_NONE, XCB_STACK_MODE_ABOVE, 0, 0},
                                  error);
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        return check(xcb_request_check(c_, xcb_configure_window_checked(
                                               c_, w, XCB_CONFIG_WINDOW_STACK_MODE, &above)),
                     error);
    }

    void watch_active_window(std::function<void()> changed) override
    {
        // The callback is replaced on every call, while the root's event selection and the
        // notifier are set up only once.
        on_active_changed_ = std::move(changed);
        if (notifier_ || !root_)
            return;
        // PropertyChange on the root makes _NET_ACTIVE_WINDOW changes arrive as events on this
        // connection; selection fails silently, leaving nothing watched.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (!check(xcb_request_check(c_, xcb_change_window_attributes_checked(
                                             c_, root_, XCB_CW_EVENT_MASK, &mask)),
                   nullptr))
            return;
        notifier_ =
            std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            // xcb_poll_for_event reads from the socket; handle_events then takes the rest of what
            // is already queued.
            handle_events(xcb_poll_for_event(c_));
            // A lost display leaves the socket readable for ever.
            if (xcb_connection_has_error(c_))
                notifier_->setEnabled(false);
        });
    }

private:
    // Frame extents in EWMH order, all zero when the window manager reports none; the comparison
    // lets await_restored spot new decorations.
    struct Extents {
        int left = 0, right = 0, top = 0, bottom = 0;
        bool operator==(const Extents &) const = default;
    };

    // The window manager restores a window in its own time, and a maximised frame has other
    // decorations (no borders): the placement must size the client with the restored
    // frame's, which come just after the state.
    void await_restored(WindowId w, const Extents &decorated, bool redecorated)
    {
        // Polls facts every 2 ms for up to 500 ms on the calling thread, and returns early when
        // the window is gone. Once it is neither maximised, fullscreen nor hidden and is viewable,
        // it returns at once unless redecorated; then it waits for the extents to differ from
        // decorated, or 50 ms after the restored state was first seen.
        QElapsedTimer waited, since_state;
        waited.start();
        while (waited.elapsed() < RESTORE_WAIT_MS) {
            QString ignored;
            const std::optional<WindowFacts> now = facts(w, &ignored);
            if (!now)
                return;
            if (!now->maximized && !now->fullscreen && !now->hidden && now->viewable) {
                if (!redecorated)
                    return;
                if (!since_state.isValid())
                    since_state.start();
                if (extents_reply(xcb_ewmh_get_frame_extents(&ewmh_, w)) != decorated ||
                    since_state.elapsed() >= DECORATION_WAIT_MS)
                    return;
            }
            QThread::msleep(2);
        }
    }

    bool request_move(WindowId w, const QRect &target, const Extents &x, QString *error)
    {
        // North-west gravity: x and y place the frame's outer corner, width and height size
        // the client, so the decorations are taken off the slot's size only. (Static
        // gravity would place the client itself, but window managers disagree on whether
        // their frame's border counts.)
        const uint32_t fx = uint32_t(target.x());
        const uint32_t fy = uint32_t(target.y());
        // Example: a 960x1050 slot at (0, 0) with extents 2, 2, 30, 2 asks for a 956x1018 client
        // at frame corner (0, 0). The size is clamped to at least 1 when decorations exceed the
        // slot.
        const uint32_t cw = uint32_t(std::max(1, target.width() - x.left - x.right));
        const uint32_t ch = uint32_t(std::max(1, target.height() - x.top - x.bottom));
        if (supports(ewmh_._NET_MOVERESIZE_WINDOW)) {
            // _NET_MOVERESIZE_WINDOW flags: the low byte is the gravity, bits 8 to 11 say x, y,
            // width and height are given, and bits from 12 hold the source.
            const uint32_t flags = NORTH_WEST_GRAVITY | (1u << 8) | (1u << 9) | (1u << 10) |
                                   (1u << 11) | (SOURCE_PAGER << 12);
            return client_message(w, ewmh_._NET_MOVERESIZE_WINDOW, {flags, fx, fy, cw, ch}, error);
        }
        // The values follow the order of the mask bits (x, y, width, height), as a configure
        // request requires.
        const uint32_t values[] = {fx, fy, cw, ch};
        return check(
            xcb_request_check(c_, xcb_configure_window_checked(
                                      c_, w,
                                      XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                          XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                      values)),
            error);
    }

    // Consumes the cookie; a missing property or an X error gives all zeros, and the error is
    // freed.
    Extents extents_reply(xcb_get_property_cookie_t cookie)
    {
        Extents x;
        xcb_ewmh_get_extents_reply_t ext;
        xcb_generic_error_t *e = nullptr;
        if (xcb_ewmh_get_frame_extents_reply(&ewmh_, cookie, &ext, &e))
            x = {int(ext.left), int(ext.right), int(ext.top), int(ext.bottom)};
        std::free(e);
        return x;
    }

    // Takes property cookies only; other cookie kinds are discarded by their sequence number
    // directly.
    void discard_replies(std::initializer_list<xcb_get_property_cookie_t> cookies)
    {
        for (const auto &cookie : cookies)
            xcb_discard_reply(c_, cookie.sequence);
    }

    // A linear search through _NET_SUPPORTED; when it could not be read the list is empty, every
    // capability is false, and commands use direct requests.
    bool supports(xcb_atom_t atom) const
    {
        return std::find(supported_.begin(), supported_.end(), atom) != supported_.end();
    }

    void read_supported()
    {
        xcb_ewmh_get_atoms_reply_t list;
        if (xcb_ewmh_get_supported_reply(&ewmh_, xcb_ewmh_get_supported(&ewmh_, screen_no_), &list,
                                         nullptr)) {
            supported_.assign(list.atoms, list.atoms + list.atoms_len);
            xcb_ewmh_get_atoms_reply_wipe(&list);
        }
    }

    // Uses RandR monitors when the server speaks 1.5 or later: the monitor flagged primary, else
    // the first listed. Without RandR, with an older version, with no monitors or a failed
    // request, the whole screen from the setup is used.
    QRect primary_monitor()
    {
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c_, &xcb_randr_id);
        if (ext && ext->present) {
            Reply<xcb_randr_query_version_reply_t> version(
                xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr));
            // The server answers with the version it supports: 1.6 or 2.0 passes, 1.4 does not.
            if (version && (version->major_version > 1 || version->minor_version >= 5)) {
                Reply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
                    c_, xcb_randr_get_monitors(c_, root_, 1), nullptr));
                if (monitors) {
                    QRect first;
                    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                         xcb_randr_monitor_info_next(&it)) {
                        const QRect r(it.data->x, it.data->y, it.data->width, it.data->height);
                        if (it.data->primary)
                            return r;
                        if (first.isNull())
                            first = r;
                    }
                    if (!first.isNull())
                        return first;
                }
            }
        }
        return screen_size_;
    }

    // Builds a 32-bit ClientMessage about w and sends it to the root with substructure redirect
    // and notify masks, which is how EWMH requests reach the window manager. The check only tells
    // whether the send request failed, not whether the window manager acted on it.
    bool client_message(xcb_window_t w, xcb_atom_t type, std::array<uint32_t, 5> data,
                        QString *error)
    {
        xcb_client_message_event_t ev = {};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = type;
        for (int i = 0; i < 5; ++i)
            ev.data.data32[i] = data[size_t(i)];
        const uint32_t mask =
            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        return check(
            xcb_request_check(c_, xcb_send_event_checked(c_, 0, root_, mask,
                                                         reinterpret_cast<const char *>(&ev))),
            error);
    }

    bool change_state(xcb_window_t w, uint32_t action, xcb_atom_t first, xcb_atom_t second,
                      QString *error)
    {
        // Data words: action, first atom, second atom (0 for none) and source.
        return client_message(w, ewmh_._NET_WM_STATE, {action, first, second, SOURCE_PAGER, 0},
                              error);
    }

    // Replies may have pulled events off the socket into xcb's queue, where the socket
    // notifier never sees them.
    void drain_later()
    {
        // Only while the active window is watched. drain_pending_ folds any number of calls into
        // one zero-delay timer, which belongs to the notifier and goes with it.
        if (!notifier_ || drain_pending_)
            return;
        drain_pending_ = true;
        QTimer::singleShot(0, notifier_.get(), [this] {
            drain_pending_ = false;
            // xcb_poll_for_queued_event never reads the socket, only what replies left in the
            // queue.
            handle_events(xcb_poll_for_queued_event(c_));
        });
    }

    // Takes ownership of first and every later event and frees each one. Masking 0x7f clears the
    // bit X sets on events sent by a client. The callback runs at most once per batch, however
    // many changes it held.
    void handle_events(xcb_generic_event_t *first)
    {
        bool changed = false;
        for (xcb_generic_event_t *ev = first; ev; ev = xcb_poll_for_queued_event(c_)) {
            if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto *p = reinterpret_cast<xcb_property_notify_event_t *>(ev);
                changed |= p->atom == ewmh_._NET_ACTIVE_WINDOW;
            }
            std::free(ev);
        }
        if (changed && on_active_changed_)
            on_active_changed_();
    }

    // Owned: closed in the destructor after the notifier and ewmh_ are gone.
    xcb_connection_t *c_;
    int screen_no_;
    xcb_window_t root_ = 0;
    QRect screen_size_;
    xcb_ewmh_connection_t ewmh_ = {};
    bool atoms_ok_ = false;
    // The atoms of _NET_SUPPORTED, read once in the constructor.
    std::vector<xcb_atom_t> supported_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> on_active_changed_;
    // True while a drain timer is queued and not yet run.
    bool drain_pending_ = false;
};

// Only the environment is checked: a set DISPLAY passes even if its server cannot be reached,
// which make_window_system finds later.
QString session_reason()
{
    // On a Wayland session the X display is XWayland's: the windows it shows can be placed.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return wayland_session()
                   ? QStringLiteral("Tiling needs XWayland, and this Wayland session has none: "
                                    "under Wayland, programs cannot place other programs' "
                                    "windows.")
                   : QStringLiteral("Tiling needs an X11 session, and there is no X display.");
    return QString();
}

} // namespace

bool wayland_session(const EnvironmentReader &env)
{
    // Either sign is enough: the session type says wayland, or a Wayland display is named.
    return env("XDG_SESSION_TYPE") == "wayland" || !env("WAYLAND_DISPLAY").isEmpty();
}

// Returns "xcb" only when QT_QPA_PLATFORM is unset, the session is Wayland and DISPLAY names an X
// display, so the program's own windows are X windows on the display this code works with;
// otherwise empty, leaving Qt's choice alone.
QByteArray preferred_qt_platform(const EnvironmentReader &env)
{
    if (!env("QT_QPA_PLATFORM").isEmpty() || !wayland_session(env) || env("DISPLAY").isEmpty())
        return QByteArray();
    return QByteArrayLiteral("xcb");
}

// Looks only at the environment and opens no connection.
bool can_tile_windows() { return session_reason().isEmpty(); }

std::unique_ptr<WindowSystem> unavailable_window_system(const QString &reason)
{
    return std::make_unique<NoWindowSystem>(reason);
}

// The session check, the connection and the window manager's support are tried in that order, each
// failure giving a NoWindowSystem with its own reason. On the last path ws is destroyed on return,
// which closes its connection.
std::unique_ptr<WindowSystem> make_window_system()
{
    if (const QString reason = session_reason(); !reason.isEmpty())
        return std::make_unique<NoWindowSystem>(reason);
    int screen_no = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screen_no);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns a connection object even when connecting fails, and it must still be
        // freed.
        xcb_disconnect(c);
        return std::make_unique<NoWindowSystem>(
            QStringLiteral("Tiling needs an X11 session, and the X display could not be "
                           "reached."));
    }
    auto ws = std::make_unique<X11WindowSystem>(c, screen_no);
    if (const QString reason = ws->unavailable_reason(); !reason.isEmpty())
        return std::make_unique<NoWindowSystem>(reason);
    return ws;
}

} // namespace corvane
