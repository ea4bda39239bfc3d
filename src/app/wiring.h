#pragma once
// The composition root's one place where subsystems are introduced to each other: services
// that core and the panel ask for, the panel factory, and the tray's tool actions.

namespace corvane {

// What every process needs: the quick-access rebuild behind pin changes.
void install_common_services();
// What only the tray process needs: the panel, its sections and the tray's actions.
void install_tray_services();

} // namespace corvane
