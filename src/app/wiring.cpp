#include "app/wiring.h"

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/ui/settings_window.h"
#include "drop/inbox_watch.h"
#include "drop/ui/drop_button.h"
#include "index/ui/search_bar.h"
#include "panel/ui/eye_rest_ui.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/panel_menu.h"
#include "panel/ui/shared_pins.h"
#include "panel/ui/tiling_ui.h"
#include "quickaccess/builder.h"
#include "review/ui/review_pane.h"
#include "review/ui/review_window.h"
#include "tray/menu_model.h"
#include "tray/ui/clipboard_snip_ui.h"
#include "tray/ui/folder_tree_dialog.h"
#include "tray/ui/panel_host.h"
#include "tray/ui/tray_icon.h"

namespace corvane {

namespace {
// Windows that change pins outside the panel bring an open panel up to date.
void refresh_open_panel()
{
    if (auto *panel = dynamic_cast<FloatingPanel *>(current_panel()))
        panel->populate();
}
} // namespace

void install_common_services() { install_quick_access_rebuild(); }

void install_tray_services()
{
    set_panel_factory(&make_floating_panel);
    PanelExtensions panel;

    // Corvane Drop: the inbox's announcements, the panel's button and sending from menus.
    set_drop_announcer([](const QString &label) {
        notify_tray(QStringLiteral("Corvane Drop"),
                    label + QStringLiteral("\nOpen it from the tray → Received."));
        flash_drop_button();
    });
    panel.start_drop_button = &start_drop_button;
    panel.send_via_drop = [](FloatingPanel &, const QString &path) {
        try {
            spawn_corvane({QStringLiteral("--send"), path});
        } catch (const std::exception &e) {
            log(QStringLiteral("spawn_corvane error: ") + QString::fromUtf8(e.what()));
        }
    };

    // Window tiling, eye rest, the panel menu and the help page.
    panel.draw_tile_glyph = &draw_tile_glyph;
    panel.start_tiling = &start_tiling;
    panel.tile = &tile_tracked_window;
    panel.start_eye_rest = &start_eye_rest;
    panel.show_panel_menu = &show_panel_menu;
    panel.open_help = [](FloatingPanel &p) {
        open_help(p, QString::fromLatin1(HELP_URL));
    };

    // Search from the panel, the Re-View pane and the review window.
    panel.build_search_bar = &build_search_bar;
    panel.build_review_list = &build_review_list;
    panel.populate_files = &populate_files;
    panel.set_bim_inbox = &set_bim_inbox;
    panel.open_recorvane = &open_recorvane;

    // The tray menu's clipboard snip.
    register_tray_action(ID_SAVESNIP, [] { save_clipboard_snip(); });

    // Pinned files, shared pin sets, the folder tree and the settings window.
    fill_pin_sockets(panel);
    panel.show_folder_tree = [](FloatingPanel &p, const QString &folder) {
        show_folder_tree(&p, folder, refresh_open_panel);
    };
    // From the tray too the dialog stands beside an open panel.
    register_tray_action(ID_TREE,
                         [] { show_folder_tree(current_panel(), QString(), refresh_open_panel); });
    register_tray_action(ID_SETTINGS, [] { show_settings_window(refresh_open_panel); });

    set_panel_extensions(std::move(panel));
}

} // namespace corvane
