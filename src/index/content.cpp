/*
 * Extracts text from PDF files and keeps it in the `content` full-text table, with each path's
 * outcome recorded in content_done against the file's modification time. pending_content_paths
 * lists the files whose recorded time no longer matches. build_content first fills missing snippet
 * marks, then spreads extraction over worker threads. Each extracted text goes through marks_for
 * and then store_extraction, which replaces the path's old text under `lock_` in one transaction.
 * The count queries read content_done joined to files, so a record only counts while its mtime
 * equals the file's.
 */
#include "index/file_index.h"

#include "index/pdf_text.h"
#include "index/walker.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <thread>

namespace corvane {

namespace {

// Passes the byte count explicitly, so the string holds every UTF-8 byte, including any embedded
// NUL.
std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// Wall-clock seconds since the epoch, kept as content_done.done_at.
double now_epoch()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Builds a parenthesised list of numbered SQL parameters, e.g. n=3, first_param=1 gives "(?1, ?2,
// ?3)"; callers return before n=0, which would give "()".
std::string ext_in_list(size_t n, int first_param)
{
    std::string s = "(";
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ", ";
        s += "?" + std::to_string(first_param + int(i));
    }
    return s + ")";
}

// Uses the same dot rule as the extension of a stored row: "a.PDF" is true, while ".pdf" (dot at
// 0) and "..pdf" (dot 1 before first non-dot at 2) have no extension and give false.
bool has_pdf_extension(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    const size_t first = name.find_first_not_of('.');
    if (dot == std::string::npos || dot == 0 || first == std::string::npos || dot < first)
        return false;
    std::string ext = name.substr(dot);
    for (char &c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    return ext == ".pdf";
}

// Separates a cancelled extraction from one that simply produced no text; both leave `text`
// without a value.
struct Extraction {
    ExtractedText text;
    bool stopped = false;
};

// Gives no text for a disabled engine, a non-PDF name, a cloud placeholder, an unreadable path, a
// folder, or a file above CONTENT_MAX_BYTES, before the PDF is ever opened.
Extraction extract(const std::string &path, const StopFn &should_stop)
{
    Extraction out;
    if (!pdf_engine_available() || !has_pdf_extension(path))
        return out;
    if (FileIndex::is_cloud_placeholder(QString::fromUtf8(path.data(), qsizetype(path.size()))))
        return out;
    FileMeta meta;
    if (read_meta(AT_FDCWD, path.c_str(), meta) != 0 || meta.is_dir ||
        meta.size > CONTENT_MAX_BYTES)
        return out;
    PdfText pdf = pdf_extract_text(path, should_stop);
    if (pdf.outcome == PdfOutcome::Stopped)
        out.stopped = true;
    if (pdf.outcome != PdfOutcome::Text)
        return out;
    out.text.chars = trimmed_length(pdf.text);
    out.text.text = std::move(pdf.text);
    return out;
}

} // namespace

// Trims, lowercases and drops every leading dot, e.g. " ..PDF" becomes "pdf", the form the
// files.ext column is compared against.
std::string stored_ext(const QString &ext)
{
    QString x = ext.trimmed().toLower();
    while (x.startsWith(QLatin1Char('.')))
        x.remove(0, 1);
    return x.toStdString();
}

std::vector<std::string> normalise_exts(const QStringList &exts)
{
    std::vector<std::string> out;
    for (const QString &e : exts)
        out.push_back(stored_ext(e));
    return out;
}

// These strings are what content_done.status holds; stored_text_count matches the literal
// 'stored'. A value outside the enum falls back to "skip".
const char *content_status_name(ContentStatus status)
{
    switch (status) {
    case ContentStatus::Stored:
        return "stored";
    case ContentStatus::Empty:
        return "empty";
    case ContentStatus::Skip:
        return "skip";
    case ContentStatus::Fail:
        return "fail";
    case ContentStatus::Cloud:
        return "cloud";
    }
    return "skip";
}

// Gives a reference to the counter for the status, so callers can increment it directly; Skip and
// any value outside the enum share the skip counter.
int64_t &ContentStats::count(ContentStatus status)
{
    switch (status) {
    case ContentStatus::Stored:
        return stored;
    case ContentStatus::Empty:
        return empty;
    case ContentStatus::Fail:
        return fail;
    case ContentStatus::Cloud:
        return cloud;
    case ContentStatus::Skip:
        break;
    }
    return skip;
}

bool FileIndex::content_available() { return pdf_engine_available(); }

void FileIndex::_set_content_engine_disabled(bool disabled) { pdf_engine_set_disabled(disabled); }

bool FileIndex::is_cloud_placeholder(const QString &)
{
    // Online-only placeholders are a feature of the Windows cloud-file attributes; files on
    // this platform always have their contents local.
    return false;
}

// Passes no stop function, so the extraction always runs to its end.
ExtractedText FileIndex::extract_text(const QString &full) { return extract(utf8(full), {}).text; }

// mtime may be absent; store_extraction then reads it from the file itself.
ContentStatus FileIndex::index_content_path(const QString &full, std::optional<double> mtime)
{
    const std::string path = utf8(full);
    ExtractedText text = extract(path, {}).text;
    const std::optional<TextMarks> marks = marks_for(text);
    return store_extraction(full, path, std::move(text), marks, mtime);
}

// Gives nothing when there is no tokenizer, no text, an unknown count or fewer than
// CONTENT_MIN_CHARS characters; such texts are never stored, so they need no marks.
std::optional<TextMarks> FileIndex::marks_for(const ExtractedText &text) const
{
    if (!tokenizer_ || !text.text || !text.chars || *text.chars < CONTENT_MIN_CHARS)
        return std::nullopt;
    try {
        return tokenizer_->marks(*text.text);
    } catch (const IndexError &) {
        // Without marks the text's snippets are cut from the whole text.
        return std::nullopt;
    }
}

// Decides the status before taking the lock. With no text it is Skip if the engine runs and Fail
// if not, and a cloud placeholder overrides either. Any other case is settled inside by length.
ContentStatus FileIndex::store_extraction(const QString &full, const std::string &path,
                                          ExtractedText text, const std::optional<TextMarks> &marks,
                                          std::optional<double> mtime)
{
    const bool engine = content_available();
    std::optional<ContentStatus> status;
    if (!text.text)
        status = engine ? ContentStatus::Skip : ContentStatus::Fail;
    if (engine && is_cloud_placeholder(full))
        status = ContentStatus::Cloud;
    // A file that cannot be read is recorded with mtime 0.0, which never equals a real modified
    // time, so it is pending again next pass.
    if (!mtime) {
        FileMeta meta;
        mtime = read_meta(AT_FDCWD, path.c_str(), meta) == 0 ? meta.modified : 0.0;
    }
    const double done_at = now_epoch();

    std::lock_guard<std::mutex> guard(lock_);
    SqliteTransaction txn(db_);
    // The old text goes first, so even a Fail or Cloud outcome leaves the path without text.
    delete_text_locked(path);
    if (!status) {
        if (*text.chars < CONTENT_MIN_CHARS) {
            status = ContentStatus::Empty;
        } else {
            db_.prepare("INSERT INTO content(path, text) VALUES (?1, ?2)")
                .bind(1, path)
                .bind(2, *text.text)
                .run();
            // last_insert_rowid is the content row just added. Its insert trigger cleared any
            // marks under that id beforehand, so these marks belong to this text alone.
            if (marks) {
                db_.prepare("INSERT OR REPLACE INTO content_marks(id, bytes, tokens, marks) "
                            "VALUES (?1, ?2, ?3, ?4)")
                    .bind(1, db_.last_insert_rowid())
                    .bind(2, marks->bytes)
                    .bind(3, marks->tokens)
                    .bind(4, std::string_view(marks->blob))
                    .run();
            }
            status = ContentStatus::Stored;
        }
    }
    // Fail and Cloud leave no done record, so pending_content_paths offers the path again on the
    // next pass.
    if (*status != ContentStatus::Fail && *status != ContentStatus::Cloud) {
        db_.prepare("INSERT OR REPLACE INTO content_done(path, mtime, status, done_at) "
                    "VALUES (?1, ?2, ?3, ?4)")
            .bind(1, path)
            .bind(2, *mtime)
            .bind(3, content_status_name(*status))
            .bind(4, done_at)
            .run();
    }
    txn.commit();
    return *status;
}

// Ordered by size, so the smallest files come first. A NULL mtime, set for texts of an older
// format, also counts as pending.
std::vector<std::pair<QString, double>> FileIndex::pending_content_paths(const QStringList &exts)
{
    const std::vector<std::string> e = normalise_exts(exts);
    std::vector<std::pair<QString, double>> out;
    if (e.empty())
        return out;
    std::lock_guard<std::mutex> guard(lock_);
    SqliteStatement q = db_.prepare(
        "SELECT f.path, f.modified FROM files f LEFT JOIN content_done d ON d.path = f.path "
        "WHERE f.ext IN " +
        ext_in_list(e.size(), 1) +
        " AND (d.path IS NULL OR d.mtime IS NULL OR d.mtime != f.modified) ORDER BY f.size");
    for (size_t i = 0; i < e.size(); ++i)
        q.bind(int(i) + 1, e[i]);
    while (q.step()) {
        const std::string_view p = q.text(0);
        out.emplace_back(QString::fromUtf8(p.data(), qsizetype(p.size())), q.real(1));
    }
    return out;
}

// Gives (files with these extensions, files whose outcome is recorded for their current mtime),
// counting Empty and Skip outcomes as done.
std::pair<int64_t, int64_t> FileIndex::content_counts(const QStringList &exts)
{
    const std::vector<std::string> e = normalise_exts(exts);
    if (e.empty())
        return {0, 0};
    std::lock_guard<std::mutex> guard(lock_);
    SqliteStatement total =
        db_.prepare("SELECT count(*) FROM files WHERE ext IN " + ext_in_list(e.size(), 1));
    SqliteStatement done = db_.prepare(
        "SELECT count(*) FROM content_done d JOIN files f ON f.path = d.path WHERE f.ext IN " +
        ext_in_list(e.size(), 1) + " AND d.mtime = f.modified");
    // Both statements use the same numbered parameters, so one loop binds them all.
    for (size_t i = 0; i < e.size(); ++i) {
        total.bind(int(i) + 1, e[i]);
        done.bind(int(i) + 1, e[i]);
    }
    const int64_t t = total.step() ? total.int64(0) : 0;
    const int64_t d = done.step() ? done.int64(0) : 0;
    return {t, d};
}

int64_t FileIndex::stored_text_count(const QStringList &exts)
{
    const std::vector<std::string> e = normalise_exts(exts);
    if (e.empty())
        return 0;
    std::lock_guard<std::mutex> guard(lock_);
    SqliteStatement q = db_.prepare(
        "SELECT count(*) FROM content_done d JOIN files f ON f.path = d.path WHERE f.ext IN " +
        ext_in_list(e.size(), 1) + " AND d.mtime = f.modified AND d.status = 'stored'");
    for (size_t i = 0; i < e.size(); ++i)
        q.bind(int(i) + 1, e[i]);
    return q.step() ? q.int64(0) : 0;
}

// Holds the lock only for each read and each write. Tokenizing happens between them, so searches
// can run meanwhile, and a stop request is honoured between texts.
void FileIndex::fill_text_marks(const StopFn &should_stop)
{
    if (!tokenizer_)
        return;
    std::vector<int64_t> ids;
    {
        std::lock_guard<std::mutex> guard(lock_);
        SqliteStatement q = db_.prepare("SELECT c.id FROM content_content c LEFT JOIN "
                                        "content_marks m ON m.id = c.id WHERE m.id IS NULL");
        while (q.step())
            ids.push_back(q.int64(0));
    }
    for (const int64_t id : ids) {
        if (should_stop && should_stop())
            return;
        std::string text;
        {
            std::lock_guard<std::mutex> guard(lock_);
            SqliteStatement q = db_.prepare("SELECT c1 FROM content_content WHERE id = ?1");
            q.bind(1, id);
            if (!q.step() || q.is_null(0))
                continue;
            text = q.str(0);
        }
        TextMarks marks;
        try {
            marks = tokenizer_->marks(text);
        } catch (const IndexError &) {
            continue;
        }
        std::lock_guard<std::mutex> guard(lock_);
        SqliteTransaction txn(db_);
        // Only for the text the marks were taken from: it may have been replaced meanwhile.
        SqliteStatement same = db_.prepare("SELECT c1 = ?2 FROM content_content WHERE id = ?1");
        same.bind(1, id).bind(2, text);
        if (!same.step() || same.int64(0) != 1)
            continue;
        // The comparison statement is finished before the write in the same transaction.
        same.reset();
        db_.prepare(
               "INSERT OR REPLACE INTO content_marks(id, bytes, tokens, marks) VALUES (?1, ?2, "
               "?3, ?4)")
            .bind(1, id)
            .bind(2, marks.bytes)
            .bind(3, marks.tokens)
            .bind(4, std::string_view(marks.blob))
            .run();
        txn.commit();
    }
}

// Returns counts by status. The pass ends early on cancel, leaving the file being read unrecorded.
ContentStats FileIndex::build_content(const QStringList &exts, int progress_every,
                                      std::optional<int64_t> limit, const StopFn &should_stop,
                                      const ContentProgressFn &on_progress)
{
    const auto start = std::chrono::steady_clock::now();
    // Texts stored before marks existed get theirs first, so their snippets read only their
    // window too.
    fill_text_marks(should_stop);
    std::vector<std::pair<QString, double>> pending = pending_content_paths(exts);
    // Only a positive limit cuts the list; zero or a negative value takes every pending file.
    if (limit && *limit > 0 && int64_t(pending.size()) > *limit)
        pending.resize(size_t(*limit));
    ContentStats st;
    st.n = int64_t(pending.size());
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    // Extraction, the slow step, runs on one worker per core; each worker takes the next file
    // of the list, so the smallest still go first. Everything else happens under `mu`, one
    // file at a time: the stop test, the write (ordered by the store's lock in any case), the
    // counts and the callbacks, which therefore never run concurrently.
    std::mutex mu;
    bool stopped = false;
    size_t next = 0;
    int64_t count = 0;
    // Must be called with `mu` held. Once should_stop answers true, `stopped` stays true and
    // should_stop is not asked again.
    auto stop_now = [&] {
        if (!stopped && should_stop && should_stop())
            stopped = true;
        return stopped;
    };
    // Handed to the extraction, which calls it from worker threads that do not hold `mu`, so it
    // takes `mu` itself.
    const StopFn guarded_stop = [&] {
        std::lock_guard<std::mutex> lk(mu);
        return stop_now();
    };
    std::exception_ptr failure;
    auto work = [&] {
        while (true) {
            size_t i = 0;
            {
                std::lock_guard<std::mutex> lk(mu);
                if (stop_now() || failure || next >= pending.size())
                    return;
                i = next++;
            }
            const auto &[path, modified] = pending[i];
            const std::string p = utf8(path);
            Extraction ex = extract(p, guarded_stop);
            // Tokenizing stays outside `mu`, so it runs in parallel like the extraction.
            const std::optional<TextMarks> marks = ex.stopped ? std::nullopt : marks_for(ex.text);
            std::lock_guard<std::mutex> lk(mu);
            // A cancel that arrives while a file is being read ends the pass without
            // recording that file, so the next pass takes it again.
            if (ex.stopped || stop_now() || failure) {
                stopped = stopped || ex.stopped;
                return;
            }
            try {
                const ContentStatus status =
                    store_extraction(path, p, std::move(ex.text), marks, modified);
                ++st.count(status);
            } catch (...) {
                failure = std::current_exception();
                return;
            }
            ++count;
            // Called every 20 files and once at the last. An exception it throws is swallowed, so
            // it never stops the pass.
            if (on_progress && (count % 20 == 0 || count == st.n)) {
                try {
                    on_progress(count, st.n, st);
                } catch (...) {
                }
            }
            if (progress_every > 0 && count % progress_every == 0) {
                // E.g. 50 files after 10 s prints "(10s, 200ms/file)".
                const double secs = elapsed();
                std::printf("  ...content %d/%d (%.0fs, %.0fms/file)\n", int(count), int(st.n),
                            secs, secs * 1000.0 / double(count));
                std::fflush(stdout);
            }
        }
    };
    // The pass writes text by text; a small page cache and reads without the mapping keep
    // what it touches from staying resident. Searches meanwhile read through the cache.
    {
        std::lock_guard<std::mutex> guard(lock_);
        db_.exec("PRAGMA cache_size=-8192");
        db_.exec("PRAGMA mmap_size=0");
    }
    // hardware_concurrency may report 0, hence the floor of 1. An empty list gives zero workers,
    // so work is never called.
    const size_t workers =
        std::min(pending.size(), content_workers_ > 0
                                     ? size_t(content_workers_)
                                     : size_t(std::max(1u, std::thread::hardware_concurrency())));
    std::vector<std::thread> threads;
    // The calling thread is worker zero, so only workers-1 threads are started.
    for (size_t w = 1; w < workers; ++w)
        threads.emplace_back(work);
    if (workers > 0)
        work();
    for (std::thread &t : threads)
        t.join();
    // The workers' MuPDF contexts ended with their threads; this thread's goes too, and the
    // memory of all of them back to the system.
    pdf_release_thread_memory();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Restores the search-sized cache and the mapping that the pass had shrunk.
        set_cache_pragmas();
    }
    give_back_memory();
    // Rethrown only after every thread has joined and the memory settings are restored; the cancel
    // flag and time are then left unset.
    if (failure)
        std::rethrow_exception(failure);
    st.cancelled = stopped;
    st.seconds = elapsed();
    return st;
}

} // namespace corvane
