#pragma once
// Corvane Drop: colleagues send each other shortcuts through a folder they all reach. The
// layout of that folder is the only protocol between copies of the program on different
// machines (Windows ones included), so every name here is fixed:
//   <shared root>/CorvaneDrop/            the Drop root
//   <Drop root>/<user name>/              a member's inbox ("_" names are not members)
//   <inbox>/From <sender> - <item>.lnk    a pending item (a Windows shortcut)
//   <inbox>/_opened/                      items already opened
// Everything here touches the share: call it off the GUI thread.

#include "core/json.h"
#include "core/shortcuts.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace corvane {

inline constexpr const char *DROP_FOLDER = "CorvaneDrop";
inline constexpr const char *OPENED_FOLDER = "_opened";
// Leaves room below the file-name limit for "_2" and ".lnk" on every file system involved.
inline constexpr int MAX_ITEM_NAME_BYTES = 180;

struct DropRecord {
    QString root_parent;
    QString root;
    QString inbox;
    QString username;
};

// The `drop` record of the configuration; nothing when Drop is not set up.
std::optional<DropRecord> drop_record(const Json &config);
Json drop_record_json(const DropRecord &record);
DropRecord make_drop_record(const QString &shared_root, const QString &username);

// The name this user is known by in a Drop: the account name (USERNAME, USER, LOGNAME, the
// account), cleaned like a file name, without leading underscores ("_" folders are not
// members); "user" when nothing is left.
QString default_drop_user_name();
// A user name as typed, cleaned the same way; empty when nothing usable is left.
QString clean_drop_user_name(const QString &typed);
// The sender name of items: the record's username, else the account name.
QString drop_sender_name(const Json &config);

// The members of a Drop root: its folders not starting with "_", in plain string order,
// without `self` (compared ignoring case). Nothing when the root cannot be listed.
std::optional<QStringList> list_drop_members(const QString &drop_root, const QString &self = {});
// The members line of the set-up window for a shared root.
QString members_line(const QString &shared_root, const QString &self);

// "From {sender} - {item}" cleaned, capped, with ".lnk".
QString drop_item_name(const QString &sender, const QString &item_name);

// Writes a shortcut to `target` into `inbox` as `name` (or its next free "_2" name), first
// under "….lnk.tmp", which no reader lists, then renamed without replacing anything; so two
// senders at once give two items and nobody reads half a shortcut. Gives the final path.
struct SentItem {
    QString path;
    QString error;
    bool ok() const { return error.isEmpty() && !path.isEmpty(); }
};
SentItem write_drop_item(const QString &inbox, const QString &name, const QString &target);

// The pending items of an inbox: its shortcut files (regular files named "*.lnk", any case,
// directly in it); count them with count_shortcut_files.
using PendingItem = ShortcutFile;
std::optional<std::vector<PendingItem>> list_pending_items(const QString &inbox);

// What marks a new Drop root for this desktop's file managers (its folder icon); set by the
// composition root. mark_drop_root runs it (on a background thread: the root is on a share)
// and never fails towards the caller.
void set_drop_root_marker(std::function<void(const QString &root)> mark);
void mark_drop_root(const QString &root);

// Moves an item into the inbox's "_opened" folder under a free name, never replacing one.
SentItem move_to_opened(const QString &item_path);

} // namespace corvane
