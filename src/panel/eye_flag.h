#pragma once
// The eye-rest flag shared by the whole process (tray menu and panel), saved in the
// configuration as panel.eye_saver.

#include "core/json.h"

#include <functional>

namespace corvane {

bool get_eye_saver();
// Sets the flag, then saves it (outside the lock); a failed save is logged and the flag
// keeps its new value.
void set_eye_saver(bool value);
// Takes the flag from an already loaded configuration, writing nothing.
void seed_eye_saver(const Json &config);

// Runs `changed` after each change of the flag, on the thread that changed it, so an open
// panel follows the tray's menu at once without polling. The key removes it again.
int add_eye_saver_listener(std::function<void()> changed);
void remove_eye_saver_listener(int key);

} // namespace corvane
