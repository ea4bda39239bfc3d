#pragma once
// The watcher keeps the history and the quick-access folder current while the tray
// process runs: it reacts to changes of the recent-items sources (debounced) and polls.
// It runs on a thread of its own with its own event loop, so the change handler never
// overlaps itself.

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;
class QTimer;

namespace corvane {

class DirectoryNotifier;

// The handler attached to a recent-items source: each event restarts the debounce timer,
// so a burst runs the callback once, `debounce_ms` after its last event.
class RecentFolderHandler {
public:
    explicit RecentFolderHandler(std::function<void()> callback, int debounce_ms = 300);
    ~RecentFolderHandler();
    void on_modified();
    void on_created();
    void on_moved();
    void _trigger();

private:
    std::function<void()> callback_;
    std::unique_ptr<QTimer> timer_;
};

struct WatcherOptions {
    int debounce_ms = 300;
    int poll_ms = 30000;
    // Called on the watcher's thread when it starts and at every poll, for watches that keep
    // in step with the configuration (the composition root fills it). It must return at
    // once: whatever may wait on a share runs elsewhere.
    std::function<void()> on_beat;
};

class Watcher {
public:
    explicit Watcher(WatcherOptions options = {});
    ~Watcher();
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    // The change handler: scan the sources, and when something new was found, save the
    // history and ask for a rebuild of the quick-access folder (made on a background thread
    // by the rebuild the process installed).
    void on_change();
    // How many times on_change has run (tests).
    int runs() const { return runs_; }
    // history.json was written by another hand; the next scan starts from the file. Callable
    // from any thread.
    void history_changed_outside();

    // Thread body, run on the watcher's own thread: first rebuild, notifiers, first beat,
    // first scan, poll timer.
    void start_on_this_thread();
    void stop_on_this_thread();
    // After the thread has ended (QThread::wait): orders all it did before what the caller
    // does next through a lock of our own, which ThreadSanitizer sees (it is told to look
    // away from what QtCore's wait does inside).
    void joined();

private:
    void poll();
    void beat();
    void attach_sources();
    // Scans the sources; saves the history and gives true when something new was found.
    bool learn();

    WatcherOptions options_;
    QStringList history_;
    std::unique_ptr<RecentFolderHandler> handler_;
    std::vector<std::unique_ptr<DirectoryNotifier>> notifiers_;
    std::unique_ptr<QTimer> poll_timer_;
    std::atomic<int> runs_{0};
    std::atomic<bool> history_outside_{false};
    std::mutex stop_mutex_;
};

// The running watcher thread and its watcher. Destroying it ends the thread's loop and
// waits for it; see stop().
class WatcherThread {
public:
    WatcherThread(std::unique_ptr<QThread> thread, std::unique_ptr<Watcher> watcher);
    ~WatcherThread();
    WatcherThread(const WatcherThread &) = delete;
    WatcherThread &operator=(const WatcherThread &) = delete;

    Watcher *watcher() const { return watcher_.get(); }
    // Ends the thread's loop and waits up to `wait_ms` (-1: without limit). A thread still
    // busy then, in a rebuild waiting on a slow share, is left to end with the process;
    // gives false in that case.
    bool stop(int wait_ms = -1);

private:
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<Watcher> watcher_;
};

// Starts the watcher thread.
std::unique_ptr<WatcherThread> watcher_thread(WatcherOptions options = {});

} // namespace corvane
