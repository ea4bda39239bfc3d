#include "core/worker.h"

#include "core/config.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// A pool that grows to MAX_READY threads able to take work. A thread that has been inside
// one job for longer than STUCK_AFTER is probably waiting on a dead share: it no longer
// counts, so other work is not queued behind it, up to MAX_THREADS in all.
class Pool {
public:
    static constexpr int MAX_READY = 6;
    static constexpr int MAX_THREADS = 32;
    static constexpr auto STUCK_AFTER = std::chrono::seconds(5);
    static constexpr auto IDLE_EXIT = std::chrono::seconds(30);

    void submit(std::function<void()> job)
    {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        if (idle_ > 0) {
            wake_.notify_one();
            return;
        }
        if (threads_ < MAX_THREADS && threads_ - stuck_count(Clock::now()) < MAX_READY) {
            ++threads_;
            size_t slot = 0;
            while (slot < starts_.size() && starts_[slot] != Clock::time_point::min())
                ++slot;
            if (slot == starts_.size())
                starts_.push_back(Clock::time_point::max());
            else
                starts_[slot] = Clock::time_point::max();
            std::thread([this, slot] { loop(slot); }).detach();
        }
    }

    int threads() const
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

    bool wait_idle(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return drained_.wait_for(lock, timeout, [this] { return queue_.empty() && running_ == 0; });
    }

private:
    int stuck_count(Clock::time_point now) const
    {
        int n = 0;
        for (const Clock::time_point &t : starts_)
            n += t != Clock::time_point::max() && t != Clock::time_point::min() &&
                 now - t > STUCK_AFTER;
        return n;
    }

    void loop(size_t slot)
    {
        std::unique_lock lock(mutex_);
        while (true) {
            if (queue_.empty()) {
                ++idle_;
                const bool woke =
                    wake_.wait_for(lock, IDLE_EXIT, [this] { return !queue_.empty(); });
                --idle_;
                if (!woke) {
                    --threads_;
                    starts_[slot] = Clock::time_point::min(); // free slot
                    return;
                }
            }
            std::function<void()> job = std::move(queue_.front());
            queue_.pop_front();
            starts_[slot] = Clock::now();
            ++running_;
            lock.unlock();
            try {
                job();
            } catch (const std::exception &e) {
                log(QStringLiteral("background job error: ") + QString::fromUtf8(e.what()));
            } catch (...) {
                log(QStringLiteral("background job error: unknown exception"));
            }
            job = nullptr;
            lock.lock();
            starts_[slot] = Clock::time_point::max();
            if (--running_ == 0 && queue_.empty())
                drained_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::function<void()>> queue_;
    std::deque<Clock::time_point> starts_; // per thread: max = idle, min = slot free
    int threads_ = 0;
    int idle_ = 0;
    int running_ = 0;
};

Pool &pool()
{
    // Never destroyed: detached threads may still be inside a job at exit.
    static Pool *instance = new Pool;
    return *instance;
}

// Calls for the GUI thread wait in a queue of our own under a std::mutex, and a worker wakes
// the GUI thread through an eventfd it watches; no Qt event crosses threads. So the hand-over
// of each call, and of whatever its captures point to, is ordered by a lock and a descriptor
// that every tool can see (ThreadSanitizer sees no ordering through Qt's event queue, whose
// lock is a futex in an uninstrumented library), and the closure is freed where it ran.
struct Posted {
    QPointer<QObject> context;
    std::function<void()> fn;
};

struct PostedQueue {
    std::mutex mutex;
    std::deque<Posted> pending;
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); // never closed
};

PostedQueue &posted_queue()
{
    // Never destroyed: workers may post until the process ends.
    static PostedQueue *queue = new PostedQueue;
    return *queue;
}

void run_posted()
{
    PostedQueue &queue = posted_queue();
    quint64 count = 0;
    [[maybe_unused]] const ssize_t n = ::read(queue.wake_fd, &count, sizeof count);
    while (true) {
        Posted next;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.pending.empty())
                return;
            next = std::move(queue.pending.front());
            queue.pending.pop_front();
        }
        if (next.context)
            next.fn();
    }
}

// Each application watches the descriptor from its own thread, once its loop can run (the
// notifier needs the event dispatcher). What was posted before then is waiting in the queue,
// and the descriptor is already readable.
void watch_posted()
{
    QCoreApplication *app = QCoreApplication::instance();
    QMetaObject::invokeMethod(
        app,
        [app] {
            auto *notifier =
                new QSocketNotifier(posted_queue().wake_fd, QSocketNotifier::Read, app);
            QObject::connect(notifier, &QSocketNotifier::activated, app, [] { run_posted(); });
            run_posted();
        },
        Qt::QueuedConnection);
}
Q_COREAPP_STARTUP_FUNCTION(watch_posted)

} // namespace

void run_in_background(std::function<void()> work) { pool().submit(std::move(work)); }

int background_threads() { return pool().threads(); }

bool wait_background_idle(int timeout_ms)
{
    return pool().wait_idle(std::chrono::milliseconds(timeout_ms));
}

void post_to(const QPointer<QObject> &context, std::function<void()> fn)
{
    if (!QCoreApplication::instance())
        return;
    PostedQueue &queue = posted_queue();
    {
        std::lock_guard lock(queue.mutex);
        queue.pending.push_back({context, std::move(fn)});
    }
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(queue.wake_fd, &one, sizeof one);
}

} // namespace corvane
