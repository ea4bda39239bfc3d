#include "index/file_index.h"

#include "index/catalogue.h"
#include "index/file_record.h"
#include "index/walker.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace corvane {

namespace {

double now_epoch()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double elapsed_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// A row is plain when its path is a folder, a separator and its name; the folder part then
// lives once in files_dirs. The trigram text of a plain row is its name; any other row
// carries its whole path too, so every text a substring search looks at is covered.
constexpr const char *kPlainRow =
    "(length(%1.name) > 0 AND length(%1.path) > length(%1.name) AND "
    "substr(%1.path, -length(%1.name)) = %1.name AND "
    "substr(%1.path, length(%1.path) - length(%1.name), 1) IN ('/', '\\'))";
constexpr const char *kTriText =
    "CASE WHEN %P THEN %1.name ELSE ifnull(%1.name,'') || char(10) || ifnull(%1.path,'') END";

std::string with_row(std::string s, const char *row)
{
    for (size_t pos; (pos = s.find("%1")) != std::string::npos;)
        s.replace(pos, 2, row);
    return s;
}

std::string plain_row(const char *row) { return with_row(kPlainRow, row); }

// A row whose name is not simply the last component of its path (no separator inside the
// name, the path ending in separator and name). Searches that read names off the path index
// list these rows in files_odd and look them up in full instead.
std::string odd_row(const char *row)
{
    return "NOT (" + plain_row(row) + " AND instr(" + row + ".name, '/') = 0 AND instr(" + row +
           ".name, '\\') = 0)";
}

std::string tri_text(const char *row)
{
    std::string s = kTriText;
    s.replace(s.find("%P"), 2, kPlainRow);
    for (size_t pos; (pos = s.find("%1")) != std::string::npos;)
        s.replace(pos, 2, row);
    return s;
}

} // namespace

void fill_record(FileRecord &r, std::string_view name, const FileMeta &meta)
{
    r.name.assign(name);
    // The extension starts at the last dot, unless only leading dots precede it.
    size_t dot = name.rfind('.');
    const size_t first = name.find_first_not_of('.');
    if (dot == std::string_view::npos || dot == 0 || first == std::string_view::npos ||
        dot < first) {
        r.stem.assign(name);
        r.ext.clear();
    } else {
        r.stem.assign(name.substr(0, dot));
        r.ext.assign(name.substr(dot + 1));
        bool ascii = true;
        for (char &c : r.ext) {
            if (static_cast<unsigned char>(c) >= 0x80)
                ascii = false;
            else if (c >= 'A' && c <= 'Z')
                c = char(c + 32);
        }
        if (!ascii)
            r.ext = utf8(QString::fromUtf8(r.ext.data(), qsizetype(r.ext.size())).toLower());
    }
    RevisionSplit split = strip_revision(r.stem);
    r.base = std::move(split.base);
    r.revision = std::move(split.revision);
    r.size = meta.size;
    r.modified = meta.modified;
    r.created = meta.created;
    r.indexed = now_epoch();
}

namespace {

std::string_view last_component_of(std::string_view full)
{
    while (full.size() > 1 && (full.back() == '/' || full.back() == '\\'))
        full.remove_suffix(1);
    const size_t cut = full.find_last_of("/\\");
    return cut == std::string_view::npos ? full : full.substr(cut + 1);
}

// Name, stem, extension, base and revision are functions of the path, so a row written
// again keeps them. Leaving them out of the update spares a re-walk rewriting the name, base
// and extension indexes for every file, and keeps the rename trigger (and the statement
// journal it would bring) out of every write.
constexpr const char *kUpsert =
    "INSERT INTO files (path, name, stem, ext, base, revision, size, modified, created, root, "
    "indexed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT(path) DO UPDATE SET size = excluded.size, modified = excluded.modified, "
    "created = excluded.created, root = excluded.root, indexed = excluded.indexed";

} // namespace

