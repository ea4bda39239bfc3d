#pragma once
// The panel's Drop button: how many items wait in the inbox, a flash when one arrives, and
// the Received window on a click.

class QHBoxLayout;

namespace corvane {

class FloatingPanel;

// Fills the panel's attachments strip (the panel's start_drop_button socket).
void start_drop_button(FloatingPanel &panel, QHBoxLayout *attach_bar);
// Flashes the open panel's Drop button with the new count; callable from any thread.
void flash_drop_button();

} // namespace corvane
