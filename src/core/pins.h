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

// Pins one folder for good: load, add unless present, save, rebuild the quick-access
// folder (on the calling thread). Does not check that the folder exists.
void pin_folder(const QString &folder);

} // namespace corvane

namespace corvane {
// The --pin tool: pins FOLDER (a relative native path is taken from the working folder).
// A native path that is not an existing folder is refused on stderr; gives the exit code.
int handle_pin_arg(const QString &folder);
} // namespace corvane