FileIndex::FileIndex(const QString &db_path) : catalogue_(std::make_unique<NameCatalogue>())
{
    const QString folder = QFileInfo(db_path).absolutePath();
    QDir().mkpath(folder);
    db_ = SqliteDb(utf8(db_path));
    // Only takes effect on a new file: 8 KiB pages halve the index pages that a transaction
    // of 1000 scattered names touches, and with them the pages written to the log.
    // The wait first: switching to WAL needs the file to itself, and a reader that opened it
    // a moment earlier would otherwise make the open fail at once with "database is locked".
    db_.exec("PRAGMA busy_timeout=5000");
    db_.exec("PRAGMA page_size=8192");
    db_.exec("PRAGMA journal_mode=WAL");
    // WAL makes NORMAL durable against a process kill; only a power cut may lose the last
    // commits, which the next walk writes again.
    db_.exec("PRAGMA synchronous=NORMAL");
    set_cache_pragmas();
    db_.exec("PRAGMA temp_store=MEMORY");
    keep_allocator_lean();
    create_schema();
    register_functions();
    upsert_ = db_.prepare(kUpsert);
}

FileIndex::~FileIndex() { close(); }

namespace {

// The mapping of the database file that searches read through.
constexpr int64_t kMmapBytes = 1 << 30;

// Rows the trigram tables take in one transaction: a search waits for one slice at most
// (about 0.1 s).
constexpr int64_t kTrigramSlice = 5000;
// A walk that leaves at most this many rows in the tail indexes them at its end; a longer
// tail (a first walk, a new root) waits for the idle fill after the run, while the names in
// memory answer every search that the trigram tables would speed up.
constexpr int64_t kTrigramTailAtWalkEnd = 25000;

// The indexes of `files`. A first walk into an empty table builds them once at its end (a
// sort each) instead of inserting every row into each of them as it goes, which rewrote
// scattered pages of the name indexes in every 1000-row transaction; searches meanwhile run
// the plain query.
constexpr const char *kDeferredIndexes =
    "CREATE INDEX IF NOT EXISTS idx_name ON files(name COLLATE NOCASE);"
    "CREATE INDEX IF NOT EXISTS idx_base ON files(base COLLATE NOCASE);"
    "CREATE INDEX IF NOT EXISTS idx_created ON files(created);"
    "CREATE INDEX IF NOT EXISTS idx_ext ON files(ext);"
    "CREATE INDEX IF NOT EXISTS idx_name_bin ON files(name);";

} // namespace

void FileIndex::create_schema()
{
    SqliteTransaction txn(db_);
    create_files_table();
    db_.exec(kDeferredIndexes);
    create_content_tables();
    create_search_tables();
    create_catalogue_generation();
    redo_texts_of_older_format();
    create_text_side_tables();
    txn.commit();
}

void FileIndex::create_files_table()
{
    db_.exec("CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, name TEXT, stem TEXT, "
             "ext TEXT, base TEXT, revision TEXT, size INTEGER, modified REAL, created REAL, "
             "root TEXT, indexed REAL)");
    try {
        bool has_created = false;
        SqliteStatement info = db_.prepare("PRAGMA table_info(files)");
        while (info.step()) {
            if (info.text(1) == "created")
                has_created = true;
        }
        if (!has_created)
            db_.exec("ALTER TABLE files ADD COLUMN created REAL");
    } catch (const IndexError &) {
        // A database that cannot take the column still serves everything but the year filter.
    }
}

void FileIndex::create_content_tables()
{
    db_.exec("CREATE VIRTUAL TABLE IF NOT EXISTS content USING fts5(path UNINDEXED, text);"
             "CREATE TABLE IF NOT EXISTS content_done (path TEXT PRIMARY KEY, mtime REAL, "
             "status TEXT, done_at REAL)");
}

bool FileIndex::schema_has(const char *name)
{
    SqliteStatement q = db_.prepare("SELECT 1 FROM sqlite_master WHERE name = ?1");
    q.bind(1, std::string_view(name));
    return q.step();
}

