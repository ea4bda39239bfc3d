/*
 * Turns the command line into a Command, decides whether the request goes to a running tray
 * process, and keeps the single-instance lock that names that process. check_single_instance reads
 * the lock file and, unless lock_names_running_tray finds a live corvane process in it, overwrites
 * it with this process's id; cleanup removes the lock only while it still holds that id.
 * instance_address and instance_request describe the hand-over to the running process. The other
 * helpers launch new copies through corvane_cmd, whose executable override is guarded by a mutex,
 * pick free file names, and place companion windows beside the panel, converting between device
 * and logical pixels per screen.
 */
#include "core/lifecycle.h"

#include "core/config.h"
#include "core/locations.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/window_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <mutex>

namespace corvane {

// Compares the first argument exactly against each table entry; an unknown first argument, or none
// at all, leaves the default Switch::None, so the start counts as a plain tray start.
Command parse_command(const QStringList &args)
{
    Command cmd;
    if (args.isEmpty())
        return cmd;
    const QString first = args.at(0);
    std::optional<QString> second;
    if (args.size() > 1)
        second = args.at(1);

    // How a switch uses what follows it: Nothing ignores it, Optional and Required store the
    // second argument in `argument` (Required only matches when one is there), Several does the
    // same and also copies every following argument, and AnyNumber copies only the list. Example:
    // {"--action", "search", "x"} gives Action, argument "search", arguments ["search", "x"].
    enum Takes { Nothing, Optional, Required, Several, AnyNumber };
    struct Entry {
        const char *text;
        Switch which;
        Takes takes;
    };
    static const Entry table[] = {
        {"--pin", Switch::Pin, Required},
        {"--paste", Switch::Paste, Nothing},
        {"--duplicate", Switch::Duplicate, Optional},
        {"--newproject", Switch::NewProject, Optional},
        {"--saveattachments", Switch::SaveAttachments, AnyNumber},
        {"--dropsetup", Switch::DropSetup, Nothing},
        {"--send", Switch::Send, Optional},
        {"--received", Switch::Received, Nothing},
        {"--import-pins", Switch::ImportPins, Optional},
        {"--restarted", Switch::Restarted, Nothing},
        {"--help", Switch::Help, Nothing},
        {"-h", Switch::Help, Nothing},
        {"--version", Switch::Version, Nothing},
        {"--open-lnk", Switch::OpenLnk, Required},
        {"--send-to-clipboard", Switch::SendToClipboard, Several},
        {"--open", Switch::Open, AnyNumber},
        {"--action", Switch::Action, Several},
    };
    for (const Entry &e : table) {
        if (first != QLatin1String(e.text))
            continue;
        if ((e.takes == Required || e.takes == Several) && !second)
            return cmd; // without its argument the switch is an ordinary start
        cmd.which = e.which;
        if (e.takes != Nothing && e.takes != AnyNumber)
            cmd.argument = second;
        // args.mid(1) keeps the switch's own argument as the first item of the list, which is
        // where instance_request reads the action name.
        if (e.takes == Several || e.takes == AnyNumber)
            cmd.arguments = args.mid(1);
        return cmd;
    }
    return cmd;
}

// Tool switches run a one-off task; the plain start, --restarted, --open and --action concern the
// tray process itself.
bool is_tool_switch(Switch s)
{
    return s != Switch::None && s != Switch::Restarted && s != Switch::Open && s != Switch::Action;
}

// ImportPins is the one tool switch that is also passed to a running tray, where instance_request
// turns it into the import-pins action.
bool goes_to_running_instance(Switch s) { return !is_tool_switch(s) || s == Switch::ImportPins; }

QString usage_text()
{
    const QString text = QStringLiteral(
        "Usage: corvane [SWITCH [ARGUMENT]]\n"
        "\n"
        "Without a switch, starts the tray process (one per user) that keeps the quick-access\n"
        "folder ~/CorvaneByMereholt current and hosts the panel.\n"
        "\n"
        "Tools:\n"
        "  --pin FOLDER          pin a folder\n"
        "  --paste               pin the folder path on the clipboard\n"
        "  --duplicate [FILE]    copy a file under a BIM name (Re-Name)\n"
        "  --newproject [FOLDER] create a project folder from a template\n"
        "  --saveattachments [FILE...]\n"
        "                        save the attachments of e-mail files (.eml, .msg, mbox)\n"
        "                        into a new folder\n"
        "  --dropsetup           set up Corvane Drop\n"
        "  --send [PATH]         send a shortcut to colleagues through the Drop\n"
        "  --received            list the shortcuts colleagues sent you\n"
        "  --open-lnk FILE       open the folder or file a Windows shortcut points to\n"
        "                        (programs are shown in the file manager, never run)\n"
        "  --send-to-clipboard FILE...\n"
        "                        copy files into the Clipboard folder of ~/CorvaneByMereholt\n"
        "  --import-pins [FILE]  import a colleague's pin set (.corvanepins)\n"
        "  --restarted           start the tray process and open the panel\n"
        "\n"
        "Handed to the running tray process (which starts when none runs):\n"
        "  --open [FILE...]      open pin sets (.corvanepins) and e-mail files (.eml, .msg,\n"
        "                        mbox); without files, bring up the panel\n"
        "  --action NAME         open-panel, search, settings, pin-folder-tree,\n"
        "                        save-clipboard, saveattachments, dropsetup, rename,\n"
        "                        newproject, received\n"
        "  --help, --version     print this text, or the version\n"
        "\n"
        "Files:\n"
        "  %1\n"
        "                        configuration, history, log and search index\n"
        "  %2\n"
        "                        the quick-access folder\n"
        "  %3\n"
        "                        icons, BIM field codes and the help page template\n");
    // The three placeholders take the current locations, so the printed folders follow APPDATA and
    // HOME as locations() computed them.
    return text.arg(APPDATA_DIR(), CORVANE_DIR(), BASE_DIR());
}

// The lock holds a decimal process id. Text that does not parse, a non-positive id or this
// process's own id counts as no running tray, so a process never takes its own lock for a rival;
// process_image_name then checks that the id still belongs to a corvane process rather than an
// unrelated one that reuses a freed id.
bool lock_names_running_tray(const QByteArray &lock_content)
{
    bool ok = false;
    const qint64 pid = QString::fromLatin1(lock_content).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid == current_pid())
        return false;
    const std::optional<QString> name = process_image_name(pid);
    return name && name->contains(QLatin1String("corvane"), Qt::CaseInsensitive);
}

