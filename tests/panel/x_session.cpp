/*
 * Starts and stops a private X display for a test. The constructor first checks that every needed
 * tool is on the PATH, then starts Xvfb on a display number Xvfb chooses itself, then openbox and,
 * optionally, trayer. Each of the last two is retried until an X property shows it is ready, and
 * any failure is recorded as a skip reason or an error rather than thrown. DISPLAY points at the
 * new server while the object lives; the destructor kills the xmessage clients, then stops tray,
 * window manager and server in that order, and restores DISPLAY. Every query goes through run(),
 * which executes an X tool and parses its text output.
 */
#include "panel/x_session.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace corvane::test {

namespace {
// Not the test's own output: a server left behind by a test that died would hold the test
// runner's pipe open, and the runner would wait for it until its time limit.
void discard_output(QProcess &p)
{
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
}
} // namespace

XSession::XSession(QSize screen, bool with_tray) : screen_(screen)
{
    // The first missing tool sets skip_ and ends construction before any process is started.
    for (const char *tool :
         {"Xvfb", "openbox", "trayer", "xmessage", "xprop", "xwininfo", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            skip_ = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            return;
        }
    }
    // Saved before start_xvfb overwrites DISPLAY, so the destructor can put back the caller's
    // value or unset it.
    had_display_ = qEnvironmentVariableIsSet("DISPLAY");
    old_display_ = qgetenv("DISPLAY");
    if (!start_xvfb())
        return;

    // Now and then either of them ends at once, quietly: start it again.
    auto start_until = [this](QProcess &p, const QString &program, const QStringList &args,
                              const std::function<bool()> &ready) {
        // Up to three tries. wait_for also ends early once the process has exited, so ready() is
        // checked again, and a process that quit counts as a failed try.
        for (int attempt = 0; attempt < 3; ++attempt) {
            discard_output(p);
            p.start(program, args);
            if (wait_for([&] { return ready() || p.state() == QProcess::NotRunning; }, 10000) &&
                ready())
                return true;
            p.kill();
            p.waitForFinished(2000);
        }
        return false;
    };
    if (!start_until(wm_, "openbox", {"--sm-disable"}, [this] {
            return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
        })) {
        error_ = QStringLiteral("openbox did not start");
        return;
    }
    if (!with_tray)
        return;
    // Ready only when the work area is exactly 32 px shorter than the screen, e.g. 1000 gives 968,
    // which shows openbox applied trayer's strut.
    if (!start_until(tray_, "trayer",
                     {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                      "32", "--SetDockType", "true", "--SetPartialStrut", "true", "--transparent",
                      "false"},
                     [this] { return work_area().height() == screen_.height() - 32; }))
        error_ = QStringLiteral("trayer reserved no strip: %1")
                     .arg(run("xprop", {"-root", "_NET_WORKAREA"}));
}

XSession::~XSession()
{
    for (auto &[id, proc] : clients_) {
        proc->kill();
        proc->waitForFinished(2000);
    }
    for (QProcess *p : {&tray_, &wm_, &xvfb_}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
    }
    if (had_display_)
        qputenv("DISPLAY", old_display_);
    else
        qunsetenv("DISPLAY");
}

bool XSession::start_xvfb()
{
    // Xvfb picks a free display itself and writes its number to this pipe, so tests running
    // side by side never collide.
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = QStringLiteral("pipe failed");
        return false;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    discard_output(xvfb_);
    xvfb_.start(QStringLiteral("Xvfb"),
                {"-displayfd", QString::number(fds[1]), "-screen", "0",
                 QStringLiteral("%1x%2x24").arg(screen_.width()).arg(screen_.height()), "-nolisten",
                 "tcp"});
    const bool started = xvfb_.waitForStarted(5000);
    ::close(fds[1]);
    QByteArray number;
    if (started) {
        pollfd pfd{fds[0], POLLIN, 0};
        QElapsedTimer t;
        t.start();
        // Reads until a newline ends the number or 10 s pass. poll waits 200 ms at a time so the
        // deadline is rechecked, and a read of 0 or an error stops the loop.
        while (!number.endsWith('\n') && t.elapsed() < 10000) {
            if (::poll(&pfd, 1, 200) > 0) {
                char buf[16];
                const ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n <= 0)
                    break;
                number.append(buf, int(n));
            }
        }
    }
    ::close(fds[0]);
    if (number.trimmed().isEmpty()) {
        error_ = QStringLiteral("Xvfb did not start");
        return false;
    }
    // E.g. "3\n" becomes DISPLAY=":3", which every later tool and QApplication inherit.
    qputenv("DISPLAY", ":" + number.trimmed());
    return true;
}