void FileIndex::create_search_tables()
{
    // Additions of this program that speed up searches without changing any result: a
    // name index in byte order (the order of every listing), trigram indexes of the names and
    // of the folders, and the row id of each path's text so replacing it needs no scan.
    //
    // The trigram index covers every row up to the row id in files_tri_state; rows above it
    // are the tail that searches scan directly. New rows get row ids above every existing
    // one, so a walk only appends to the tail, and the tail is indexed in bulk, in slices of
    // 25,000 rows as the walk goes and at its end: far cheaper than indexing row by row in
    // each 1000-row transaction. Deletes and renames of indexed rows are followed by
    // triggers, whichever connection writes.
    const bool fresh = create_trigram_tables();
    create_trigram_triggers(fresh);
}

// Gives true when the tables were made afresh.
bool FileIndex::create_trigram_tables()
{
    bool have_tri = schema_has("files_tri");
    bool have_odd = schema_has("files_odd");
    if (have_tri && !schema_has("dirs_tri")) {
        db_.exec("DROP TABLE files_tri");
        have_tri = false;
    }
    if (!have_tri) {
        have_odd = false;
        db_.exec("DROP TABLE IF EXISTS files_odd;"
                 "DROP TABLE IF EXISTS files_tri_state;"
                 "DROP TABLE IF EXISTS files_dirs;"
                 "DROP TABLE IF EXISTS dirs_tri;"
                 "CREATE VIRTUAL TABLE files_tri USING fts5(text, content='', detail=none, "
                 "columnsize=0, tokenize='trigram');"
                 "CREATE TABLE files_dirs (id INTEGER PRIMARY KEY, dir TEXT UNIQUE NOT NULL, "
                 "dir_end TEXT NOT NULL);"
                 "CREATE VIRTUAL TABLE dirs_tri USING fts5(text, content='', detail=none, "
                 "columnsize=0, tokenize='trigram')");
    }
    db_.exec("CREATE TABLE IF NOT EXISTS files_tri_state (hi INTEGER NOT NULL)");
    db_.exec("INSERT INTO files_tri_state (hi) SELECT 0 WHERE NOT EXISTS "
             "(SELECT 1 FROM files_tri_state)");
    if (!have_odd) {
        db_.exec("CREATE TABLE files_odd (id INTEGER PRIMARY KEY)");
        db_.exec(("INSERT INTO files_odd (id) SELECT rowid FROM files WHERE rowid <= (SELECT hi "
                  "FROM files_tri_state) AND " +
                  odd_row("files"))
                     .c_str());
    }
    return !(have_tri && have_odd);
}

void FileIndex::create_trigram_triggers(bool fresh_tables)
{
    // Only deletes and renames need triggers: a trigger on insert would make SQLite keep a
    // statement journal for every row a walk writes, several times the cost of the row.
    // Deleting the highest rows lowers the mark, so a row id that SQLite hands out again
    // always lands in the tail.
    const std::string indexed = "(SELECT hi FROM files_tri_state)";
    const std::string top = "ifnull((SELECT max(rowid) FROM files), 0)";
    // Tables made afresh get their triggers afresh; otherwise the existing ones stay, so an
    // ordinary open changes no schema.
    const std::string fresh = !fresh_tables ? ""
                                            : "DROP TRIGGER IF EXISTS files_tri_ai;"
                                              "DROP TRIGGER IF EXISTS files_tri_ad;"
                                              "DROP TRIGGER IF EXISTS files_tri_au;";
    const std::string triggers =
        fresh +
        "CREATE TRIGGER IF NOT EXISTS files_tri_ad AFTER DELETE ON files BEGIN "
        "INSERT INTO files_tri(files_tri, rowid, text) SELECT 'delete', old.rowid, " +
        tri_text("old") + " WHERE old.rowid <= " + indexed +
        "; DELETE FROM files_odd WHERE id = old.rowid; "
        "UPDATE files_tri_state SET hi = " +
        top + " WHERE hi > " + top +
        "; END;"
        "CREATE TRIGGER IF NOT EXISTS files_tri_au AFTER UPDATE OF path, name ON files "
        "WHEN old.path IS NOT new.path OR old.name IS NOT new.name BEGIN "
        "INSERT INTO files_tri(files_tri, rowid, text) SELECT 'delete', old.rowid, " +
        tri_text("old") + " WHERE old.rowid <= " + indexed +
        "; "
        "INSERT INTO files_tri(rowid, text) SELECT new.rowid, " +
        tri_text("new") + " WHERE new.rowid <= " + indexed +
        "; DELETE FROM files_odd WHERE id = old.rowid; "
        "INSERT OR IGNORE INTO files_odd (id) SELECT new.rowid WHERE new.rowid <= " +
        indexed + " AND " + odd_row("new") + "; END;";
    db_.exec(triggers.c_str());
}

