#pragma once
// Pin records: the user's pinned folders (`pinned`) and files (`pinned_files`) in the
// configuration. Lists keep display order; identity ignores letter case; the first record
// of a path wins; legacy plain-string entries read as records without label.

#include "core/json.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace corvane {

struct PinRecord {
    QString path;                 // normalised
    std::optional<QString> label; // never empty or blank
    bool operator==(const PinRecord &) const = default;
};

PinRecord _pin_record(const Json &entry);
Json pin_record_json(const PinRecord &record);

std::vector<PinRecord> pinned_records(const Json &config);
QStringList pinned_paths(const Json &config);
std::optional<QString> pin_label(const Json &config, const QString &path);
Json &set_pin_label(Json &config, const QString &path, const std::optional<QString> &label);
// Writes `records` back as the `pinned` list in record form.
void write_pinned(Json &config, const std::vector<PinRecord> &records);
// Appends a folder pin unless the folder is pinned already (false then).
bool add_pin(Json &config, const QString &folder,
             const std::optional<QString> &label = std::nullopt);

std::vector<PinRecord> pinned_file_records(const Json &config);
QStringList pinned_file_paths(const Json &config);
std::optional<QString> pinned_file_label(const Json &config, const QString &path);
bool add_pinned_file(Json &config, const QString &path,
                     const std::optional<QString> &label = std::nullopt);
Json &remove_pinned_file(Json &config, const QString &path);
Json &set_pinned_file_label(Json &config, const QString &path, const std::optional<QString> &label);

// The quick-access folder mirrors the pins. The program's composition root says how it is
// rebuilt; core only asks for it.
using QuickAccessRebuild = std::function<void(const Json &config)>;
void set_quick_access_rebuild(QuickAccessRebuild rebuild);
// Rebuilds on the calling thread, which may wait on a share: never the GUI thread.
void rebuild_quick_access(const Json &config);
// Rebuilds on a background thread from the configuration on disk; returns at once.
void rebuild_quick_access_later();
// What the quick-access folder is built from besides the history: when two configurations
// give the same, a rebuild would change nothing.
Json quick_access_inputs(const Json &config);

// --- The pins on disk. Windows and tools change pins only through these: each loads the
// configuration, changes it, saves it, rebuilds the quick-access folder on a background
// thread when the folder pins changed, and tells the pins listeners. A failed save is logged
// by the change itself, once, under the caller's operation ("{operation} error: config.json
// not saved: {why}"); the caller only shows it. Paths are one pin when their normal forms agree
// ignoring case (path_key).

struct PinChange {
    enum class Outcome { Changed, Unchanged, Failed };
    Outcome outcome = Outcome::Unchanged;
    QString error; // why it failed, for a message
    bool changed() const { return outcome == Outcome::Changed; }
    bool failed() const { return outcome == Outcome::Failed; }
};

bool is_pinned(const Json &config, const QString &folder);
bool is_file_pinned(const Json &config, const QString &file);

// Pins a folder unless it is pinned already (Unchanged then). Does not check that it exists.
PinChange pin_folder(const QString &folder, const std::optional<QString> &label = std::nullopt,
                     const char *operation = "pin_folder");
PinChange unpin_folder(const QString &folder, const char *operation = "unpin_folder");
// A blank label clears it.
PinChange set_folder_label(const QString &folder, const QString &label,
                           const char *operation = "set_folder_label");
PinChange pin_file(const QString &file, const std::optional<QString> &label = std::nullopt,
                   const char *operation = "pin_file");
PinChange unpin_file(const QString &file, const char *operation = "unpin_file");
PinChange set_file_label(const QString &file, const QString &label,
                         const char *operation = "set_file_label");
// Any other change of what the pins list holds (a folder tree's ticks, shared sets, the
// Office Templates pin, the list's collapsed sections): `change` edits the configuration just
// loaded and gives false when it changed nothing.
PinChange change_pins(const char *operation, const std::function<bool(Json &config)> &change);

// Told after every change that saved something, on the thread that made the change (a
// window that shows pins refreshes itself, or posts to its own thread).
using PinsListener = std::function<void()>;
int add_pins_listener(PinsListener listener);
void remove_pins_listener(int id);
// Tells the listeners on the calling thread; for changes that another process saved.
void notify_pins_listeners();

} // namespace corvane

namespace corvane {
// The --pin tool: pins FOLDER (a relative native path is taken from the working folder).
// A native path that is not an existing folder is refused on stderr; gives the exit code.
int handle_pin_arg(const QString &folder);
} // namespace corvane
