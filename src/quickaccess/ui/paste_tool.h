#pragma once

namespace corvane {

// The --paste tool: pins the folder path found on the clipboard. Needs a QApplication.
void handle_paste_arg();

} // namespace corvane
