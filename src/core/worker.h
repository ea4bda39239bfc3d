#pragma once
// Work that may wait on a disk or a network share runs off the GUI thread: on a small
// process-wide pool whose threads are never joined, so a share that hangs cannot hold up a
// window or the exit. Results come back to the GUI thread as queued calls.

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>

namespace corvane {

// Runs `work` on a pool thread. Never throws; an exception escaping `work` is logged.
void run_in_background(std::function<void()> work);

// Runs `fn` on the GUI thread unless `context` (an object of the GUI thread) is gone by then.
// Callable from any thread.
void post_to(const QPointer<QObject> &context, std::function<void()> fn);

// Threads of the pool right now (tests).
int background_threads();

// Waits up to `timeout_ms` until no job is queued or running; false if some still is. Before
// the process ends, so no job is left reading what the exit destroys.
bool wait_background_idle(int timeout_ms);

// Whether a job is still the newest of its kind; long jobs poll it to stop early.
class JobToken {
public:
    JobToken() = default;
    JobToken(std::shared_ptr<const std::atomic<quint64>> generation, quint64 mine)
        : generation_(std::move(generation)), mine_(mine)
    {
    }
    bool cancelled() const { return generation_ && generation_->load() != mine_; }

private:
    std::shared_ptr<const std::atomic<quint64>> generation_;
    quint64 mine_ = 0;
};

// Newest wins: each start() supersedes the job before it, whose result is then dropped
// (and whose token reports cancelled). One per kind of request: a search field, a preview,
// a folder listing.
class LatestJob {
public:
    LatestJob() : generation_(std::make_shared<std::atomic<quint64>>(0)) {}
    ~LatestJob() { cancel(); }
    LatestJob(const LatestJob &) = delete;
    LatestJob &operator=(const LatestJob &) = delete;

    // `work` runs on the pool; `done` runs with its result on the GUI thread, only if no newer
    // job started meanwhile and `context` still exists.
    template <typename R>
    void start(QObject *context, std::function<R(const JobToken &)> work,
               std::function<void(R)> done)
    {
        const quint64 mine = generation_->fetch_add(1) + 1;
        const JobToken token(generation_, mine);
        QPointer<QObject> guard(context);
        auto generation = generation_;
        run_in_background([=] {
            if (token.cancelled())
                return;
            auto result = std::make_shared<R>(work(token));
            post_to(guard, [=] {
                if (generation->load() == mine)
                    done(std::move(*result));
            });
        });
    }

    // Drops whatever is in flight.
    void cancel() { generation_->fetch_add(1); }

private:
    std::shared_ptr<std::atomic<quint64>> generation_;
};

// Runs `work` on the pool and `done` with its result on the GUI thread while `context` lives.
template <typename R>
void run_then(QObject *context, std::function<R()> work, std::function<void(R)> done)
{
    QPointer<QObject> guard(context);
    run_in_background([=] {
        auto result = std::make_shared<R>(work());
        post_to(guard, [=] { done(std::move(*result)); });
    });
}

} // namespace corvane
