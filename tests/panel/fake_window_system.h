/*
 * Implements WindowSystem over a map of windows keyed by id. Queries read that map. restore and
 * move_frame first append a line to calls and then look the window up, so calls records every
 * attempt, including ones for unknown ids. activate sets active and runs the callback that
 * watch_active_window stored, if there is one. reason and fail_move let a test make the system
 * unavailable or make moves fail without touching any window.
 */
#pragma once
// An in-memory window system for the tiling logic: windows with their facts and frames, an
// active window that changes on demand, and a record of what was asked of it.

#include "common/test_env.h"
#include "platform/window_system.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <functional>
#include <map>

namespace corvane::test {

class FakeWindowSystem : public WindowSystem {
public:
    struct Window {
        WindowFacts facts;
        QRect frame;
    };

    QString reason; // unavailable when set
    // Returned by work_area as it stands. The error pointer is never used, so this query cannot
    // fail.
    QRect area{0, 0, 1920, 1040};
    std::map<WindowId, Window> windows;
    // Starts at 0. active_window returns it unchecked, even when no window with that id is in
    // windows.
    WindowId active = 0;
    QStringList calls; // "restore 7", "move 7 0,0 960x1040", ...
    // Checked before the window lookup and never cleared here. While it is non-empty, every
    // move_frame fails with this text, even for an unknown id, and no frame changes.
    QString fail_move; // the next move fails with this text

    // A window of another program, shown, with a title.
    WindowId add(WindowId id, const QString &title = QStringLiteral("Drawing.pdf - Viewer"),
                 qint64 pid = 4242)
    {
        Window w;
        w.facts.viewable = true;
        w.facts.pid = pid;
        w.facts.title = title;
        // Every added window starts at 640x480 at 300,200, so a test can tell a moved frame from
        // an untouched one.
        w.frame = QRect(300, 200, 640, 480);
        // Adding an id that already exists replaces its facts and frame entirely.
        windows[id] = w;
        return id;
    }
    void activate(WindowId id)
    {
        active = id;
        // Without a watcher installed, activate only changes active.
        if (changed_)
            changed_();
    }

    QString unavailable_reason() const override { return reason; }
    WindowId active_window(QString *) override { return active; }
    std::optional<WindowFacts> facts(WindowId w, QString *error) override
    {
        auto it = windows.find(w);
        if (it == windows.end()) {
            if (error)
                *error = QStringLiteral("BadWindow");
            return std::nullopt;
        }
        return it->second.facts;
    }
    std::optional<QRect> work_area(QString *) override { return area; }
    std::optional<QRect> frame(WindowId w, QString *error) override
    {
        auto it = windows.find(w);
        if (it == windows.end()) {
            if (error)
                *error = QStringLiteral("BadWindow");
            return std::nullopt;
        }
        return it->second.frame;
    }
    bool restore(WindowId w, QString *error) override
    {
        // Logged before the lookup, so a restore of an unknown id still shows in calls.
        calls << QStringLiteral("restore %1").arg(w);
        auto it = windows.find(w);
        if (it == windows.end()) {
            if (error)
                *error = QStringLiteral("BadWindow");
            return false;
        }
        // Clears maximized, fullscreen and hidden in one chained assignment. Other facts such as
        // title and pid stay as they were.
        it->second.facts.maximized = it->second.facts.fullscreen = it->second.facts.hidden = false;
        return true;
    }
    bool move_frame(WindowId w, const QRect &r, QString *error) override
    {
        calls << QStringLiteral("move %1 %2,%3 %4x%5")
                     .arg(w)
                     .arg(r.x())
                     .arg(r.y())
                     .arg(r.width())
                     .arg(r.height());
        if (!fail_move.isEmpty()) {
            if (error)
                *error = fail_move;
            return false;
        }
        auto it = windows.find(w);
        // An unknown id fails here without writing error, unlike the query methods and restore.
        if (it == windows.end())
            return false;
        it->second.frame = r;
        return true;
    }
    bool raise_without_focus(WindowId w, QString *) override
    {
        // Only recorded. It changes no state and reports success for any id.
        calls << QStringLiteral("raise %1").arg(w);
        return true;
    }
    void watch_active_window(std::function<void()> changed) override
    {
        changed_ = std::move(changed);
    }
    // True once watch_active_window has stored a non-empty function.
    bool watching() const { return bool(changed_); }

private:
    std::function<void()> changed_;
};

} // namespace corvane::test
