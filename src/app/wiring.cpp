#include "app/wiring.h"

#include "quickaccess/builder.h"

namespace corvane {

void install_common_services() { install_quick_access_rebuild(); }

void install_tray_services() {}

} // namespace corvane
