/*
 * Runs a headless weston compositor, with or without XWayland, as a private session for a test,
 * and gives child programs its environment. The constructor checks that the needed tools are
 * installed, starts weston with its log in a temporary runtime folder, and polls that log until
 * the compositor is ready. Any failure sets skip_ and returns early, so callers check
 * skip_reason() before using the session. x_tool() and screenshot() run their programs in env(),
 * and the destructor stops weston.
 */
#include "panel/weston_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace corvane::test {

WestonSession::WestonSession(QSize screen, bool xwayland) : screen_(screen), xwayland_(xwayland)
{
    for (const char *tool :
         {"weston", "Xwayland", "weston-screenshooter", "xwininfo", "xprop", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            skip_ = QStringLiteral("%1 is not installed (scripts/install-deps)")
                        .arg(QLatin1String(tool));
            return;
        }
    }
    if (!runtime_.isValid()) {
        skip_ = QStringLiteral("no temporary folder for the session");
        return;
    }
    // The socket is named after this process's id and is created in the temporary runtime folder
    // set just below.
    socket_ = QStringLiteral("corvane-test-%1").arg(QCoreApplication::applicationPid());
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_RUNTIME_DIR", runtime_.path());
    e.remove("WAYLAND_DISPLAY");
    weston_.setProcessEnvironment(e);
    const QString log = runtime_.path() + "/weston.log";
    // Both streams go to one log file, which the readiness loop reads back.
    weston_.setStandardOutputFile(log);
    weston_.setStandardErrorFile(log);
    // Pixman draws the outputs in memory, which the screenshooter needs; --debug lets a
    // client that weston did not start take the photographs.
    QStringList args = {"--backend=headless-backend.so",
                        "--use-pixman",
                        "--socket=" + socket_,
                        QStringLiteral("--width=%1").arg(screen.width()),
                        QStringLiteral("--height=%1").arg(screen.height()),
                        "--idle-time=0",
                        "--debug"};
    if (xwayland)
        args << "--xwayland";
    weston_.start("weston", args);
    // Ready when it listens for X clients too, or (without XWayland) has started its shell.
    const QRegularExpression listening(
        xwayland ? QStringLiteral("xserver listening on display (:\\d+)")
                 : QStringLiteral("(launching '.*weston-desktop-shell')"));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        QFile f(log);
        const QString text =
            f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
        // The whole log is reread every 50 ms until a match appears or 15 s pass.
        if (const auto m = listening.match(text); m.hasMatch()) {
            display_ = m.captured(1);
            break;
        }
        // A weston that is not running and will not start has exited or failed to launch. The last
        // 600 characters of its log become the skip reason.
        if (weston_.state() == QProcess::NotRunning && !weston_.waitForStarted(0)) {
            skip_ = QStringLiteral("weston could not start on this machine: %1")
                        .arg(text.right(600).trimmed());
            return;
        }
        QThread::msleep(50);
    }
    if (display_.isEmpty()) {
        skip_ = QStringLiteral("weston did not get ready within 15 s");
        return;
    }
    if (!xwayland) {
        // Without XWayland the captured line only signalled readiness; env() then removes DISPLAY.
        display_.clear();
        QThread::msleep(500); // the desktop shell's panel and background
        return;
    }
    // XWayland starts on the first X client: make that one of ours, and wait for its
    // window manager.
    t.restart();
    // The xprop query is the first X client. The loop waits up to 15 s for a window manager to set
    // _NET_SUPPORTING_WM_CHECK on the root window, and a timeout here sets no skip reason.
    while (t.elapsed() < 15000 &&
           !x_tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"))
        QThread::msleep(100);
}

WestonSession::~WestonSession()
{
    if (weston_.state() != QProcess::NotRunning) {
        // Terminate first; kill only if weston has not exited within 5 s.
        weston_.terminate();
        if (!weston_.waitForFinished(5000)) {
            weston_.kill();
            weston_.waitForFinished(2000);
        }
    }
}

QProcessEnvironment WestonSession::env() const
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_RUNTIME_DIR", runtime_.path());
    e.insert("XDG_SESSION_TYPE", "wayland");
    e.insert("WAYLAND_DISPLAY", socket_);
    if (xwayland_)
        e.insert("DISPLAY", display_);
    else
        e.remove("DISPLAY");
    // Left unset so Qt picks its platform plugin from the session variables, as it does on a
    // desktop.
    e.remove("QT_QPA_PLATFORM");
    return e;
}

QString WestonSession::x_tool(const QString &program, const QStringList &args) const
{
    QProcess p;
    p.setProcessEnvironment(env());
    p.start(program, args);
    // A tool running longer than 10 s is killed and yields an empty string. Only standard output
    // is returned.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QImage WestonSession::screenshot(const QString &save_as) const
{
    const QString dir = runtime_.path() + "/shots";
    // The folder is emptied before each shot, so the PNG found afterwards is this call's
    // photograph.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QProcess p;
    p.setProcessEnvironment(env());
    p.setWorkingDirectory(dir);
    p.start("weston-screenshooter", {});
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return QImage();
    }
    const QStringList shots = QDir(dir).entryList({"*.png"}, QDir::Files);
    if (shots.isEmpty())
        return QImage();
    const QString path = dir + "/" + shots.first();
    if (!save_as.isEmpty()) {
        // QFile::copy does not overwrite an existing file, so any old file at save_as is removed
        // first.
        QFile::remove(save_as);
        QFile::copy(path, save_as);
    }
    return QImage(path);
}

} // namespace corvane::test
