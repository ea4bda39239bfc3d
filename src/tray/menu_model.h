#pragma once
// The tray menu as plain data: entries in order with their identifiers, labels (a symbol,
// two spaces, the text), visibility and check mark. Built afresh at every opening.

#include "core/json.h"

#include <QString>
#include <optional>
#include <vector>

namespace corvane {

enum TrayMenuId : int {
    ID_SEPARATOR = 0,
    ID_SETTINGS = 1001,
    ID_OPENFOLDER = 1002,
    ID_SAVESNIP = 1003,
    ID_EXIT = 1004,
    ID_PANEL = 1005,
    ID_TREE = 1007,
    ID_EYESAVER = 1008,
    ID_SAVEATTACH = 1009,
    ID_DROPSETUP = 1010,
    ID_RECEIVED = 1011,
    ID_RESTART = 1012,
    ID_HELP = 1014,
};

struct TrayMenuEntry {
    int id = ID_SEPARATOR;
    QString label; // "&&" shows as one ampersand
    bool checkable = false;
    bool checked = false;
    bool operator==(const TrayMenuEntry &) const = default;
};

// The Received entry is there only while the configuration names a Drop inbox. Its count is
// `received_count` when given (the tray passes the last count a worker found, since the inbox
// is on a share), else counted here.
std::vector<TrayMenuEntry> build_tray_menu(const Json &config, bool eye_saver_on,
                                           std::optional<int> received_count = std::nullopt);

// The configured Drop inbox, or empty.
QString drop_inbox(const Json &config);

} // namespace corvane
