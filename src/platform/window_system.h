#pragma once
// Top-level windows of the desktop, through the window system (X11 with an EWMH window
// manager here). Coordinates are device pixels of the X screen, never Qt's logical pixels.

#include <QByteArray>
#include <QMargins>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// A shown top-level window as the window manager frames it: its outer frame, and the
// decorations (title bar, borders) within the frame around the client area.
struct FramedWindow {
    QRect frame;
    QMargins decorations;
    quint32 window = 0; // the client window's id
};

// The shown top-level window whose window role (WM_WINDOW_ROLE) is exactly `role`. A role
// says what a window is for; unlike a title, no message box or other window shares it by
// chance. Nothing when there is none or no window system; `error` says why when the
// lookup itself failed.
std::optional<FramedWindow> find_window_by_role(const QByteArray &role, QString *error = nullptr);

// A top-level client window of the window system; 0 is none.
using WindowId = quint32;

// What the tiling filter needs to know about one window.
struct WindowFacts {
    bool viewable = false; // mapped and shown
    bool hidden = false;   // minimised (still a managed window)
    std::optional<qint64> pid;
    QString title;
    // The window type is normal or dialog, or not given.
    bool ordinary_type = true;
    bool skip_taskbar = false;
    bool maximized = false;
    bool fullscreen = false;
};

// The window functions tiling and eye rest use. Every call reports a failure (a window that
// closed meanwhile, a lost connection) through its result and `error`, never by ending the
// process.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Empty when windows of other programs can be found and placed here; else why not, in
    // a sentence for the user.
    virtual QString unavailable_reason() const = 0;

    virtual WindowId active_window(QString *error) = 0;
    // Nothing when the window is gone or cannot be asked.
    virtual std::optional<WindowFacts> facts(WindowId window, QString *error) = 0;
    // The usable area of the primary monitor: the desktop's work area (panels and docks
    // left out) within that monitor.
    virtual std::optional<QRect> work_area(QString *error) = 0;
    // The window's outer frame, decorations included.
    virtual std::optional<QRect> frame(WindowId window, QString *error) = 0;

    // Takes the window out of the maximised, fullscreen and minimised states.
    virtual bool restore(WindowId window, QString *error) = 0;
    // Moves and sizes the window so that its outer frame fills `frame`.
    virtual bool move_frame(WindowId window, const QRect &frame, QString *error) = 0;
    // To the top of the stacking order without taking the keyboard focus.
    virtual bool raise_without_focus(WindowId window, QString *error) = 0;

    // `changed` runs on this object's thread each time another window becomes the active
    // one; no polling. Replaces an earlier callback.
    virtual void watch_active_window(std::function<void()> changed) = 0;
};

// The window system of this session: X11 when a display is reachable (an object that says
// why not otherwise). Lives on the thread that made it.
std::unique_ptr<WindowSystem> make_window_system();

// One that answers every request with `reason`: for a program whose own windows are not
// shown through X11 even though a display is reachable.
std::unique_ptr<WindowSystem> unavailable_window_system(const QString &reason);

// Whether tiling can work in this session at all: an X display, XWayland's on a Wayland
// session.
bool can_tile_windows();

// Reads an environment variable (empty when unset); tests give their own.
using EnvironmentReader = std::function<QByteArray(const char *name)>;
inline QByteArray process_environment(const char *name) { return qgetenv(name); }

// A Wayland session: XDG_SESSION_TYPE says so, or there is a Wayland display to talk to.
bool wayland_session(const EnvironmentReader &env = &process_environment);

// The toolkit platform the program's windows should use: "xcb" on a Wayland session that
// offers XWayland (an X display), where a window can be placed, kept on top and have others
// docked beside it, none of which Wayland lets a program do; empty to leave the toolkit's
// own choice: an X11 session, a Wayland one without XWayland, or a platform the user asked
// for with QT_QPA_PLATFORM.
QByteArray preferred_qt_platform(const EnvironmentReader &env = &process_environment);

} // namespace corvane
