#pragma once
// The eye-rest flag shared by the whole process (tray menu and panel), saved in the
// configuration as panel.eye_saver.

#include "core/json.h"

namespace corvane {

bool get_eye_saver();
// Sets the flag, then saves it (outside the lock); a failed save is logged and the flag
// keeps its new value.
void set_eye_saver(bool value);
// Takes the flag from an already loaded configuration, writing nothing.
void seed_eye_saver(const Json &config);

} // namespace corvane