void FileIndex::create_catalogue_generation()
{
    // The in-memory catalogue of names is taken again after any delete or rename, by any
    // connection; added rows it merges in by row id.
    db_.exec("CREATE TABLE IF NOT EXISTS files_gen (n INTEGER NOT NULL);"
             "INSERT INTO files_gen (n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM files_gen);"
             "CREATE TRIGGER IF NOT EXISTS files_gen_ad AFTER DELETE ON files BEGIN "
             "UPDATE files_gen SET n = n + 1; END;"
             "CREATE TRIGGER IF NOT EXISTS files_gen_au AFTER UPDATE OF path, name, ext ON files "
             "WHEN old.path IS NOT new.path OR old.name IS NOT new.name OR old.ext IS NOT new.ext "
             "BEGIN UPDATE files_gen SET n = n + 1; END;");
}

void FileIndex::redo_texts_of_older_format()
{
    // Texts stored by an older extraction (ligatures kept, malformed UTF-8 let through) are
    // taken again by the next content pass: their records lose the time that marks them done,
    // and the old text stays searchable until the new one replaces it.
    db_.exec("CREATE TABLE IF NOT EXISTS content_format (version INTEGER NOT NULL)");
    int64_t format = 0;
    {
        SqliteStatement q = db_.prepare("SELECT max(version) FROM content_format");
        if (q.step() && !q.is_null(0))
            format = q.int64(0);
    }
    if (format < CONTENT_FORMAT) {
        db_.exec("UPDATE content_done SET mtime = NULL WHERE status = 'stored'");
        db_.exec("DELETE FROM content_format");
        db_.prepare("INSERT INTO content_format (version) VALUES (?1)")
            .bind(1, int64_t(CONTENT_FORMAT))
            .run();
    }
}

void FileIndex::create_text_side_tables()
{
    if (!schema_has("content_ids")) {
        db_.exec("CREATE TABLE content_ids (id INTEGER PRIMARY KEY, path TEXT NOT NULL);"
                 "CREATE INDEX content_ids_path ON content_ids(path)");
    }
    // content_ids lists the path of every text row, so replacing a path's text removes them all
    // and searches join texts to files without reading the texts. content_marks holds what a
    // snippet needs to read only its own window of a text. Triggers on the table that holds
    // the texts keep both in step with every write, whichever connection makes it.
    const bool have_text_triggers = schema_has("content_text_ai");
    db_.exec("CREATE TABLE IF NOT EXISTS content_marks (id INTEGER PRIMARY KEY, bytes INTEGER NOT "
             "NULL, tokens INTEGER NOT NULL, marks BLOB NOT NULL)");
    if (!have_text_triggers) {
        db_.exec(
            "CREATE TRIGGER content_text_ai AFTER INSERT ON content_content BEGIN "
            "DELETE FROM content_marks WHERE id = new.id; "
            "DELETE FROM content_ids WHERE id = new.id; "
            "INSERT INTO content_ids(id, path) SELECT new.id, new.c0 WHERE new.c0 IS NOT NULL; "
            "END;"
            "CREATE TRIGGER content_text_au AFTER UPDATE ON content_content BEGIN "
            "DELETE FROM content_marks WHERE id IN (old.id, new.id); "
            "DELETE FROM content_ids WHERE id IN (old.id, new.id); "
            "INSERT INTO content_ids(id, path) SELECT new.id, new.c0 WHERE new.c0 IS NOT NULL; "
            "END;"
            "CREATE TRIGGER content_text_ad AFTER DELETE ON content_content BEGIN "
            "DELETE FROM content_marks WHERE id = old.id; "
            "DELETE FROM content_ids WHERE id = old.id; "
            "END;"
            // Reads each row's path, never its text.
            "DELETE FROM content_ids;"
            "INSERT INTO content_ids(id, path) SELECT id, c0 FROM content_content WHERE c0 IS "
            "NOT NULL");
    }
}

