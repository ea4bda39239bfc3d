/*
 * Maps the configuration's drop record to and from DropRecord, derives the names and paths of the
 * Drop layout, and performs the share operations: listing members, writing items, listing pending
 * items and moving them to the opened folder. Writes go through safe_create_file and
 * place_no_replace, so an existing name is never replaced. The root marker is a process-wide hook,
 * copied under a mutex and run outside it, with exceptions logged.
 */
#include "drop/layout.h"

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/name_clean.h"
#include "core/safe_create.h"
#include "platform/lnk.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <mutex>

namespace corvane {

std::optional<DropRecord> drop_record(const Json &config)
{
    const auto it = config.find("drop");
    // A missing or non-object "drop" entry means Drop is not set up.
    if (it == config.end() || !it->is_object())
        return std::nullopt;
    DropRecord r{json_member_text(*it, "root_parent"), json_member_text(*it, "root"),
                 json_member_text(*it, "inbox"), json_member_text(*it, "username")};
    // A record with neither root nor inbox counts as absent, even with a username.
    if (r.root.isEmpty() && r.inbox.isEmpty())
        return std::nullopt;
    return r;
}

Json drop_record_json(const DropRecord &r)
{
    return Json{{"root_parent", jstr(r.root_parent)},
                {"root", jstr(r.root)},
                {"inbox", jstr(r.inbox)},
                {"username", jstr(r.username)}};
}

DropRecord make_drop_record(const QString &shared_root, const QString &username)
{
    // The shared root is trimmed and normalized; the Drop root is CorvaneDrop under it and the
    // inbox is the user name under that.
    const QString parent = normalize_path(shared_root.trimmed());
    const QString root = join_path(parent, QString::fromLatin1(DROP_FOLDER));
    return {parent, root, join_path(root, username), username};
}

QString clean_drop_user_name(const QString &typed)
{
    // Underscores are stripped between two cleanings, so the result is cleaned again after
    // stripping: "__ann" gives "ann".
    QString name = clean_file_name(typed, 64).name;
    while (name.startsWith(QLatin1Char('_')))
        name.remove(0, 1);
    return clean_file_name(name, 64).name;
}

QString default_drop_user_name()
{
    const QString name = clean_drop_user_name(account_user_name());
    return name.isEmpty() ? QStringLiteral("user") : name;
}

QString drop_sender_name(const Json &config)
{
    // A username of only spaces falls back to the account name.
    if (const std::optional<DropRecord> r = drop_record(config);
        r && !r->username.trimmed().isEmpty())
        return r->username.trimmed();
    return default_drop_user_name();
}

std::optional<QStringList> list_drop_members(const QString &drop_root, const QString &self)
{
    QDir dir(drop_root);
    if (!dir.exists())
        return std::nullopt;
    QStringList members;
    // Hidden folders are listed too; "_" folders and self are skipped, so self "Ann" drops "ann".
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (name.startsWith(QLatin1Char('_')) || name.compare(self, Qt::CaseInsensitive) == 0)
            continue;
        members << name;
    }
    // QString's operator< compares UTF-16 code units with case, so "Zed" sorts before "ann".
    std::sort(members.begin(), members.end()); // plain string order
    return members;
}

QString members_line(const QString &shared_root, const QString &self)
{
    const QString root = join_path(normalize_path(shared_root), QString::fromLatin1(DROP_FOLDER));
    if (!QFileInfo(root).isDir())
        return QStringLiteral("This will start a new Corvane Drop — make sure colleagues pick this "
                              "same root.");
    // A root that exists but cannot be listed is shown like one without members.
    const QStringList members = list_drop_members(root, self).value_or(QStringList());
    if (members.isEmpty())
        return QStringLiteral("✓ Found an existing Corvane Drop here.");
    return QStringLiteral("✓ Found an existing Corvane Drop here — joining: ") +
           members.join(QStringLiteral(", "));
}

QString drop_item_name(const QString &sender, const QString &item_name)
{
    const QString text =
        without_forbidden_name_chars(QStringLiteral("From %1 - %2").arg(sender, item_name));
    // Forbidden characters are removed before the cap of MAX_ITEM_NAME_BYTES; if nothing is left,
    // the name falls back to "From <sender>", or "From someone" when the sender cleans to nothing.
    QString name = clean_file_name(text.trimmed(), MAX_ITEM_NAME_BYTES).name;
    if (name.isEmpty())
        name = QStringLiteral("From %1").arg(clean_file_name_or(sender, QStringLiteral("someone")));
    return name + QStringLiteral(".lnk");
}

SentItem write_drop_item(const QString &inbox, const QString &name, const QString &target)
{
    const QString dest = join_path(inbox, name);
    // Native targets get their path relative to the item; the bytes are those the program
    // writes anywhere else.
    const bool is_dir = path_style(target) == PathStyle::Windows ? !QFileInfo(target).isFile()
                                                                 : QFileInfo(target).isDir();
    QString error;
    const QByteArray bytes = shell_link_file_bytes(dest, shortcut_link(target, is_dir), &error);
    // Empty bytes mean encoding failed; a generic message stands in when the encoder gave none.
    if (bytes.isEmpty())
        return {QString(), error.isEmpty() ? QStringLiteral("cannot encode the shortcut") : error};
    const Created made = safe_create_file(dest, bytes, QStringLiteral(".tmp"));
    return {made.path, made.error};
}

std::optional<std::vector<PendingItem>> list_pending_items(const QString &inbox)
{
    return list_shortcut_files(inbox);
}

namespace {
std::mutex g_marker_mutex;
std::function<void(const QString &)> g_marker;
} // namespace

void set_drop_root_marker(std::function<void(const QString &root)> mark)
{
    std::lock_guard lock(g_marker_mutex);
    g_marker = std::move(mark);
}

void mark_drop_root(const QString &root)
{
    // Copied under the lock and run outside it, so a slow marker never blocks
    // set_drop_root_marker.
    std::function<void(const QString &)> mark;
    {
        std::lock_guard lock(g_marker_mutex);
        mark = g_marker;
    }
    try {
        if (mark)
            mark(root);
    } catch (const std::exception &e) {
        log(QStringLiteral("mark_drop_root error: ") + QString::fromUtf8(e.what()));
    }
}

SentItem move_to_opened(const QString &item_path)
{
    const QString opened = join_path(parent_path(item_path), QString::fromLatin1(OPENED_FOLDER));
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(opened))
        return {QString(), QStringLiteral("cannot create %1").arg(opened)};
    // The item keeps its file name inside the opened folder unless that name is taken.
    const Created moved = place_no_replace(item_path, join_path(opened, last_component(item_path)));
    return {moved.path, moved.error};
}

} // namespace corvane
