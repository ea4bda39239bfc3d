#pragma once
// The configuration store: config.json in the application-data folder, read and written
// whole by every thread and process (load, change, save), and the log.

#include "core/json.h"

#include <QDateTime>
#include <QString>
#include <functional>

namespace corvane {

// max_shortcuts, pinned, pinned_files, bim_inbox, project_roots and panel, in that order.
extern const Json DEFAULT_CONFIG;

// The configuration with the defaults merged in; the defaults alone when the file is
// missing, damaged, not an object, or its `panel` is not an object. Never fails.
Json load_config();

// Writes the whole object to config.json by atomic replacement. Never fails towards the
// caller; a failure is logged.
void save_config(const Json &config);
// The same write for callers that must tell the user when it failed (a window that stays
// open with the user's edits): false with the reason in `error`, nothing logged.
bool try_save_config(const Json &config, QString *error);

// One load, change and save of config.json: how windows and tools change it. `change` edits
// the configuration just loaded and gives false when it changed nothing, so nothing is
// written. A failure (of the save, or thrown by `change`) is logged once, as "{operation}
// error: {why}", and comes back in the result for the caller to show; never thrown.
struct ConfigChange {
    bool changed = false;
    QString error; // empty unless the change failed
    bool failed() const { return !error.isEmpty(); }
};
ConfigChange change_config(const char *operation, const std::function<bool(Json &config)> &change);

// Appends "YYYY-MM-DD HH:MM:SS message" to corvane.log. Never fails; each line reaches the
// file in one write, so lines from several threads and processes never mix.
void log(const QString &message);
QString format_log_line(const QDateTime &local_time, const QString &message);

// Reads config[key] as an integer, falling back to `fallback` for a missing or non-numeric
// value.
int config_int(const Json &config, const char *key, int fallback);

} // namespace corvane
