/*
 * Reports whether paths are reachable without letting a hung share stall the GUI or unrelated
 * probes. Work is queued per mount root in a shared State. Each root's jobs run one at a time on a
 * detached thread, at most options.max_threads such threads exist, and roots beyond that wait in
 * line for a free thread. probe stats a path in the background and caches each answer for
 * options.cache_ms, keyed by probe kind and path_key; forget drops those entries. Answers come
 * back on the context's thread, and submit's timeout can answer before the work has finished.
 */
#include "core/reachability.h"

#include "core/worker.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/shares.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace corvane {

// Every queued job and thread holds a shared_ptr to this State, so it stays alive while a probe
// hangs. All of its fields are guarded by mutex.
struct ReachabilityService::State : std::enable_shared_from_this<State> {
    ReachabilityOptions options;
    std::mutex mutex;
    std::map<QString, std::deque<std::function<void()>>> queues; // by mount root
    // Roots that currently have a thread draining them. A root appears here at most once, so the
    // jobs of one root never run in parallel.
    std::set<QString> busy;
    std::deque<QString> waiting; // roots with work but no thread yet
    int threads = 0;
    // The key is the probe kind number followed by path_key. The value is the answer and the time
    // it was stored, in milliseconds since the epoch.
    std::map<QString, std::pair<Reach, qint64>> cache;

    // Called from enqueue with mutex already held. The thread keeps the State alive through
    // shared_from_this.
    void start_thread(QString root)
    {
        ++threads;
        busy.insert(root);
        std::thread([self = shared_from_this(), root]() mutable {
            self->loop(std::move(root));
        }).detach();
    }

    void loop(QString root)
    {
        std::unique_lock lock(mutex);
        while (true) {
            auto &queue = queues[root];
            // A root whose queue is empty gives up its slot. The thread then takes the oldest
            // waiting root instead of exiting, so the thread count stays within the cap.
            if (queue.empty()) {
                queues.erase(root);
                busy.erase(root);
                if (waiting.empty()) {
                    --threads;
                    return;
                }
                root = waiting.front();
                waiting.pop_front();
                busy.insert(root);
                continue;
            }
            std::function<void()> job = std::move(queue.front());
            queue.pop_front();
            // The job runs without the lock, so other roots can keep enqueuing and a hung job
            // blocks only its own root.
            lock.unlock();
            job();
            // The job is destroyed before the lock is taken again, so anything its captures
            // release is freed without the mutex held.
            job = nullptr;
            lock.lock();
        }
    }

    void enqueue(const QString &root, std::function<void()> job)
    {
        std::lock_guard lock(mutex);
        queues[root].push_back(std::move(job));
        // The busy root's thread will reach the new job itself; starting a second thread would run
        // two jobs of one root at once.
        if (busy.count(root))
            return;
        // If the cap is reached, the root is queued in waiting, and the find keeps it there at
        // most once.
        if (threads < options.max_threads)
            start_thread(root);
        else if (std::find(waiting.begin(), waiting.end(), root) == waiting.end())
            waiting.push_back(root);
    }

    std::optional<Reach> cached(const QString &key)
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(key);
        if (it == cache.end())
            return std::nullopt;
        // Expired entries are erased on lookup. With cache_ms at 5000, an answer stored at time t
        // is used until t+5000 ms.
        if (QDateTime::currentMSecsSinceEpoch() - it->second.second > options.cache_ms) {
            cache.erase(it);
            return std::nullopt;
        }
        return it->second.first;
    }

    void remember(const QString &key, Reach reach)
    {
        std::lock_guard lock(mutex);
        cache[key] = {reach, QDateTime::currentMSecsSinceEpoch()};
    }
};

namespace {

// A path inside a desktop share mount (.../gvfs/smb-share:server=S,share=X/...) whose entry
// is gone: the desktop has disconnected that share. The daemon answers for its own folder.
bool desktop_share_gone(const QString &path)
{
    // For "/r/gvfs/smb-share:server=S,share=X/docs", entry is "smb-share:server=S,share=X" and the
    // stat checks "/r/gvfs/smb-share:server=S,share=X". An entry without ':' is not a share mount
    // and gives false.
    const qsizetype at = path.indexOf(QLatin1String("/gvfs/"));
    if (at < 0)
        return false;
    const qsizetype start = at + 6;
    const qsizetype end = path.indexOf(QLatin1Char('/'), start);
    const QString entry = path.mid(start, end < 0 ? -1 : end - start);
    if (!entry.contains(QLatin1Char(':')))
        return false;
    struct stat st;
    return ::stat(QFile::encodeName(path.left(start) + entry).constData(), &st) != 0;
}

Reach stat_probe(const QString &path, ProbeKind kind, const QString &fstab_path)
{
    // The folder a share is mounted on is there on the local disk while nothing is mounted:
    // it must not count as the share.
    if (unmounted_fstab_entry(path, read_fstab(fstab_path), read_kernel_mount_table()))
        return Reach::NotConnected;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // Errors meaning the remote side has gone give NotConnected. Any other failure, such as
        // ENOENT, gives Missing, unless the path lies in a desktop share mount whose entry has
        // vanished.
        switch (errno) {
        case ENOTCONN: // a user-space file system whose daemon has gone
        case ESTALE:   // a network export that went away under its mount
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ETIMEDOUT:
            return Reach::NotConnected;
        default:
            return desktop_share_gone(path) ? Reach::NotConnected : Reach::Missing;
        }
    }
    switch (kind) {
    case ProbeKind::Folder:
        // A kind mismatch counts as Missing: a file where a folder was asked for, or a folder
        // where a file was asked for.
        return S_ISDIR(st.st_mode) ? Reach::Reachable : Reach::Missing;
    case ProbeKind::File:
        return S_ISDIR(st.st_mode) ? Reach::Missing : Reach::Reachable;
    case ProbeKind::Any:
        return Reach::Reachable;
    }
    return Reach::Missing;
}

