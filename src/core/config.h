#pragma once
// The configuration store: config.json in the application-data folder, read and written
// whole by every thread and process (load, change, save), and the log.

#include "core/json.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace corvane {

// max_shortcuts, shortcut_format ("link" or "lnk"), pinned, pinned_files, bim_inbox, project_roots
// and panel, in that order.
extern const Json DEFAULT_CONFIG;

// The configuration with the defaults merged in; the defaults alone when the file is
// missing, damaged, not an object, or its `panel` is not an object. Never fails.
Json load_config();

// The configuration that `text` holds, as load_config would give it; none when the text does
// not read as one (a file caught half-written by an editor).
std::optional<Json> config_from_text(const QByteArray &text);

// Writes the whole object to config.json by atomic replacement. Never fails towards the
// caller; a failure is logged.
void save_config(const Json &config);
// The same write for callers that must tell the user when it failed (a window that stays
// open with the user's edits): false with the reason in `error`, nothing logged.
// `based_on`: the configuration the change was made to, as loaded (see
// written_by_this_process).
bool try_save_config(const Json &config, QString *error,
                     const std::optional<Json> &based_on = std::nullopt);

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

// A file of ours that no longer reads (a hand edit that broke it, a copy cut short) is kept
// before it is first written over: moved aside as "{name}.damaged-YYYYMMDD-HHMMSS" (a name
// already taken is never replaced), logged, and the user told once through this hook with
// a text that names the kept copy. The hook is called on the saving thread after the new
// file is written; the composition root sets it (a tray notice, or a message box in a tool
// process). Without a hook the log alone says it.
using KeptFileNotice = std::function<void(const QString &message)>;
void set_kept_file_notice(KeptFileNotice notice);

// One of the program's JSON files, for a save that keeps what it would write over.
struct OwnJsonFile {
    QString path;
    // Whether parsed content is what the file's reader accepts; a file that does not parse
    // at all is damaged whatever this says.
    std::function<bool(const Json &)> readable;
    // What the user is told; %1 is the kept copy's path.
    QString notice;
};
// Writes `value` to `file.path` as write_json_file does, after moving a damaged file there
// aside. False with the reason when the damaged file could not be moved (nothing is written
// then) or the write failed.
bool write_own_json_file(const OwnJsonFile &file, const Json &value, QString *error,
                         const std::optional<Json> &based_on = std::nullopt);

// Whether `content` is one of the last texts this process wrote to `path` through
// write_own_json_file (config.json, history.json), so that a watch on the files can leave
// its own writes alone; and whether that write was made, through writes of ours in between,
// from `seen` (what the watch last read). A write of ours made from a file that someone else
// had changed carries their change along.
enum class OwnText { Outside, OursFromSeen, OursFromOther, OursFromUnknown };
OwnText written_by_this_process(const QString &path, const QByteArray &content,
                                const std::optional<Json> &seen);

// Appends "YYYY-MM-DD HH:MM:SS message" to corvane.log. Never fails; each line reaches the
// file in one write, so lines from several threads and processes never mix.
void log(const QString &message);
// Sends every log line to `destination` instead of corvane.log: a service without a desktop
// session writes its lines to standard error, which the journal keeps. Set once at start,
// before any other thread runs; an empty function goes back to the file.
void set_log_destination(std::function<void(const QString &message)> destination);
QString format_log_line(const QDateTime &local_time, const QString &message);

// Reads config[key] as an integer, falling back to `fallback` for a missing or non-numeric
// value.
int config_int(const Json &config, const char *key, int fallback);

} // namespace corvane