std::optional<qint64> running_tray_pid()
{
    QFile lock(LOCK_FILE());
    if (!lock.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 64 bytes are read, far more than a decimal process id needs.
    const QByteArray content = lock.read(64);
    if (!lock_names_running_tray(content))
        return std::nullopt;
    // Parsed a second time; lock_names_running_tray has already confirmed that this text gives a
    // positive id.
    return QString::fromLatin1(content).trimmed().toLongLong();
}

// The bus name and object path serve the session bus; the socket sits in the application-data
// folder beside the lock file.
InstanceAddress instance_address()
{
    return {QStringLiteral("com.mereholt.corvane"), QStringLiteral("/com/mereholt/corvane"),
            join_path(APPDATA_DIR(), QStringLiteral("corvane.sock"))};
}

InstanceRequest instance_request(const Command &cmd)
{
    InstanceRequest request;
    switch (cmd.which) {
    case Switch::Open:
        request.kind =
            cmd.arguments.isEmpty() ? InstanceRequest::Kind::Activate : InstanceRequest::Kind::Open;
        for (const QString &arg : cmd.arguments) {
            const QUrl url(arg);
            request.arguments
                << QFileInfo(url.isLocalFile() ? url.toLocalFile() : arg).absoluteFilePath();
        }
        break;
    case Switch::Action:
        request.kind = InstanceRequest::Kind::Action;
        // The action name is the first argument parse_command kept for --action; whatever follows
        // it is passed on as the action's parameters.
        request.action = cmd.arguments.value(0);
        request.arguments = cmd.arguments.mid(1);
        break;
    case Switch::ImportPins:
        request.kind = InstanceRequest::Kind::Action;
        request.action = QStringLiteral("import-pins");
        if (cmd.argument && !cmd.argument->isEmpty())
            request.arguments << QFileInfo(*cmd.argument).absoluteFilePath();
        break;
    default:
        break;
    }
    // The first non-empty token of the two variables is forwarded, so the tray process can use the
    // activation granted to this start.
    for (const char *name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (request.activation_token.isEmpty())
            request.activation_token = qgetenv(name);
    return request;
}

namespace {

// QSaveFile writes a temporary file and renames it over the lock on commit; with the direct-write
// fallback off, a folder where that rename is impossible makes the write fail instead of rewriting
// the lock in place, so a reader never sees half an id.
bool write_lock(const QByteArray &content)
{
    QSaveFile file(LOCK_FILE());
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

} // namespace

bool check_single_instance()
{
    // The lock lives in the application-data folder, which may not exist yet on a first run.
    QDir().mkpath(APPDATA_DIR());
    QFile lock(LOCK_FILE());
    if (lock.open(QIODevice::ReadOnly)) {
        // The handle is closed before write_lock replaces the file.
        const QByteArray content = lock.read(64);
        lock.close();
        if (lock_names_running_tray(content))
            return false;
    }
    // A stale, unreadable or missing lock is simply replaced with this process's id.
    write_lock(QByteArray::number(current_pid()));
    return true;
}

void cleanup()
{
    QFile lock(LOCK_FILE());
    if (!lock.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = lock.read(64).trimmed();
    lock.close();
    // The content is trimmed before the comparison; a lock that a successor rewrote holds another
    // id and is left in place.
    if (content == QByteArray::number(current_pid()))
        QFile::remove(LOCK_FILE());
}

void ensure_dirs()
{
    // mkpath also creates missing parents and leaves existing folders as they are, so calling this
    // again changes nothing.
    for (const QString &dir : {APPDATA_DIR(), CORVANE_DIR(), CLIPBOARD_DIR(), RECORVANE_REPO_DIR()})
        QDir().mkpath(dir);
}

namespace {
// Guards g_exe_override between set_corvane_executable and corvane_cmd, which may run on different
// threads.
std::mutex g_exe_mutex;
// Empty means corvane_cmd uses executable_path().
QString g_exe_override;
} // namespace

void set_corvane_executable(const QString &path)
{
    std::lock_guard<std::mutex> guard(g_exe_mutex);
    g_exe_override = path;
}

QStringList corvane_cmd(const QStringList &switches_and_args)
{
    std::lock_guard<std::mutex> guard(g_exe_mutex);
    return QStringList{g_exe_override.isEmpty() ? executable_path() : g_exe_override} +
           switches_and_args;
}

QProcessEnvironment _relaunch_env()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The loop walks this list up to its null terminator.
    static const char *const launcher_private[] = {nullptr};
    for (const char *const *v = launcher_private; *v; ++v)
        env.remove(QString::fromLatin1(*v));
    return env;
}

qint64 spawn_corvane(const QStringList &switches_and_args)
{
    const QStringList cmd = corvane_cmd(switches_and_args);
    QProcess process;
    process.setProgram(cmd.first());
    process.setArguments(cmd.mid(1));
    process.setProcessEnvironment(_relaunch_env());
    // The detached copy reads from the null device, so it never waits on this process's terminal
    // input.
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    // A failed start throws with Qt's error text.
    if (!process.startDetached(&pid))
        throw std::runtime_error(process.errorString().toStdString());
    return pid;
}

// Example: with plan.pdf and plan_2.pdf already taken, "plan.pdf" gives plan_3.pdf;
// split_extension supplies the stem and extension, and counting starts at 2.
QString _unique_dest(const QString &folder, const QString &name)
{
    QString candidate = join_path(folder, name);
    if (!entry_exists(candidate))
        return candidate;
    const NameParts parts = split_extension(name);
    for (qint64 n = 2;; ++n) {
        candidate = join_path(folder, parts.stem + QStringLiteral("_%1").arg(n) + parts.extension);
        if (!entry_exists(candidate))
            return candidate;
    }
}

// The left side is tried first. Example: a window 400 wide beside a panel at x 500 in an area from
// 0 to 1919 gets x 100. With a 400-wide panel at x 200, x would be -200, so the right side is
// tried: right() is 599, x becomes 600, and the right edge 999 fits.
QRect dock_beside(const QRect &panel_frame, const QSize &size, const QRect &available)
{
    const int w = size.width();
    const int h = size.height();
    int x = panel_frame.left() - w;
    // The right side is tried only when the left position crosses the area's left edge; when
    // neither side fits, the left position is clamped into the area, and a window wider than the
    // area starts at the area's left edge.
    if (available.isValid() && x < available.left()) {
        const int right = panel_frame.right() + 1;
        if (right + w - 1 <= available.right())
            x = right;
        else
            x = w <= available.width() ? std::clamp(x, available.left(), available.right() - w + 1)
                                       : available.left();
    }
    // Top edges are aligned, then clamped so the bottom stays inside; without a valid area neither
    // axis is clamped.
    int y = panel_frame.top();
    if (available.isValid())
        y = h <= available.height() ? std::clamp(y, available.top(), available.bottom() - h + 1)
                                    : available.top();
    return QRect(x, y, w, h);
}

QRect dock_target(const std::optional<QRect> &panel_frame, const QSize &size,
                  const QRect &available)
{
    if (!panel_frame) {
        // At (80, 80), or as near it as keeps the window on the screen.
        QRect r(QPoint(80, 80), size);
        // Example: with an area of 1024x768 at the origin and a 1000x700 window, x becomes min(80,
        // 1024 - 1000) = 24 and y becomes min(80, 768 - 700) = 68.
        if (available.isValid())
            r.moveTo(std::max(available.left(),
                              std::min(r.left(), available.right() + 1 - size.width())),
                     std::max(available.top(),
                              std::min(r.top(), available.bottom() + 1 - size.height())));
        return r;
    }
    return dock_beside(*panel_frame, size, available);
}

namespace {

// The screen's area in device pixels, scaled about its top-left corner, which stays put. Example:
// a logical 1280x720 at (1920, 0) with ratio 2 gives 2560x1440 at (1920, 0).
QRect device_area(const ScreenScale &s)
{
    return QRect(s.logical.topLeft(),
                 QSize(qRound(s.logical.width() * s.ratio), qRound(s.logical.height() * s.ratio)));
}

// `device` chooses which area the centre is tested against; with no match the first screen is
// used, and null comes back only when there are no screens.
const ScreenScale *screen_holding(const QPoint &centre, const std::vector<ScreenScale> &screens,
                                  bool device)
{
    for (const ScreenScale &s : screens)
        if ((device ? device_area(s) : s.logical).contains(centre))
            return &s;
    return screens.empty() ? nullptr : &screens.front();
}

// Scales r's offset from origin and its size by factor, rounding each value separately.
QRect scaled(const QRect &r, const QPoint &origin, double factor)
{
    const QPoint from = r.topLeft() - origin;
    return QRect(origin + QPoint(qRound(from.x() * factor), qRound(from.y() * factor)),
                 QSize(qRound(r.width() * factor), qRound(r.height() * factor)));
}

} // namespace

QRect device_to_logical(const QRect &device, const std::vector<ScreenScale> &screens)
{
    const ScreenScale *s = screen_holding(device.center(), screens, true);
    // A non-positive ratio cannot be inverted into a scale, so the rectangle comes back unchanged.
    if (!s || s->ratio <= 0)
        return device;
    // Example: on that 1280x720 screen at (1920, 0) with ratio 2, device rectangle (2120, 100,
    // 400x300) becomes (2020, 50, 200x150).
    return scaled(device, s->logical.topLeft(), 1.0 / s->ratio);
}

QRect logical_to_device(const QRect &logical, const std::vector<ScreenScale> &screens)
{
    const ScreenScale *s = screen_holding(logical.center(), screens, false);
    if (!s || s->ratio <= 0)
        return logical;
    return scaled(logical, s->logical.topLeft(), s->ratio);
}

// A failed lookup with empty error text is taken as no panel shown, so only a lookup that reports
// an error is logged.
std::optional<FramedWindow> find_panel_window()
{
    QString error;
    const std::optional<FramedWindow> panel = find_window_by_role(PANEL_WINDOW_ROLE, &error);
    if (!panel && !error.isEmpty())
        log(QStringLiteral("_dock_window_to_corvane_panel error: ") + error);
    return panel;
}

} // namespace corvane