QString local_form(const QString &path)
{
    // UNC paths are first mapped to a drive. A result still in UNC or drive-letter form has no
    // local path and comes back empty; probe answers such a path with NotConnected, and submit
    // queues it under the "//" root.
    const QString mapped =
        path.startsWith(QLatin1String("\\\\")) ? resolve_to_mapped_drive(path) : path;
    if (mapped.startsWith(QLatin1String("\\\\")) || has_drive_letter(mapped))
        return QString();
    return mapped;
}

} // namespace

ReachabilityService &ReachabilityService::instance()
{
    // Never destroyed: a hung probe thread may still refer to it at exit.
    static ReachabilityService *service = new ReachabilityService;
    return *service;
}

ReachabilityService::ReachabilityService(ReachabilityOptions options)
    : state_(std::make_shared<State>())
{
    state_->options = options;
}

ReachabilityService::~ReachabilityService() = default;

int ReachabilityService::threads() const
{
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

QString ReachabilityService::mount_root_of(const QString &local_path)
{
    // Picks the longest mount point that equals the path or is a parent of it, compared at a /
    // boundary. With mounts "/" and "/mnt/share", "/mnt/share/a" gives "/mnt/share", but
    // "/mnt/shared" gives "/".
    QString best = QStringLiteral("/");
    for (const Mount &m : read_kernel_mount_table()) {
        const QString &mp = m.mount_point;
        if (mp.size() > best.size() &&
            (local_path == mp ||
             (local_path.startsWith(mp) && local_path.at(mp.size()) == QLatin1Char('/'))))
            best = mp;
    }
    return best;
}

void ReachabilityService::submit(const QString &path, QObject *context, std::function<void()> work,
                                 std::function<void(bool finished)> answer, int timeout_ms)
{
    const QString local = local_form(path);
    const QString root = local.isEmpty() ? QStringLiteral("//") : mount_root_of(local);
    // answered is shared by the timer and the posted completion. Whichever sets it first calls
    // answer, so answer runs only once: with false on timeout, or true when the work finished
    // first.
    auto answered = std::make_shared<bool>(false);
    QPointer<QObject> guard(context);
    const int limit = timeout_ms < 0 ? state_->options.timeout_ms : timeout_ms;
    // No timer is set for a limit of 0 or less, and a negative timeout_ms takes the service
    // default. The timer is tied to context.
    if (limit > 0)
        QTimer::singleShot(limit, context, [answered, answer] {
            if (!std::exchange(*answered, true))
                answer(false);
        });
    // The state outlives this service's owner while a probe hangs.
    state_->enqueue(root, [work = std::move(work), answer, answered, guard] {
        work();
        post_to(guard, [answer, answered] {
            if (!std::exchange(*answered, true))
                answer(true);
        });
    });
}

void ReachabilityService::probe(const QString &path, ProbeKind kind, QObject *context,
                                std::function<void(Reach)> done)
{
    const QString local = local_form(path);
    // The kind number prefixes the key, so Folder, File and Any probes of the same path are cached
    // separately.
    const QString key = QString::number(int(kind)) + path_key(path);
    // A path with no local form is NotConnected without any disk access. Like a cached answer, it
    // is still posted rather than called synchronously.
    std::optional<Reach> known =
        local.isEmpty() ? std::optional(Reach::NotConnected) : state_->cached(key);
    if (known) {
        post_to(QPointer<QObject>(context), [done, reach = *known] { done(reach); });
        return;
    }
    // The job holds only a weak_ptr and reads or writes the cache only while State still exists.
    // An answer that arrives without a value is reported as NotResponding.
    std::weak_ptr<State> state = state_;
    run<Reach>(
        path, context,
        [state, key, local, kind, fstab = state_->options.fstab_path] {
            if (auto s = state.lock())
                if (std::optional<Reach> fresh = s->cached(key))
                    return *fresh; // a probe queued before this one just answered
            const Reach reach = stat_probe(local, kind, fstab);
            if (auto s = state.lock())
                s->remember(key, reach);
            return reach;
        },
        [done](std::optional<Reach> reach) { done(reach.value_or(Reach::NotResponding)); });
}

void ReachabilityService::forget(const QString &path)
{
    std::lock_guard lock(state_->mutex);
    // Clears the cached entries of kinds 0 to 2 for the path, so the next probe of it stats again.
    for (int kind = 0; kind < 3; ++kind)
        state_->cache.erase(QString::number(kind) + path_key(path));
}

} // namespace corvane
