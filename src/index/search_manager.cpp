/*
 * Keeps one process-wide SearchManager whose detached background run builds the file index. The
 * run opens the store once, drops roots that are offline or covered by the office index, prunes
 * missing files when a refresh asked for it, walks the names, fills the trigram tables and then
 * runs the PDF content pass, publishing progress in a status record guarded by its own lock. start
 * and refresh launch a run only when none is alive, through the running_ flag. stop sets a cancel
 * flag that the run checks between steps, and wait_idle and the destructor wait on a condition
 * variable the thread signals as it ends. Search calls load the store pointer atomically and turn
 * exceptions into logged empty or absent results.
 */
#include "index/search_manager.h"

#include "core/config.h"
#include "core/locations.h"
#include "index/office_pg.h"
#include "index/pdf_text.h"
#include "platform/fs.h"
#include "platform/shares.h"

#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace corvane {

namespace {

// Guards g_manager and the roots_ of the manager: roots() and set_roots take it too. This lets
// get_search_manager replace the roots under its own hold through set_roots_locked.
std::mutex _search_mgr_lock;
// Created by the first successful get_search_manager call; the exit handler reaches the manager
// through this pointer.
SearchManager *g_manager = nullptr;

// At process exit a run may still be going. Static objects are destroyed after handlers
// registered later than their construction, so this handler runs while everything the run
// touches is still alive: it cancels the run and gives it a short time to reach its next
// check (one folder, one batch, one PDF page) before the process goes on ending.
constexpr int kExitWaitMs = 3000;

// The pointer is copied under the lock and the lock is released before stopping. The run thread
// takes the same lock in roots(), so holding it while waiting could keep the run from reaching its
// next check.
void stop_manager_at_exit()
{
    SearchManager *m = nullptr;
    {
        std::lock_guard<std::mutex> guard(_search_mgr_lock);
        m = g_manager;
    }
    if (m) {
        m->stop();
        // Cancelling only sets a flag. pdf_abort_all is called as well, and then the handler waits
        // at most kExitWaitMs; it returns whether or not the run has ended.
        pdf_abort_all();
        m->wait_idle(kExitWaitMs);
    }
}

// Drops empty strings so a blank entry never becomes a root. Order and duplicates are kept.
QStringList non_empty(const QStringList &roots)
{
    QStringList out;
    for (const QString &r : roots) {
        if (!r.isEmpty())
            out.append(r);
    }
    return out;
}

// Formats a list for the log: ["a", "b"] becomes "['a', 'b']", and an empty list gives "[]".
QString list_text(const QStringList &items)
{
    QStringList quoted;
    for (const QString &s : items)
        quoted.append(QLatin1Char('\'') + s + QLatin1Char('\''));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

// A missing value, an empty one or one of only white space all count as no input.
bool blank(const std::optional<QString> &s) { return !s || s->trimmed().isEmpty(); }

// A year is empty when it is invalid, null, an empty string, or a value that converts to the
// number 0. Any other value counts as given: QVariant(2021) is given, and a non-empty string is
// given.
bool empty_year(const QVariant &year)
{
    if (!year.isValid() || year.isNull())
        return true;
    if (year.typeId() == QMetaType::QString)
        return year.toString().isEmpty();
    if (year.canConvert<qlonglong>() && year.typeId() != QMetaType::QString)
        return year.toLongLong() == 0;
    return false;
}

} // namespace

// Probes once per process by creating an in-memory FTS5 table with the trigram tokenizer; any
// exception means the store cannot be used here. The static local is initialised once even with
// concurrent callers, and every later call returns the cached answer.
bool search_store_usable()
{
    static const bool usable = [] {
        try {
            SqliteDb db(":memory:");
            db.exec("CREATE VIRTUAL TABLE t USING fts5(x, tokenize='trigram')");
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }();
    return usable;
}

// Only creation and the root update happen under the lock. The exit handler is registered after
// the lock is released, and only by the call that created the manager, so it is registered once.
SearchManager *get_search_manager(const std::optional<QStringList> &roots)
{
    bool created = false;
    SearchManager *m = nullptr;
    {
        std::lock_guard<std::mutex> guard(_search_mgr_lock);
        if (!g_manager) {
            // When the probe fails, no manager is made; later calls get the cached false and
            // return null too.
            if (!search_store_usable())
                return nullptr;
            // Touch the locations now so they outlive the exit handler registered below.
            const QString db = SEARCH_DB();
            (void)LOG_FILE();
            // A nullopt argument gives a manager with no roots until roots are supplied.
            g_manager = new SearchManager(db, non_empty(roots.value_or(QStringList())));
            created = true;
        } else if (roots && !roots->isEmpty()) {
            // Only a non-empty list replaces the roots of an existing manager; nullopt or an empty
            // list leaves them as they are.
            g_manager->set_roots_locked(non_empty(*roots));
        }
        m = g_manager;
    }
    if (created)
        std::atexit(stop_manager_at_exit);
    return m;
}

// Loads the configuration on every call. A missing or non-array "project_roots" gives an empty
// list, and non-string entries are skipped. Empty strings are kept here; the manager strips them
// when the list becomes its roots.
QStringList configured_project_roots()
{
    QStringList out;
    const Json cfg = load_config();
    auto it = cfg.find("project_roots");
    if (it == cfg.end() || !it->is_array())
        return out;
    for (const Json &v : *it) {
        if (v.is_string())
            out.append(QString::fromStdString(v.get<std::string>()));
    }
    return out;
}

// The opener, the access check with its 3-second limit and the share-map source are only defaults.
// Clients take the opener and access check when they are created, so replacements must be in place
// before set_office_index.
SearchManager::SearchManager(const QString &db, const QStringList &roots)
    : db_path(db), office_opener(open_office_index),
      office_access(access_check_within(can_list_folder, std::chrono::seconds(3))),
      office_shares(_build_unc_to_drive_map), roots_(non_empty(roots))
{
}

void SearchManager::set_office_index(const QString &uri)
{
    std::lock_guard<std::mutex> guard(office_lock_);
    // An empty address drops the manager's client. Callers that already got the client from
    // office() keep their shared_ptr, so it stays alive for them.
    if (uri.isEmpty()) {
        office_.reset();
        return;
    }
    // The same address keeps the client and its connection. Any other address builds a new client
    // from the current opener and access check.
    if (office_ && office_->uri == uri)
        return;
    office_ = std::make_shared<OfficeClient>(uri, office_opener, office_access);
}

std::shared_ptr<OfficeClient> SearchManager::office() const
{
    std::lock_guard<std::mutex> guard(office_lock_);
    return office_;
}

std::optional<std::vector<SearchRow>>
SearchManager::search_everywhere(const std::optional<QString> &file_type,
                                 const std::optional<QString> &kw1,
                                 const std::optional<QString> &kw2, int limit)
{
    // The client is taken once, so the whole search uses one client even if set_office_index runs
    // meanwhile.
    const std::shared_ptr<OfficeClient> client = office();
    if (!client)
        return try_search_combined(file_type, kw1, kw2, limit);
    // Without an office client the local search does its own blank check. Here, three blank inputs
    // give an empty result without asking the office index.
    if (blank(file_type) && blank(kw1) && blank(kw2))
        return std::vector<SearchRow>();
    const ShareMap shares = office_shares();
    // The find text is trimmed before both queries; kw2 is passed on as given.
    const std::optional<QString> find = kw1 ? std::optional<QString>(kw1->trimmed()) : std::nullopt;
    std::optional<std::vector<SearchRow>> office_rows =
        client->search(file_type, find, kw2, limit, shares);
    // The local query gets the find text passed through local_find_text with the same share map
    // that the office query used.
    const std::optional<QString> local_find =
        find ? std::optional<QString>(local_find_text(*find, shares)) : std::nullopt;
    std::optional<std::vector<SearchRow>> local_rows =
        try_search_combined(file_type, local_find, kw2, limit);
    // When the office index gives no answer, the local result is returned as is, including nullopt
    // if the local query failed too. When the office index answers, a failed local query is merged
    // as no local rows.
    if (!office_rows)
        return local_rows;
    return merge_search_rows(std::move(*office_rows), local_rows.value_or(std::vector<SearchRow>()),
                             client->state().coverage.roots, shares, limit);
}

// The order matters: cancel, wait under run_lock_ until running_ is false, and only then delete
// the store, which the run thread uses. Exchanging store_ for null makes store() and the search
// calls see no store afterwards.
SearchManager::~SearchManager()
{
    stop();
    std::unique_lock<std::mutex> lk(run_lock_);
    run_ended_.wait(lk, [this] { return !running_.load(); });
    lk.unlock();
    delete store_.exchange(nullptr);
}

QStringList SearchManager::roots() const
{
    std::lock_guard<std::mutex> guard(_search_mgr_lock);
    return roots_;
}

void SearchManager::set_roots(const QStringList &roots)
{
    std::lock_guard<std::mutex> guard(_search_mgr_lock);
    set_roots_locked(roots);
}

// The caller must hold _search_mgr_lock; this overload takes no lock itself.
void SearchManager::set_roots_locked(const QStringList &roots) { roots_ = non_empty(roots); }

SearchStatus SearchManager::status() const
{
    std::lock_guard<std::mutex> guard(status_lock_);
    return status_;
}

// Every status write goes through this lock, so status() always copies a consistent record.
template <typename F> void SearchManager::update(F &&f)
{
    std::lock_guard<std::mutex> guard(status_lock_);
    f(status_);
}

// The hook is called after the status lock is released, so a hook may call status() without
// deadlocking.
void SearchManager::set_phase(const QString &phase)
{
    update([&](SearchStatus &s) { s.phase = phase; });
    if (_on_phase)
        _on_phase(phase);
}

// Returns true at once when no run is alive. The predicate also guards against spurious wakeups.
bool SearchManager::wait_idle(int timeout_ms) const
{
    std::unique_lock<std::mutex> lk(run_lock_);
    return run_ended_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                               [this] { return !running_.load(); });
}

// Only sets the flag; a run sees it at its next cancelled() check. The next start or refresh that
// wins the running flag clears it.
void SearchManager::stop() { cancel_ = true; }

// The thread is detached and captures this. The manager must therefore stay alive until running_
// turns false, which is what the destructor waits for.
void SearchManager::launch(const char *thread_name)
{
    std::string name = thread_name;
    std::thread([this, name] {
        // Thread names hold 15 characters; "cv-search-refresh" is cut to "cv-search-refre".
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // A standard exception leaves the status in the error phase with its message, and any
        // other exception is swallowed. In both cases the code below still clears running_;
        // without it no later start or refresh could begin.
        try {
            run();
        } catch (const std::exception &e) {
            update([&](SearchStatus &s) {
                s.phase = QStringLiteral("error");
                s.error = what(e);
            });
            log(QStringLiteral("search index error: ") + what(e));
        } catch (...) {
        }
        // Notified under the lock: a waiting destructor cannot see the run ended, and destroy
        // the condition variable, before this thread is done with it.
        std::lock_guard<std::mutex> lk(run_lock_);
        running_ = false;
        run_ended_.notify_all();
    }).detach();
}

// The missing-engine phase is set without touching running_. Otherwise the compare-exchange lets
// only one caller move running_ from false to true, so a start made while a run is alive does
// nothing.
void SearchManager::start()
{
    if (!search_store_usable()) {
        set_phase(QStringLiteral("no-engine"));
        return;
    }
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true))
        return;
    // cancel_ is cleared only after winning the flag, so a start that loses the flag never undoes
    // a stop() aimed at the live run.
    cancel_ = false;
    launch("cv-search-index");
}

