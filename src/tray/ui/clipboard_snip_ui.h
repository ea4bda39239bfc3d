#pragma once
// "Save Clipboard to Corvane" from the tray menu.

#include "core/safe_create.h"

#include <functional>

namespace corvane {

// Reads the clipboard on the GUI thread (a picture wins over text; files copied in a file
// manager are not saved), then encodes and writes on a worker. A balloon says where the
// file went, or why nothing was saved. Gives false when there was nothing to save. `done`,
// when given, receives the outcome on the worker thread.
bool save_clipboard_snip(std::function<void(const Created &)> done = {});

} // namespace corvane
