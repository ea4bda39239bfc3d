#pragma once
// A private Wayland session for one test: weston on its headless back end, drawing in
// memory so that it can be photographed, with XWayland or without. Programs started through
// env() see a Wayland session as a desktop sets it up (XDG_SESSION_TYPE, WAYLAND_DISPLAY),
// with XWayland's X display when there is one; the X tools read that display.

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

namespace corvane::test {

class WestonSession {
public:
    explicit WestonSession(QSize screen = QSize(1600, 1000), bool xwayland = true);
    ~WestonSession();
    WestonSession(const WestonSession &) = delete;
    WestonSession &operator=(const WestonSession &) = delete;

    // Why the session cannot run here (weston missing, or it would not start); empty when
    // it runs.
    QString skip_reason() const { return skip_; }
    QSize screen() const { return screen_; }

    // The environment of a program on this session; QT_QPA_PLATFORM left unset, as a
    // desktop leaves it.
    QProcessEnvironment env() const;
    // An X tool on XWayland's display; its output.
    QString x_tool(const QString &program, const QStringList &args) const;
    // What the compositor shows, photographed by weston-screenshooter; null on failure.
    QImage screenshot(const QString &save_as = QString()) const;

private:
    QSize screen_;
    QString skip_;
    QTemporaryDir runtime_;
    QString socket_;
    bool xwayland_ = true;
    QString display_;
    QProcess weston_;
};

} // namespace corvane::test
