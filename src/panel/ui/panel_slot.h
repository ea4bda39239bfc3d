#pragma once
// The panel's slot: none, a start-up marker while a panel is being built, or the live
// panel. Keeps the floating panel to one window per process. Panels live on the GUI
// thread, so the slot is read by other threads only under its lock.

#include <QPointer>
#include <QWidget>
#include <functional>

namespace corvane {

// Builds and shows the panel; throws when it cannot. The panel itself registers here.
using PanelFactory = std::function<QWidget *()>;
void set_panel_factory(PanelFactory factory);

// Opens the panel unless one is open or opening; returns at once (the panel is built by the
// GUI thread's event loop). A failure is logged as "FloatingPanel error: {error}".
void open_panel();

// The live panel, or null while there is none or it is still being built.
QWidget *current_panel();
bool panel_slot_empty();

} // namespace corvane
