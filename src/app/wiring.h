#pragma once
// The composition root's one place where subsystems are introduced to each other: services
// that core and the panel ask for, the panel factory, and the tray's tool actions.

#include "core/config_watch.h"
#include "quickaccess/watcher.h"

#include <memory>

namespace corvane {

class DropWatchThread;

// What every process needs: the quick-access rebuild behind pin changes.
void install_common_services();
// What only the tray process needs: the panel, its sections and the tray's actions.
void install_tray_services();
// The tray's folder watch, whose beat also keeps the Drop's watch in step with the
// configuration.
WatcherOptions tray_watcher_options(DropWatchThread &drop_watch);
// On a Wayland session, says in the log how the windows are shown and what that costs.
void log_display_session();
// The tray's watch on config.json and history.json, on the calling (GUI) thread: what other
// processes change there shows at once. It tells the watcher of an outside history.
std::unique_ptr<ConfigWatch> start_config_watch(WatcherThread &watcher);

} // namespace corvane
