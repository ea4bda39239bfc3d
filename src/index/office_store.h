#pragma once
// The office index on PostgreSQL: one database that indexing services beside the file
// servers write (OfficeWriter) and every client searches (OfficeStore).
//
// Every path here is in the share's UNC form, \\server\share\folder\file, so clients on any
// system read the same rows; mapping a UNC path to a local mount is the client's business.
// A path keyword is matched against that form, with '/' taken as the separator '\'.
//
// The reads mean exactly what the local store's do: LIKE with '%' and '_' and no escape
// character, ASCII letters in either case (other letters as they are), listings by name in
// byte order, the year on the creation time (a file without one is in no year), PDF text
// through the local store's own tokenizer. Rows of the same name come in path order (the
// local store gives them in the order it indexed them), and full-text hits by file id.

#include "index/file_index.h"
#include "index/index_store.h"
#include "index/office_text.h"
#include "index/pg.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {

// One indexed root as the database holds it.
struct OfficeRoot {
    std::string root;  // UNC form, no trailing separator
    std::string owner; // the service that writes it
    int64_t walk = 0;  // number of its latest walk
    std::optional<double> walk_started;
    std::optional<double> walk_done; // the end of the last finished walk
    std::optional<double> heartbeat; // the owner's last write
    // A walk started and not finished (running, or interrupted and waiting to resume).
    bool walking() const { return walk_started && (!walk_done || *walk_done < *walk_started); }
};

class OfficeStore : public IndexStore {
public:
    // Connects (a libpq connection string or URI, several hosts allowed) and checks the
    // schema; its sessions are read-only. Throws PgError, or IndexError when the database
    // has no office index or one newer than this build.
    explicit OfficeStore(const std::string &conninfo);
    ~OfficeStore() override;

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
    std::vector<SizeCount> duplicates_by_size() override;
    std::vector<BaseCount> version_groups(int min_members = 2) override;
    IndexStats stats() override;
    int64_t count_files() override;
    std::pair<int64_t, int64_t> content_counts(const QStringList &exts = {
                                                   QStringLiteral(".pdf")}) override;
    int64_t stored_text_count(const QStringList &exts = {QStringLiteral(".pdf")}) override;

    // The roots in the database, by root: what the status can show of the services' walks.
    std::vector<OfficeRoot> roots();

    // Cancels the statement running now (from another thread); it throws PgError.
    void cancel();

private:
    PgResult run(const std::string &sql, const std::vector<PgValue> &params);
    void connect();
    template <typename Row>
    std::vector<Row> listing(const std::string &columns, const std::string &where,
                             std::vector<PgValue> params, int limit,
                             Row (*read)(const PgResult &, int));

    std::string conninfo_;
    std::mutex lock_;
    PgConn conn_;
    ContentTokenizer tokens_;
};

// One file as an indexing service writes it: the local store's row, its path in UNC form.
struct OfficeFileRow {
    std::string path; // UNC form, under the root it is written for
    std::string name;
    std::string stem;
    std::string ext;
    std::string base;
    std::optional<std::string> revision;
    int64_t size = 0;
    double modified = 0;
    std::optional<double> created;
    double indexed = 0;
};
// The row of a local FileRecord (FileIndex::_row_for) under its UNC path.
OfficeFileRow office_row(const FileRecord &r, std::string unc_path);

// A walk of one root, as begin_walk gives it.
struct OfficeWalk {
    int64_t root_id = 0;
    int64_t walk = 0;
    // An interrupted walk resumed: the folders up to and including `resume_after` (in the
    // order the service walks them, as it reported them) are written already.
    bool resumed = false;
    std::optional<std::string> resume_after;
};

// The root is written by another service (or overlaps one that is).
class OfficeRootTaken : public IndexError {
public:
    OfficeRootTaken(const std::string &root, const std::string &owner)
        : IndexError("the root " + root + " is indexed by " + owner), owner_(owner)
    {
    }
    const std::string &owner() const { return owner_; }

private:
    std::string owner_;
};

class OfficeWriter {
public:
    // Connects as the service's role, brings the schema up to date and grants `reader_role`
    // reading. `service` names this service in the roots it owns (its host name, say).
    OfficeWriter(const std::string &conninfo, std::string service,
                 const std::string &reader_role = "corvane_read");
    ~OfficeWriter();

    const std::string &service() const { return service_; }
    PgConn &connection() { return conn_; }

    // Makes the root this service's (`take_over`: even from another service). Throws
    // OfficeRootTaken when another service holds it, or a root inside or around it.
    int64_t claim_root(const std::string &root, bool take_over = false);
    // Deletes one of this service's roots with its rows.
    void forget_root(const std::string &root);

    // Starts a walk of the root, or resumes the one a stop (or a kill) interrupted, unless
    // `resume` is false. Throws OfficeRootTaken for a root that is not this service's.
    OfficeWalk begin_walk(const std::string &root, bool resume = true);
    // Writes a batch of the walk's rows in one transaction: they go in by COPY into a
    // staging table and are merged into the files (new rows added, changed rows updated),
    // together with the walk's progress, `done_upto` (the last folder the walk has written
    // whole). Nothing of a batch is visible before it is all in. Throws OfficeRootTaken when
    // the root was taken over or the walk superseded.
    void write_batch(const OfficeWalk &walk, const std::vector<OfficeFileRow> &rows,
                     const std::optional<std::string> &done_upto = std::nullopt);
    // Ends the walk: the root's rows the walk did not meet are deleted (with their text).
    // Call it only for a walk that listed the whole root; gives the rows deleted.
    int64_t finish_walk(const OfficeWalk &walk);

    // Changes between walks (a change notifier): rows added or updated, and paths deleted
    // with everything below them.
    void upsert_paths(const std::string &root, const std::vector<OfficeFileRow> &rows);
    int64_t delete_paths(const std::string &root, const std::vector<std::string> &paths);

    // Files of the root with these extensions whose text was not read at their current
    // modification time, smallest first.
    std::vector<std::pair<std::string, double>>
    pending_texts(const std::string &root, const QStringList &exts = {QStringLiteral(".pdf")},
                  int64_t limit = 1000);
    struct TextRow {
        std::string path; // UNC form
        double mtime = 0; // the modification time the text was read at
        ExtractedText text;
    };
    // Stores extraction results as the local store does: a text of CONTENT_MIN_CHARS or more
    // is stored with its words, a shorter one marks the file read ("empty"), no text marks it
    // skipped; `engine_failed` (the PDF engine is missing) stores nothing, so the file stays
    // pending. One transaction for all; gives each row's status.
    std::vector<ContentStatus> write_texts(const std::string &root,
                                           const std::vector<TextRow> &rows,
                                           bool engine_failed = false);

    // Moves the trigram indexes' pending entries into the indexes and refreshes the
    // planner's statistics; finish_walk does this, a content pass should at its end.
    void tidy();

    // Marks the service alive on each of its roots.
    void heartbeat();

    std::vector<OfficeRoot> roots();

private:
    int64_t owned_root_id(const std::string &root, bool lock);
    void stage_rows(const std::vector<OfficeFileRow> &rows, const std::string &root);
    void merge_staged(int64_t root_id, bool record_seen);

    PgConn conn_;
    std::string service_;
    ContentTokenizer tokens_;
};

} // namespace corvane
