#include "app/wiring.h"

#include "quickaccess/builder.h"
#include "tray/menu_model.h"
#include "tray/ui/clipboard_snip_ui.h"
#include "tray/ui/tray_icon.h"

namespace corvane {

void install_common_services() { install_quick_access_rebuild(); }

void install_tray_services()
{
    register_tray_action(ID_SAVESNIP, [] { save_clipboard_snip(); });
}

} // namespace corvane
