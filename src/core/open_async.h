#pragma once
// The opener, off the GUI thread: deciding what a click opens needs a look at the file,
// which may wait on a share.

#include "platform/opener.h"

#include <QObject>
#include <functional>

namespace corvane {

// Runs open_path (or reveal_path, open_folder) on a background thread. A failure is logged
// as "{operation} error: {what}"; `done`, when given, runs on the GUI thread while
// `context` lives.
void open_async(const QString &path, QObject *context, const QString &operation,
                std::function<void(const OpenOutcome &)> done = {});
void reveal_async(const QString &path, QObject *context, const QString &operation,
                  std::function<void(const OpenOutcome &)> done = {});
void open_folder_async(const QString &folder, QObject *context, const QString &operation,
                       std::function<void(const OpenOutcome &)> done = {});

} // namespace corvane
