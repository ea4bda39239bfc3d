/*
 * Computes the program's folders from the environment and serves them to every path function.
 * locations() builds the first set under a mutex and returns the newest one, while
 * reload_locations appends a fresh set instead of replacing the old one, so references handed out
 * earlier keep pointing at live data. Each folder function reads one field of the current set and
 * appends a fixed name to it.
 */
#include "core/locations.h"

#include "platform/process.h"

#include <QDir>
#include <QFileInfo>
#include <deque>
#include <memory>
#include <mutex>

namespace corvane {

namespace {

std::mutex g_mutex;

// Every set of locations computed, the current one last. Earlier ones stay alive, since a
// reference handed out before a reload must stay valid. The list is made on first use (static
// initialisers of other files may ask first) and never destroyed (threads still running at
// exit may ask after static destruction).
std::deque<std::unique_ptr<const Locations>> &all_locations()
{
    static auto *all = new std::deque<std::unique_ptr<const Locations>>;
    return *all;
}

QString env(const char *name) { return qEnvironmentVariable(name); }

QString clean(const QString &p) { return QDir::cleanPath(p); }

// Checks a resources folder beside the executable, then an installed share layout one level up,
// then the source folder built in, taking the first that holds icon.ico; when none does, the
// folder beside the executable is returned.
QString find_resource_dir()
{
    const QString exe_dir = QFileInfo(executable_path()).absolutePath();
    const QString candidates[] = {
        exe_dir + QStringLiteral("/resources"),
        exe_dir + QStringLiteral("/../share/corvane/resources"),
        QStringLiteral(CORVANE_SOURCE_RESOURCES),
    };
    for (const QString &c : candidates) {
        if (QFileInfo(c + QStringLiteral("/icon.ico")).isFile())
            return clean(c);
    }
    return clean(candidates[0]);
}

Locations compute()
{
    Locations l;
    l.home = home_folder();

    // The Windows variable wins over the XDG one, and each falls back to its usual folder under
    // home. Example: with APPDATA and XDG_CONFIG_HOME unset and home /home/u, this becomes
    // /home/u/.config.
    l.roaming_appdata = env("APPDATA");
    if (l.roaming_appdata.isEmpty()) {
        l.roaming_appdata = env("XDG_CONFIG_HOME");
        if (l.roaming_appdata.isEmpty())
            l.roaming_appdata = l.home + QStringLiteral("/.config");
    }
    // cleanPath removes a trailing slash and doubled separators, so names appended later join with
    // exactly one slash.
    l.roaming_appdata = clean(l.roaming_appdata);

    l.local_appdata = env("LOCALAPPDATA");
    if (l.local_appdata.isEmpty()) {
        l.local_appdata = env("XDG_DATA_HOME");
        if (l.local_appdata.isEmpty())
            l.local_appdata = l.home + QStringLiteral("/.local/share");
    }
    l.local_appdata = clean(l.local_appdata);

    l.base_dir = find_resource_dir();
    l.appdata_dir = l.roaming_appdata + QStringLiteral("/Mereholt/CorvaneByMereholt");
    l.corvane_dir = l.home + QStringLiteral("/CorvaneByMereholt");
    return l;
}

} // namespace

const Locations &locations()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    // Only the first call computes; later calls return the newest set, which stays the same until
    // reload_locations adds another.
    if (all_locations().empty())
        all_locations().push_back(std::make_unique<const Locations>(compute()));
    return *all_locations().back();
}

void reload_locations()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    // Appends even before any set exists; locations() then returns this one.
    all_locations().push_back(std::make_unique<const Locations>(compute()));
}

QString BASE_DIR() { return locations().base_dir; }
QString ICON_PATH() { return BASE_DIR() + QStringLiteral("/icon.ico"); }
QString GREEN_ICON() { return BASE_DIR() + QStringLiteral("/folder_green.ico"); }
QString BIM_FIELDS_PATH() { return BASE_DIR() + QStringLiteral("/bim_fields.json"); }
QString APPDATA_DIR() { return locations().appdata_dir; }
QString CONFIG_FILE() { return APPDATA_DIR() + QStringLiteral("/config.json"); }
QString HISTORY_FILE() { return APPDATA_DIR() + QStringLiteral("/history.json"); }
QString LOCK_FILE() { return APPDATA_DIR() + QStringLiteral("/corvane.lock"); }
QString LOG_FILE() { return APPDATA_DIR() + QStringLiteral("/corvane.log"); }
QString SEARCH_DB() { return APPDATA_DIR() + QStringLiteral("/search_index.db"); }
QString CORVANE_DIR() { return locations().corvane_dir; }
QString CLIPBOARD_DIR() { return CORVANE_DIR() + QStringLiteral("/Clipboard"); }
QString RECORVANE_REPO_DIR() { return CORVANE_DIR() + QStringLiteral("/Pre-Issue Repository"); }
// These Windows-style folders under home and roaming application data are built the same way on
// every platform.
QString FAVORITES_DIR() { return locations().home + QStringLiteral("/Links"); }
QString RECENT_PATH()
{
    return locations().roaming_appdata + QStringLiteral("/Microsoft/Windows/Recent");
}

} // namespace corvane
