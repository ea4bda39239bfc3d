#pragma once
// The service's work: the roots it owns walked into the database, the changes below them
// followed between walks, a walk of every root again on the schedule, and the text of PDF
// files extracted by a pool of workers beside it.

#include "indexd/indexd_config.h"
#include "indexd/sink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane {

struct WalkStats {
    int64_t files = 0;
    int64_t dirs = 0;
    int64_t errors = 0;
    int64_t removed = 0;
    double seconds = 0;
    bool resumed = false; // carried on after the folders an interrupted walk wrote
};

// Whether the folder `a` comes no later than `b` in a sorted walk (both in UNC form).
bool folder_at_or_before(std::string_view a, std::string_view b);

// Walks one root into the sink in sorted order: rows in batches of `batch_rows`, written by
// a thread of their own while the walk goes on, then the end of the walk. A walk that the
// sink resumes skips the files of the folders written already. Stops early (without
// finishing the walk, so nothing is removed) when `should_stop` turns true. Throws what
// the sink throws.
WalkStats walk_root(IndexSink &sink, const IndexdRoot &root,
                    const std::function<bool()> &should_stop, size_t batch_rows = 5000);

// The row of the file at `local` under `root`, or nothing when it is not a file that a
// walk lists (gone, a folder, a link to a folder, unreadable, a name that is not UTF-8).
std::optional<FileRecord> row_for_local(const IndexdRoot &root, const std::string &local);

class IndexService {
public:
    // `retry` is the wait before a failed step (a lost database) is tried again.
    IndexService(IndexdConfig config, SinkFactory connect,
                 std::chrono::milliseconds retry = std::chrono::seconds(30));
    ~IndexService();
    IndexService(const IndexService &) = delete;
    IndexService &operator=(const IndexService &) = delete;

    // Runs until stop(). 0 after a stop; 1 when there is nothing to index (every root is
    // owned by another service or none exists) or a root was taken over meanwhile.
    int run();
    // From any thread.
    void stop();
    // One walk of every root and the content pass after it, then run() returns.
    void set_once(bool once) { once_ = once; }

    // Test seams, called on the service's threads.
    std::function<void(const std::string &root, const WalkStats &stats)> _on_walk;
    std::function<void(size_t paths)> _on_changes;
    std::function<void(int64_t texts)> _on_content_pass;
    // How long changes settle before they are written.
    std::chrono::milliseconds _settle{500};
    // How often a resting service says it is alive.
    std::chrono::milliseconds _heartbeat{std::chrono::minutes(1)};

private:
    void report(const std::string &path);
    void lost_events();
    bool wait_for(std::chrono::milliseconds ms);
    std::unique_ptr<IndexSink> connect_until_stopped();
    bool walk_all(std::unique_ptr<IndexSink> &sink);
    void apply_changes(std::unique_ptr<IndexSink> &sink);
    void content_loop();
    int64_t content_pass(IndexSink &sink);
    void trigger_content();
    const IndexdRoot *root_of(const std::string &local) const;
    void root_lost(const std::exception &e);

    IndexdConfig config_;
    SinkFactory connect_;
    std::chrono::milliseconds retry_;
    std::vector<IndexdRoot> owned_;
    std::vector<std::string> owned_uncs_;

    std::atomic<bool> stopping_{false};
    std::mutex mutex_; // guards what follows, and is the condition's
    std::condition_variable wake_;
    std::set<std::string> changed_;
    bool lost_ = false;
    bool content_wanted_ = false;
    bool content_busy_ = false;
    bool content_dead_ = false; // no PDF engine
    bool once_ = false;
    std::atomic<bool> lost_root_{false};
    std::condition_variable content_wake_;
    std::thread content_thread_;
};

} // namespace corvane
