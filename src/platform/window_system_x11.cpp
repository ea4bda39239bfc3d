#include "platform/window_system.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace corvane {

namespace {

struct Free {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, Free>;

xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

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
    const QByteArray managed = property_bytes(c, root, client_list, XCB_ATOM_WINDOW);
    if (!managed.isEmpty()) {
        const auto *ids = reinterpret_cast<const xcb_window_t *>(managed.constData());
        out.assign(ids, ids + managed.size() / sizeof(xcb_window_t));
        return out;
    }
    // No window manager: the top-level windows are the root's children.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (tree) {
        const xcb_window_t *kids = xcb_query_tree_children(tree.get());
        out.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
    }
    return out;
}

} // namespace

std::optional<QRect> find_window_frame(const QString &title, QString *error)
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
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_no && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        if (error)
            *error = QStringLiteral("no X screen");
        return std::nullopt;
    }
    const xcb_window_t root = it.data->root;
    const xcb_atom_t net_wm_name = intern(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
    const xcb_atom_t frame_extents = intern(c, "_NET_FRAME_EXTENTS");
    const QByteArray wanted = title.toUtf8();

    for (xcb_window_t w : window_list(c, root, intern(c, "_NET_CLIENT_LIST"))) {
        QByteArray name = property_bytes(c, w, net_wm_name, utf8);
        if (name.isEmpty())
            name = property_bytes(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        if (name != wanted)
            continue;
        // Only a shown window counts: hidden helper windows may carry the same title.
        Reply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        Reply<xcb_get_geometry_reply_t> geo(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        Reply<xcb_translate_coordinates_reply_t> pos(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
        if (!geo || !pos)
            continue;
        QRect rect(pos->dst_x, pos->dst_y, geo->width, geo->height);
        const QByteArray ext = property_bytes(c, w, frame_extents, XCB_ATOM_CARDINAL);
        if (ext.size() == 4 * int(sizeof(uint32_t))) {
            const auto *e = reinterpret_cast<const uint32_t *>(ext.constData());
            rect.adjust(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
        }
        return rect;
    }
    return std::nullopt;
}

} // namespace corvane
