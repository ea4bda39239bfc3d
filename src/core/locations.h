#pragma once
// Where the program keeps its files. Computed from the environment on first use and fixed
// for the life of the process (tests recompute them after pointing APPDATA and HOME at a
// temporary folder).
//
// Here: the roaming application-data folder is $APPDATA when set, else $XDG_CONFIG_HOME or
// ~/.config; the local one is $LOCALAPPDATA, else $XDG_DATA_HOME or ~/.local/share; the
// home folder is $HOME.

#include <QString>

namespace corvane {

inline constexpr const char *CORVANE_VERSION = "5.0";
inline constexpr const char *TRAY_TOOLTIP = "Corvane by Mereholt";
inline constexpr const char *PRODUCT_NAME = "Corvane by Mereholt";
inline constexpr const char *PANEL_ORANGE = "#EFA601";
inline constexpr const char *PANEL_GREEN = "#A9CF00";
inline constexpr double GLASS_ALPHA = 0.88;
inline constexpr int EYE_WORK_MS = 1200000;
inline constexpr int EYE_BREAK_SECS = 20;

struct Locations {
    QString home;            // the user's home folder
    QString roaming_appdata; // APPDATA counterpart
    QString local_appdata;   // LOCALAPPDATA counterpart
    QString base_dir;        // the resource folder
    QString appdata_dir;     // <roaming>/Mereholt/CorvaneByMereholt
    QString corvane_dir;     // <home>/CorvaneByMereholt
};

const Locations &locations();
// Recomputes every location from the environment; for tests only.
void reload_locations();

QString BASE_DIR();
QString ICON_PATH();
QString GREEN_ICON();
QString BIM_FIELDS_PATH();
QString APPDATA_DIR();
QString CONFIG_FILE();
QString HISTORY_FILE();
QString LOCK_FILE();
QString LOG_FILE();
QString SEARCH_DB();
QString CORVANE_DIR();
QString CLIPBOARD_DIR();
QString RECORVANE_REPO_DIR();
QString FAVORITES_DIR();
QString RECENT_PATH();

} // namespace corvane
