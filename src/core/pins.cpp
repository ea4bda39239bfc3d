/*
 * Reads and writes the folder and file pin lists kept in the configuration JSON, and wraps each
 * edit in a load-change-save cycle that then updates whatever depends on the pins. Every read goes
 * through read_list, which normalises entries and drops empty or duplicate paths. Every write
 * rewrites the whole list in record form, so any edit also cleans up legacy entries. change_pins
 * is the single route to disk for pin_folder, unpin_folder and the rest: it compares the
 * quick-access inputs before and after the change, schedules a background rebuild only when they
 * differ, then calls the listeners. The rebuild function and the listeners are process-wide
 * globals, each guarded by its own mutex.
 */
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
#include <map>
#include <mutex>

namespace corvane {

namespace {

// Blank labels become no label, so "  " and std::nullopt compare equal wherever labels are
// checked.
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
    // The set holds path_key forms, so "/Data/X" and "/data/x" count as one pin and only the first
    // of them is kept.
    QSet<QString> seen;
    for (const Json &entry : *it) {
        PinRecord rec = _pin_record(entry);
        if (rec.path.isEmpty())
            continue;
        const QString key_lower = path_key(rec.path);
        if (seen.contains(key_lower))
            continue;
        seen.insert(key_lower);
        out.push_back(std::move(rec));
    }
    return out;
}

void write_list(Json &config, const char *key, const std::vector<PinRecord> &records)
{
    // The list is rebuilt from scratch, so stray entries and duplicates that read_list dropped are
    // gone from config after any write.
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

// Returns the label of the first matching record. A path that is not in the list and a pinned path
// without a label both give nullopt.
std::optional<QString> label_in(const std::vector<PinRecord> &records, const QString &path)
{
    const QString key = path_key(path);
    for (const PinRecord &r : records)
        if (path_key(r.path) == key)
            return r.label;
    return std::nullopt;
}

Json &set_label_in(Json &config, const char *key, const QString &path,
                   const std::optional<QString> &label)
{
    // Reading through read_list first means the write below also normalises and dedupes the whole
    // list, even when no path matches.
    std::vector<PinRecord> records = read_list(config, key);
    const QString wanted = path_key(path);
    for (PinRecord &r : records)
        if (path_key(r.path) == wanted)
            r.label = clean_label(label);
    write_list(config, key, records);
    return config;
}

} // namespace

PinRecord _pin_record(const Json &entry)
{
    PinRecord rec;
    if (entry.is_string()) {
        // Legacy entries are plain path strings, read as records without a label.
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
    // A missing label is written as null rather than left out, so every written record has both
    // keys.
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

bool add_pin(Json &config, const QString &folder, const std::optional<QString> &label)
{
    const QString norm = normalize_path(folder);
    // An empty normalised path is refused in the same way as a path that is already pinned: false,
    // and nothing changes.
    if (norm.isEmpty() || is_pinned(config, norm))
        return false;
    std::vector<PinRecord> records = pinned_records(config);
    records.push_back({norm, clean_label(label)});
    write_pinned(config, records);
    return true;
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
    // The key is taken from the normalised path, which matches how the stored records were
    // normalised by read_list.
    const QString key = path_key(norm);
    for (const PinRecord &r : records)
        if (path_key(r.path) == key)
            return false;
    records.push_back({norm, clean_label(label)});
    write_list(config, "pinned_files", records);
    return true;
}

Json &remove_pinned_file(Json &config, const QString &path)
{
    std::vector<PinRecord> records = pinned_file_records(config);
    const QString key = path_key(path);
    // Removes every record that matches the key, although read_list has already left at most one.
    std::erase_if(records, [&](const PinRecord &r) { return path_key(r.path) == key; });
    write_list(config, "pinned_files", records);
    return config;
}

Json &set_pinned_file_label(Json &config, const QString &path, const std::optional<QString> &label)
{
    return set_label_in(config, "pinned_files", path, label);
}

namespace {
std::mutex g_rebuild_mutex;
// Guarded by g_rebuild_mutex. The two atomics below coordinate rebuild_quick_access_later without
// taking that mutex.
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
        // The function is copied under the lock and called outside it, so a slow rebuild never
        // holds the mutex that set_quick_access_rebuild needs.
        rebuild = g_rebuild;
    }
    // Until a rebuild function has been registered, rebuilding does nothing.
    if (!rebuild)
        return;
    // An exception thrown by the rebuild is logged and swallowed, so the loop in
    // rebuild_quick_access_later keeps going.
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
    // exchange returns the old value. If a worker was already running it will see g_rebuild_again
    // and rebuild once more, so this call returns at once.
    if (g_rebuild_running.exchange(true))
        return;
    run_in_background([] {
        while (true) {
            // Each pass clears the flag before it loads. A request that arrives during that
            // rebuild sets the flag again and earns one more pass, and three requests during one
            // rebuild still cost only one more pass.
            while (g_rebuild_again.exchange(false))
                rebuild_quick_access(load_config());
            // A caller arriving just after this store sees running as false and may start its own
            // worker. The exchange below then lets only one of the two workers carry on.
            g_rebuild_running = false;
            // A request that came in after the last check, when nobody took it over, is ours.
            if (!g_rebuild_again || g_rebuild_running.exchange(true))
                return;
        }
    });
}

bool is_pinned(const Json &config, const QString &folder)
{
    const QString key = path_key(folder);
    const std::vector<PinRecord> records = pinned_records(config);
    return std::any_of(records.begin(), records.end(),
                       [&](const PinRecord &r) { return path_key(r.path) == key; });
}

bool is_file_pinned(const Json &config, const QString &file)
{
    const QString key = path_key(file);
    const std::vector<PinRecord> records = pinned_file_records(config);
    return std::any_of(records.begin(), records.end(),
                       [&](const PinRecord &r) { return path_key(r.path) == key; });
}

namespace {
std::mutex g_listeners_mutex;
// Ids start at 1 and only ever count up, so a removed id is not given to a later listener.
std::map<int, PinsListener> g_listeners;
int g_next_listener = 1;
} // namespace

void notify_pins_listeners()
{
    // Listeners are copied under the lock and called only after it is released. A listener may
    // therefore add or remove listeners, itself included, without deadlock; a listener removed in
    // the meantime may still be called once.
    std::vector<PinsListener> listeners;
    {
        std::lock_guard<std::mutex> guard(g_listeners_mutex);
        for (const auto &[id, listener] : g_listeners)
            listeners.push_back(listener);
    }
    for (const PinsListener &listener : listeners) {
        // If one listener throws, the exception is logged and the remaining listeners are still
        // called.
        try {
            listener();
        } catch (const std::exception &e) {
            log(QStringLiteral("pins listener error: ") + QString::fromUtf8(e.what()));
        }
    }
}

int add_pins_listener(PinsListener listener)
{
    std::lock_guard<std::mutex> guard(g_listeners_mutex);
    const int id = g_next_listener++;
    g_listeners[id] = std::move(listener);
    return id;
}

void remove_pins_listener(int id)
{
    std::lock_guard<std::mutex> guard(g_listeners_mutex);
    // Removing an id that is not registered does nothing.
    g_listeners.erase(id);
}

// Labels and pinned files are not part of these inputs, so relabelling a pin or pinning a file
// never triggers a rebuild. Missing settings become null, so an absent key and a null one compare
// equal.
Json quick_access_inputs(const Json &config)
{
    Json inputs = Json::array();
    for (const QString &p : pinned_paths(config))
        inputs.push_back(jstr(p));
    return Json::array({inputs, config.value("max_shortcuts", Json()),
                        config.value("project_roots", Json()),
                        config.value("shortcut_format", Json())});
}

PinChange change_pins(const char *operation, const std::function<bool(Json &config)> &change)
{
    bool folders_changed = false;
    // The comparison runs inside change_config's callback, on the configuration it just loaded, so
    // it sees exactly the before and after of this one change.
    const ConfigChange done = change_config(operation, [&](Json &config) {
        const Json before = quick_access_inputs(config);
        // A false from change tells change_config that nothing changed, and folders_changed stays
        // false.
        if (!change(config))
            return false;
        folders_changed = quick_access_inputs(config) != before;
        return true;
    });
    PinChange result;
    if (done.failed()) {
        result.outcome = PinChange::Outcome::Failed;
        result.error = done.error;
        return result;
    }
    // Nothing was saved: the result is Unchanged, no rebuild is scheduled and no listener is
    // called.
    if (!done.changed)
        return result;
    result.outcome = PinChange::Outcome::Changed;
    if (folders_changed)
        rebuild_quick_access_later(); // may wait on a share: never on the caller's thread
    // Listeners are called on this thread after every saved change, even when only labels or file
    // pins changed.
    notify_pins_listeners();
    return result;
}

PinChange pin_folder(const QString &folder, const std::optional<QString> &label,
                     const char *operation)
{
    return change_pins(operation, [&](Json &config) { return add_pin(config, folder, label); });
}

PinChange unpin_folder(const QString &folder, const char *operation)
{
    return change_pins(operation, [&](Json &config) {
        std::vector<PinRecord> records = pinned_records(config);
        const QString key = path_key(folder);
        // erase_if returns how many records it removed. Zero means the folder was not pinned, so
        // nothing is saved.
        const auto removed =
            std::erase_if(records, [&](const PinRecord &r) { return path_key(r.path) == key; });
        if (removed == 0)
            return false;
        write_pinned(config, records);
        return true;
    });
}

PinChange set_folder_label(const QString &folder, const QString &label, const char *operation)
{
    return change_pins(operation, [&](Json &config) {
        // The new label is compared after cleaning. Setting "  " on a pin without a label, or
        // "Docs " on a pin labelled "Docs", gives Unchanged. A folder that is not pinned is never
        // given a label.
        if (!is_pinned(config, folder) || pin_label(config, folder) == clean_label(label))
            return false;
        // set_pin_label cleans the label itself, so the raw text is passed in.
        set_pin_label(config, folder, label);
        return true;
    });
}

PinChange pin_file(const QString &file, const std::optional<QString> &label, const char *operation)
{
    return change_pins(operation,
                       [&](Json &config) { return add_pinned_file(config, file, label); });
}

PinChange unpin_file(const QString &file, const char *operation)
{
    return change_pins(operation, [&](Json &config) {
        if (!is_file_pinned(config, file))
            return false;
        remove_pinned_file(config, file);
        return true;
    });
}

PinChange set_file_label(const QString &file, const QString &label, const char *operation)
{
    return change_pins(operation, [&](Json &config) {
        if (!is_file_pinned(config, file) || pinned_file_label(config, file) == clean_label(label))
            return false;
        set_pinned_file_label(config, file, label);
        return true;
    });
}

} // namespace corvane

namespace corvane {

int handle_pin_arg(const QString &folder)
{
    QString path = folder;
    // Only Posix-style relative paths are resolved against the working folder. A path in another
    // style reaches pin_folder as given, without the folder check.
    if (path_style(path) == PathStyle::Posix && !path.isEmpty() && !is_absolute_path(path))
        path = QDir::current().absoluteFilePath(path);
    if (path_style(path) == PathStyle::Posix && !QFileInfo(path).isDir()) {
        std::fprintf(stderr, "corvane --pin: not an existing folder: %s\n",
                     QFile::encodeName(path).constData());
        // Exit codes: 2 for a path that is not a folder, 1 for a failed save, and 0 for a new pin
        // or a folder that was already pinned.
        return 2;
    }
    const PinChange change = pin_folder(path);
    if (change.failed()) {
        std::fprintf(stderr, "corvane --pin: %s\n", change.error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

} // namespace corvane
