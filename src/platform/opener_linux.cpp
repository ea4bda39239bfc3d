#include "platform/opener.h"

#include "platform/desktop.h"
#include "platform/shares.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QUrl>
#include <mutex>
#include <sys/stat.h>

namespace corvane {

namespace {

std::mutex g_hook_mutex;
std::function<bool(const Launch &)> g_hook;
std::function<bool(const QString &)> g_application_hook;

// Whether an installed application opens `type` or a type it derives from (a C source is
// also plain text), as the desktop's opener looks for one.
bool application_opens(const QMimeType &type)
{
    std::function<bool(const QString &)> hook;
    bool launch_hooked = false;
    {
        std::lock_guard<std::mutex> guard(g_hook_mutex);
        hook = g_application_hook;
        launch_hooked = bool(g_hook);
    }
    QStringList names{type.name()};
    names += type.aliases();
    names += type.allAncestors();
    for (const QString &name : names) {
        if (hook ? hook(name) : (launch_hooked || !application_for_type(name).isEmpty()))
            return true;
    }
    return false;
}

bool launch(const QString &how, const QString &target, const QStringList &command, QString *error)
{
    std::function<bool(const Launch &)> hook;
    {
        std::lock_guard<std::mutex> guard(g_hook_mutex);
        hook = g_hook;
    }
    if (hook) {
        if (hook({how, target}))
            return true;
        *error = QStringLiteral("could not start the program for %1").arg(target);
        return false;
    }
    QProcess process;
    process.setProgram(command.first());
    process.setArguments(command.mid(1));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    *error = process.errorString();
    return false;
}

QStringList file_manager_on(const QString &folder)
{
    const LaunchCommand fm = file_manager_command();
    QStringList cmd{fm.program};
    // The last-resort command is xdg-open with the home folder: replace that argument.
    if (QFileInfo(fm.program).fileName() != QLatin1String("xdg-open"))
        cmd += fm.arguments;
    cmd << folder;
    return cmd;
}

QStringList xdg_open(const QString &target) { return {QStringLiteral("xdg-open"), target}; }

OpenOutcome outcome(OpenAction action, const QString &target, bool ok, const QString &error)
{
    return {action, target, ok ? QString() : (error.isEmpty() ? QStringLiteral("failed") : error)};
}

// The desktop's file manager shows the item selected, if one offers the standard service.
bool show_items(const QString &local_path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnectionInterface *iface = bus.interface();
    if (!iface)
        return false;
    if (!iface->isServiceRegistered(service).value()) {
        const QDBusMessage list = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
        const QDBusMessage names = bus.call(list, QDBus::Block, 2000);
        if (names.type() != QDBusMessage::ReplyMessage || names.arguments().isEmpty() ||
            !names.arguments().first().toStringList().contains(service))
            return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                       service, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(local_path).toString(QUrl::FullyEncoded)} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// A program or script the system would run: the execute bit alone is not enough, since
// Windows shares mounted here often mark every file executable.
bool looks_runnable(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // executable and unreadable: do not hand it to anything
    const QByteArray head = file.read(4);
    return head.startsWith("#!") || head == QByteArray("\x7f"
                                                       "ELF",
                                                       4);
}

} // namespace

void set_launch_hook(std::function<bool(const Launch &)> hook)
{
    std::lock_guard<std::mutex> guard(g_hook_mutex);
    g_hook = std::move(hook);
}

void set_application_hook(std::function<bool(const QString &mime_type)> hook)
{
    std::lock_guard<std::mutex> guard(g_hook_mutex);
    g_application_hook = std::move(hook);
}

bool is_launcher_name(const QString &name)
{
    static const char *const kinds[] = {
        ".desktop", ".sh",  ".bash", ".csh", ".zsh", ".fish", ".run", ".bin",        ".appimage",
        ".exe",     ".com", ".bat",  ".cmd", ".msi", ".msp",  ".ps1", ".psm1",       ".vbs",
        ".vbe",     ".js",  ".jse",  ".wsf", ".wsh", ".hta",  ".scr", ".pif",        ".cpl",
        ".jar",     ".lnk", ".url",  ".py",  ".pl",  ".rb",   ".reg", ".application"};
    const QString lower = name.toLower();
    for (const char *k : kinds)
        if (lower.endsWith(QLatin1String(k)))
            return true;
    return false;
}

QString smb_url(const QString &unc)
{
    if (!unc.startsWith(QLatin1String("\\\\")))
        return QString();
    const QStringList parts = unc.mid(2).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    QUrl url;
    url.setScheme(QStringLiteral("smb"));
    url.setHost(parts.first());
    url.setPath(QLatin1Char('/') + parts.mid(1).join(QLatin1Char('/')));
    return url.toString(QUrl::FullyEncoded);
}

Reachable reachable_form(const QString &path, bool prefer_url)
{
    const ShareMap shares = _build_unc_to_drive_map();
    if (path.startsWith(QLatin1String("\\\\"))) {
        const QString mapped = resolve_to_mapped_drive(path, shares);
        if (mapped != path && !(prefer_url && mapped.contains(QLatin1String("/gvfs/smb-share:"))))
            return {mapped, {}, {}};
        return {{}, smb_url(path), {}};
    }
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter()) {
        const QString unc = resolve_to_unc(path, shares);
        if (unc != path)
            return reachable_form(unc, prefer_url);
        return {{},
                {},
                QStringLiteral("%1 is on a Windows drive (%2) that this computer has no "
                               "counterpart for.")
                    .arg(path, path.left(2).toUpper())};
    }
    if (prefer_url && path.contains(QLatin1String("/gvfs/smb-share:"))) {
        const QString unc = resolve_to_unc(path, shares);
        if (unc.startsWith(QLatin1String("\\\\")))
            return {{}, smb_url(unc), {}};
    }
    return {path, {}, {}};
}

OpenOutcome open_folder(const QString &folder)
{
    const Reachable where = reachable_form(folder);
    QString error = where.problem;
    if (!where.local.isEmpty()) {
        const bool ok =
            launch(QStringLiteral("folder"), where.local, file_manager_on(where.local), &error);
        return outcome(OpenAction::OpenFolder, where.local, ok, error);
    }
    if (!where.url.isEmpty()) {
        const bool ok =
            launch(QStringLiteral("url"), where.url, file_manager_on(where.url), &error);
        return outcome(OpenAction::OpenUrl, where.url, ok, error);
    }
    return outcome(OpenAction::Unavailable, folder, false, error);
}

OpenOutcome reveal_path(const QString &path)
{
    const Reachable where = reachable_form(path);
    QString error = where.problem;
    if (where.local.isEmpty()) {
        if (where.url.isEmpty())
            return outcome(OpenAction::Unavailable, path, false, error);
        // No local path to select: open the folder that holds it.
        const QString parent = where.url.left(where.url.lastIndexOf(QLatin1Char('/')));
        const bool ok = launch(QStringLiteral("url"), parent, file_manager_on(parent), &error);
        return outcome(OpenAction::OpenUrl, parent, ok, error);
    }
    const QFileInfo info(where.local);
    if (!info.exists() && !info.isSymLink())
        return outcome(OpenAction::Missing, where.local, false,
                       QStringLiteral("%1 does not exist").arg(where.local));
    bool ok = false;
    {
        std::function<bool(const Launch &)> hook;
        {
            std::lock_guard<std::mutex> guard(g_hook_mutex);
            hook = g_hook;
        }
        ok = hook ? hook({QStringLiteral("reveal"), where.local}) : show_items(where.local);
    }
    if (ok)
        return outcome(OpenAction::Reveal, where.local, true, {});
    const QString parent = info.absolutePath();
    ok = launch(QStringLiteral("folder"), parent, file_manager_on(parent), &error);
    return outcome(OpenAction::Reveal, parent, ok, error);
}

OpenOutcome open_path(const QString &path)
{
    const Reachable where = reachable_form(path);
    QString error = where.problem;
    if (where.local.isEmpty()) {
        if (where.url.isEmpty())
            return outcome(OpenAction::Unavailable, path, false, error);
        // An unmounted share: the file manager connects (asking for credentials) and shows
        // the place; nothing is run from it.
        const bool ok =
            launch(QStringLiteral("url"), where.url, file_manager_on(where.url), &error);
        return outcome(OpenAction::OpenUrl, where.url, ok, error);
    }
    const QFileInfo info(where.local);
    if (info.isDir())
        return open_folder(where.local);
    if (!info.exists())
        return outcome(OpenAction::Missing, where.local, false,
                       QStringLiteral("%1 does not exist").arg(where.local));
    if (is_launcher_name(info.fileName()) || looks_runnable(where.local))
        return reveal_path(where.local);
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(where.local);
    if (!application_opens(type)) {
        OpenOutcome none = outcome(OpenAction::NoApplication, where.local, false,
                                   QStringLiteral("no application is set up to open %1 (%2)")
                                       .arg(where.local, type.name()));
        none.type = type.comment().isEmpty() ? type.name() : type.comment();
        return none;
    }
    const bool ok = launch(QStringLiteral("document"), where.local, xdg_open(where.local), &error);
    return outcome(OpenAction::OpenDocument, where.local, ok, error);
}

} // namespace corvane
