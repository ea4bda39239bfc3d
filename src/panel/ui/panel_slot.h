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

// Opens the panel unless one is opening; an open one is brought to the front (shown,
// un-minimised, raised and given the focus). Returns at once (the panel is built by the GUI
// thread's event loop). A failure is logged as "FloatingPanel error: {error}".
void open_panel();
// The same, then `then` with the panel once it is in front (never after a failure).
void open_panel(std::function<void(QWidget *)> then);
// Shows, un-minimises, raises and activates a top-level window.
void bring_to_front(QWidget *window);

// The live panel, or null while there is none or it is still being built.
QWidget *current_panel();
bool panel_slot_empty();

} // namespace corvane
