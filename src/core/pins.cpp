#include "core/pins.h"

#include "core/config.h"
#include "core/worker.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace corvane {

namespace {

std::optional<QString> clean_label(const std::optional<QString> &label)
{
    if (!label)
        return std::nullopt;
    const QString trimmed = label->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

std::vector<PinRecord> read_list(const Json &config, const char *key)
{
    std::vector<PinRecord> out;
    auto it = config.find(key);
    if (it == config.end() || !it->is_array())
        return out;
    QSet<QString> seen;
    for (const Json &entry : *it) {
        PinRecord rec = _pin_record(entry);
        if (rec.path.isEmpty())
            continue;
        const QString key_lower = rec.path.toLower();
        if (seen.contains(key_lower))
            continue;
        seen.insert(key_lower);
        out.push_back(std::move(rec));
    }
    return out;
}

void write_list(Json &config, const char *key, const std::vector<PinRecord> &records)
{
    Json list = Json::array();
    for (const PinRecord &r : records)
        list.push_back(pin_record_json(r));
    config[key] = list;
}

QStringList paths_of(const std::vector<PinRecord> &records)
{
    QStringList out;
    for (const PinRecord &r : records)
        out.append(r.path);
    return out;
}

std::optional<QString> label_in(const std::vector<PinRecord> &records, const QString &path)
{
    const QString key = path_key(path);
    for (const PinRecord &r : records)
        if (r.path.toLower() == key)
            return r.label;
    return std::nullopt;
}

Json &set_label_in(Json &config, const char *key, const QString &path,
                   const std::optional<QString> &label)
{
    std::vector<PinRecord> records = read_list(config, key);
    const QString wanted = path_key(path);
    for (PinRecord &r : records)
        if (r.path.toLower() == wanted)
            r.label = clean_label(label);
    write_list(config, key, records);
    return config;
}

} // namespace

PinRecord _pin_record(const Json &entry)
{
    PinRecord rec;
    if (entry.is_string()) {
        rec.path = normalize_path(json_text(entry));
    } else if (entry.is_object()) {
        rec.path = normalize_path(json_member_text(entry, "path"));
        auto it = entry.find("label");
        if (it != entry.end() && it->is_string())
            rec.label = clean_label(json_text(*it));
    }
    // Numbers, null and other stray entries read as an empty path and are dropped.
    return rec;
}

Json pin_record_json(const PinRecord &record)
{
    Json j = Json::object();
    j["path"] = jstr(record.path);
    j["label"] = record.label ? Json(jstr(*record.label)) : Json(nullptr);
    return j;
}

std::vector<PinRecord> pinned_records(const Json &config) { return read_list(config, "pinned"); }
QStringList pinned_paths(const Json &config) { return paths_of(pinned_records(config)); }
std::optional<QString> pin_label(const Json &config, const QString &path)
{
    return label_in(pinned_records(config), path);
}
Json &set_pin_label(Json &config, const QString &path, const std::optional<QString> &label)
{
    return set_label_in(config, "pinned", path, label);
}
void write_pinned(Json &config, const std::vector<PinRecord> &records)
{
    write_list(config, "pinned", records);
}

std::vector<PinRecord> pinned_file_records(const Json &config)
{
    return read_list(config, "pinned_files");
}
QStringList pinned_file_paths(const Json &config) { return paths_of(pinned_file_records(config)); }
std::optional<QString> pinned_file_label(const Json &config, const QString &path)
{
    return label_in(pinned_file_records(config), path);
}

bool add_pinned_file(Json &config, const QString &path, const std::optional<QString> &label)
{
    const QString norm = normalize_path(path);
    std::vector<PinRecord> records = pinned_file_records(config);
    const QString key = norm.toLower();
    for (const PinRecord &r : records)
        if (r.path.toLower() == key)
            return false;
    records.push_back({norm, clean_label(label)});
    write_list(config, "pinned_files", records);
    return true;
}

Json &remove_pinned_file(Json &config, const QString &path)
{
    std::vector<PinRecord> records = pinned_file_records(config);
    const QString key = path_key(path);
    std::erase_if(records, [&](const PinRecord &r) { return r.path.toLower() == key; });
    write_list(config, "pinned_files", records);
    return config;
}

Json &set_pinned_file_label(Json &config, const QString &path, const std::optional<QString> &label)
{
    return set_label_in(config, "pinned_files", path, label);
}

namespace {
std::mutex g_rebuild_mutex;
QuickAccessRebuild g_rebuild;
std::atomic<bool> g_rebuild_running{false};
std::atomic<bool> g_rebuild_again{false};
} // namespace

void set_quick_access_rebuild(QuickAccessRebuild rebuild)
{
    std::lock_guard<std::mutex> guard(g_rebuild_mutex);
    g_rebuild = std::move(rebuild);
}

void rebuild_quick_access(const Json &config)
{
    QuickAccessRebuild rebuild;
    {
        std::lock_guard<std::mutex> guard(g_rebuild_mutex);
        rebuild = g_rebuild;
    }
    if (!rebuild)
        return;
    try {
        rebuild(config);
    } catch (const std::exception &e) {
        log(QStringLiteral("update_corvane_folder error: ") + QString::fromUtf8(e.what()));
    }
}

void rebuild_quick_access_later()
{
    // Changes that arrive during a rebuild are folded into one more, from a fresh load.
    g_rebuild_again = true;
    if (g_rebuild_running.exchange(true))
        return;
    run_in_background([] {
        while (true) {
            while (g_rebuild_again.exchange(false))
                rebuild_quick_access(load_config());
            g_rebuild_running = false;
            // A request that came in after the last check, when nobody took it over, is ours.
            if (!g_rebuild_again || g_rebuild_running.exchange(true))
                return;
        }
    });
}

void pin_folder(const QString &folder)
{
    const QString norm = normalize_path(folder);
    Json config = load_config();
    std::vector<PinRecord> records = pinned_records(config);
    const QString key = norm.toLower();
    const bool present = std::any_of(records.begin(), records.end(),
                                     [&](const PinRecord &r) { return r.path.toLower() == key; });
    if (!present && !norm.isEmpty())
        records.push_back({norm, std::nullopt});
    write_pinned(config, records);
    save_config(config);
    rebuild_quick_access(config);
}

} // namespace corvane

namespace corvane {

int handle_pin_arg(const QString &folder)
{
    QString path = folder;
    if (path_style(path) == PathStyle::Posix && !path.isEmpty() && !is_absolute_path(path))
        path = QDir::current().absoluteFilePath(path);
    if (path_style(path) == PathStyle::Posix && !QFileInfo(path).isDir()) {
        std::fprintf(stderr, "corvane --pin: not an existing folder: %s\n",
                     QFile::encodeName(path).constData());
        return 2;
    }
    pin_folder(path);
    return 0;
}

} // namespace corvane
