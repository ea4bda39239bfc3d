#pragma once
// What the panel's pins list shows, as plain rows built from the configuration: the user's
// folder pins grouped by drive and project, colleagues' shared groups, then pinned files.
// The widgets are drawn from these rows; every change saves the configuration and rebuilds.

#include "core/json.h"
#include "core/pins.h"
#include "core/theme.h"
#include "platform/mounts.h"

#include <QMap>
#include <QString>
#include <optional>
#include <vector>

namespace corvane {

inline constexpr const char *MISC_COLOUR = "#888888";

// Cuts a label longer than `max` characters (counted in code points, so an emoji is never
// split) to its first `keep` characters and "…".
QString cut_label(const QString &text, int max, int keep);

enum class PinRowKind { DriveHeader, ProjectHeader, SharedHeader, Folder, FilesHeader, File };

struct PinRow {
    PinRowKind kind{};
    QString text{};   // drive label, project name ("Miscellaneous"), sender, or display name
    QString key{};    // collapse key of a header ("P:", "P:::1234 - Tower", "shared:Ann")
    QString colour{}; // project headers: green, orange or MISC_COLOUR (darker on light themes)
    QString path{};   // folder and file rows: the stored path
    std::optional<QString> shared_source{}; // folder rows of a shared group: the sender
    bool collapsed = false;                 // headers: whether their body is hidden
    int depth = 0;       // 0 under nothing, 1 under a drive or shared header, 2 under a project
    bool hidden = false; // inside a collapsed header (built but not shown)
    int count = 0;       // shared headers: the number of pins
};

struct PinListPlan {
    std::vector<PinRow> rows;
    QMap<QString, QString> pin_label_map;         // lower-cased folder path -> the user's label
    QMap<QString, QString> pinned_file_label_map; // lower-cased file path -> label
};

// The rows for a configuration. Each pin shows its own label: the user's pins theirs, a shared
// group's pins the group's. Mounts decide drive labels.
PinListPlan plan_pin_list(const Json &config, const ThemePalette &pal,
                          const std::vector<Mount> &mounts);

// The name a folder button shows: the label, else the last component, else the whole path
// (a drive or share root); cut at 32 characters to 30 and "…".
QString folder_display_name(const QString &path, const QMap<QString, QString> &labels);

// Load, flip the header's collapse state (a missing key counts as expanded), save; the pins
// listeners rebuild the list.
PinChange toggle_collapsed(const QString &key);

// Whether the Office Templates folder is set and not yet among the pins (its normalised
// path); the panel then checks off the GUI thread that it exists and pins it.
std::optional<QString> office_templates_to_pin(const Json &config);
// Appends the Office Templates pin (label "Office Templates") unless present; saves,
// rebuilds the quick-access folder and tells the pins listeners. True when it changed.
bool pin_office_templates(const QString &folder);

} // namespace corvane
