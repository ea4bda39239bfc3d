/*
 * Implements the desktop helpers for freedesktop systems. The default folder handler is found by
 * reading mimeapps.list files and .desktop entries directly; opening items, running tools and
 * marking launchers trusted go through xdg-open, xdg-mime and gio as child processes;
 * notifications and tray detection go over the session D-Bus. The XDG base-folder getters feed
 * application_dirs and default_desktop_id, so every lookup follows the current environment. Only
 * file_manager_command keeps its result, once per process. Error texts are written only when the
 * caller passes a non-null pointer.
 */
#include "platform/desktop.h"

#include "platform/keyfile.h"
#include "platform/process.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <mutex>

namespace corvane {

namespace {

// The user's folder comes first so that a user's .desktop entry hides a system one with the same
// id. With the defaults this gives ~/.local/share/applications, /usr/local/share/applications,
// /usr/share/applications.
QStringList application_dirs()
{
    QStringList dirs{xdg_data_home() + QStringLiteral("/applications")};
    for (const QString &d : xdg_data_dirs())
        dirs << d + QStringLiteral("/applications");
    return dirs;
}

// Reads at most 1 MiB (1 << 20 bytes). A missing or unreadable file gives an empty array, so
// callers treat both cases alike.
QByteArray read_small(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(1 << 20) : QByteArray();
}

// The installed .desktop file of a desktop id; empty when none.
QString desktop_entry_path(const QString &desktop_id)
{
    // An id containing a slash is refused, because it is joined onto each applications folder and
    // would otherwise name a path below or outside it.
    if (desktop_id.isEmpty() || desktop_id.contains(QLatin1Char('/')))
        return QString();
    // The first folder in search order that holds the id wins.
    for (const QString &d : application_dirs()) {
        const QString path = d + QLatin1Char('/') + desktop_id;
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

// The program named by the Exec line of a desktop entry.
QString program_of_desktop_entry(const QString &desktop_id)
{
    const QString path = desktop_entry_path(desktop_id);
    if (path.isEmpty())
        return QString();
    const std::optional<QByteArray> exec = keyfile_value(read_small(path), "Desktop Entry", "Exec");
    if (!exec)
        return QString();
    // Only the first word of Exec is kept, so arguments and field codes such as %U are dropped.
    // findExecutable resolves a bare name through PATH and gives an empty string when it is not
    // found.
    const QString first = QProcess::splitCommand(QString::fromUtf8(*exec)).value(0);
    return QStandardPaths::findExecutable(first);
}

// The default handler of a MIME type by the mime-apps rules, read here: xdg-mime, a shell
// script, takes a second or more on a busy machine, and every folder opened asks.
QString default_desktop_id(const QString &type)
{
    // XDG_CURRENT_DESKTOP may hold several names: "ubuntu:GNOME" gives ubuntu, then gnome,
    // lowercased to match the desktop-specific file names.
    QStringList desktops;
    for (const QString &d :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << d.toLower();
    QStringList lists;
    // For each folder, the desktop-specific lists come before the plain one. For ~/.config under
    // GNOME this adds ~/.config/gnome-mimeapps.list, then ~/.config/mimeapps.list.
    const auto add = [&](const QString &dir) {
        for (const QString &d : desktops)
            lists << dir + QLatin1Char('/') + d + QStringLiteral("-mimeapps.list");
        lists << dir + QStringLiteral("/mimeapps.list");
    };
    // The order decides the result: user config, then system config, then the applications
    // folders. The first file naming an installed handler wins.
    add(xdg_config_home());
    for (const QString &d : xdg_config_dirs())
        add(d);
    for (const QString &d : application_dirs())
        add(d);
    // Goes through the files in order and returns the first id, in the type's semicolon-separated
    // value, that has an installed .desktop file. Ids of programs that are not installed are
    // skipped and the search goes on. Gives an empty string when no file names one.
    const auto first_installed = [&](const QStringList &files, const QByteArray &section) {
        for (const QString &file : files) {
            const std::optional<QByteArray> ids =
                keyfile_value(read_small(file), section, type.toUtf8());
            if (!ids)
                continue;
            for (const QByteArray &id : ids->split(';')) {
                // A trailing ';' yields an empty name, and desktop_entry_path rejects it.
                const QString name = QString::fromUtf8(id.trimmed());
                if (!desktop_entry_path(name).isEmpty())
                    return name;
            }
        }
        return QString();
    };
    QString id = first_installed(lists, "Default Applications");
    // Used only when no mimeapps list names a handler: the older defaults.list files, then
    // mimeinfo.cache, which lists every application declaring the type, so its first installed one
    // is taken.
    if (id.isEmpty()) {
        QStringList legacy, caches;
        for (const QString &d : application_dirs()) {
            legacy << d + QStringLiteral("/defaults.list");
            caches << d + QStringLiteral("/mimeinfo.cache");
        }
        id = first_installed(legacy, "Default Applications");
        if (id.isEmpty())
            id = first_installed(caches, "MIME Cache");
    }
    return id;
}

LaunchCommand find_file_manager()
{
    // With no default handler the id is empty, this gives an empty program, and the fixed list
    // below is tried. The entry's own arguments are not carried over.
    const QString exe =
        program_of_desktop_entry(default_desktop_id(QStringLiteral("inode/directory")));
    if (!exe.isEmpty())
        return {exe, {}};
    // Tried in this order; the first one found on PATH wins.
    for (const char *name :
         {"nautilus", "dolphin", "nemo", "thunar", "caja", "pcmanfm-qt", "pcmanfm"}) {
        const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!exe.isEmpty())
            return {exe, {}};
    }
    QString xdg_open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // A fixed path is used even when xdg-open is not on PATH, so the caller gets a command that
    // fails at launch rather than an empty program.
    if (xdg_open.isEmpty())
        xdg_open = QStringLiteral("/usr/bin/xdg-open");
    // xdg-open needs a target, so the home folder is passed as its only argument.
    return {xdg_open, {home_folder()}};
}

} // namespace

LaunchCommand file_manager_command()
{
    // call_once makes concurrent first callers wait for a single lookup. Later calls copy the
    // cached command, so defaults changed after the first call are not seen.
    static std::once_flag once;
    static LaunchCommand cmd;
    std::call_once(once, [] { cmd = find_file_manager(); });
    return cmd;
}

// An argument is quoted when it is empty, or contains a space, a tab or a quote; inner quotes
// become \". For example {"a b", "x", ""} gives "a b" x "".
QString join_command_line(const QStringList &arguments)
{
    QStringList parts;
    for (const QString &a : arguments) {
        if (!a.isEmpty() && !a.contains(QLatin1Char(' ')) && !a.contains(QLatin1Char('"')) &&
            !a.contains(QLatin1Char('\t'))) {
            parts << a;
            continue;
        }
        QString q = a;
        q.replace(QLatin1Char('"'), QLatin1String("\\\""));
        parts << QLatin1Char('"') + q + QLatin1Char('"');
    }
    return parts.join(QLatin1Char(' '));
}

// xdg-open is started detached with all three standard streams on the null device. True means only
// that it started, not that the item opened.
bool open_with_default_handler(const QString &path_or_url, QString *error)
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("xdg-open is not installed");
        return false;
    }
    // The path goes as one argument, never through a shell.
    QProcess process;
    process.setProgram(program);
    process.setArguments({path_or_url});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        if (error)
            *error = process.errorString();
        return false;
    }
    return true;
}

