#pragma once

namespace corvane {

// The entry point: runs the tool a switch names, or starts the tray process and runs it
// until Exit or Restart. Gives the process exit code.
int run(int argc, char **argv);

} // namespace corvane
