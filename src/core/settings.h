#pragma once
// What the settings window edits, as plain data: the recent-folder count, the folder pins
// (paths only), the Office Templates folder, the project roots and the panel theme. Nothing
// is stored until Save, which applies the form to a freshly loaded configuration.

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace corvane {

inline constexpr const char *SUPPORT_ADDRESS = "support@mereholt.com";

// The counts offered, with a stored value outside them (a hand-edited 7) in its place.
QList<int> recent_count_choices(int current);

struct ThemeChoice {
    const char *value; // panel.theme
    const char *label; // as offered
};
// "dark", "light", "dark_glass", "light_glass", in offering order.
const QList<ThemeChoice> &theme_choices();
// The label for a stored theme ("transparent" reads as dark glass; anything unknown, dark).
QString theme_label_for(const QString &stored);
// The stored value for a label; "dark" when none matches.
QString theme_value_for(const QString &label);

// How the quick-access folder's entries are written (shortcut_format): the stored value and
// its label, in offering order.
struct FormatChoice {
    const char *value;
    const char *label;
};
const QList<FormatChoice> &shortcut_format_choices();

struct SettingsForm {
    int max_shortcuts = 10;
    QStringList pins;         // normalised folder paths, in pin order
    QString office_templates; // empty when unset
    QStringList project_roots;
    QString theme_label;
    QString shortcut_format = QStringLiteral("link"); // "link" or "lnk"
    QString office_index; // the office index's address as typed; empty when unset
    bool operator==(const SettingsForm &) const = default;
};

SettingsForm settings_form(const Json &config);

// Appends the normalised `path` unless a row holds exactly that text (letter case counts).
bool add_row(QStringList &rows, const QString &path);

// The Office Templates folder when it is set and not among the form's pins (letter case
// aside), normalised: the panel pins it once it exists, so the list shows it too. Empty
// otherwise.
QString office_folder_missing_from_pins(const SettingsForm &form);

// The form applied to `fresh`: pins keep the labels they have in `fresh` (a new pin of the
// Office Templates folder is labelled as the panel labels it); clearing the Office Templates
// folder also unpins it; the office index's address is stored without a password (and left
// out when empty); everything else `fresh` holds stays.
Json apply_settings(Json fresh, const SettingsForm &form);

// The "Report a Bug" link: subject and body percent-encoded, only letters, digits and
// _ . - ~ / left as they are.
QString bug_report_link(const QString &address, const QString &platform);
// The system's name, release and kernel in one line.
QString platform_description();

} // namespace corvane
