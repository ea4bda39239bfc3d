#pragma once
// Is that folder there? Asked before a click opens something on a share, whose connection
// may have dropped: a stat() on a dead share can hang for minutes and cannot be cancelled.
// So probes run on at most a few threads, one probe per mount at a time (a second question
// about a hung share waits behind the first instead of taking another thread), every
// question is answered within a time limit even while its probe still hangs, and answers
// are remembered briefly. Hung probes are never joined.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Missing: the file system answered that nothing (or something of the other kind) is there.
// NotConnected: the share that would hold it is not connected here (a UNC or drive path with
// no mount, a mount point of the system's table with nothing mounted, a desktop share mount
// that is gone, a network file system that lost its server). NotResponding: no answer in time.
enum class Reach { Reachable, Missing, NotConnected, NotResponding };
enum class ProbeKind { Folder, File, Any };

struct ReachabilityOptions {
    int timeout_ms = 3000;
    int cache_ms = 10000;
    int max_threads = 4;
    QString fstab_path = QStringLiteral("/etc/fstab"); // the mounts the system is told to make
};

class ReachabilityService {
public:
    static ReachabilityService &instance();
    explicit ReachabilityService(ReachabilityOptions options = {});
    ~ReachabilityService();
    ReachabilityService(const ReachabilityService &) = delete;
    ReachabilityService &operator=(const ReachabilityService &) = delete;

    // Call on the GUI thread. `done` runs once, on the GUI thread while `context` lives,
    // within the time limit. A UNC path is looked up through its mount point; one that is not
    // mounted here, or a Windows drive path, is NotConnected.
    void probe(const QString &path, ProbeKind kind, QObject *context,
               std::function<void(Reach)> done);
    // Drops the remembered answer, as before a retry after reconnecting.
    void forget(const QString &path);

    // Other work that touches the share holding `path` (listing a folder, testing many
    // files), under the same rules; `done` gets nothing when the time limit (timeout_ms of
    // 0: none) passed first.
    template <typename R>
    void run(const QString &path, QObject *context, std::function<R()> work,
             std::function<void(std::optional<R>)> done, int timeout_ms = -1)
    {
        auto result = std::make_shared<std::optional<R>>();
        submit(
            path, context, [result, work] { *result = work(); },
            [result, done](bool finished) { done(finished ? std::move(*result) : std::nullopt); },
            timeout_ms);
    }

    int threads() const;
    // The mount point holding a local path (the longest match); "/" at worst.
    static QString mount_root_of(const QString &local_path);

private:
    struct State;
    void submit(const QString &path, QObject *context, std::function<void()> work,
                std::function<void(bool finished)> answer, int timeout_ms);
    std::shared_ptr<State> state_;
};

} // namespace corvane
