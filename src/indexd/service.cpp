/*
 * Runs the index service by claiming the configured roots in the database, walking each owned root
 * into an IndexSink, and then waiting for change reports, heartbeats and the next scheduled walk,
 * while a separate thread extracts PDF text. walk_root streams batches of FileRecord through a
 * BatchPipe to a writer thread, marking the last finished folder so an interrupted walk can
 * resume, and finishes the walk only when it was not stopped. The change feed fills changed_ under
 * mutex_, and apply_changes stats each path and writes or removes its rows. A flood or lost events
 * sets lost_, which triggers a full walk instead. stopping_, mutex_, wake_ and content_wake_ tie
 * run(), the content thread and stop() together. A database error drops the sink and reconnects
 * after retry_, while RootLost stops the whole service.
 */
#include "indexd/service.h"

#include "core/config.h"
#include "index/file_record.h"
#include "index/walker.h"
#include "indexd/change_feed.h"

#include <QString>

#include <algorithm>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>

namespace corvane {

namespace {

// Converts with an explicit length, so the whole string is converted rather than stopping at a
// zero byte.
QString q(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Seconds on the steady clock since start, as a fraction; for example 1500 ms gives 1.5.
double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rows are text in the database's encoding; a name in another encoding cannot be stored
// (and the file server shows such names mangled anyway).
bool valid_utf8(std::string_view s)
{
    // Walks the bytes one sequence at a time; bytes below 0x80 stand alone.
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // n counts continuation bytes: 110xxxxx gives 1, 1110xxxx gives 2, 11110xxx gives 3; a
        // stray continuation byte or a lead of 0xF8 or above fails.
        int n;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs n + 1 bytes from p; a lone "\xC3" at the end has end - p = 1 and n =
        // 1, so it fails.
        if (end - p <= n)
            return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0 with n = 1), values above U+10FFFF and UTF-16
        // surrogates.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// The part after the last '/', or the whole path when there is none; the view points into `path`,
// so `path` must outlive it.
std::string_view name_of(const std::string &path)
{
    const size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string_view(path)
                                    : std::string_view(path).substr(cut + 1);
}

// Only the exact extension "pdf" counts here.
bool is_pdf(const FileRecord &r) { return r.ext == "pdf"; }

// Batches handed from the walk to the thread that writes them; a few at most wait, so a
// slow database slows the walk instead of filling the memory.
class BatchPipe {
public:
    // thread_ is the last member declared, so the thread starts only after the mutex, condition
    // variables and queue have been constructed.
    explicit BatchPipe(IndexSink &sink) : sink_(sink), thread_([this] { run(); }) {}
    // After an explicit close() the thread is joined and error_ is cleared, so this second close
    // does nothing.
    ~BatchPipe() { close(); }

    // False once the writer failed: the walk stops and close() rethrows.
    bool push(std::vector<FileRecord> &&batch, const std::optional<std::string> &done_upto)
    {
        std::unique_lock<std::mutex> lk(m_);
        // At most 4 batches wait; push blocks until there is room or the writer has failed.
        space_.wait(lk, [&] { return queue_.size() < 4 || error_; });
        if (error_)
            return false;
        queue_.push_back({std::move(batch), done_upto});
        ready_.notify_one();
        return true;
    }
    bool failed()
    {
        std::lock_guard<std::mutex> lk(m_);
        return bool(error_);
    }
    // Waits for every batch to be written; rethrows the writer's failure.
    void close()
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            // closed_ is set under the lock so run()'s wait sees it; run() still writes the
            // batches left in the queue and returns only when the queue is empty.
            closed_ = true;
            ready_.notify_one();
        }
        if (thread_.joinable())
            thread_.join();
        // The writer has been joined, so error_ is read without the lock; it is cleared so that a
        // later close() does not throw it again.
        if (error_) {
            std::exception_ptr e = error_;
            error_ = nullptr;
            std::rethrow_exception(e);
        }
    }

private:
    void run()
    {
        while (true) {
            Batch batch;
            {
                std::unique_lock<std::mutex> lk(m_);
                // Wakes on a new batch or on close; once closed_ is set and the queue is empty,
                // the thread ends.
                ready_.wait(lk, [&] { return !queue_.empty() || closed_; });
                if (queue_.empty())
                    return;
                batch = std::move(queue_.front());
                queue_.pop_front();
                // Frees a slot for a push that is blocked.
                space_.notify_one();
            }
            try {
                // The write runs outside the lock, so the walk keeps queueing batches meanwhile.
                sink_.write_rows(batch.rows, batch.done_upto);
            } catch (...) {
                std::lock_guard<std::mutex> lk(m_);
                // On failure, the queued batches are dropped and every blocked push is woken to
                // return false.
                error_ = std::current_exception();
                queue_.clear();
                space_.notify_all();
                return;
            }
        }
    }

