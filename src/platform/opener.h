#pragma once
// Opening what the user clicked: folders in the file manager, documents with their default
// program. Programs, scripts, launchers and shortcut files are never run: they are shown
// selected in the file manager instead, because a pin, a search result or an item a
// colleague dropped can point at anything. Paths from Windows machines open through the
// share's mount point here, or as an smb:// address the file manager can connect to.
//
// Everything here may wait on a disk or a share: call it off the GUI thread (see
// core/open_async.h).

#include <QString>
#include <functional>

namespace corvane {

// By name alone: .desktop, .sh, .AppImage, .exe, .bat, .cmd, .msi, .ps1, .vbs, .js, .jar,
// .lnk, .url and the like.
bool is_launcher_name(const QString &name);

// Where a path can be reached from here.
struct Reachable {
    QString local;   // a path of this machine, when there is one
    QString url;     // else an address such as smb://server/share/folder
    QString problem; // else why not (a Windows drive with no counterpart here)
};
// A UNC path goes to its mount point, else to an smb:// address; a path under a desktop
// share mount (gvfs) goes to the smb:// address when `prefer_url` (reconnecting); a
// drive-letter path is a problem; a native path stays as it is.
Reachable reachable_form(const QString &path, bool prefer_url = false);
// smb://server/share/rest for \\server\share\rest; empty for anything else.
QString smb_url(const QString &unc);

// NoApplication: the desktop's opener answered that nothing here opens the document (no
// application for its type, no browser); without a look at that answer it goes unseen.
enum class OpenAction {
    OpenFolder,
    OpenDocument,
    Reveal,
    OpenUrl,
    Missing,
    Unavailable,
    NoApplication
};

struct OpenOutcome {
    OpenAction action = OpenAction::Missing;
    QString target; // what was opened or revealed
    QString error;  // empty on success
    // NoApplication: the document's type as the desktop names it ("PDF document").
    QString type = {};
    bool ok() const { return error.isEmpty(); }
};

// Decides and does: a folder opens, a document opens with its default program, a launcher
// (by name or by its execute bit) is revealed, a missing path is an error.
OpenOutcome open_path(const QString &path);
// Shows the item selected in the file manager (org.freedesktop.FileManager1 over D-Bus),
// else opens its folder.
OpenOutcome reveal_path(const QString &path);
// Opens a folder in the file manager without looking at it first.
OpenOutcome open_folder(const QString &folder);

// Tests: every start of an outside program goes to the hook instead ("folder", "document",
// "reveal" or "url", and the target); its answer says whether the start worked.
struct Launch {
    QString how;
    QString target;
};
void set_launch_hook(std::function<bool(const Launch &)> hook);
// Tests: while the launch hook is set, whether an application opens a MIME type (or one it
// derives from) goes to this hook; without it every type has one.
void set_application_hook(std::function<bool(const QString &mime_type)> hook);

// How long the desktop's opener is watched for its answer about a document; one still running
// then has started the application. Tests shorten it.
inline constexpr int OPENER_WATCH_MS = 5000;
void set_opener_watch_ms(int ms);

} // namespace corvane