FileRecord FileIndex::_row_for(const std::string &full, const std::string &root)
{
    FileMeta meta;
    const int err = read_meta(AT_FDCWD, full.c_str(), meta);
    if (err != 0)
        throw std::system_error(err, std::generic_category(), full);
    FileRecord r;
    r.path = full;
    r.root = root;
    fill_record(r, last_component_of(full), meta);
    return r;
}

// Indexes up to `max_rows` rows of the tail, with the folders they bring, and moves the
// mark past them; gives the number of row ids covered. Runs inside the caller's transaction.
int64_t FileIndex::sync_trigrams_locked(int64_t max_rows)
{
    SqliteStatement range =
        db_.prepare("SELECT (SELECT hi FROM files_tri_state), (SELECT max(rowid) FROM files), "
                    "(SELECT ifnull(max(id), 0) FROM files_dirs)");
    range.step();
    const int64_t hi = range.int64(0);
    const int64_t top = range.is_null(1) ? 0 : range.int64(1);
    const int64_t dirs_before = range.int64(2);
    range.reset();
    if (top <= hi)
        return 0;
    // Row ids are dense for rows added by walks, so a row-id window is about max_rows rows.
    const int64_t upto = std::min(top, hi + max_rows);
    // In row-id order: FTS5 appends ascending row ids cheaply, and SQLite would otherwise
    // read the rows through a covering name index, in name order.
    db_.prepare("INSERT INTO files_tri(rowid, text) SELECT rowid, " + tri_text("files") +
                " FROM files WHERE rowid > ?1 AND rowid <= ?2 ORDER BY rowid")
        .bind(1, hi)
        .bind(2, upto)
        .run();
    // A folder's end key is the folder with its closing separator raised by one, so the
    // paths below it are one range of the path index.
    db_.prepare("INSERT OR IGNORE INTO files_dirs(dir, dir_end) SELECT d, substr(d, 1, "
                "length(d) - 1) || CASE substr(d, -1) WHEN '/' THEN '0' ELSE ']' END FROM "
                "(SELECT DISTINCT substr(path, 1, length(path) - length(name)) AS d FROM files "
                "WHERE rowid > ?1 AND rowid <= ?2 AND " +
                plain_row("files") + ")")
        .bind(1, hi)
        .bind(2, upto)
        .run();
    db_.prepare("INSERT INTO dirs_tri(rowid, text) SELECT id, dir FROM files_dirs WHERE id > ?1 "
                "ORDER BY id")
        .bind(1, dirs_before)
        .run();
    db_.prepare("INSERT OR IGNORE INTO files_odd (id) SELECT rowid FROM files WHERE rowid > ?1 "
                "AND rowid <= ?2 AND " +
                odd_row("files"))
        .bind(1, hi)
        .bind(2, upto)
        .run();
    db_.prepare("UPDATE files_tri_state SET hi = ?1").bind(1, upto).run();
    return upto - hi;
}

int64_t FileIndex::trigram_tail_locked()
{
    SqliteStatement tail = db_.prepare(
        "SELECT ifnull((SELECT max(rowid) FROM files), 0) - (SELECT hi FROM files_tri_state)");
    return tail.step() ? tail.int64(0) : 0;
}

void FileIndex::sync_trigrams(const StopFn &should_stop)
{
    // In slices, so a search waits for one slice at most.
    int64_t slices = 0;
    while (!(should_stop && should_stop())) {
        std::lock_guard<std::mutex> guard(lock_);
        SqliteTransaction txn(db_);
        const int64_t n = sync_trigrams_locked(kTrigramSlice);
        txn.commit();
        if (n == 0)
            break;
        ++slices;
    }
    if (slices > 1)
        give_back_memory();
}

