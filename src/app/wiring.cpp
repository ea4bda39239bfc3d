#include "app/wiring.h"

#include "core/ui/settings_window.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/shared_pins.h"
#include "quickaccess/builder.h"
#include "tray/menu_model.h"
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
    PanelExtensions ext;

    // Pinned files, shared pin sets and the folder tree.
    fill_pin_sockets(ext);
    ext.show_folder_tree = [](FloatingPanel &panel, const QString &folder) {
        show_folder_tree(&panel, folder, refresh_open_panel);
    };
    register_tray_action(ID_TREE, [] { show_folder_tree(nullptr, QString(), refresh_open_panel); });
    register_tray_action(ID_SETTINGS, [] { show_settings_window(refresh_open_panel); });

    set_panel_extensions(std::move(ext));
}

} // namespace corvane
