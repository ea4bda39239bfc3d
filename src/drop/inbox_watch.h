#pragma once
// The watch on this user's Drop inbox, kept in line with the configuration by the
// watcher's 30-second beat. Each new item is announced once. A change notifier sees the
// writes of this machine at once; colleagues write from other machines, which a notifier
// on a network share never hears about, so the inbox is also listed every few seconds on a
// background thread (less often while the share does not answer).

#include "drop/layout.h"

#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <tuple>

class QThread;
class QTimer;

namespace corvane {

class DirectoryNotifier;

// Remembers what was announced. An item is known by name, inode and modification time, so
// an item opened and later sent again under the same name is announced again.
class DropInboxHandler {
public:
    explicit DropInboxHandler(std::function<void(const PendingItem &)> announce);
    // Items already there when the watch starts are not announced.
    void seed(const std::vector<PendingItem> &items);
    // Announces the items not seen before; gives how many.
    int offer(const std::vector<PendingItem> &items);

private:
    std::function<void(const PendingItem &)> announce_;
    std::set<std::tuple<QString, quint64, qint64>> seen_;
};

struct DropWatchOptions {
    int poll_ms = 10000;
    int max_poll_ms = 300000; // back-off limit while the share does not answer
    bool notifier = true;     // off in tests that stand for another machine's writes
};
void set_drop_watch_options(DropWatchOptions options); // tests

// What an announcement does (the tray's balloon and the panel's flash); set by the
// composition root. Called on a background thread with the item's label.
void set_drop_announcer(std::function<void(const QString &label)> announcer);

class DropObserver {
public:
    explicit DropObserver(QString inbox);
    ~DropObserver();
    DropObserver(const DropObserver &) = delete;
    DropObserver &operator=(const DropObserver &) = delete;

    // On the thread whose event loop delivers the notifier's events (the watcher's).
    bool start(QString *error = nullptr);
    void stop();
    const QString &folder() const { return inbox_; }
    // Lists the inbox now (on a background thread) and announces what is new.
    void check_now();

private:
    struct State;
    void schedule_poll();

    QString inbox_;
    std::shared_ptr<State> state_;
    std::unique_ptr<DirectoryNotifier> notifier_;
    std::unique_ptr<QTimer> poll_;
};

// Gives the observer to keep: the same one, a new one, or none. Never fails towards the
// caller. Looks at the inbox, which may wait on its share.
DropObserver *_reconcile_drop_observer(DropObserver *current);

// The Drop's own worker: a thread with its own event loop that keeps an observer in line
// with the configuration. The inbox's share may hang in a look at the folder, its listing or
// the notifier's watch; that then stops only this thread, never the folder watch or a window.
class DropWatchThread {
public:
    DropWatchThread(); // starts the thread, which looks at the configuration at once
    ~DropWatchThread();
    DropWatchThread(const DropWatchThread &) = delete;
    DropWatchThread &operator=(const DropWatchThread &) = delete;

    // From any thread: look at the configuration again. Returns at once; requests that come
    // while one is being served are folded into one more.
    void reconcile();
    // Ends the thread's loop and waits up to `wait_ms`; a thread still waiting on a share then
    // is left to end with the process (false).
    bool stop(int wait_ms);
    // Test seam: how many looks at the configuration have finished.
    int reconciled() const;

private:
    struct Loop;
    std::unique_ptr<QThread> thread_;
    std::shared_ptr<Loop> loop_;
};

} // namespace corvane
