#pragma once
// The process lifecycle: command-line switches, the single-instance lock, the program's
// folders, launching further copies of itself, free destination names and docking.

#include "platform/app_instance.h"
#include "platform/window_system.h"

#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace corvane {

enum class Switch {
    None, // normal start of the tray process
    Pin,
    Paste,
    Duplicate,
    NewProject,
    SaveAttachments,
    DropSetup,
    Send,
    Received,
    Restarted,       // normal start that also opens the panel
    Help,            // prints the usage and ends
    Version,         // prints the version and ends
    OpenLnk,         // opens what a .lnk file points to (the desktop's handler for .lnk)
    SendToClipboard, // copies files into the quick-access Clipboard folder
    ImportPins,      // imports a colleague's pin set (a file manager opening a .corvanepins file)
    Open,            // files handed to the program (a launcher's "Open with"): the tray's own
    Action,          // one of the launcher's actions, performed by the tray process
};

struct Command {
    Switch which = Switch::None;
    std::optional<QString> argument;
    // Every argument after the switch, for switches that take several (a selection, the
    // message files of --saveattachments).
    QStringList arguments;
};

// Looks only at the first argument (and the second as its argument; all that follow for a
// switch that takes several); `args` excludes the program name. `--pin`, `--open-lnk` and
// `--send-to-clipboard` without their argument are no switch.
Command parse_command(const QStringList &args);
bool is_tool_switch(Switch s);
// Switches that the running tray process performs when there is one (the request handed
// over), and this process otherwise.
bool goes_to_running_instance(Switch s);
// The usage text of `corvane --help`: the switches, and the folders in use.
QString usage_text();

// False when another tray process holds the lock (the caller ends with exit code 0 and
// leaves the lock alone); otherwise writes this process's id into the lock and gives true.
bool check_single_instance();
// The lock is stale unless it names a live process whose image name contains "corvane".
bool lock_names_running_tray(const QByteArray &lock_content);
// The process id of the running tray process the lock names, if any.
std::optional<qint64> running_tray_pid();

// Deletes the lock file, but only while it still holds this process's id, so the lock of
// a successor started by a restart survives. Ignores every failure.
void cleanup();

// Creates the application-data folder, the quick-access folder and its Clipboard and
// Pre-Issue Repository subfolders, each only if missing, in that order.
void ensure_dirs();

// The command line that starts a fresh copy of the program with the given switches.
QStringList corvane_cmd(const QStringList &switches_and_args);
// Tests that host program code in their own executable point self-launches at the real one.
void set_corvane_executable(const QString &path);
// Starts that command detached with `_relaunch_env`; gives the new process id, or 0.
qint64 spawn_corvane(const QStringList &switches_and_args);
// A copy of this process's environment without the private variables of a packaging
// launcher. This executable has no launcher, so the list of such variables is empty.
QProcessEnvironment _relaunch_env();

// A path in `folder` that does not exist yet: `name`, else "{stem}_2{ext}", "_3", ...
QString _unique_dest(const QString &folder, const QString &name);

// Where a companion window of `size` (its frame) docks beside the panel's frame: flush to its
// left, top edges aligned, when that fits the available area of the panel's screen; else
// flush to its right; else as close to the left as the area allows. Never off-screen when
// the window fits the area at all.
QRect dock_beside(const QRect &panel_frame, const QSize &size, const QRect &available);
// Without a panel a tool window goes to (80, 80), moved in as far as it must to stay on the
// screen.
QRect dock_target(const std::optional<QRect> &panel_frame, const QSize &size,
                  const QRect &available);
// One screen as Qt scales it: its area in Qt's logical pixels and how many device pixels
// of the window system make one logical pixel. Qt keeps each screen's top-left corner at
// the same coordinates in both, and scales about it.
struct ScreenScale {
    QRect logical;
    double ratio = 1.0;
};
// A rectangle of the window system (device pixels, as the platform layer gives them) in
// Qt's logical pixels, and back: scaled about the corner of the screen that holds its
// centre (the first screen when none does; unchanged without screens).
QRect device_to_logical(const QRect &device, const std::vector<ScreenScale> &screens);
QRect logical_to_device(const QRect &logical, const std::vector<ScreenScale> &screens);

// Where later starts reach the running tray process: its name on the session bus and the
// socket beside its lock.
InstanceAddress instance_address();
// What a start with `cmd` asks of the running tray process (a plain start: Activate).
InstanceRequest instance_request(const Command &cmd);

// The window role the panel carries, by which tool processes find it: its title is also
// the caption of the tray's message boxes.
inline constexpr const char *PANEL_WINDOW_ROLE = "corvane-panel";
// The shown panel window found through the window system (device pixels), if any; logs
// "_dock_window_to_corvane_panel error: {error}" when the lookup fails.
std::optional<FramedWindow> find_panel_window();

} // namespace corvane
