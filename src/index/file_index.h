#pragma once
// The file index store: a local SQLite database of every file under the project roots,
// with the text of PDF files in an FTS5 table. One connection, shared by the background
// run and the GUI thread; one plain lock orders every statement on it.

#include "index/index_store.h"
#include "index/snippet.h"
#include "index/sqlite.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

class NameCatalogue;

// PDF files larger than this are not extracted; texts shorter than this (trimmed, in
// characters) are not stored.
inline constexpr int64_t CONTENT_MAX_BYTES = 62914560;
inline constexpr int CONTENT_MIN_CHARS = 100;

// The form of the stored PDF text; texts stored in an older form are extracted again.
// 2: NFKC-normalised, valid UTF-8.
inline constexpr int CONTENT_FORMAT = 2;

struct RevisionSplit {
    std::string base;
    std::optional<std::string> revision;
    bool operator==(const RevisionSplit &) const = default;
};
// The stem without a confident trailing revision token, and that token. Works on UTF-8;
// digits and letters in the patterns are ASCII only.
RevisionSplit strip_revision(std::string_view stem);

// The eleven values of one `files` row, in column order.
struct FileRecord {
    std::string path;
    std::string name;
    std::string stem;
    std::string ext;
    std::string base;
    std::optional<std::string> revision;
    int64_t size = 0;
    double modified = 0;
    std::optional<double> created;
    std::string root;
    double indexed = 0;
};

// Where a build's time went, in seconds. The writes run on a thread of their own beside the
// walk, so walk and writes overlap; what follows the walk (the last writes, the search
// tables, the index sorts of a first walk) does not.
struct BuildPhases {
    double walk = 0;   // listing folders and reading metadata, until the last batch is handed over
    double writes = 0; // the row transactions, on the writing thread
    double trigrams = 0; // the search tables' slices, during the walk and after it
    double indexes = 0;  // the index sorts at the end of a first walk
};

struct BuildStats {
    int64_t files = 0;
    int64_t dirs = 0;
    int64_t errors = 0;
    double seconds = 0;
    BuildPhases phases;
};

enum class ContentStatus { Stored, Empty, Skip, Fail, Cloud };
const char *content_status_name(ContentStatus status);

struct ContentStats {
    int64_t stored = 0;
    int64_t empty = 0;
    int64_t skip = 0;
    int64_t fail = 0;
    int64_t cloud = 0;
    int64_t n = 0;
    double seconds = 0;
    bool cancelled = false;
    int64_t &count(ContentStatus status);
};

// Text of a PDF: `chars` is the length of the trimmed text in characters. Both are empty
// when the file cannot or should not be indexed; chars 0 with a text is a PDF without text.
struct ExtractedText {
    std::optional<int64_t> chars;
    std::optional<std::string> text;
};

using StopFn = std::function<bool()>;
using ProgressFn = std::function<void(int64_t files)>;
using ContentProgressFn =
    std::function<void(int64_t done, int64_t total, const ContentStats &stats)>;

class FileIndex : public IndexStore {
public:
    // Opens or creates the database and its schema; throws IndexError when it cannot.
    explicit FileIndex(const QString &db_path);
    ~FileIndex();
    FileIndex(const FileIndex &) = delete;
    FileIndex &operator=(const FileIndex &) = delete;

    // --- names -------------------------------------------------------------------------
    // Throws std::system_error when the file's metadata cannot be read.
    static FileRecord _row_for(const std::string &full, const std::string &root);
    BuildStats build(const QStringList &roots, int progress_every = 5000,
                     const StopFn &should_stop = {}, const ProgressFn &on_progress = {});
    bool update_path(const QString &full, const std::optional<QString> &root = std::nullopt);
    void remove_path(const QString &full);
    int64_t prune_missing(const std::optional<QStringList> &roots = std::nullopt,
                          const StopFn &should_stop = {});
    int64_t count_files() override;

    // --- PDF content --------------------------------------------------------------------
    static bool content_available();
    static bool is_cloud_placeholder(const QString &full);
    static ExtractedText extract_text(const QString &full);
    ContentStatus index_content_path(const QString &full,
                                     std::optional<double> mtime = std::nullopt);
    std::vector<std::pair<QString, double>> pending_content_paths(const QStringList &exts = {
                                                                      QStringLiteral(".pdf")});
    std::pair<int64_t, int64_t> content_counts(const QStringList &exts = {
                                                   QStringLiteral(".pdf")}) override;
    // Files of those extensions whose text is stored, at their current modification time.
    int64_t stored_text_count(const QStringList &exts = {QStringLiteral(".pdf")}) override;
    ContentStats build_content(const QStringList &exts = {QStringLiteral(".pdf")},
                               int progress_every = 200, std::optional<int64_t> limit = {},
                               const StopFn &should_stop = {},
                               const ContentProgressFn &on_progress = {});

    // Gives stored texts that have none (stored by an older build, or by another program) the
    // marks that let their snippets be cut from the text around the match; the content pass
    // does this first. Stops early when asked to.
    void fill_text_marks(const StopFn &should_stop = {});

