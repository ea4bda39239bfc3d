#pragma once
// Pin sets shared between colleagues: a `.corvanepins` file holds one user's folder pins in
// network (UNC) form, and an imported set lives in the configuration under `shared_pins`,
// apart from the user's own pins. An imported file comes from outside, so the reader caps
// its size, cleans the sender's name and labels, and keeps only absolute folder paths.

#include "core/json.h"
#include "core/pins.h"
#include "platform/shares.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace corvane {

inline constexpr qint64 PIN_SET_MAX_BYTES = 1024 * 1024;
inline constexpr int PIN_SET_MAX_PINS = 1000;
inline constexpr int SENDER_MAX_CHARS = 64;
inline constexpr const char *PIN_SET_SUFFIX = ".corvanepins";
// The sender of a set whose `from` is missing or blank.
inline constexpr const char *DEFAULT_SENDER = "Shared";

// Shared pins are pin records: a path and an optional label.
struct PinSet {
    QString sender;
    std::vector<PinRecord> pins;
    bool operator==(const PinSet &) const = default;
};

// "YYYY-MM-DDTHH:MM:SS", local time without zone, as `exported` and `imported` are written.
QString pin_set_time(const QDateTime &local_time);

// The name a colleague will see, as first proposed: drop.username, else the USERNAME, USER
// or LOGNAME variable, else the account's login name, else "me"; trimmed.
QString proposed_sender(const Json &config);

// A sender's name as stored and shown: control characters become spaces, blanks are
// trimmed and it is cut to SENDER_MAX_CHARS characters; DEFAULT_SENDER when nothing is left.
QString clean_sender(const QString &raw);

// Why a received path is refused (a control character, a URL scheme, not absolute), or
// empty when it may be kept.
QString pin_path_problem(const QString &path);

// The document of a set, members in file order: corvane_pinset, from, exported, pins.
Json pin_set_document(const PinSet &set, const QDateTime &exported);

// The user's own pins ready to share: each path in UNC form where it lies on a network
// share. `local_count` gets the number that do not (they will not open elsewhere).
PinSet pin_set_for_export(const QString &sender, const std::vector<PinRecord> &records,
                          const ShareMap &shares, int *local_count);

// "{sender} - Corvane pins.corvanepins", made safe as a file name.
QString pin_set_file_name(const QString &sender);

enum class PinSetStatus { Ok, Invalid, Empty };

struct PinSetRead {
    PinSetStatus status = PinSetStatus::Invalid;
    PinSet set;
    QString reason;  // why the file was refused, for the log
    int refused = 0; // pins left out for their path: a control character, an address, relative
};

// Reads a received file's bytes: UNC paths go to where this machine mounts their share, and
// every kept path is normalised. Duplicates (ignoring case) keep the first.
PinSetRead read_pin_set(const QByteArray &bytes, const ShareMap &shares);

// Puts an imported set into `shared_pins`, replacing any set from the same sender.
void store_shared_set(Json &config, const PinSet &set, const QDateTime &imported);

// Removes a sender's set; false when there was none.
bool remove_shared_set(Json &config, const QString &sender);

// The label a sender's set gives a folder, or none.
std::optional<QString> shared_pin_label(const Json &config, const QString &sender,
                                        const QString &path);

} // namespace corvane