// Returns false, and never calls on_done, when the engine is missing or a run is already alive. On
// true, on_done gets a summary only if the run completes its content pass. A cancelled or failing
// run, a names-only run, or one whose roots the office index covers entirely never calls it.
bool SearchManager::refresh(std::function<void(const QString &)> on_done)
{
    if (!search_store_usable()) {
        set_phase(QStringLiteral("no-engine"));
        return false;
    }
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true))
        return false;
    cancel_ = false;
    prune_requested_ = true;
    pending_done_ = std::move(on_done);
    launch("cv-search-refresh");
    return true;
}

void SearchManager::run()
{
    // The store, opened once on this thread and kept.
    FileIndex *store = store_.load();
    // The first run creates the store and later runs and searches keep it. Publishing it through
    // the atomic store_ lets search calls on other threads see it. If opening fails, the run ends
    // in the error phase and the next run tries again.
    if (!store) {
        try {
            store = new FileIndex(db_path);
            store_ = store;
        } catch (const std::exception &e) {
            update([&](SearchStatus &s) {
                s.phase = QStringLiteral("error");
                s.error = what(e);
            });
            if (_on_phase)
                _on_phase(QStringLiteral("error"));
            log(QStringLiteral("search index open error: ") + what(e));
            return;
        }
    }

    // Roots that exist as folders now; an offline root is neither walked nor pruned.
    QStringList reachable;
    // roots() returns a copy taken under the lock, so set_roots may change the roots while this
    // run uses its snapshot.
    for (const QString &r : roots()) {
        if (!r.isEmpty() && QFileInfo(r).isDir())
            reachable.append(r);
    }
    // Roots that are not folders right now are left out, so this run neither walks nor prunes
    // their stored rows.
    if (reachable.isEmpty()) {
        set_phase(QStringLiteral("no-roots"));
        log(QStringLiteral("search index: no reachable project_roots to index"));
        return;
    }

    // Roots the office index covers are neither walked nor kept here, so their names take
    // no room in this computer's memory. Until the office index has answered once, nothing
    // is known to be covered and every root is walked, so a server that is down from the
    // start leaves this computer's search whole.
    if (const std::shared_ptr<OfficeClient> client = office()) {
        const OfficeState office_state = client->refresh_state();
        // Covered roots are removed from the walk list and their stored rows are forgotten. A
        // failure to forget is only logged, and the run carries on.
        const QStringList covered =
            office_covered_roots(reachable, office_state.coverage.roots, office_shares());
        if (!covered.isEmpty()) {
            for (const QString &r : covered)
                reachable.removeAll(r);
            try {
                const int64_t gone = store->forget_roots(covered);
                log(QStringLiteral("search index: the office index covers %1, not walked here "
                                   "(%2 rows let go)")
                        .arg(list_text(covered))
                        .arg(gone));
            } catch (const std::exception &e) {
                log(QStringLiteral("search index forget error: ") + what(e));
            }
        }
        // When every root is covered, the run reports 0 files as ready and drops any pending
        // refresh without calling its callback.
        if (reachable.isEmpty()) {
            // Nothing left to walk or prune here; a refresh asked for has nothing to report.
            prune_requested_ = false;
            pending_done_ = nullptr;
            update([](SearchStatus &s) {
                s.files = 0;
                s.names_ready = true;
                s.error.reset();
            });
            set_phase(QStringLiteral("ready"));
            return;
        }
    }

    // 3-4. The prune of a refresh.
    const bool prune = std::exchange(prune_requested_, false);
    int64_t before = 0;
    int64_t pruned = 0;
    // Passed to every long store call so that stop() reaches inside walks, prunes and passes.
    const StopFn should_stop = [this] {
        return cancelled();
    };
    // A prune failure is only logged; before and pruned keep the values reached so far, and the
    // walk still runs.
    if (prune) {
        try {
            before = store->count_files();
            update([](SearchStatus &s) { s.error.reset(); });
            set_phase(QStringLiteral("names"));
            pruned = store->prune_missing(reachable, should_stop);
            log(QStringLiteral("search refresh: pruned %1 missing file(s)").arg(pruned));
        } catch (const std::exception &e) {
            log(QStringLiteral("search refresh prune error: ") + what(e));
        }
    }

    // Searches during the walk find the names in memory (the rows it adds are merged in).
    store->warm_catalogue();

    // 5-8. The walk.
    update([](SearchStatus &s) { s.error.reset(); });
    set_phase(QStringLiteral("names"));
    log(QStringLiteral("search index: filename walk starting over ") + list_text(reachable));
    BuildStats walk;
    try {
        // The progress callback runs on this thread and only raises the file count; names_ready
        // stays false until the walk returns.
        walk = store->build(reachable, 0, should_stop, [this](int64_t files) {
            update([&](SearchStatus &s) { s.files = files; });
        });
    } catch (const std::exception &e) {
        update([&](SearchStatus &s) {
            s.phase = QStringLiteral("error");
            s.error = what(e);
        });
        log(QStringLiteral("search index filename walk error: ") + what(e));
        return;
    }
    // A cancelled walk returns without marking names ready, so the status is left in the "names"
    // phase.
    if (cancelled())
        return;
    // Before the names are announced, so the first search finds them in memory.
    store->warm_catalogue();
    update([&](SearchStatus &s) {
        s.names_ready = true;
        s.files = walk.files;
    });
    log(QStringLiteral("search index: filenames ready (%1 files, %2s)")
            .arg(walk.files)
            .arg(std::llrint(walk.seconds)));
    // Trigram fill errors are logged inside and do not stop the run.
    fill_search_tables(*store);
    if (cancelled())
        return;

    // Names only without the PDF engine.
    if (!FileIndex::content_available()) {
        set_phase(QStringLiteral("names-only"));
        log(QStringLiteral(
            "search index: PDF engine unavailable, only file-name search is possible"));
        return;
    }

    // 10-13. The content pass.
    int64_t total = 0;
    int64_t base = 0;
    try {
        // Gives the total and the number already done. When the counts cannot be read, both are 0
        // and progress starts empty.
        std::tie(total, base) = store->content_counts();
    } catch (const std::exception &) {
        total = base = 0;
    }
    update([&](SearchStatus &s) {
        s.content_total = total;
        s.content_done = base;
    });
    set_phase(QStringLiteral("content"));
    log(QStringLiteral("search index: content pass starting (%1/%2 already done)")
            .arg(base)
            .arg(total));
    ContentStats pass;
    try {
        pass =
            store->build_content({QStringLiteral(".pdf")}, 0, std::nullopt, should_stop,
                                 [this, base, total](int64_t done, int64_t, const ContentStats &) {
                                     // Progress adds the pass's own count to the earlier base:
                                     // with 40 of 100 already done and 25 reported, the status
                                     // shows 65/100.
                                     update([&](SearchStatus &s) {
                                         s.content_done = base + done;
                                         s.content_total = total;
                                     });
                                 });
    } catch (const std::exception &e) {
        update([&](SearchStatus &s) {
            s.phase = QStringLiteral("error");
            s.error = what(e);
        });
        log(QStringLiteral("search index content error: ") + what(e));
        return;
    }
    // A cancelled pass returns in the "content" phase, and the refresh callback is not sent.
    if (cancelled() || pass.cancelled)
        return;
    // The counts are read again so the status shows the store's own numbers rather than the
    // callback's. content_stored changes only here. If the read fails, content_done falls back to
    // base, the count before this pass.
    try {
        // Named, not bound: clang before 16 cannot capture structured bindings (the fuzz build).
        const auto counts = store->content_counts();
        const int64_t stored = store->stored_text_count();
        update([&](SearchStatus &s) {
            s.content_total = counts.first;
            s.content_done = counts.second;
            s.content_stored = stored;
        });
    } catch (const std::exception &) {
        update([&](SearchStatus &s) { s.content_done = base; });
    }
    set_phase(QStringLiteral("ready"));
    log(QStringLiteral("search index: content ready (%1 stored, %2 scanned, %3s)")
            .arg(pass.stored)
            .arg(pass.empty)
            .arg(std::llrint(pass.seconds)));

    // The summary of a refresh.
    if (!prune)
        return;
    // The callback is taken and cleared before it is called, so it runs at most once. Added count
    // example: before 1000, pruned 30, after 1010 gives 1010 - 970 = 40. The max keeps the count
    // from going below zero: before 1000, pruned 0, after 990 gives 0.
    std::function<void(const QString &)> done = std::exchange(pending_done_, nullptr);
    QString summary;
    try {
        const int64_t after = store->count_files();
        const int64_t added = std::max<int64_t>(0, after - (before - pruned));
        summary = QStringLiteral("Refreshed · %1 new · %2 removed").arg(added).arg(pruned);
        log(QStringLiteral("search refresh: %1 (now %2 files)").arg(summary).arg(after));
    } catch (const std::exception &e) {
        summary = QStringLiteral("Refresh complete");
        log(QStringLiteral("search refresh summary error: ") + what(e));
    }
    // A throwing callback is swallowed here; otherwise the handler in launch would turn a finished
    // run into the error phase.
    if (done) {
        try {
            done(summary);
        } catch (...) {
        }
    }
}