    // Extraction workers of a content pass; 0 (the default) is one per core.
    void set_content_workers(int workers) { content_workers_ = workers; }

    // --- queries ------------------------------------------------------------------------
    std::vector<SearchRow> search_combined(const std::optional<QString> &file_type = {},
                                           const std::optional<QString> &kw1 = {},
                                           const std::optional<QString> &kw2 = {},
                                           int limit = 200) override;
    std::vector<NameRow> search_name(const std::optional<QString> &term, int limit = 200,
                                     const QVariant &year = {},
                                     const std::optional<QString> &path_contains = {}) override;
    std::vector<ContentHit>
    search_content(const QString &term, int limit = 200, const QVariant &year = {},
                   const std::optional<QString> &path_contains = {}) override;
    // Throws IndexError for a year that local time cannot represent.
    static std::optional<YearRange> _year_range(const QVariant &year);
    std::vector<SizeCount> duplicates_by_size() override;
    std::vector<BaseCount> version_groups(int min_members = 2) override;
    IndexStats stats() override;
    void close();

    // The acceleration of searches (substring searches through the trigram index, snippets
    // through stored marks); on by default. Off gives the plain queries, which the tests and
    // benchmarks compare against.
    void set_search_acceleration(bool on) { accelerate_ = on; }
    // Takes the catalogue of names that accelerated searches read (about half a second for
    // 300,000 rows), so the next search does not wait for it. The search manager does this
    // before and after each walk.
    void warm_catalogue();
    // Test seam: accelerated searches without the catalogue of names in memory, through the
    // database's indexes alone.
    void _set_name_catalogue(bool on) { use_catalogue_ = on; }
    // Adds the rows not in the trigram tables yet (written by a long walk, by another
    // connection, or before this program kept trigrams) to them, in slices; stops between
    // slices when asked. A walk that leaves a short tail does this at its end; a longer tail
    // is filled by the search manager once its run is done. Until then searches test those
    // rows in full or find them in the names in memory.
    void sync_trigrams(const StopFn &should_stop = {});

    // Test seam: called on the writing thread of a walk after each batch is committed,
    // outside the store's lock, with the number of rows in that batch.
    std::function<void(int64_t rows)> _on_batch_written;

    // Test seam: pretend the PDF engine is missing.
    static void _set_content_engine_disabled(bool disabled);

private:
    // The schema, created or brought up to date on every open, in this order.
    void create_schema();
    void create_files_table();
    void create_content_tables();
    void create_search_tables();
    bool create_trigram_tables();
    void create_trigram_triggers(bool fresh_tables);
    void create_catalogue_generation();
    void redo_texts_of_older_format();
    void create_text_side_tables();
    bool schema_has(const char *name);
    // The catalogue of names for this search, or nothing when it is switched off.
    NameCatalogue *catalogue() { return use_catalogue_ ? catalogue_.get() : nullptr; }
    // SQL functions of our own that the searches use, on this connection only.
    void register_functions();
    void write_batch(std::vector<FileRecord> &batch);
    void upsert_locked(const FileRecord &row);
    int64_t sync_trigrams_locked(int64_t max_rows);
    // Rows above the trigram tables' mark.
    int64_t trigram_tail_locked();
    // Marks of a text about to be stored (outside the lock: it tokenizes the whole text).
    std::optional<TextMarks> marks_for(const ExtractedText &text) const;
    ContentStatus store_extraction(const QString &full, const std::string &path, ExtractedText text,
                                   const std::optional<TextMarks> &marks,
                                   std::optional<double> mtime);

    // Hands what a walk, a content pass or a catalogue refresh used back to the system: the
    // connection's page cache and the allocator's free pages.
    void give_back_memory();
    // The connection's page cache and file mapping as searches want them (under the lock).
    void set_cache_pragmas();
    static void keep_allocator_lean();

    void delete_paths_locked(const std::vector<std::string> &paths);
    // Deletes the stored PDF text of one path (found through content_ids, not a scan).
    void delete_text_locked(const std::string &path);
    std::vector<SearchRow> combined_query(const std::string &type, const std::string &kw1,
                                          const std::string &kw2, bool with_content, int limit);

    std::mutex lock_;
    SqliteDb db_;
    SqliteStatement upsert_;
    std::unique_ptr<SnippetReader> snippets_;
    std::unique_ptr<TextTokenizer> tokenizer_;
    // cv_snippet() cuts snippets as snippet() does on this SQLite (checked at open).
    bool own_snippets_ = false;
    bool accelerate_ = true;
    std::unique_ptr<NameCatalogue> catalogue_;
    bool use_catalogue_ = true;
    // A first walk has dropped the indexes it builds at its end (under lock_).
    bool indexes_deferred_ = false;
    int content_workers_ = 0;
};

// A running change notifier that keeps an index current; stops when destroyed.
class IndexWatcher {
public:
    virtual ~IndexWatcher() = default;
    virtual void stop() = 0;
};

// Starts a recursive change notifier over the roots; nothing when none is available.
std::unique_ptr<IndexWatcher> watch(FileIndex &index, const QStringList &roots);

} // namespace corvane
