/*
 * Decides what to do with a clicked path and starts the outside program. open_path first maps the
 * path through reachable_form, which uses the share map for UNC and drive-letter paths. It then
 * sends folders to open_folder, launcher names and runnable files to reveal_path, and everything
 * else to open_document. Programs start through launch, or through run_watched for xdg-open with
 * documents. The test hooks, held under g_hook_mutex, replace those starts when they are set.
 * Every result is an OpenOutcome built by outcome, in which an empty error means success.
 */
#include "platform/opener.h"

#include "platform/desktop.h"
#include "platform/shares.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace corvane {

namespace {

// Guards both hooks. Readers copy the std::function under the lock and call the copy outside it,
// so a hook can be replaced while another thread is running it.
std::mutex g_hook_mutex;
std::function<bool(const Launch &)> g_hook;
std::function<bool(const QString &)> g_application_hook;

// Atomic so that set_opener_watch_ms can change it while open_document reads it on another thread.
std::atomic<int> g_opener_watch_ms{OPENER_WATCH_MS};

// Runs `command` (its program an absolute path) detached in a session of its own and watches
// it for up to `watch_ms`: its exit code when it ended by then, nothing while it still runs.
// A go-between process starts it and reports through a pipe, so nothing is left to reap and
// no thread waits for a program that stays open.
std::optional<int> run_watched(const QStringList &command, int watch_ms, QString *error)
{
    // argv is built completely before fork, because a forked copy of a threaded process must not
    // allocate. The pointers are taken only once `bytes` has stopped growing, so they stay valid.
    std::vector<QByteArray> bytes;
    for (const QString &arg : command)
        bytes.push_back(QFile::encodeName(arg));
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    int report_pipe[2];
    // With O_CLOEXEC the started program does not inherit the write end. A program that stayed
    // open while holding it would keep the parent's read from ever seeing end of file.
    if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    // Neither value can be a reported code, since those are 0 to 255 or 128 plus a signal number.
    constexpr int NOT_STARTED = -2, RUNNING = -1;
    const pid_t middle = ::fork();
    if (middle == 0) {
        // Only system calls from here on: this is a copy of a process with many threads.
        ::setsid();
        // The middle process leads a new session and sends stdin, stdout and stderr to /dev/null,
        // and the program inherits both.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        int report = NOT_STARTED;
        const pid_t child = ::fork();
        if (child == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Polls every 20 ms. With watch_ms 5000 that is at most 251 polls, about five seconds. A
        // program killed by signal 9 reports 137.
        if (child > 0) {
            report = RUNNING;
            const struct timespec tick = {0, 20 * 1000 * 1000};
            for (int waited = 0; waited <= watch_ms; waited += 20) {
                int status = 0;
                if (::waitpid(child, &status, WNOHANG) == child) {
                    report = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    // execv failure exits with 127, so 127 is reported as not started.
                    if (report == 127)
                        report = NOT_STARTED;
                    break;
                }
                ::nanosleep(&tick, nullptr);
            }
        }
        // The middle exits right after writing, so the parent's waitpid below returns at once even
        // while the program keeps running.
        [[maybe_unused]] const ssize_t n = ::write(report_pipe[1], &report, sizeof report);
        ::_exit(0);
    }
    ::close(report_pipe[1]);
    int report = NOT_STARTED;
    ssize_t n = 0;
    // The parent closed its write end just above, so if the middle dies without writing, read
    // returns 0. A short or empty read leaves n short and counts as a failure. read and waitpid
    // are both retried on EINTR.
    if (middle > 0) {
        do
            n = ::read(report_pipe[0], &report, sizeof report);
        while (n < 0 && errno == EINTR);
        int status = 0;
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(report_pipe[0]);
    // A failed fork, a missing report or an execv failure all give the same error.
    if (middle < 0 || n != ssize_t(sizeof report) || report == NOT_STARTED) {
        *error = QStringLiteral("could not start %1").arg(command.first());
        return std::nullopt;
    }
    // Still running after the watch: nothing is returned and `error` stays empty, which is how
    // callers tell this case apart from a failure.
    if (report == RUNNING)
        return std::nullopt;
    return report;
}

bool launch(const QString &how, const QString &target, const QStringList &command, QString *error)
{
    std::function<bool(const Launch &)> hook;
    {
        std::lock_guard<std::mutex> guard(g_hook_mutex);
        hook = g_hook;
    }
    // The command is used only when no hook is set. open_document passes an empty command, but
    // only on the hooked path.
    if (hook) {
        if (hook({how, target}))
            return true;
        *error = QStringLiteral("could not start the program for %1").arg(target);
        return false;
    }
    // startDetached does not wait for the program. All three streams go to the null device so that
    // nothing from the program reaches this process's output.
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
    // For example, xdg-open gives [xdg-open, folder], while another file manager gets its own
    // arguments followed by the folder.
    QStringList cmd{fm.program};
    // The last-resort command is xdg-open with the home folder: replace that argument.
    if (QFileInfo(fm.program).fileName() != QLatin1String("xdg-open"))
        cmd += fm.arguments;
    cmd << folder;
    return cmd;
}

OpenOutcome outcome(OpenAction action, const QString &target, bool ok, const QString &error)
{
    // A failure without a message gets "failed", because ok() only tests that the error is not
    // empty.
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
    // A service that is not running still counts when the bus can start it on demand, which
    // ListActivatableNames reports within two seconds.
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
    // ShowItems takes a list of file URIs, fully encoded so that a space becomes %20, and a
    // startup id, which is left empty.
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
    // Only regular files with some execute bit reach this point, and stat follows symlinks to
    // decide that. A .docx file on a share marked 0755 starts with "PK" and is not runnable, while
    // a script starting with "#!" or an ELF binary is.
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
    // Matched by suffix after lowering the case, so "Setup.EXE" and "notes.JS" both count.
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
    // Rebuilt on every call, so mounts made since the last call are seen.
    const ShareMap shares = _build_unc_to_drive_map();
    if (path.startsWith(QLatin1String("\\\\"))) {
        const QString mapped = resolve_to_mapped_drive(path, shares);
        if (mapped != path && !(prefer_url && mapped.contains(QLatin1String("/gvfs/smb-share:"))))
            return {mapped, {}, {}};
        return {{}, smb_url(path), {}};
    }
    // "Z:\x" is turned into a UNC path when a share is mapped for Z: and resolved again from
    // there; otherwise the problem names "Z:".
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
    // Only an empty `local` leads to the URL, and only an empty URL leads to Unavailable, whose
    // error is the problem text.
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
    // A dangling symlink still exists as an entry that can be selected.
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
        // The hook's "reveal" replaces the D-Bus call. On failure the containing folder is opened,
        // still reported as Reveal but with the folder as the target.
        ok = hook ? hook({QStringLiteral("reveal"), where.local}) : show_items(where.local);
    }
    if (ok)
        return outcome(OpenAction::Reveal, where.local, true, {});
    const QString parent = info.absolutePath();
    ok = launch(QStringLiteral("folder"), parent, file_manager_on(parent), &error);
    return outcome(OpenAction::Reveal, parent, ok, error);
}

namespace {

// A document goes to the desktop's opener, which answers at once with a failure when nothing
// here opens it (no application for its type, no browser): that answer is watched for, or it
// would go unseen. An opener still running after the watch is the application itself (on a
// desktop without an opener of its own, xdg-open waits for the program it started).
OpenOutcome open_document(const QString &local)
{
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(local);
    // Builds the NoApplication outcome and sets `type` to the type's description, or to its name
    // when it has no description.
    const auto none = [&](const QString &why) {
        OpenOutcome out = outcome(
            OpenAction::NoApplication, local, false,
            QStringLiteral("no application opened %1 (%2): %3").arg(local, type.name(), why));
        out.type = type.comment().isEmpty() ? type.name() : type.comment();
        return out;
    };
    std::function<bool(const Launch &)> hook;
    std::function<bool(const QString &)> application_hook;
    {
        std::lock_guard<std::mutex> guard(g_hook_mutex);
        hook = g_hook;
        application_hook = g_application_hook;
    }
    QString error;
    if (hook) {
        if (application_hook) {
            // The desktop's openers look at the type and the types it derives from (a C
            // source is also plain text).
            QStringList names{type.name()};
            names += type.aliases();
            names += type.allAncestors();
            // Any accepted name is enough: the type itself, an alias or an ancestor.
            if (std::none_of(names.begin(), names.end(), application_hook))
                return none(QStringLiteral("no application for the type"));
        }
        // An empty command is fine here because launch hands the call to the hook before it uses
        // the command.
        const bool ok = launch(QStringLiteral("document"), local, {}, &error);
        return outcome(OpenAction::OpenDocument, local, ok, error);
    }
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        return outcome(OpenAction::OpenDocument, local, false,
                       QStringLiteral("xdg-open is not installed"));
    // An error means xdg-open could not be started. A nonzero exit within the watch means nothing
    // opened the file. Exit 0, or still running after the watch, counts as opened.
    const std::optional<int> code = run_watched({program, local}, g_opener_watch_ms, &error);
    if (!error.isEmpty())
        return outcome(OpenAction::OpenDocument, local, false, error);
    if (code && *code != 0)
        return none(QStringLiteral("xdg-open ended with exit code %1").arg(*code));
    return outcome(OpenAction::OpenDocument, local, true, {});
}

} // namespace

void set_opener_watch_ms(int ms) { g_opener_watch_ms = ms; }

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
    // Folders are checked first, so a folder whose name looks like a launcher still opens. Files
    // with launcher names and runnable files are revealed instead of opened, so nothing is
    // executed.
    if (info.isDir())
        return open_folder(where.local);
    if (!info.exists())
        return outcome(OpenAction::Missing, where.local, false,
                       QStringLiteral("%1 does not exist").arg(where.local));
    if (is_launcher_name(info.fileName()) || looks_runnable(where.local))
        return reveal_path(where.local);
    return open_document(where.local);
}

} // namespace corvane