void SearchManager::fill_search_tables(FileIndex &store)
{
    // The trigram tables of a long walk's rows, after the names are announced: meanwhile the
    // names in memory answer the searches they speed up.
    try {
        // Cancellation is passed on so that stop() interrupts the fill too.
        store.sync_trigrams([this] { return cancelled(); });
    } catch (const std::exception &e) {
        log(QStringLiteral("search index: trigram fill error: ") + what(e));
    }
}

// A failed query and no matches both come back as an empty list here.
std::vector<SearchRow> SearchManager::search_combined(const std::optional<QString> &file_type,
                                                      const std::optional<QString> &kw1,
                                                      const std::optional<QString> &kw2, int limit)
{
    return try_search_combined(file_type, kw1, kw2, limit).value_or(std::vector<SearchRow>());
}

std::optional<std::vector<SearchRow>>
SearchManager::try_search_combined(const std::optional<QString> &file_type,
                                   const std::optional<QString> &kw1,
                                   const std::optional<QString> &kw2, int limit)
{
    // With no store yet, or with all three inputs blank, the result is an empty list rather than
    // nullopt; only a thrown query gives nullopt.
    FileIndex *store = store_.load();
    if (!store || (blank(file_type) && blank(kw1) && blank(kw2)))
        return std::vector<SearchRow>();
    try {
        return store->search_combined(file_type, kw1, kw2, limit);
    } catch (const std::exception &e) {
        log(QStringLiteral("search_combined error: ") + what(e));
        return std::nullopt;
    }
}

std::vector<NameRow> SearchManager::search_names(const std::optional<QString> &term, int limit,
                                                 const QVariant &year,
                                                 const std::optional<QString> &path_contains)
{
    FileIndex *store = store_.load();
    const bool no_term = !term || term->isEmpty();
    const bool no_path = !path_contains || path_contains->isEmpty();
    // Any one of term, year or path filter is enough to query. Exceptions are logged and give an
    // empty list.
    if (!store || (no_term && empty_year(year) && no_path))
        return {};
    try {
        return store->search_name(term, limit, year, path_contains);
    } catch (const std::exception &e) {
        log(QStringLiteral("search_names error: ") + what(e));
        return {};
    }
}

std::vector<ContentHit> SearchManager::search_content(const QString &term, int limit,
                                                      const QVariant &year,
                                                      const std::optional<QString> &path_contains)
{
    FileIndex *store = store_.load();
    // A content search needs a non-empty term; the year and path only narrow the results.
    if (!store || term.isEmpty())
        return {};
    try {
        return store->search_content(term, limit, year, path_contains);
    } catch (const std::exception &e) {
        log(QStringLiteral("search_content error: ") + what(e));
        return {};
    }
}

} // namespace corvane
