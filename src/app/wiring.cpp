#include "app/wiring.h"

#include "panel/ui/floating_panel.h"
#include "quickaccess/builder.h"
#include "tray/ui/panel_host.h"

namespace corvane {

void install_common_services() { install_quick_access_rebuild(); }

void install_tray_services() { set_panel_factory(&make_floating_panel); }

} // namespace corvane
