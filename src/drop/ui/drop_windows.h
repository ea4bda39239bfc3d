#pragma once
// The Drop's tool windows, each run by its own tool process: set-up (--dropsetup), sending
// (--send PATH) and the received items (--received). Everything that lists or writes the
// shared folder runs on a background thread; the windows stay live while a share is slow.

#include <QString>

class QWidget;

namespace corvane {

void handle_dropsetup_arg();
void handle_send_arg(const QString &path);
void handle_received_arg();

// The windows themselves, for tests (shown, not run); the handlers above run them to the end.
QWidget *make_dropsetup_window();
QWidget *make_send_window(const QString &path);
QWidget *make_received_window();

} // namespace corvane
