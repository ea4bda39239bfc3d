/*
 * Converts between the stored JSON configuration and the SettingsForm the settings window edits.
 * settings_form reads a form out of a configuration and uses defaults for absent values.
 * apply_settings writes an edited form into a freshly loaded configuration, keeping pin labels and
 * every member the form does not cover. The theme and shortcut-format tables pair each stored
 * value with its offered label. The last two functions build the bug-report mail link and the
 * system line it carries.
 */
#include "core/settings.h"

#include "core/config.h"
#include "core/locations.h"
#include "core/office_setting.h"
#include "core/pins.h"
#include "platform/paths.h"

#include <QSet>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>

namespace corvane {

// A positive count not among the fixed ones is added and the list re-sorted, so 7 gives 5, 7, 10,
// 14, 20, 25. Zero and negative values are not added.
QList<int> recent_count_choices(int current)
{
    QList<int> choices{5, 10, 14, 20, 25};
    if (!choices.contains(current) && current > 0) {
        choices << current;
        std::sort(choices.begin(), choices.end());
    }
    return choices;
}

const QList<FormatChoice> &shortcut_format_choices()
{
    static const QList<FormatChoice> choices{
        {"link", "Folder links"},
        {"lnk", "Windows shortcuts (.lnk)"},
    };
    return choices;
}

const QList<ThemeChoice> &theme_choices()
{
    static const QList<ThemeChoice> choices{
        {"dark", "Dark — Amber dusk"},
        {"light", "Light — Amber paper"},
        {"dark_glass", "Dark glass"},
        {"light_glass", "Light glass"},
    };
    return choices;
}

QString theme_label_for(const QString &stored)
{
    // An empty or unknown value falls through to the first choice's label, which is dark.
    const QString value =
        stored == QLatin1String("transparent") ? QStringLiteral("dark_glass") : stored;
    for (const ThemeChoice &c : theme_choices())
        if (value == QLatin1String(c.value))
            return QString::fromUtf8(c.label);
    return QString::fromUtf8(theme_choices().first().label);
}

// Labels must match exactly.
QString theme_value_for(const QString &label)
{
    for (const ThemeChoice &c : theme_choices())
        if (label == QString::fromUtf8(c.label))
            return QString::fromLatin1(c.value);
    return QStringLiteral("dark");
}

SettingsForm settings_form(const Json &config)
{
    SettingsForm form;
    form.max_shortcuts = config_int(config, "max_shortcuts", 10);
    // Anything but "lnk", including an absent member, reads as "link".
    form.shortcut_format = json_member_text(config, "shortcut_format") == QLatin1String("lnk")
                               ? QStringLiteral("lnk")
                               : QStringLiteral("link");
    form.pins = pinned_paths(config);
    form.office_templates = json_member_text(config, "office_templates_folder");
    // Only an array is read, and empty texts in it are dropped.
    const auto roots = config.find("project_roots");
    if (roots != config.end() && roots->is_array())
        for (const Json &r : *roots)
            if (const QString root = json_text(r); !root.isEmpty())
                form.project_roots << root;
    form.office_index = office_index_setting(config);
    const auto panel = config.find("panel");
    // Without a panel object the theme is empty, which gives the first label.
    form.theme_label =
        theme_label_for(panel != config.end() ? json_member_text(*panel, "theme") : QString());
    return form;
}

bool add_row(QStringList &rows, const QString &path)
{
    // Duplicates are judged on normalised text with letter case counting, unlike apply_settings,
    // which merges rows that differ only in case.
    const QString norm = normalize_path(path);
    if (norm.isEmpty() || rows.contains(norm))
        return false;
    rows << norm;
    return true;
}

QString office_folder_missing_from_pins(const SettingsForm &form)
{
    const QString office = form.office_templates.trimmed();
    if (office.isEmpty())
        return QString();
    const QString norm = normalize_path(office);
    // Pins are compared ignoring letter case, so a pin of /Docs counts as the folder /docs.
    for (const QString &pin : form.pins)
        if (normalize_path(pin).toLower() == norm.toLower())
            return QString();
    return norm;
}

Json apply_settings(Json fresh, const SettingsForm &form)
{
    fresh["max_shortcuts"] = form.max_shortcuts;
    fresh["shortcut_format"] = jstr(form.shortcut_format);

    // The pins as stored before this save; their labels are carried over by lower-cased path.
    const std::vector<PinRecord> before = pinned_records(fresh);
    std::vector<PinRecord> pins;
    QSet<QString> seen;
    for (const QString &row : form.pins) {
        const QString norm = normalize_path(row);
        const QString key = norm.toLower();
        // Rows that differ only in letter case are one pin.
        if (norm.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        PinRecord record{norm, std::nullopt};
        // When several earlier records match, the last one's label wins.
        for (const PinRecord &r : before)
            if (r.path.toLower() == key)
                record.label = r.label;
        pins.push_back(record);
    }

    const QString old_office = json_member_text(fresh, "office_templates_folder").trimmed();
    const QString office = form.office_templates.trimmed().isEmpty()
                               ? QString()
                               : normalize_path(form.office_templates.trimmed());
    // Only a pin of the office folder that has no label and was not pinned before gets the panel's
    // label. An existing pin keeps its label, or its lack of one.
    for (PinRecord &r : pins)
        if (!r.label && r.path.toLower() == office.toLower() &&
            std::none_of(before.begin(), before.end(),
                         [&](const PinRecord &b) { return b.path.toLower() == r.path.toLower(); }))
            r.label = QStringLiteral("Office Templates"); // the panel's own label for it
    // Runs only when a set folder is cleared. Changing it to another folder keeps the old folder's
    // pin.
    if (!old_office.isEmpty() && office.isEmpty()) {
        // The panel pins the folder again while it is set, so clearing it unpins it.
        const QString key = normalize_path(old_office).toLower();
        std::erase_if(pins, [&](const PinRecord &r) { return r.path.toLower() == key; });
    }
    // When cleared, an existing member becomes null rather than being erased, and an absent one
    // stays absent.
    if (!office.isEmpty())
        fresh["office_templates_folder"] = jstr(office);
    else if (fresh.contains("office_templates_folder"))
        fresh["office_templates_folder"] = nullptr;

    write_pinned(fresh, pins);
    Json roots = Json::array();
    for (const QString &r : form.project_roots)
        roots.push_back(jstr(r));
    fresh["project_roots"] = roots;
    // check_office_uri gives the address to store. When that is empty the key is removed entirely.
    const QString office_index = check_office_uri(form.office_index).uri;
    if (!office_index.isEmpty())
        fresh[OFFICE_INDEX_KEY] = jstr(office_index);
    else
        fresh.erase(OFFICE_INDEX_KEY);
    // A "panel" that is not an object is replaced by an empty one so the theme can be set. The
    // other members of an existing panel object stay.
    if (!fresh["panel"].is_object())
        fresh["panel"] = Json::object();
    fresh["panel"]["theme"] = jstr(theme_value_for(form.theme_label));
    return fresh;
}

// Builds a mailto: link whose body carries the build's version and `platform`. Only "/" is added
// to the characters toPercentEncoding keeps, so spaces, newlines and "&" become escapes and cannot
// break the query.
QString bug_report_link(const QString &address, const QString &platform)
{
    const QString subject = QStringLiteral("Corvane by Mereholt bug report");
    const QString body =
        QStringLiteral("Please describe the bug below. The information at the bottom helps us "
                       "reproduce it.\n\nWhat happened:\n\n\nWhat you expected:\n\n\nSteps to "
                       "reproduce:\n\n\n-----------------------------\nCorvane by Mereholt "
                       "version: %1\nSystem: %2\n")
            .arg(QLatin1String(CORVANE_VERSION), platform);
    const QByteArray keep("/");
    return QStringLiteral("mailto:%1?subject=%2&body=%3")
        .arg(address, QString::fromLatin1(QUrl::toPercentEncoding(subject, keep)),
             QString::fromLatin1(QUrl::toPercentEncoding(body, keep)));
}

QString platform_description()
{
    return QStringLiteral("%1, %2 %3")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
}

} // namespace corvane
