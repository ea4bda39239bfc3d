#include "app/wiring.h"

#include "panel/ui/eye_rest_ui.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/panel_menu.h"
#include "panel/ui/tiling_ui.h"
#include "quickaccess/builder.h"
#include "tray/ui/panel_host.h"
#include "tray/ui/tray_icon.h"

namespace corvane {

void install_common_services() { install_quick_access_rebuild(); }

void install_tray_services()
{
    PanelExtensions ext;

    // Window tiling, eye rest, the panel menu and the help page.
    ext.draw_tile_glyph = &draw_tile_glyph;
    ext.start_tiling = &start_tiling;
    ext.tile = &tile_tracked_window;
    ext.start_eye_rest = &start_eye_rest;
    ext.show_panel_menu = &show_panel_menu;
    ext.open_help = [](FloatingPanel &panel) {
        open_help(panel, QString::fromLatin1(HELP_URL));
    };

    set_panel_extensions(std::move(ext));
    set_panel_factory(&make_floating_panel);
}

} // namespace corvane