namespace {

// Relative or unset values fall back to the home folder. XDG_CONFIG_HOME="/tmp//cfg/" gives
// /tmp/cfg, while "cfg" gives home + /.config.
QString env_folder(const char *name, const char *fallback_in_home)
{
    const QString value = qEnvironmentVariable(name);
    // The base-directory rules ignore relative values.
    if (value.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(value);
    return home_folder() + QLatin1String(fallback_in_home);
}

// Relative entries are dropped one by one, and the fallback applies only when none are left.
// "rel:/opt/share/" gives {/opt/share}, while "rel" gives the fallback.
QStringList env_list(const char *name, const QStringList &fallback)
{
    QStringList out;
    for (const QString &d : qEnvironmentVariable(name).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (d.startsWith(QLatin1Char('/')))
            out << QDir::cleanPath(d);
    return out.isEmpty() ? fallback : out;
}

} // namespace

QString xdg_data_home() { return env_folder("XDG_DATA_HOME", "/.local/share"); }
QString xdg_config_home() { return env_folder("XDG_CONFIG_HOME", "/.config"); }

QStringList xdg_data_dirs()
{
    return env_list("XDG_DATA_DIRS",
                    {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

QStringList xdg_config_dirs() { return env_list("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")}); }

bool show_desktop_notification(const QString &title, const QString &body, const QString &icon)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Notify's arguments in order: application name, replaces-id 0 for a new bubble, icon,
    // summary, body, no actions, no hints, and timeout -1, which leaves the duration to the
    // server.
    call << QStringLiteral("Corvane") << uint(0) << icon << title << body << QStringList()
         << QVariantMap() << int(-1);
    // Blocks for at most 2 s. An error reply or a timeout gives false.
    return bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

// The same timeout applies to starting and again to finishing, so a hung tool can hold the caller
// for about twice timeout_ms plus 1 s.
bool run_desktop_tool(const QString &program, const QStringList &arguments, int timeout_ms,
                      QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = program + QStringLiteral(": ") + why;
        return false;
    };
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty())
        return fail(QStringLiteral("not installed"));
    QProcess process;
    process.setProgram(exe);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeout_ms))
        return fail(process.errorString());
    if (!process.waitForFinished(timeout_ms)) {
        // After the kill, the child gets up to 1 s to exit before the failure is reported.
        process.kill();
        process.waitForFinished(1000);
        // 5000 ms is reported as "no answer within 5 s".
        return fail(QStringLiteral("no answer within %1 s").arg(timeout_ms / 1000.0));
    }
    // A crash counts as failure even when its exit code reads 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        // Only the first line of standard error is kept, after the "program: " prefix that fail
        // adds.
        return fail(said.isEmpty() ? QStringLiteral("exit code %1").arg(process.exitCode())
                                   : said.section(QLatin1Char('\n'), 0, 0));
    }
    return true;
}

