#include "core/worker.h"

#include "core/config.h"

#include <QCoreApplication>
#include <QEvent>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

// Calls for the GUI thread wait in a queue of our own under a std::mutex; the Qt event that
// wakes the GUI thread carries nothing. So the hand-over of each call, and of whatever its
// captures point to, is ordered by a lock every tool can see (ThreadSanitizer sees no
// ordering through Qt's event queue), and the closure is freed on the thread that ran it.
struct Posted {
    QPointer<QObject> context;
    std::function<void()> fn;
};

struct PostedQueue {
    std::mutex mutex;
    std::deque<Posted> pending;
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

// Wakes the GUI thread. Touches neither the event nor its own members: both were made on
// whichever thread posted first, through Qt's code.
class PostedWaker : public QObject {
protected:
    void customEvent(QEvent *) override { run_posted(); }
};

QObject *posted_waker(QCoreApplication *app)
{
    // Made by the first thread to post and handed to the GUI thread at once (only its own
    // thread may). Never destroyed, like the queue.
    static QObject *waker = [app] {
        auto *w = new PostedWaker;
        w->moveToThread(app->thread());
        return w;
    }();
    return waker;
}

QEvent::Type posted_event_type()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

} // namespace

void run_in_background(std::function<void()> work) { pool().submit(std::move(work)); }

int background_threads() { return pool().threads(); }

bool wait_background_idle(int timeout_ms)
{
    return pool().wait_idle(std::chrono::milliseconds(timeout_ms));
}

void post_to(const QPointer<QObject> &context, std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    PostedQueue &queue = posted_queue();
    {
        std::lock_guard lock(queue.mutex);
        queue.pending.push_back({context, std::move(fn)});
    }
    QCoreApplication::postEvent(posted_waker(app), new QEvent(posted_event_type()));
}

} // namespace corvane