// Polls every 50 ms, then tries the predicate once more after the deadline, so a condition met
// during the last sleep still counts.
bool XSession::wait_for(const std::function<bool()> &pred, int ms) const
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (pred())
            return true;
        QThread::msleep(50);
    }
    return pred();
}

QString XSession::run(const QString &program, const QStringList &args) const
{
    QProcess p;
    p.start(program, args);
    // On a 10 s timeout the process is killed and an empty string is returned, which callers parse
    // as no result: a null rect or id 0.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QRect XSession::work_area() const
{
    // _NET_WORKAREA(CARDINAL) = 0, 0, 1600, 968, ...
    const QString out = run("xprop", {"-root", "_NET_WORKAREA"});
    // Takes the text after '=' and splits it on commas; only the first four values, desktop 0, are
    // used.
    const QStringList parts = out.section('=', 1).split(',', Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return QRect();
    return QRect(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(), parts[2].trimmed().toInt(),
                 parts[3].trimmed().toInt());
}

WindowId XSession::start_xmessage(const QString &text, const QString &geometry)
{
    // Numbered by how many clients were started so far, so the search anchored with ^ and $
    // matches this window alone.
    const QString title = QStringLiteral("tile-target-%1").arg(clients_.size());
    auto proc = std::make_unique<QProcess>();
    proc->start(QStringLiteral("xmessage"), {"-title", title, "-geometry", geometry, text});
    if (!proc->waitForStarted(5000))
        return 0;
    WindowId id = 0;
    wait_for(
        [&] {
            id = run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"})
                     .split('\n', Qt::SkipEmptyParts)
                     .value(0)
                     .toUInt();
            // Done only once the window is found and openbox has framed it. On timeout id keeps
            // the last search result, possibly 0, and the process is still kept for the destructor
            // to kill.
            return id != 0 && !frame_of(id).isNull();
        },
        10000);
    clients_.emplace_back(id, std::move(proc));
    return id;
}

void XSession::close_client(WindowId window)
{
    for (auto &[id, proc] : clients_)
        if (id == window) {
            proc->kill();
            proc->waitForFinished(2000);
        }
    // Waits until frame_of gives a null rect, i.e. xwininfo no longer reports a parent for the
    // window.
    wait_for([&] { return frame_of(window).isNull(); }, 5000);
}

QRect XSession::frame_of(WindowId window) const
{
    // The client's parent is the frame openbox draws around it.
    const QString tree = run("xwininfo", {"-tree", "-id", QString::number(window)});
    const int at = tree.indexOf(QLatin1String("Parent window id: "));
    if (at < 0)
        return QRect();
    // 18 is the length of "Parent window id: ". The first word after it is the parent's id as
    // xwininfo prints it, and xwininfo accepts that form again for -id.
    const QString parent = tree.mid(at + 18).section(' ', 0, 0);
    const QString info = run("xwininfo", {"-id", parent});
    auto field = [&](const char *name) {
        const int i = info.indexOf(QLatin1String(name));
        // A field that is not found reads as 0 instead of failing.
        return i < 0 ? 0 : info.mid(i + int(strlen(name))).section('\n', 0, 0).trimmed().toInt();
    };
    return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                 field("Height:"));
}

QString XSession::net_wm_state(WindowId window) const
{
    return run("xprop", {"-id", QString::number(window), "_NET_WM_STATE"});
}

WindowId XSession::active_window() const
{
    const QString out = run("xprop", {"-root", "_NET_ACTIVE_WINDOW"});
    // The value after '#' is printed in hex with a 0x prefix, which base 0 lets toUInt read;
    // output without '#' gives 0.
    return out.section(QLatin1Char('#'), 1).trimmed().toUInt(nullptr, 0);
}

void XSession::activate(WindowId window) const
{
    // --sync makes xdotool return only once the window is active, so callers can read the active
    // window straight after.
    run("xdotool", {"windowactivate", "--sync", QString::number(window)});
}

} // namespace corvane::test