bool mark_launcher_trusted(const QString &path, QString *error)
{
    // Without a session bus gio would start one of its own that outlives us, and GVfs keeps
    // its metadata behind that bus anyway.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A session bus counts as present when its address is set, or when the $XDG_RUNTIME_DIR/bus
    // socket exists.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))) {
        if (error)
            *error = QStringLiteral("no session bus");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The hash covers the file's current contents as lowercase hex, so editing the launcher later
    // no longer matches the recorded checksum.
    const QString checksum = QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    const auto set = [&](const QString &attribute, const QString &value) {
        return run_desktop_tool(QStringLiteral("gio"),
                                {QStringLiteral("set"), QStringLiteral("-t"),
                                 QStringLiteral("string"), path, attribute, value},
                                5000, error);
    };
    // The checksum is set only after trusted succeeds. The failing gio call's message reaches the
    // caller through error, and each call may wait up to 5 s.
    return set(QStringLiteral("metadata::trusted"), QStringLiteral("true")) &&
           set(QStringLiteral("metadata::xfce-exe-checksum"), checksum);
}

bool open_mail_link(const QString &mailto, QString *error)
{
    QProcess query;
    // xdg-mime is started by name. If it cannot start, waitForFinished returns false at once, and
    // its error text is reported.
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/mailto")});
    if (!query.waitForFinished(3000)) {
        if (error)
            *error = QStringLiteral("xdg-mime did not answer: %1").arg(query.errorString());
        return false;
    }
    // The handler id is only checked to be non-empty; opening is left to xdg-open.
    if (query.exitCode() != 0 ||
        QString::fromUtf8(query.readAllStandardOutput()).trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("no e-mail program is set up for mailto: links");
        return false;
    }
    return open_with_default_handler(mailto, error);
}

bool status_notifier_host_present()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The flag is a property of the watcher, read through the standard Properties interface.
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher")
        << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
    // An error reply, such as when no watcher owns the name, or a 1 s timeout gives false.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Get returns the value wrapped in a variant, so it is unwrapped before the conversion to
    // bool.
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

} // namespace corvane
