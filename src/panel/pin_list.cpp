/*
 * Turns the configuration into the flat row list the pins panel draws: the user's folder pins
 * grouped by drive and project, then each colleague's shared set sorted by sender, then pinned
 * files. Collapse state is read from panel.collapsed_drives by header key and only marks rows as
 * collapsed or hidden, so every row is still built. The toggle and Office Templates helpers edit
 * the configuration through change_pins, with a callback that changes the configuration and
 * reports whether it did.
 */
#include "panel/pin_list.h"

#include "core/config.h"
#include "core/grouping.h"
#include "core/pins.h"
#include "platform/paths.h"

#include <algorithm>

namespace corvane {

// Counts UCS-4 code points: with max 32 and keep 30, a 40-point name becomes its first 30 points
// plus "…", 31 in all, while a 32-point name comes back unchanged.
QString cut_label(const QString &text, int max, int keep)
{
    const QList<uint> points = text.toUcs4();
    if (points.size() <= max)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), keep) +
           QChar(0x2026);
}

QString folder_display_name(const QString &path, const QMap<QString, QString> &labels)
{
    // The lookup key is the normalised path lower-cased; an empty label falls through to the last
    // component, and an empty component falls through to the whole path.
    QString name = labels.value(normalize_path(path).toLower());
    if (name.isEmpty())
        name = last_component(path);
    if (name.isEmpty())
        name = path;
    return cut_label(name, 32, 30);
}

namespace {

// Only a true boolean counts as collapsed; a missing key, false, or a value of any other type
// reads as expanded.
bool collapsed_in(const Json &collapsed, const QString &key)
{
    const auto it = collapsed.find(jstr(key));
    return it != collapsed.end() && it->is_boolean() && it->get<bool>();
}

// A missing or non-object panel or collapsed_drives gives an empty object, so callers never have
// to check its shape.
Json collapsed_map(const Json &config)
{
    const auto panel = config.find("panel");
    if (panel == config.end() || !panel->is_object())
        return Json::object();
    const auto it = panel->find("collapsed_drives");
    return it != panel->end() && it->is_object() ? *it : Json::object();
}

// A missing or non-array key gives an empty list, and entries whose text is empty are dropped.
QStringList text_list(const Json &config, const char *key)
{
    QStringList out;
    const auto it = config.find(key);
    if (it == config.end() || !it->is_array())
        return out;
    for (const Json &v : *it) {
        const QString s = json_text(v);
        if (!s.isEmpty())
            out << s;
    }
    return out;
}

} // namespace

namespace {
// A one-entry map keyed by path_key, so a shared pin shows only its sender's label and never the
// user's own label for the same folder.
QString shared_display_name(const QString &path, const std::optional<QString> &label)
{
    QMap<QString, QString> labels;
    if (label)
        labels.insert(path_key(path), *label);
    return folder_display_name(path, labels);
}
} // namespace