void FileIndex::set_cache_pragmas()
{
    db_.exec("PRAGMA cache_size=-65536");
    // Searches that cannot use an index read the whole file; mapped, its pages are read
    // without a system call each. The file is local (never on a share).
    db_.exec(("PRAGMA mmap_size=" + std::to_string(kMmapBytes)).c_str());
}

void FileIndex::keep_allocator_lean()
{
#ifdef __GLIBC__
    // glibc raises its trim threshold after each large block freed (a PDF's text, a batch),
    // up to 64 MiB, and never trims the top of a thread's arena otherwise: after a content
    // pass on fifteen threads, 100 MB stayed with the process while 10 MB were in use. Fixed
    // thresholds give such memory back as it is freed. For the whole process, set once.
    static const bool set = [] {
        mallopt(M_MMAP_THRESHOLD, 256 << 10);
        mallopt(M_TRIM_THRESHOLD, 1 << 20);
        return true;
    }();
    (void)set;
#endif
}

void FileIndex::give_back_memory()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (db_.handle()) {
            sqlite3_db_release_memory(db_.handle());
            // Unmapped and mapped again: the pages of the file that a phase read stop counting
            // as this process's memory until a search reads them again.
            try {
                db_.exec("PRAGMA mmap_size=0");
                db_.exec(("PRAGMA mmap_size=" + std::to_string(kMmapBytes)).c_str());
            } catch (const IndexError &) {
            }
        }
    }
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void FileIndex::upsert_locked(const FileRecord &r)
{
    upsert_.bind(1, r.path)
        .bind(2, r.name)
        .bind(3, r.stem)
        .bind(4, r.ext)
        .bind(5, r.base)
        .bind(6, r.revision)
        .bind(7, r.size)
        .bind(8, r.modified)
        .bind(9, r.created)
        .bind(10, r.root)
        .bind(11, r.indexed);
    upsert_.run();
}

// Gives the number of rows that could not be written.
void FileIndex::write_batch(std::vector<FileRecord> &batch)
{
    if (batch.empty())
        return;
    std::lock_guard<std::mutex> guard(lock_);
    SqliteTransaction txn(db_);
    for (const FileRecord &r : batch)
        upsert_locked(r);
    txn.commit();
}

namespace {

// Hands batches from the walking thread to a writing thread, so the walk and the database
// writes overlap on two cores. A few batches may wait; the walk pauses when they fill up.
class BatchPipe {
public:
    explicit BatchPipe(std::function<void(std::vector<FileRecord> &)> write)
        : write_(std::move(write)), thread_([this] { loop(); })
    {
    }
    ~BatchPipe() { finish(); }

