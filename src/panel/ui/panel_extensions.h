#pragma once
// The panel's sockets for features built in other subsystems (search, review, tiling, eye
// rest, the Drop, pinned files and shared pins, the folder tree, the panel menu and help).
// The composition root fills them (src/app/wiring.cpp); an empty socket makes its button
// say plainly that the feature is not part of this build.

#include "core/theme.h"
#include "panel/pin_list.h"

#include <QPoint>
#include <QRectF>
#include <QString>
#include <functional>

class QCheckBox;
class QHBoxLayout;
class QPainter;
class QVBoxLayout;
class QWidget;

namespace corvane {

class FloatingPanel;

struct PanelExtensions {
    // Whether closing the panel only hides it: while no tray host shows the program's icon,
    // the panel is the program's window and comes back at once from a later start.
    std::function<bool()> hide_on_close;

    // Title strip "?" and the right-click menu of the panel's background.
    std::function<void(FloatingPanel &)> open_help;
    std::function<void(FloatingPanel &, const QPoint &global_pos)> show_panel_menu;

    // Tile strip: the glyph of a layout ("left", "right", "quad", "full", "side") drawn into
    // `area` of a 26x18 surface, and a click on it. `start_tiling` runs once when the panel
    // opens (foreground tracking).
    std::function<void(QPainter &, const QRectF &area, const QString &layout,
                       const ThemePalette &pal)>
        draw_tile_glyph;
    std::function<void(FloatingPanel &, const QString &layout)> tile;
    std::function<void(FloatingPanel &)> start_tiling;

    // Folder tree dialog, from "Pin Folder Tree" (empty folder) and the folder menu.
    std::function<void(FloatingPanel &, const QString &folder)> show_folder_tree;
    // "Send via Corvane Drop…" of the folder and file menus.
    std::function<void(FloatingPanel &, const QString &path)> send_via_drop;

    // Pinned files: "Pin a File", and the section at the end of the list (the header and a
    // button per file are added to `list`).
    std::function<void(FloatingPanel &)> pin_a_file;
    std::function<void(FloatingPanel &, QVBoxLayout *list, const PinListPlan &plan)>
        add_pinned_files;
    // Shared pins: a group's header (with its count and remove control) and the menu of a
    // shared folder button.
    std::function<QWidget *(FloatingPanel &, const QString &sender, int count, bool collapsed)>
        shared_header;
    std::function<void(FloatingPanel &, const QString &path, const QString &sender,
                       const QPoint &global_pos)>
        shared_pin_menu;
    // Export of the user's pins to a pin-set file, and import of a colleague's (the panel
    // menu offers both).
    std::function<void(FloatingPanel &)> share_my_pins;
    std::function<void(FloatingPanel &)> import_shared_pins;

    // The Drop button in the attachments strip, and its periodic check.
    std::function<void(FloatingPanel &, QHBoxLayout *attach_bar)> start_drop_button;
    // The eye-rest cycle, bound to the tools strip's check box.
    std::function<void(FloatingPanel &, QCheckBox *eye_box)> start_eye_rest;

    // The search bar above the tools strip.
    std::function<QWidget *(FloatingPanel &)> build_search_bar;
    // The Re-View list in the lower pane (`host` is the scrolling surface's content), its
    // refresh, the "folder…" chooser and the detail window.
    std::function<void(FloatingPanel &, QWidget *host)> build_review_list;
    std::function<void(FloatingPanel &)> populate_files;
    std::function<void(FloatingPanel &)> set_bim_inbox;
    std::function<void(FloatingPanel &, const QString &folder)> open_recorvane;
};

void set_panel_extensions(PanelExtensions extensions);
const PanelExtensions &panel_extensions();

} // namespace corvane
