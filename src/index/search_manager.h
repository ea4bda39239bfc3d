#pragma once
// The search manager: owns the process's one index store, keeps it current on a background
// thread (a walk of the project roots, then the PDF content pass) and offers search calls
// that never throw.

#include "index/file_index.h"
#include "index/office_search.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane {

struct SearchStatus {
    QString phase = QStringLiteral("idle");
    int64_t files = 0;
    bool names_ready = false;
    int64_t content_total = 0;
    int64_t content_done = 0;
    // PDF files whose text is stored (not those too short to keep), once the pass is done.
    int64_t content_stored = 0;
    std::optional<QString> error;
};

class SearchManager {
public:
    SearchManager(const QString &db_path, const QStringList &roots);
    // Stops a run and waits for it; the process-wide manager is never destroyed.
    ~SearchManager();
    SearchManager(const SearchManager &) = delete;
    SearchManager &operator=(const SearchManager &) = delete;

    const QString db_path;

    QStringList roots() const;
    void set_roots(const QStringList &roots);
    // The same with the manager lock already held by the caller.
    void set_roots_locked(const QStringList &roots);

    SearchStatus status() const;
    bool is_running() const { return running_.load(); }
    void start();
    bool refresh(std::function<void(const QString &summary)> on_done = {});
    void stop();

    std::vector<SearchRow> search_combined(const std::optional<QString> &file_type = {},
                                           const std::optional<QString> &kw1 = {},
                                           const std::optional<QString> &kw2 = {}, int limit = 100);
    // The same, but a failed query (logged as above) gives nothing instead of no rows, so a
    // caller can say the search failed rather than that nothing matched.
    std::optional<std::vector<SearchRow>>
    try_search_combined(const std::optional<QString> &file_type = {},
                        const std::optional<QString> &kw1 = {},
                        const std::optional<QString> &kw2 = {}, int limit = 100);
    std::vector<NameRow> search_names(const std::optional<QString> &term, int limit = 100,
                                      const QVariant &year = {},
                                      const std::optional<QString> &path_contains = {});
    std::vector<ContentHit> search_content(const QString &term, int limit = 100,
                                           const QVariant &year = {},
                                           const std::optional<QString> &path_contains = {});

    // The office index (the `office_index` setting): an empty address turns it off; the
    // same address keeps the client and its connection.
    void set_office_index(const QString &uri);
    std::shared_ptr<OfficeClient> office() const;
    // How office clients connect and check folders; tests put their own here before
    // set_office_index.
    OfficeOpener office_opener;
    AccessCheck office_access;
    // This machine's shares and where they are mounted (the mount table; tests give theirs).
    std::function<ShareMap()> office_shares;

    // The search of the search bar: with the office index on, its rows for the roots it
    // covers (in this machine's form, where this user may list them) and this computer's
    // rows for the rest; this computer's alone when the office index is off or does not
    // answer. Nothing when the local query failed and the office index did not answer.
    std::optional<std::vector<SearchRow>>
    search_everywhere(const std::optional<QString> &file_type = {},
                      const std::optional<QString> &kw1 = {},
                      const std::optional<QString> &kw2 = {}, int limit = 100);

    // Waits until no run is alive; false when `timeout_ms` passed first.
    bool wait_idle(int timeout_ms) const;
    // The open store, or null before the first run opened it.
    FileIndex *store() const { return store_.load(); }

    // Test seam: called on the run thread as each phase is entered.
    std::function<void(const QString &phase)> _on_phase;

private:
    void launch(const char *thread_name);
    void run();
    void fill_search_tables(FileIndex &store);
    void set_phase(const QString &phase);
    template <typename F> void update(F &&f);
    bool cancelled() const { return cancel_.load(); }

    std::atomic<FileIndex *> store_{nullptr};
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    mutable std::mutex status_lock_;
    SearchStatus status_;
    mutable std::mutex run_lock_; // only for waiting on the end of a run
    mutable std::condition_variable run_ended_;
    QStringList roots_;
    bool prune_requested_ = false;
    std::function<void(const QString &)> pending_done_;
    mutable std::mutex office_lock_;
    std::shared_ptr<OfficeClient> office_;
};

// True when the index store can be used here: SQLite with FTS5.
bool search_store_usable();

// The process-wide manager, created on first use; null when the store is unusable. Given
// non-empty roots, replaces the manager's roots by their non-empty entries.
SearchManager *get_search_manager(const std::optional<QStringList> &roots = std::nullopt);

// The `project_roots` of the configuration.
QStringList configured_project_roots();

} // namespace corvane