    void push(std::vector<FileRecord> &&batch)
    {
        std::unique_lock<std::mutex> lk(mu_);
        room_.wait(lk, [this] { return queue_.size() < kDepth; });
        queue_.push_back(std::move(batch));
        ready_.notify_one();
    }
    // Batches written so far.
    int64_t written() const { return written_.load(); }
    void finish()
    {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (done_)
                return;
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

private:
    static constexpr size_t kDepth = 4;

    void loop()
    {
        while (true) {
            std::vector<FileRecord> batch;
            {
                std::unique_lock<std::mutex> lk(mu_);
                ready_.wait(lk, [this] { return done_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                batch = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
            }
            write_(batch);
            ++written_;
        }
    }

    std::function<void(std::vector<FileRecord> &)> write_;
    std::mutex mu_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::vector<FileRecord>> queue_;
    bool done_ = false;
    std::atomic<int64_t> written_{0};
    std::thread thread_;
};

} // namespace

BuildStats FileIndex::build(const QStringList &roots, int progress_every, const StopFn &should_stop,
                            const ProgressFn &on_progress)
{
    bool deferred = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        bool empty = false;
        {
            SqliteStatement any = db_.prepare("SELECT EXISTS (SELECT 1 FROM files)");
            empty = any.step() && any.int64(0) == 0;
        }
        if (empty) {
            db_.exec("DROP INDEX IF EXISTS idx_name; DROP INDEX IF EXISTS idx_base;"
                     "DROP INDEX IF EXISTS idx_created; DROP INDEX IF EXISTS idx_ext;"
                     "DROP INDEX IF EXISTS idx_name_bin;");
            deferred = true;
            indexes_deferred_ = true;
        }
    }
    BuildStats st;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int64_t> write_errors{0};
    BatchPipe pipe([&](std::vector<FileRecord> &batch) {
        const auto t0 = std::chrono::steady_clock::now();
        try {
            write_batch(batch);
            st.phases.writes += elapsed_since(t0);
        } catch (const std::exception &) {
            // The batch's transaction was rolled back: each of its files failed.
            write_errors += int64_t(batch.size());
            return;
        }
        if (_on_batch_written)
            _on_batch_written(int64_t(batch.size()));
    });
    std::vector<FileRecord> batch;
    batch.reserve(1000);
    int64_t handed = 0;             // batches given to the writer
    int64_t reported = 0;           // batches reported to on_progress
    std::vector<int64_t> handed_at; // running file count at each hand-over

    // Progress is reported on this thread once a batch is committed.
    auto report = [&](bool all) {
        const int64_t upto = all ? handed : pipe.written();
        for (; reported < upto; ++reported) {
            if (on_progress) {
                try {
                    on_progress(handed_at[size_t(reported)]);
                } catch (...) {
                }
            }
        }
    };

    for (const QString &root_q : roots) {
        const std::string root = utf8(root_q);
        WalkVisitor v;
        v.on_dir = [&](const std::string &) {
            ++st.dirs;
            report(false);
            return !(should_stop && should_stop());
        };
        v.on_file = [&](int dirfd, const char *name, const std::string &full) {
            // A walk takes what the listing brought; single-file updates ask afresh.
            FileMeta meta;
            if (read_meta(dirfd, name, meta, true) != 0) {
                ++st.errors;
                return;
            }
            FileRecord &r = batch.emplace_back();
            r.path = full;
            r.root = root;
            fill_record(r, name, meta);
            ++st.files;
            if (batch.size() >= 1000) {
                pipe.push(std::move(batch));
                batch = {};
                batch.reserve(1000);
                ++handed;
                handed_at.push_back(st.files);
                report(false);
            }
            if (progress_every > 0 && st.files % progress_every == 0) {
                std::printf("  ...indexed %d files (%.1fs)\n", int(st.files), elapsed_since(start));
                std::fflush(stdout);
            }
        };
        walk_tree(root, v);
        if (should_stop && should_stop())
            break;
    }
    if (!batch.empty())
        pipe.push(std::move(batch));
    st.phases.walk = elapsed_since(start);
    pipe.finish();
    report(true);
    st.errors += write_errors.load();
    const auto t_tri = std::chrono::steady_clock::now();
    try {
        bool short_tail = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            short_tail = trigram_tail_locked() <= kTrigramTailAtWalkEnd;
        }
        if (short_tail)
            sync_trigrams();
    } catch (const std::exception &) {
        // The rows stay in the tail, which searches test in full; the idle fill takes them.
    }
    st.phases.trigrams += elapsed_since(t_tri);
    const auto t_idx = std::chrono::steady_clock::now();
    if (deferred) {
        // Cut short (a kill included), the next open creates them.
        std::lock_guard<std::mutex> guard(lock_);
        try {
            // Each index is one sort of every row, which SQLite can spread over the cores.
            db_.exec(("PRAGMA threads=" +
                      std::to_string(std::max(1u, std::thread::hardware_concurrency()) - 1))
                         .c_str());
            db_.exec(kDeferredIndexes);
            indexes_deferred_ = false;
        } catch (const std::exception &) {
        }
        try {
            db_.exec("PRAGMA threads=0");
        } catch (const std::exception &) {
        }
    }
    st.phases.indexes = elapsed_since(t_idx);
    give_back_memory();
    st.seconds = elapsed_since(start);
    return st;
}

bool FileIndex::update_path(const QString &full, const std::optional<QString> &root)
{
    FileRecord r;
    try {
        r = _row_for(utf8(full), root ? utf8(*root) : std::string());
    } catch (const std::system_error &) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    SqliteTransaction txn(db_);
    upsert_locked(r);
    // A single new file joins the trigram index at once unless a long tail is waiting for
    // the idle fill.
    if (trigram_tail_locked() <= 64)
        sync_trigrams_locked(64);
    txn.commit();
    return true;
}

void FileIndex::delete_text_locked(const std::string &path)
{
    SqliteStatement find = db_.prepare("SELECT id FROM content_ids WHERE path = ?1");
    find.bind(1, path);
    std::vector<int64_t> ids;
    while (find.step())
        ids.push_back(find.int64(0));
    find.reset();
    // The triggers of the text table drop their content_ids and content_marks rows.
    SqliteStatement del = db_.prepare("DELETE FROM content WHERE rowid = ?1");
    for (int64_t id : ids)
        del.bind(1, id).run();
}

void FileIndex::delete_paths_locked(const std::vector<std::string> &paths)
{
    SqliteStatement del_files = db_.prepare("DELETE FROM files WHERE path = ?1");
    SqliteStatement del_done = db_.prepare("DELETE FROM content_done WHERE path = ?1");
    for (const std::string &p : paths) {
        del_files.bind(1, p).run();
        delete_text_locked(p);
        del_done.bind(1, p).run();
    }
}

void FileIndex::remove_path(const QString &full)
{
    std::lock_guard<std::mutex> guard(lock_);
    SqliteTransaction txn(db_);
    delete_paths_locked({utf8(full)});
    txn.commit();
}

namespace {

std::string like_prefix_for_root(const QString &root)
{
    QString r = root;
    while (!r.isEmpty() && (r.endsWith(QLatin1Char('/')) || r.endsWith(QLatin1Char('\\'))))
        r.chop(1);
    r += path_style(root) == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
    std::string out;
    for (char c : utf8(r)) {
        if (c == '\\' || c == '%' || c == '_')
            out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

bool path_gone(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

} // namespace

int64_t FileIndex::prune_missing(const std::optional<QStringList> &roots, const StopFn &should_stop)
{
    std::vector<std::string> candidates;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (roots) {
            SqliteStatement q =
                db_.prepare("SELECT path FROM files WHERE path LIKE ?1 ESCAPE '\\'");
            for (const QString &root : *roots) {
                const std::string pattern = like_prefix_for_root(root);
                q.bind(1, pattern);
                while (q.step())
                    candidates.push_back(q.str(0));
                q.reset();
            }
        } else {
            SqliteStatement q = db_.prepare("SELECT path FROM files");
            while (q.step())
                candidates.push_back(q.str(0));
        }
    }
    std::vector<std::string> gone;
    for (const std::string &p : candidates) {
        if (should_stop && should_stop())
            break;
        if (path_gone(p))
            gone.push_back(p);
    }
    if (!gone.empty()) {
        std::lock_guard<std::mutex> guard(lock_);
        SqliteTransaction txn(db_);
        delete_paths_locked(gone);
        txn.commit();
    }
    return int64_t(gone.size());
}

int64_t FileIndex::forget_roots(const QStringList &roots)
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> paths;
    SqliteStatement q = db_.prepare("SELECT path FROM files WHERE path LIKE ?1 ESCAPE '\\'");
    for (const QString &root : roots) {
        const std::string prefix = like_prefix_for_root(root); // bound without a copy
        q.bind(1, prefix);
        while (q.step())
            paths.push_back(q.str(0));
        q.reset();
    }
    if (paths.empty())
        return 0;
    SqliteTransaction txn(db_);
    delete_paths_locked(paths);
    txn.commit();
    return int64_t(paths.size());
}

int64_t FileIndex::count_files()
{
    std::lock_guard<std::mutex> guard(lock_);
    SqliteStatement q = db_.prepare("SELECT count(*) FROM files");
    return q.step() ? q.int64(0) : 0;
}

void FileIndex::close()
{
    std::lock_guard<std::mutex> guard(lock_);
    upsert_ = SqliteStatement();
    if (snippets_)
        snippets_->release();
    tokenizer_.reset();
    catalogue_->clear();
    db_.close();
}

} // namespace corvane
