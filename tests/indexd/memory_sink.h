/*
 * Keeps an office index in memory behind the IndexSink interface: MemoryDb holds rows by UNC path,
 * root owners, text status and per-root walk bookkeeping under one mutex, and each MemorySink
 * locks it for every call. A walk goes begin_walk, then write_rows for each batch, then
 * finish_walk. write_rows stamps each row with the root's walk number, and finish_walk deletes
 * that root's rows carrying another number. put_rows and remove_tree apply single changes without
 * stamping, and pending_texts and put_text track extracted PDF text per modified time. Setting
 * fail_writes makes write_rows throw.
 */
#pragma once
// An office index database in memory, for the service's tests that are about the walk, the
// changes and the schedule rather than the database: each connection is a MemorySink over
// one shared MemoryDb.

#include "indexd/sink.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace corvane::test {

struct MemoryDb {
    std::mutex m;
    // Keyed by full UNC path; put_rows and write_rows overwrite a path's row.
    std::map<std::string, FileRecord> rows;
    // Root to service name; the first claimant keeps the root.
    std::map<std::string, std::string> owners;
    // Path to the modified time the text was taken for and its status.
    std::map<std::string, std::pair<double, ContentStatus>> texts;
    std::map<std::string, std::string> stored_text;
    // Read only by write_rows.
    bool fail_writes = false;
    int heartbeats = 0;
    // One per root: number counts walks begun, open holds until finish_walk, done_upto is the last
    // folder reported complete.
    struct Walk {
        int64_t number = 0;
        bool open = false;
        std::optional<std::string> done_upto;
    };
    std::map<std::string, Walk> walks;
    // Path to the walk number of the write_rows call that last wrote it.
    std::map<std::string, int64_t> seen;

    // Returns a copy taken under the lock, so tests can compare while service threads write.
    std::set<std::string> paths()
    {
        std::lock_guard<std::mutex> lk(m);
        std::set<std::string> out;
        for (auto &[p, r] : rows)
            out.insert(p);
        return out;
    }
};

// root_ is the root of this sink's latest begin_walk and is where write_rows stamps, so one sink
// carries one walk at a time.
class MemorySink final : public IndexSink {
public:
    explicit MemorySink(MemoryDb &db) : db_(db) {}

    // emplace only inserts when the root is absent, so claiming a root again under the same owner
    // is accepted. Only a root held by another name is returned as refused.
    std::vector<std::string> claim_roots(const std::string &owner,
                                         const std::vector<std::string> &roots) override
    {
        std::lock_guard<std::mutex> lk(db_.m);
        std::vector<std::string> refused;
        for (const std::string &r : roots) {
            auto [it, fresh] = db_.owners.emplace(r, owner);
            if (!fresh && it->second != owner)
                refused.push_back(r);
        }
        return refused;
    }
    // Answers in the order asked, with an empty string for a root nobody owns.
    std::vector<std::string> root_owners(const std::vector<std::string> &roots) override
    {
        std::lock_guard<std::mutex> lk(db_.m);
        std::vector<std::string> out;
        for (const std::string &r : roots)
            out.push_back(db_.owners.count(r) ? db_.owners[r] : std::string());
        return out;
    }
    // A walk still open is resumed without a new number, so rows written before the cut still
    // count as seen. Its return is the last folder done, or an empty string if no folder finished.
    // nullopt means a fresh walk: the number goes up and progress is cleared.
    std::optional<std::string> begin_walk(const std::string &root) override
    {
        std::lock_guard<std::mutex> lk(db_.m);
        root_ = root;
        MemoryDb::Walk &w = db_.walks[root];
        if (w.open)
            return w.done_upto ? w.done_upto : std::optional<std::string>(std::string());
        ++w.number;
        w.open = true;
        w.done_upto.reset();
        return std::nullopt;
    }
    // Throws before changing anything when fail_writes is set; done_upto only moves when a value
    // is given.
    void write_rows(std::vector<FileRecord> &rows,
                    const std::optional<std::string> &done_upto) override
    {
        std::lock_guard<std::mutex> lk(db_.m);
        if (db_.fail_writes)
            throw std::runtime_error("connection lost");
        MemoryDb::Walk &w = db_.walks[root_];
        for (FileRecord &r : rows) {
            db_.rows[r.path] = r;
            db_.seen[r.path] = w.number;
        }
        if (done_upto)
            w.done_upto = done_upto;
    }
    // Rows of this root never written by the current walk are deleted. Their seen entry is
    // missing, read as 0 and inserted, or belongs to an older walk. Example: gone.txt never seen,
    // 0 against walk 1, removed. Rows of other roots stay.
    int64_t finish_walk(const std::string &root) override
    {
        std::lock_guard<std::mutex> lk(db_.m);
        MemoryDb::Walk &w = db_.walks[root];
        int64_t n = 0;
        for (auto it = db_.rows.begin(); it != db_.rows.end();) {
            if (it->second.root == root && db_.seen[it->first] != w.number) {
                it = db_.rows.erase(it);
                ++n;
            } else {
                ++it;
            }
        }
        w.open = false;
        return n;
    }
    void heartbeat() override
    {
        std::lock_guard<std::mutex> lk(db_.m);
        ++db_.heartbeats;
    }
    // Upserts without touching seen, so a row put here during an open walk is deleted by
    // finish_walk unless the walk writes it too.
    void put_rows(std::vector<FileRecord> &rows) override
    {
        std::lock_guard<std::mutex> lk(db_.m);
        for (FileRecord &r : rows)
            db_.rows[r.path] = r;
    }
    // The root argument is ignored. Matching path + "\" keeps "a b" when "a" is removed.
    int64_t remove_tree(const std::string &, const std::string &path) override
    {
        std::lock_guard<std::mutex> lk(db_.m);
        int64_t n = 0;
        for (auto it = db_.rows.begin(); it != db_.rows.end();) {
            if (it->first == path || it->first.rfind(path + "\\", 0) == 0) {
                it = db_.rows.erase(it);
                ++n;
            } else {
                ++it;
            }
        }
        return n;
    }
    // Only pdf rows of this root whose text is missing or was taken for another modified time. Map
    // order returns them by path; once limit is reached the loop keeps going but adds nothing.
    std::vector<PendingText> pending_texts(const std::string &root, int64_t limit) override
    {
        std::lock_guard<std::mutex> lk(db_.m);
        std::vector<PendingText> out;
        for (auto &[p, r] : db_.rows) {
            if (r.ext != "pdf" || r.root != root || int64_t(out.size()) >= limit)
                continue;
            auto t = db_.texts.find(p);
            if (t == db_.texts.end() || t->second.first != r.modified)
                out.push_back({root, p, r.modified});
        }
        return out;
    }
    // Skip when there is no text or count, Empty under CONTENT_MIN_CHARS characters, otherwise
    // Stored. Text is kept only for Stored and dropped for the others.
    ContentStatus put_text(const PendingText &file, const ExtractedText &text) override
    {
        std::lock_guard<std::mutex> lk(db_.m);
        ContentStatus status = ContentStatus::Skip;
        if (text.text && text.chars)
            status = *text.chars < CONTENT_MIN_CHARS ? ContentStatus::Empty : ContentStatus::Stored;
        db_.texts[file.path] = {file.modified, status};
        if (status == ContentStatus::Stored)
            db_.stored_text[file.path] = *text.text;
        else
            db_.stored_text.erase(file.path);
        return status;
    }

private:
    // A reference: the MemoryDb must outlive every sink made over it.
    MemoryDb &db_;
    std::string root_;
};

} // namespace corvane::test