    IndexSink &sink_;
    std::mutex m_;
    std::condition_variable ready_;
    std::condition_variable space_;
    struct Batch {
        std::vector<FileRecord> rows;
        std::optional<std::string> done_upto;
    };
    std::deque<Batch> queue_;
    bool closed_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace

// True when UNC path a sorts at or before b, with '\' ranked below every byte. For example,
// "X\a\z" against "X\a b": at index 3, '\' counts as 0 and ' ' as 0x20, so the subfolder comes
// first.
bool folder_at_or_before(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The separator sorts before every other byte: a folder's own folders come right
        // after it, before its next sibling, as a sorted walk reaches them.
        const unsigned ca = a[i] == '\\' ? 0u : static_cast<unsigned char>(a[i]);
        const unsigned cb = b[i] == '\\' ? 0u : static_cast<unsigned char>(b[i]);
        if (ca != cb)
            return ca < cb;
    }
    // When one path is a prefix of the other, the shorter sorts first; equal paths give true.
    return a.size() <= b.size();
}

// begin_walk gives nullopt for a fresh walk and a folder (possibly empty) for a resumed one. Files
// in folders at or before that folder are skipped, because the earlier walk wrote them. Batches of
// batch_rows rows go to the pipe together with the last complete folder.
WalkStats walk_root(IndexSink &sink, const IndexdRoot &root,
                    const std::function<bool()> &should_stop, size_t batch_rows)
{
    const auto start = std::chrono::steady_clock::now();
    WalkStats stats;
    const std::optional<std::string> resume_after = sink.begin_walk(root.unc);
    // A resume with an empty mark still counts as resumed; folder_at_or_before(dir, "") is false
    // for any non-empty dir, so nothing is skipped.
    stats.resumed = resume_after.has_value();
    bool stopped = false;
    {
        // The pipe's scope closes it, joining its writer, before finish_walk runs.
        BatchPipe pipe(sink);
        std::vector<FileRecord> batch;
        batch.reserve(batch_rows);
        std::string dir_unc;
        bool dir_ok = true;
        bool dir_done = false; // written by the walk this one resumes
        // The last folder whose files are all in `batch` or before it.
        std::optional<std::string> complete;
        std::optional<std::string> reported;
        // reported remembers the mark sent last, so the end of the walk can tell whether the mark
        // has moved since.
        auto send = [&] {
            // A failed push means the writer failed; the walk then counts as stopped and is not
            // finished.
            if (!pipe.push(std::move(batch), complete))
                stopped = true;
            reported = complete;
            batch = {};
            batch.reserve(batch_rows);
        };
        WalkVisitor v;
        // Returning false asks the walk to stop; this happens on a stop request or a failed
        // writer.
        v.on_dir = [&](const std::string &dir) {
            ++stats.dirs;
            if ((should_stop && should_stop()) || pipe.failed()) {
                stopped = true;
                return false;
            }
            // Entering the next folder marks the previous folder as complete.
            if (!dir_unc.empty())
                complete = dir_unc;
            dir_unc = unc_for(root, dir);
            dir_ok = valid_utf8(dir_unc);
            // For example, with resume_after "\\FS01\P\b", the folder "\\FS01\P\a" is skipped and
            // "\\FS01\P\c" is walked.
            dir_done = resume_after && folder_at_or_before(dir_unc, *resume_after);
            return true;
        };
        v.on_file = [&](int dirfd, const char *name, const std::string &) {
            if (dir_done)
                return;
            const std::string_view n(name);
            FileMeta meta;
            // A bad name, unreadable metadata or an entry whose metadata says it is a folder is
            // skipped and counted in errors.
            if (!dir_ok || !valid_utf8(n) || read_meta(dirfd, name, meta) != 0 || meta.is_dir) {
                ++stats.errors;
                return;
            }
            FileRecord r;
            // For example, folder "\\FS01\P\a" and file "x.pdf" give "\\FS01\P\a\x.pdf".
            r.path.reserve(dir_unc.size() + n.size() + 1);
            r.path = dir_unc;
            r.path += '\\';
            r.path += n;
            r.root = root.unc;
            fill_record(r, n, meta);
            batch.push_back(std::move(r));
            ++stats.files;
            // A full batch carries the mark of the folder before the current one, because the
            // current folder may still have more files.
            if (batch.size() >= batch_rows)
                send();
        };
        walk_tree(root.path, v, true);
        // Stopped or not, the folder reached last has all its files in: what is written
        // so far is what a resumed walk need not do again.
        if (!pipe.failed() && !dir_unc.empty()) {
            complete = dir_unc;
            // Even an empty batch is sent when the mark has moved, so the last folder is recorded
            // as done.
            if (!batch.empty() || complete != reported) {
                const bool was_stopped = stopped;
                send();
                stopped = stopped || was_stopped;
            }
        }
        // close() rethrows the writer's failure, which leaves walk_root before finish_walk.
        pipe.close();
    }
    // A stopped walk has not met every file, and finish_walk deletes the rows it did not meet, so
    // it is skipped.
    if (!stopped)
        stats.removed = sink.finish_walk(root.unc);
    stats.seconds = since(start);
    return stats;
}

// Gives nullopt for a path outside the root, the root itself, invalid UTF-8, unreadable metadata
// or a folder.
std::optional<FileRecord> row_for_local(const IndexdRoot &root, const std::string &local)
{
    const std::string unc = unc_for(root, local);
    if (unc.empty() || local == root.path || !valid_utf8(unc))
        return std::nullopt;
    // A link to a folder is a folder the walk does not follow; a link to a file is its file.
    FileMeta meta;
    if (read_meta(AT_FDCWD, local.c_str(), meta) != 0 || meta.is_dir)
        return std::nullopt;
    FileRecord r;
    r.path = unc;
    r.root = root.unc;
    fill_record(r, name_of(local), meta);
    return r;
}

// Only stores its arguments; nothing connects until run().
IndexService::IndexService(IndexdConfig config, SinkFactory connect,
                           std::chrono::milliseconds retry)
    : config_(std::move(config)), connect_(std::move(connect)), retry_(retry)
{
}

// Stops the service and joins the content thread in case run() has not done so.
IndexService::~IndexService()
{
    stop();
    if (content_thread_.joinable())
        content_thread_.join();
}

void IndexService::stop()
{
    std::lock_guard<std::mutex> lk(mutex_);
    stopping_ = true;
    wake_.notify_all();
    content_wake_.notify_all();
}

// Sleeps up to ms or until stop(); returns true while the service is still running.
bool IndexService::wait_for(std::chrono::milliseconds ms)
{
    std::unique_lock<std::mutex> lk(mutex_);
    // stop() sets stopping_ under mutex_, so this predicate cannot miss its notify.
    wake_.wait_for(lk, ms, [&] { return stopping_.load(); });
    return !stopping_;
}

// Calls connect_ every retry_ until it succeeds; returns nullptr only once the service is
// stopping.
std::unique_ptr<IndexSink> IndexService::connect_until_stopped()
{
    while (!stopping_) {
        try {
            return connect_();
        } catch (const std::exception &e) {
            log(QStringLiteral("database error: ") + QString::fromUtf8(e.what()) +
                QStringLiteral(" (trying again in %1 s)").arg(retry_.count() / 1000.0));
        }
        wait_for(retry_);
    }
    return nullptr;
}

// Gives the first owned root at or above local, as a pointer into owned_, which run() fills only
// before its walks start.
const IndexdRoot *IndexService::root_of(const std::string &local) const
{
    for (const IndexdRoot &r : owned_) {
        if (!unc_for(r, local).empty())
            return &r;
    }
    return nullptr;
}

void IndexService::report(const std::string &path)
{
    std::lock_guard<std::mutex> lk(mutex_);
    // A flood of changes (a tree copied in) is a walk's work, not one row at a time.
    if (changed_.size() >= 100000) {
        lost_ = true;
        changed_.clear();
    } else if (!lost_) {
        changed_.insert(path);
    }
    wake_.notify_all();
}

// The feed missed events; this has the same effect as a flood, and the next walk covers them.
void IndexService::lost_events()
{
    std::lock_guard<std::mutex> lk(mutex_);
    lost_ = true;
    changed_.clear();
    wake_.notify_all();
}

void IndexService::trigger_content()
{
    std::lock_guard<std::mutex> lk(mutex_);
    content_wanted_ = true;
    content_wake_.notify_all();
}

// Walks the owned roots in order and returns false on a stop; sink errors propagate to run().
bool IndexService::walk_all(std::unique_ptr<IndexSink> &sink)
{
    for (const IndexdRoot &root : owned_) {
        if (stopping_)
            return false;
        const WalkStats s = walk_root(*sink, root, [&] { return stopping_.load(); });
        if (stopping_)
            return false;
        log(QStringLiteral("walk of %1%7: %2 files in %3 folders, %4 skipped, %5 rows removed, "
                           "%6 s")
                .arg(q(root.unc))
                .arg(s.files)
                .arg(s.dirs)
                .arg(s.errors)
                .arg(s.removed)
                .arg(s.seconds, 0, 'f', 1)
                .arg(s.resumed ? QStringLiteral(" (resumed)") : QString()));
        if (_on_walk)
            _on_walk(root.unc, s);
        // Text extraction starts on each root as soon as it is walked, while the next root is
        // walked.
        trigger_content();
    }
    return true;
}

void IndexService::apply_changes(std::unique_ptr<IndexSink> &sink)
{
    // The swap takes every pending path at once, so reports keep arriving while these are written.
    std::set<std::string> paths;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        paths.swap(changed_);
    }
    if (paths.empty())
        return;
    std::vector<FileRecord> rows;
    bool pdf = false;
    // A std::set yields a folder before the paths below it, so those paths can be skipped as
    // already listed.
    std::string walked; // the last folder walked whole; paths below it are in its rows
    auto flush = [&] {
        if (!rows.empty())
            sink->put_rows(rows);
        rows.clear();
    };
    try {
        for (const std::string &path : paths) {
            // Checking for '/' keeps "/a/bc" from counting as a path below "/a/b".
            if (!walked.empty() && path.size() > walked.size() &&
                path.compare(0, walked.size(), walked) == 0 && path[walked.size()] == '/')
                continue;
            const IndexdRoot *root = root_of(path);
            // Changes outside the owned roots, and changes to a root folder itself, are ignored.
            if (!root || path == root->path)
                continue;
            struct stat st;
            // stat follows links; the lstat below tells a link to a folder apart from a folder.
            const bool exists = ::stat(path.c_str(), &st) == 0;
            if (exists && S_ISDIR(st.st_mode)) {
                struct stat lst;
                if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
                    // A link to a folder stands for nothing; a file it replaced goes.
                    sink->remove_tree(root->unc, unc_for(*root, path));
                    continue;
                }
                // A folder created or moved in: its files, as a walk would list them.
                walked = path;
                WalkVisitor v;
                v.on_dir = [&](const std::string &) {
                    return !stopping_;
                };
                v.on_file = [&](int, const char *, const std::string &full) {
                    if (std::optional<FileRecord> r = row_for_local(*root, full)) {
                        pdf = pdf || is_pdf(*r);
                        rows.push_back(std::move(*r));
                        // Large folders are written every 5000 rows.
                        if (rows.size() >= 5000)
                            flush();
                    }
                };
                walk_tree(path, v);
            } else if (std::optional<FileRecord> r = row_for_local(*root, path)) {
                pdf = pdf || is_pdf(*r);
                rows.push_back(std::move(*r));
            } else if (!exists || !S_ISREG(st.st_mode)) {
                flush(); // a file written just before it went stays gone
                sink->remove_tree(root->unc, unc_for(*root, path));
            }
        }
        flush();
    } catch (...) {
        // The paths not written wait for the next attempt.
        std::lock_guard<std::mutex> lk(mutex_);
        // Every path is queued again, including those already written, which are then written a
        // second time.
        changed_.insert(paths.begin(), paths.end());
        throw;
    }
    if (_on_changes)
        _on_changes(paths.size());
    if (pdf)
        trigger_content();
}

