#pragma once
// A private X display for one test: Xvfb with openbox as the window manager and trayer as a
// dock that reserves a strip at the bottom (and is the XEmbed tray host; left out with
// `with_tray` false), plus xmessage windows to tile. DISPLAY points
// at it while the object lives. The X tools are read with xprop, xwininfo and xdotool, so
// the results do not come from the code under test.

#include "platform/window_system.h"

#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

namespace corvane::test {

class XSession {
public:
    explicit XSession(QSize screen = QSize(1600, 1000), bool with_tray = true);
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Why the session cannot run here (a tool is missing); empty when it runs.
    QString skip_reason() const { return skip_; }
    QString error() const { return error_; }
    bool ok() const { return skip_.isEmpty() && error_.isEmpty(); }
    QSize screen() const { return screen_; }

    // A new xmessage window, shown; 0 on failure.
    WindowId start_xmessage(const QString &text, const QString &geometry = "+300+300");
    void close_client(WindowId window);

    // Read through the X tools.
    QString run(const QString &program, const QStringList &args) const;
    QRect work_area() const;               // _NET_WORKAREA of desktop 0
    QRect frame_of(WindowId window) const; // the window manager's frame around it
    QString net_wm_state(WindowId window) const;
    WindowId active_window() const;
    void activate(WindowId window) const;

private:
    bool start_xvfb();
    bool wait_for(const std::function<bool()> &pred, int ms) const;

    QSize screen_;
    QString skip_, error_;
    QByteArray old_display_;
    bool had_display_ = false;
    QProcess xvfb_, wm_, tray_;
    std::vector<std::pair<WindowId, std::unique_ptr<QProcess>>> clients_;
};

} // namespace corvane::test
