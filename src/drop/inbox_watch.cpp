/*
 * Watches one inbox for new shortcut files and announces each one once, by combining a change
 * notifier, a single-shot poll timer and listings run on the pool. DropObserver keeps its shared
 * State behind a shared_ptr, so a listing still running on the pool keeps State alive after the
 * observer is deleted. check_now marks a listing as running and folds requests that arrive
 * meanwhile into one more pass. _reconcile_drop_observer replaces the observer only when the
 * configured inbox differs from the watched one. DropWatchThread runs that reconciliation on its
 * own QThread, woken through an eventfd, so a share that hangs blocks only that thread.
 */
#include "drop/inbox_watch.h"

#include "core/config.h"
#include "platform/paths.h"
#include "core/worker.h"
#include "platform/dir_notifier.h"
#include "platform/lnk.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace corvane {

namespace {

// Guards g_options and g_announcer, which may be set from any thread while listings read them on
// pool threads.
std::mutex g_mutex;
DropWatchOptions g_options;
std::function<void(const QString &)> g_announcer;

// Returns a copy, so no caller holds the lock while it lists a share.
DropWatchOptions options()
{
    std::lock_guard lock(g_mutex);
    return g_options;
}

void announce(const PendingItem &item)
{
    // The announcer is copied under the lock and called outside it, so a slow announcer never
    // blocks set_drop_announcer.
    std::function<void(const QString &)> announcer;
    {
        std::lock_guard lock(g_mutex);
        announcer = g_announcer;
    }
    // Exceptions from the announcer are only logged, so a failing announcement does not end the
    // listing loop on the pool thread. completeBaseName drops only the last suffix: "From Ann -
    // v1.2.lnk" gives "From Ann - v1.2".
    try {
        if (announcer)
            announcer(QFileInfo(item.name).completeBaseName());
    } catch (const std::exception &e) {
        log(QStringLiteral("DropInboxHandler announce error: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

void set_drop_watch_options(DropWatchOptions o)
{
    std::lock_guard lock(g_mutex);
    g_options = o;
}

void set_drop_announcer(std::function<void(const QString &)> announcer)
{
    std::lock_guard lock(g_mutex);
    g_announcer = std::move(announcer);
}

DropInboxHandler::DropInboxHandler(std::function<void(const PendingItem &)> announce)
    : announce_(std::move(announce))
{
}

void DropInboxHandler::seed(const std::vector<PendingItem> &items)
{
    // Names are lowercased, so two names that differ only in case give the same key; seeding
    // announces nothing.
    for (const PendingItem &item : items)
        seen_.insert({item.name.toLower(), item.inode, item.modified_ns});
}

int DropInboxHandler::offer(const std::vector<PendingItem> &items)
{
    int fresh = 0;
    // set::insert reports whether the key was new: the same name with a newer modification time is
    // a new key and is announced again.
    for (const PendingItem &item : items)
        if (seen_.insert({item.name.toLower(), item.inode, item.modified_ns}).second) {
            ++fresh;
            announce_(item);
        }
    return fresh;
}

// listing and again are guarded by mutex; stopped and interval_ms are atomics read without it.
// handler announces through the file-local announce, which uses the process-wide announcer.
struct DropObserver::State {
    explicit State(QString folder) : inbox(std::move(folder)), handler(&announce) {}
    const QString inbox;
    std::mutex mutex;
    DropInboxHandler handler;
    bool listing = false; // a listing runs on a background thread
    bool again = false;   // another was asked for meanwhile
    std::atomic<bool> stopped{false};
    // The current poll delay: listings raise it on failure, reset it on success, and schedule_poll
    // reads it for the next timer start.
    std::atomic<int> interval_ms{10000};
};

DropObserver::DropObserver(QString inbox)
    : inbox_(std::move(inbox)), state_(std::make_shared<State>(inbox_))
{
}

DropObserver::~DropObserver() { stop(); }

bool DropObserver::start(QString *error)
{
    const DropWatchOptions o = options();
    state_->interval_ms = o.poll_ms;
    // What is there already was there before the watch: the start-up notice counts it.
    if (const auto items = list_pending_items(inbox_)) {
        std::lock_guard lock(state_->mutex);
        state_->handler.seed(*items);
    }
    notifier_ = std::make_unique<DirectoryNotifier>(
        inbox_, [this](const QString &name, DirectoryNotifier::Event event) {
            // Only overflow or a change to a shortcut-file name triggers a listing; the event's
            // item itself is never read, the listing finds it.
            if (event == DirectoryNotifier::Event::Overflow || is_shortcut_file_name(name))
                check_now();
        });
    QString why;
    if (!o.notifier) {
        notifier_.reset();
    } else if (!notifier_->start(&why)) {
        // The listing alone still finds every item, only later.
        log(QStringLiteral("_reconcile_drop_observer error: cannot watch %1: %2").arg(inbox_, why));
        notifier_.reset();
    }
    // A single-shot timer re-armed after each check, so a delay changed by back-off takes effect
    // at the next start.
    poll_ = std::make_unique<QTimer>();
    poll_->setSingleShot(true);
    QObject::connect(poll_.get(), &QTimer::timeout, [this] {
        check_now();
        schedule_poll();
    });
    schedule_poll();
    if (error)
        error->clear();
    return true;
}

void DropObserver::schedule_poll()
{
    // After stop the timer is not re-armed, even if a timeout was already queued.
    if (poll_ && !state_->stopped)
        poll_->start(state_->interval_ms.load());
}

void DropObserver::stop()
{
    // Set first, so a listing in progress ends its loop and offers no more items; running listings
    // are not waited for.
    state_->stopped = true;
    if (poll_)
        poll_->stop();
    notifier_.reset();
    poll_.reset();
}

void DropObserver::check_now()
{
    {
        std::lock_guard lock(state_->mutex);
        // One listing at a time: three requests during a listing give exactly one more pass.
        if (state_->listing) {
            state_->again = true;
            return;
        }
        state_->listing = true;
    }
    const DropWatchOptions o = options();
    // Captures State by shared_ptr and the options by copy, never this, so the job may outlive the
    // observer.
    run_in_background([state = state_, o] {
        bool again = true;
        while (again && !state->stopped) {
            QElapsedTimer took;
            took.start();
            const auto items = list_pending_items(state->inbox);
            // A share that fails or crawls is asked less often, up to the limit.
            if (!items || took.elapsed() > 5000)
                state->interval_ms = std::min(state->interval_ms.load() * 2, o.max_poll_ms);
            else
                state->interval_ms = o.poll_ms;
            // The lock covers offering, and so the announcements too, together with reading and
            // clearing again.
            std::lock_guard lock(state->mutex);
            if (items && !state->stopped)
                state->handler.offer(*items);
            again = state->again;
            state->again = false;
            // listing is cleared under the same lock that read again: a later check_now starts a
            // new job, an earlier one set again, which this loop consumed.
            if (!again)
                state->listing = false;
        }
        // Leaving through the stopped test skips the clearing above, so listing is reset here.
        if (state->stopped) {
            std::lock_guard lock(state->mutex);
            state->listing = false;
        }
    });
}

DropObserver *_reconcile_drop_observer(DropObserver *current)
{
    try {
        const std::optional<DropRecord> record = drop_record(load_config());
        QString wanted;
        // An inbox that is not configured or not an existing folder leaves wanted empty, which
        // drops the current observer; isDir may wait on the share.
        if (record && !record->inbox.isEmpty() && QFileInfo(record->inbox).isDir())
            wanted = normalize_path(record->inbox);
        const QString watched = current ? normalize_path(current->folder()) : QString();
        if (wanted == watched)
            return current;
        // Deleting the old observer stops its timer and notifier before a new one starts.
        delete current;
        if (wanted.isEmpty())
            return nullptr;
        auto *observer = new DropObserver(wanted);
        observer->start();
        log(QStringLiteral("drop observer (re)started on: ") + wanted);
        return observer;
    } catch (const std::exception &e) {
        log(QStringLiteral("_reconcile_drop_observer error: ") + QString::fromUtf8(e.what()));
        return current;
    }
}

struct DropWatchThread::Loop {
    // The request crosses threads as a flag and a write to an eventfd, so no closure and no Qt
    // event goes from one thread to the other.
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // True from construction, so the thread's first serve reconciles without any reconcile call.
    std::atomic<bool> wanted{true}; // the first look, at start
    std::atomic<int> reconciled{0};
    // Only on the Drop's thread:
    std::unique_ptr<QSocketNotifier> notifier;
    DropObserver *observer = nullptr;

    ~Loop()
    {
        if (wake_fd >= 0)
            ::close(wake_fd);
    }
    void wake() const
    {
        const quint64 one = 1;
        // Adds 1 to the eventfd counter, which makes the socket notifier readable on the Drop's
        // thread.
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
    void serve()
    {
        quint64 count = 0;
        // Reading drains the counter; then each exchange clears wanted before a pass, so a request
        // that arrives during a pass causes exactly one more.
        [[maybe_unused]] const ssize_t n = ::read(wake_fd, &count, sizeof count);
        while (wanted.exchange(false)) {
            observer = _reconcile_drop_observer(observer);
            ++reconciled;
        }
    }
};

DropWatchThread::DropWatchThread()
    : thread_(std::make_unique<QThread>()), loop_(std::make_shared<Loop>())
{
    thread_->setObjectName(QStringLiteral("corvane-drop"));
    std::shared_ptr<Loop> loop = loop_;
    // The socket notifier and the observer are created on the Drop's thread in started, so their
    // events run on that thread's event loop.
    QObject::connect(thread_.get(), &QThread::started, [loop] {
        loop->notifier = std::make_unique<QSocketNotifier>(loop->wake_fd, QSocketNotifier::Read);
        QObject::connect(loop->notifier.get(), &QSocketNotifier::activated,
                         [loop] { loop->serve(); });
        loop->serve();
    });
    // finished is emitted from the Drop's thread, so the observer is deleted there, where its
    // timer and notifier were created.
    QObject::connect(thread_.get(), &QThread::finished, [loop] {
        delete loop->observer;
        loop->observer = nullptr;
        loop->notifier.reset();
    });
    thread_->start();
}

DropWatchThread::~DropWatchThread() { stop(1000); }

int DropWatchThread::reconciled() const { return loop_->reconciled.load(); }

void DropWatchThread::reconcile()
{
    // The flag is set before the write, so the serve that the write wakes sees it.
    loop_->wanted = true;
    loop_->wake();
}

bool DropWatchThread::stop(int wait_ms)
{
    if (!thread_)
        return true;
    // quit only ends the event loop once control returns to it; a reconciliation blocked on a
    // share keeps running.
    thread_->quit();
    if (thread_->wait(QDeadlineTimer(wait_ms))) {
        thread_.reset();
        return true;
    }
    // Still inside a look at a share that hangs: destroying a running thread would abort the
    // process, so it stays, with what it uses, until the process ends.
    static auto *left_running = new std::vector<std::unique_ptr<QThread>>;
    left_running->push_back(std::move(thread_));
    return false;
}

} // namespace corvane