// Claims the roots, starts the change feed and the content thread, then alternates full walks with
// change handling until it stops. Returns 1 when no root is left or a root was lost, and 0
// otherwise.
int IndexService::run()
{
    std::unique_ptr<IndexSink> sink;
    // The roots: taken in the database, or left to the service that holds them.
    while (!stopping_) {
        sink = connect_until_stopped();
        if (!sink)
            return 0;
        try {
            std::vector<std::string> uncs;
            for (const IndexdRoot &r : config_.roots)
                uncs.push_back(r.unc);
            // claim_roots returns the UNC paths that another service already holds.
            const std::vector<std::string> refused = sink->claim_roots(config_.name, uncs);
            for (const IndexdRoot &r : config_.roots) {
                if (std::find(refused.begin(), refused.end(), r.unc) != refused.end()) {
                    log(QStringLiteral("root %1 is indexed by another service; this one leaves "
                                       "it alone")
                            .arg(q(r.unc)));
                    continue;
                }
                struct stat st;
                // The folder is checked only here; a root whose folder is missing is left out
                // until the next start.
                if (::stat(r.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                    log(QStringLiteral("root %1: the folder %2 does not exist; it is left out")
                            .arg(q(r.unc), q(r.path)));
                    continue;
                }
                owned_.push_back(r);
                owned_uncs_.push_back(r.unc);
            }
            break;
        } catch (const std::exception &e) {
            log(QStringLiteral("database error: ") + QString::fromUtf8(e.what()));
            sink.reset();
            wait_for(retry_);
        }
    }
    if (stopping_)
        return 0;
    // There is nothing to walk, so the service ends with exit code 1.
    if (owned_.empty()) {
        log(QStringLiteral("no root to index; the service stops"));
        return 1;
    }

    std::vector<std::string> locals;
    for (const IndexdRoot &r : owned_)
        locals.push_back(r.path);
    std::string why;
    // The feed reports paths through report() and overflow through lost_events(); why receives the
    // reason for its choice or its failure.
    std::unique_ptr<ChangeFeed> feed = start_change_feed(
        config_.watch, locals, [this](const std::string &p) { report(p); },
        [this] { lost_events(); }, &why);
    if (feed)
        log(QStringLiteral("following changes with %1%2")
                .arg(QString::fromLatin1(feed->kind()),
                     why.empty() ? QString() : QStringLiteral(" (") + q(why) + QLatin1Char(')')));
    else if (config_.watch != WatchMode::Off)
        log(QStringLiteral("watch error: changes are not followed between walks: ") + q(why));

    // The content thread starts only after owned_uncs_ is filled, since it reads that list.
    content_thread_ = std::thread([this] { content_loop(); });

    const auto period = std::chrono::minutes(config_.rewalk_minutes);
    while (!stopping_) {
        {
            // Events queued before this walk are in its rows.
            std::lock_guard<std::mutex> lk(mutex_);
            // Clearing here means events that arrive during the walk stay queued and are applied
            // after it.
            lost_ = false;
            changed_.clear();
        }
        try {
            if (!sink)
                sink = connect_until_stopped();
            if (!sink || !walk_all(sink))
                break;
            // With --once, waits until the content thread has finished the passes the walks
            // triggered, or has given up, and then ends.
            if (once_) {
                std::unique_lock<std::mutex> lk(mutex_);
                content_wake_.wait(lk, [&] {
                    return stopping_ || content_dead_ || (!content_wanted_ && !content_busy_);
                });
                break;
            }
        } catch (const RootLost &e) {
            root_lost(e);
            break;
        } catch (const std::exception &e) {
            log(QStringLiteral("walk error: ") + QString::fromUtf8(e.what()));
            // Any other error reconnects after retry_ and walks again, which resumes where the
            // writes stopped.
            sink.reset();
            wait_for(retry_);
            continue;
        }
        // Until the next walk: heartbeats every _heartbeat and applies reported changes; stop or
        // lost_ ends this loop early.
        const auto next_walk = std::chrono::steady_clock::now() + period;
        auto next_beat = std::chrono::steady_clock::now();
        while (!stopping_) {
            if (std::chrono::steady_clock::now() >= next_beat) {
                next_beat = std::chrono::steady_clock::now() + _heartbeat;
                try {
                    if (sink)
                        sink->heartbeat();
                } catch (const std::exception &e) {
                    log(QStringLiteral("database error: ") + QString::fromUtf8(e.what()));
                    sink.reset(); // the next change or walk connects again
                }
            }
            std::unique_lock<std::mutex> lk(mutex_);
            // Wakes on a report, stop or lost_, or at the earlier of the next walk and the next
            // heartbeat.
            wake_.wait_until(lk, std::min(next_walk, next_beat),
                             [&] { return stopping_ || lost_ || !changed_.empty(); });
            if (stopping_ || lost_ || std::chrono::steady_clock::now() >= next_walk)
                break;
            if (changed_.empty())
                continue; // time for a heartbeat
            lk.unlock();
            // Let a burst (a file being copied, a folder moved) settle into one write.
            if (!wait_for(_settle))
                break;
            try {
                if (!sink)
                    sink = connect_until_stopped();
                if (sink)
                    apply_changes(sink);
            } catch (const RootLost &e) {
                root_lost(e);
                break;
            } catch (const std::exception &e) {
                log(QStringLiteral("watch error: ") + QString::fromUtf8(e.what()));
                sink.reset();
                wait_for(retry_);
            }
        }
    }
    // The feed is dropped first so no reports arrive after stop(), which wakes the content thread
    // so it can be joined.
    feed.reset();
    stop();
    if (content_thread_.joinable())
        content_thread_.join();
    return lost_root_ ? 1 : 0;
}

void IndexService::root_lost(const std::exception &e)
{
    // The roots are taken once, at the start: a new start leaves the lost one alone and
    // carries on with the others.
    log(QStringLiteral("root error: ") + QString::fromUtf8(e.what()) +
        QStringLiteral("; the service stops"));
    lost_root_ = true;
    stop();
}

void IndexService::content_loop()
{
    // Without text extraction, content_dead_ lets the --once wait in run() end.
    if (!config_.pdf_text || !FileIndex::content_available()) {
        if (config_.pdf_text)
            log(QStringLiteral("content error: this build has no PDF engine; only file names "
                               "are indexed"));
        std::lock_guard<std::mutex> lk(mutex_);
        content_dead_ = true;
        content_wake_.notify_all();
        return;
    }
    std::unique_ptr<IndexSink> sink;
    while (true) {
        {
            std::unique_lock<std::mutex> lk(mutex_);
            // content_wanted_ is cleared before the pass, so a trigger during the pass causes
            // another pass.
            content_wake_.wait(lk, [&] { return stopping_ || content_wanted_; });
            if (stopping_)
                return;
            content_wanted_ = false;
            content_busy_ = true;
        }
        // The destructor clears content_busy_ on every way out of the loop body, including returns
        // and exceptions.
        struct Idle {
            IndexService *s;
            ~Idle()
            {
                std::lock_guard<std::mutex> lk(s->mutex_);
                s->content_busy_ = false;
                s->content_wake_.notify_all();
            }
        } idle{this};
        try {
            if (!sink)
                sink = connect_until_stopped();
            if (!sink)
                return;
            const int64_t n = content_pass(*sink);
            if (_on_content_pass)
                _on_content_pass(n);
        } catch (const RootLost &e) {
            root_lost(e);
            return;
        } catch (const std::exception &e) {
            log(QStringLiteral("content error: ") + QString::fromUtf8(e.what()));
            sink.reset();
            wait_for(retry_);
            // The failed pass is requested again and runs after the retry wait.
            trigger_content();
        }
    }
}

// For each owned root, fetches rounds of up to 1000 pending files and extracts them on worker
// threads; returns how many results were written.
int64_t IndexService::content_pass(IndexSink &sink)
{
    const auto start = std::chrono::steady_clock::now();
    int workers = config_.content_workers;
    // A value of 0 or less means one worker per core, and at least 1 when the core count is
    // unknown.
    if (workers <= 0)
        workers = int(std::max(1u, std::thread::hardware_concurrency()));
    int64_t done = 0;
    ContentStats stats;
    for (const std::string &root : owned_uncs_) {
        std::vector<std::string> last_round;
        while (!stopping_) {
            // In rounds, so a pass over a large root starts at once and a file changed
            // meanwhile comes up in a later round.
            const std::vector<PendingText> pending = sink.pending_texts(root, 1000);
            std::vector<std::string> round;
            for (const PendingText &p : pending)
                round.push_back(p.path);
            // The same list twice means the previous round cleared none of its files, so the root
            // is left instead of looping.
            if (pending.empty() || round == last_round)
                break;
            last_round = std::move(round);
            std::atomic<size_t> next{0};
            std::mutex write_mutex;
            std::exception_ptr error;
            auto work = [&] {
                while (!stopping_) {
                    // The atomic counter hands each index to exactly one worker.
                    const size_t i = next++;
                    if (i >= pending.size())
                        return;
                    const PendingText &p = pending[i];
                    const std::string local = local_for(owned_, p.path);
                    ExtractedText text;
                    // With no local path, an empty ExtractedText is written.
                    if (!local.empty())
                        text = FileIndex::extract_text(q(local));
                    if (stopping_)
                        return; // an extraction cut short by the stop is no outcome
                    // Writes to the one sink are serialized, and the first failure ends the
                    // writing.
                    std::lock_guard<std::mutex> lk(write_mutex);
                    if (error)
                        return;
                    try {
                        ++stats.count(sink.put_text(p, text));
                        ++done;
                    } catch (...) {
                        error = std::current_exception();
                        // Setting next to the size makes the other workers stop taking files.
                        next = pending.size();
                        return;
                    }
                }
            };
            std::vector<std::thread> pool;
            // For example, 8 workers and 3 pending files start 3 threads.
            const int n = std::min<int>(workers, int(pending.size()));
            for (int k = 0; k < n; ++k)
                pool.emplace_back(work);
            for (std::thread &t : pool)
                t.join();
            // Rethrown only after every worker has been joined.
            if (error)
                std::rethrow_exception(error);
        }
    }
    if (done > 0)
        log(QStringLiteral("content pass: %1 PDF files, %2 with text, %3 without, %4 not "
                           "readable, %5 s")
                .arg(done)
                .arg(stats.stored)
                .arg(stats.empty)
                .arg(stats.skip)
                .arg(since(start), 0, 'f', 1));
    return done;
}

} // namespace corvane
