/*
 * Stores the settings in a JSON file and writes the program's own JSON files. Loading lays the
 * file's keys over DEFAULT_CONFIG, or gives the defaults alone when the file cannot be used.
 * Saving goes through write_own_json_file: it moves a damaged file aside, records the text it is
 * about to write, then replaces the file. The record is a short per-path queue of recent writes,
 * each with the value it was made from. written_by_this_process uses it so a watcher can recognise
 * this process's own writes. change_config ties load, edit and save together. log sends lines to a
 * set destination, or appends them to a file.
 */
#include "core/config.h"

#include "core/locations.h"
#include "platform/diagnostics.h"
#include "platform/fs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <unistd.h>

namespace corvane {

namespace {
// The platform layer's failures go to this log as soon as anything that logs is linked in.
[[maybe_unused]] const bool g_diagnostics_logged = (set_diagnostic_sink(&log), true);
} // namespace

// Built once by an immediately invoked lambda. Keys set to null here are still present, so every
// default key, panel's included, appears in each result of config_from.
const Json DEFAULT_CONFIG = [] {
    Json panel = Json::object();
    panel["geometry"] = "280x500+100+100";
    panel["always_on_top"] = false;
    panel["startup_tab"] = nullptr;
    panel["theme"] = "dark";
    panel["sash_pos"] = nullptr;
    panel["eye_saver"] = false;
    Json cfg = Json::object();
    cfg["max_shortcuts"] = 10;
    cfg["shortcut_format"] = "link";
    cfg["pinned"] = Json::array();
    cfg["pinned_files"] = Json::array();
    cfg["bim_inbox"] = nullptr;
    cfg["project_roots"] = Json::array();
    cfg["panel"] = panel;
    return cfg;
}();

namespace {

// What load_config takes from a file rather than falling back to the defaults.
bool readable_config(const Json &parsed)
{
    // A top-level array, string or number is refused; an object with no panel key passes and gets
    // the default panel.
    if (!parsed.is_object())
        return false;
    auto panel_it = parsed.find("panel");
    // A panel that is present but not an object, such as "panel": 5, refuses the whole file,
    // because config_from merges the panel's members one by one.
    return panel_it == parsed.end() || panel_it->is_object();
}

std::mutex g_notice_mutex;
KeptFileNotice g_notice;

// Moves a damaged file at `path` aside. True when there was nothing to keep (no file, an
// empty one, one that reads) or it was moved; `kept` then names the copy, or is empty.
bool keep_damaged_file(const OwnJsonFile &file, QString *kept, QString *error)
{
    const QFileInfo info(file.path);
    // A missing or zero-length file returns with `kept` left empty, so the write goes ahead with
    // no notice.
    if (!info.isFile() || info.size() == 0)
        return true; // nothing there to lose
    QFile in(file.path);
    if (in.open(QIODevice::ReadOnly)) {
        const std::optional<Json> parsed = parse_json(in.readAll());
        // Sound means it parses and, when the file has a readable check, that check accepts it. A
        // file that cannot be opened falls through and is moved aside as well.
        if (parsed && (!file.readable || file.readable(*parsed)))
            return true;
    }
    // The name carries local time to the second, so two moves in one second meet the same name;
    // the numbered tries below handle that.
    const QString base = file.path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Tries base, then base-2 and on up to base-100. Only EEXIST moves on to the next name; any
    // other failure ends the loop at once.
    for (int n = 1; n <= 100; ++n) {
        const QString target = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        QString why;
        int e = 0;
        if (rename_no_replace(file.path, target, &why, &e)) {
            *kept = target;
            return true;
        }
        // ENOENT: the file vanished between the read above and the rename, so nothing is left to
        // keep and the write goes on.
        if (e == ENOENT)
            return true; // another writer moved it first
        if (e != EEXIST) {
            if (error)
                *error = QStringLiteral("could not keep the damaged file: ") + why;
            return false;
        }
    }
    if (error)
        *error = QStringLiteral("could not keep the damaged file: no free name beside it");
    return false;
}

} // namespace

// Swaps the hook under the lock. write_own_json_file copies the hook under the same lock and calls
// the copy unlocked, so a hook that calls this function does not deadlock.
void set_kept_file_notice(KeptFileNotice notice)
{
    std::lock_guard<std::mutex> guard(g_notice_mutex);
    g_notice = std::move(notice);
}

namespace {

// What this process last wrote to each of its files, as length and hash of the text: the
// watch on the files tells these writes from other people's.
struct WrittenText {
    qsizetype size = 0;
    size_t hash = 0;
    bool operator==(const WrittenText &) const = default;
};
// `value` is what was written and `based_on` what it was made from. An older write whose value
// equals a base is the link that written_by_this_process follows.
struct OwnWrite {
    WrittenText text;
    Json value;
    std::optional<Json> based_on;
};
std::mutex g_written_mutex;
std::map<QString, std::deque<OwnWrite>> g_written;

WrittenText written_text(const char *data, qsizetype size)
{
    return {size, qHashBits(data, size_t(size))};
}

void remember_own_text(const QString &path, const std::string &text, const Json &value,
                       const std::optional<Json> &based_on)
{
    std::lock_guard<std::mutex> guard(g_written_mutex);
    std::deque<OwnWrite> &writes = g_written[path];
    // Hashes dump_json(value), the same serialization write_json_file puts on disk, so the bytes a
    // watcher reads back match this entry.
    writes.push_back({written_text(text.data(), qsizetype(text.size())), value, based_on});
    // A few: writes close together reach a reader only as the last one.
    while (writes.size() > 8)
        writes.pop_front();
}

} // namespace

// Finds the newest write with the same length and hash, then repeatedly looks further back for a
// write whose value is the current base. Example: A is based on C, then B is based on A's value,
// and `seen` is C. The text matches B; B's base is not C; A is found; A's base is C, giving
// OursFromSeen.
OwnText written_by_this_process(const QString &path, const QByteArray &content,
                                const std::optional<Json> &seen)
{
    const WrittenText text = written_text(content.constData(), content.size());
    std::lock_guard<std::mutex> guard(g_written_mutex);
    const auto it = g_written.find(path);
    if (it == g_written.end())
        return OwnText::Outside;
    const std::deque<OwnWrite> &writes = it->second;
    // The newest first: the same text may have been written twice from different bases.
    auto w = std::find_if(writes.rbegin(), writes.rend(),
                          [&](const OwnWrite &o) { return o.text == text; });
    if (w == writes.rend())
        return OwnText::Outside;
    // Back through the writes of ours it was made from, each from the one before.
    for (std::size_t steps = 0; steps <= writes.size(); ++steps) {
        if (!w->based_on)
            return OwnText::OursFromUnknown;
        if (seen && *w->based_on == *seen)
            return OwnText::OursFromSeen;
        const Json &base = *w->based_on;
        w = std::find_if(std::next(w), writes.rend(),
                         [&](const OwnWrite &o) { return o.value == base; });
        if (w == writes.rend())
            break;
    }
    return OwnText::OursFromOther;
}

// Order: keep a damaged file, record the text, write, then log and notify. If keeping fails, it
// returns before anything is recorded or written.
bool write_own_json_file(const OwnJsonFile &file, const Json &value, QString *error,
                         const std::optional<Json> &based_on)
{
    QString kept;
    if (!keep_damaged_file(file, &kept, error))
        return false;
    // Before the file is in place, so that no reader finds it unclaimed.
    remember_own_text(file.path, dump_json(value), value, based_on);
    const bool written = write_json_file(file.path, value, error);
    // The log line and notice follow whether or not the write succeeded, since the damaged file
    // has already been moved.
    if (!kept.isEmpty()) {
        log(QStringLiteral("%1 could not be read; kept it as %2")
                .arg(QFileInfo(file.path).fileName(), kept));
        KeptFileNotice notice;
        {
            std::lock_guard<std::mutex> guard(g_notice_mutex);
            notice = g_notice;
        }
        // The hook runs outside the lock. A std::exception from it is logged, not passed on, so
        // the save still returns its write result.
        if (notice) {
            try {
                notice(file.notice.arg(kept));
            } catch (const std::exception &e) {
                log(QStringLiteral("kept file notice error: ") + QString::fromUtf8(e.what()));
            }
        }
    }
    return written;
}

namespace {
// Starts from the defaults and sets each top-level key the file holds, keys the defaults lack
// included, then merges panel the same way. Example: a file holding only
// {"panel":{"theme":"light"}} keeps max_shortcuts 10 and the default geometry.
Json config_from(const std::optional<Json> &parsed)
{
    if (!parsed || !readable_config(*parsed))
        return DEFAULT_CONFIG;
    const auto panel_it = parsed->find("panel");
    Json result = DEFAULT_CONFIG;
    for (auto it = parsed->begin(); it != parsed->end(); ++it)
        result[it.key()] = it.value();
    Json panel = DEFAULT_CONFIG["panel"];
    if (panel_it != parsed->end()) {
        for (auto it = panel_it->begin(); it != panel_it->end(); ++it)
            panel[it.key()] = it.value();
    }
    // The top-level loop copied the file's panel as it stood; this puts the merged one back.
    result["panel"] = panel;
    return result;
}
} // namespace

Json load_config() { return config_from(read_json_file(CONFIG_FILE())); }

// Unlike load_config, text that does not read as a configuration gives none rather than the
// defaults.
std::optional<Json> config_from_text(const QByteArray &text)
{
    const std::optional<Json> parsed = parse_json(text);
    if (!parsed || !readable_config(*parsed))
        return std::nullopt;
    return config_from(parsed);
}

bool try_save_config(const Json &config, QString *error, const std::optional<Json> &based_on)
{
    QDir().mkpath(APPDATA_DIR());
    // readable_config is the file's readable check, so a file that parses but that load_config
    // would ignore is also moved aside.
    return write_own_json_file(
        {CONFIG_FILE(), &readable_config,
         QStringLiteral("Your settings file couldn't be read, so Corvane started from the default "
                        "settings. The damaged file was kept as:\n\n%1")},
        config, error, based_on);
}

void save_config(const Json &config)
{
    QString error;
    if (!try_save_config(config, &error))
        log(QStringLiteral("save_config error: ") + error);
}

// `loaded` stays unedited and is passed as based_on, so the watch can tell this save was made from
// the file it last read. A false from `change` writes nothing and reports no error.
ConfigChange change_config(const char *operation, const std::function<bool(Json &config)> &change)
{
    ConfigChange result;
    try {
        Json config = load_config();
        const Json loaded = config;
        if (!change(config))
            return result;
        QString error;
        if (!try_save_config(config, &error, loaded)) {
            result.error = QStringLiteral("config.json not saved: ") + error;
        } else {
            result.changed = true;
            return result;
        }
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    }
    log(QString::fromLatin1(operation) + QStringLiteral(" error: ") + result.error);
    return result;
}

QString format_log_line(const QDateTime &local_time, const QString &message)
{
    return local_time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + message +
           QLatin1Char('\n');
}

namespace {
// A function-local static, built on first use, so log can run before other statics are
// initialized.
std::function<void(const QString &)> &log_destination()
{
    static std::function<void(const QString &)> destination;
    return destination;
}
} // namespace

void set_log_destination(std::function<void(const QString &message)> destination)
{
    log_destination() = std::move(destination);
}

// A set destination takes every message and the file is not touched; anything it throws is
// swallowed.
void log(const QString &message)
{
    // Serializes open, write and close within this process; O_APPEND keeps lines whole between
    // processes.
    static std::mutex mutex;
    if (log_destination()) {
        try {
            log_destination()(message);
        } catch (...) {
        }
        return;
    }
    try {
        const QString dir = APPDATA_DIR();
        if (!QDir().mkpath(dir))
            return;
        const QByteArray line = format_log_line(QDateTime::currentDateTime(), message).toUtf8();
        const QByteArray path = QFile::encodeName(LOG_FILE());
        std::lock_guard<std::mutex> guard(mutex);
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        // O_APPEND puts each write at the current end atomically, so one write per line keeps
        // lines whole across processes.
        qsizetype done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fd);
    } catch (...) {
    }
}

// Example: 5000000000 gives 2147483647, -1e20 gives -2147483648, 3.9 gives 3, and the string "10"
// gives fallback.
int config_int(const Json &config, const char *key, int fallback)
{
    auto it = config.find(key);
    if (it == config.end())
        return fallback;
    // Hand-edited values far outside int are held at its ends rather than wrapped.
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // Unsigned is tested first because the JSON library also reports unsigned values as integers,
    // and one above int64's range would not fit get<int64_t>.
    if (it->is_number_unsigned())
        return int(std::min<std::uint64_t>(it->get<std::uint64_t>(), std::uint64_t(hi)));
    if (it->is_number_integer())
        return int(
            std::clamp<std::int64_t>(it->get<std::int64_t>(), std::int64_t(lo), std::int64_t(hi)));
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // NaN has no place in the range, so it counts as missing; infinities clamp to an end.
        return std::isnan(v) ? fallback : int(std::clamp(v, lo, hi));
    }
    return fallback;
}

} // namespace corvane