PinListPlan plan_pin_list(const Json &config, const ThemePalette &pal,
                          const std::vector<Mount> &mounts)
{
    PinListPlan plan;
    const Json collapsed = collapsed_map(config);
    for (const PinRecord &r : pinned_records(config))
        if (r.label)
            plan.pin_label_map.insert(r.path.toLower(), *r.label);

    // A pin shows its own label or none: a colleague's label for the same folder stays in the
    // colleague's group.
    struct Shared {
        QString sender;
        std::vector<std::pair<QString, std::optional<QString>>> pins;
    };
    std::vector<Shared> shared;
    const auto sp = config.find("shared_pins");
    if (sp != config.end() && sp->is_object()) {
        for (auto it = sp->begin(); it != sp->end(); ++it) {
            // Each sender's set is {from, imported, pins}.
            const Json &set = it.value();
            // A set is accepted either as a bare array of pins or as an object with a pins array;
            // any other shape is skipped.
            const Json *pins = set.is_array() ? &set : nullptr;
            if (set.is_object() && set.contains("pins") && set["pins"].is_array())
                pins = &set["pins"];
            if (!pins)
                continue;
            Shared group{qstr(it.key()), {}};
            for (const Json &pin : *pins) {
                if (!pin.is_object())
                    continue;
                const QString path = json_member_text(pin, "path");
                if (path.isEmpty())
                    continue;
                // A blank or whitespace-only label is stored as no label.
                const QString label = json_member_text(pin, "label").trimmed();
                group.pins.push_back(
                    {path, label.isEmpty() ? std::nullopt : std::optional<QString>(label)});
            }
            // A sender with no pin that has a path gets no group at all.
            if (!group.pins.empty())
                shared.push_back(std::move(group));
        }
    }
    // The stable sort orders senders ignoring case and keeps senders that compare equal in the
    // order they were read.
    std::stable_sort(shared.begin(), shared.end(), [](const Shared &a, const Shared &b) {
        return a.sender.compare(b.sender, Qt::CaseInsensitive) < 0;
    });

    // The counter runs across all drives, so project header colours alternate green, orange, green
    // through the whole list rather than starting again on each drive.
    int counter = 0;
    const QStringList roots = text_list(config, "project_roots");
    for (const DriveGroup &drive : group_folders(pinned_paths(config), roots, mounts)) {
        const bool drive_collapsed = collapsed_in(collapsed, drive.label);
        plan.rows.push_back(PinRow{.kind = PinRowKind::DriveHeader,
                                   .text = drive.label,
                                   .key = drive.label,
                                   .colour = pal.orange,
                                   .collapsed = drive_collapsed});
        // Project headers sit at depth 1 and their folders at depth 2; a folder is hidden when its
        // drive or its project is collapsed, while a project header hides only with its drive.
        auto add_group = [&](const QString &name, const QString &key, const QString &colour,
                             const QStringList &folders) {
            const bool group_collapsed = collapsed_in(collapsed, key);
            plan.rows.push_back(PinRow{.kind = PinRowKind::ProjectHeader,
                                       .text = name,
                                       .key = key,
                                       .colour = colour,
                                       .collapsed = group_collapsed,
                                       .depth = 1,
                                       .hidden = drive_collapsed});
            for (const QString &folder : folders)
                plan.rows.push_back(PinRow{.kind = PinRowKind::Folder,
                                           .text = folder_display_name(folder, plan.pin_label_map),
                                           .path = folder,
                                           .depth = 2,
                                           .hidden = drive_collapsed || group_collapsed});
        };
        QStringList misc;
        for (const ProjectGroup &project : drive.projects) {
            // Folders with no project name, or an empty one, are pooled into one Miscellaneous
            // group per drive, added after the named projects.
            if (!project.project || project.project->isEmpty()) {
                misc += project.folders;
                continue;
            }
            const QString colour = counter++ % 2 == 0 ? pal.green : pal.orange;
            // The key joins drive label and project with "::", so drive P: and project 1234 give
            // P:::1234, and equal project names on different drives collapse separately.
            add_group(*project.project, drive.label + QStringLiteral("::") + *project.project,
                      colour, project.folders);
        }
        if (!misc.isEmpty())
            add_group(QStringLiteral("Miscellaneous"), drive.label + QStringLiteral("::__misc__"),
                      legible_on(QString::fromLatin1(MISC_COLOUR), pal.bg), misc);
    }

    for (const Shared &group : shared) {
        // The "shared:" prefix keeps a sender's key apart from drive keys, so a sender named like
        // a drive does not share its collapse state.
        const QString key = QStringLiteral("shared:") + group.sender;
        const bool group_collapsed = collapsed_in(collapsed, key);
        plan.rows.push_back(PinRow{.kind = PinRowKind::SharedHeader,
                                   .text = group.sender,
                                   .key = key,
                                   .colour = pal.green,
                                   .collapsed = group_collapsed,
                                   .count = int(group.pins.size())});
        for (const auto &pin : group.pins)
            plan.rows.push_back(PinRow{.kind = PinRowKind::Folder,
                                       .text = shared_display_name(pin.first, pin.second),
                                       .path = pin.first,
                                       .shared_source = group.sender,
                                       .depth = 1,
                                       .hidden = group_collapsed});
    }

    const std::vector<PinRecord> files = pinned_file_records(config);
    for (const PinRecord &r : files)
        if (r.label)
            plan.pinned_file_label_map.insert(r.path.toLower(), *r.label);
    if (!files.empty()) {
        // The files header has an empty key and no collapsed flag, and file rows are never hidden.
        plan.rows.push_back(PinRow{.kind = PinRowKind::FilesHeader,
                                   .text = QStringLiteral("  📌 Pinned Files"),
                                   .colour = pal.orange});
        for (const PinRecord &r : files) {
            // A label wins, then the last path component, then the whole path; file names are cut
            // at 30 to 28 points and "…", tighter than folders.
            QString name = r.label.value_or(last_component(r.path));
            if (name.isEmpty())
                name = r.path;
            plan.rows.push_back(
                PinRow{.kind = PinRowKind::File, .text = cut_label(name, 30, 28), .path = r.path});
        }
    }
    return plan;
}

PinChange toggle_collapsed(const QString &key)
{
    // The map is read through collapsed_map, so a malformed panel section is replaced rather than
    // indexed; an absent key flips to true.
    return change_pins("_toggle_collapsed", [&](Json &config) {
        Json map = collapsed_map(config);
        map[jstr(key)] = !collapsed_in(map, key);
        // A panel that is not an object is reset to an empty one so that collapsed_drives can be
        // set inside it.
        if (!config["panel"].is_object())
            config["panel"] = Json::object();
        config["panel"]["collapsed_drives"] = map;
        return true;
    });
}

std::optional<QString> office_templates_to_pin(const Json &config)
{
    const QString folder = json_member_text(config, "office_templates_folder");
    if (folder.trimmed().isEmpty())
        return std::nullopt;
    const QString norm = normalize_path(folder);
    // Compared in normalised form so a setting written differently still matches its existing pin.
    if (is_pinned(config, norm))
        return std::nullopt;
    return norm;
}

bool pin_office_templates(const QString &folder)
{
    // The candidate is worked out again from the configuration the change hands over, and is
    // pinned only when it still matches the folder the caller checked; a setting changed or pinned
    // in the meantime makes this change nothing.
    return change_pins("_check_office_templates",
                       [&](Json &config) {
                           const std::optional<QString> norm = office_templates_to_pin(config);
                           return norm && same_path(*norm, folder) &&
                                  add_pin(config, *norm, QStringLiteral("Office Templates"));
                       })
        .changed();
}

} // namespace corvane
