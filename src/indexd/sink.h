#pragma once
// What the service needs of the office index database, one object per connection. Paths
// and roots are in their UNC form. Every call throws std::exception on a failure of the
// database; the service logs it, reconnects and starts the step again.

#include "index/file_index.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {

// A root of this service is written by another one now (taken over, or a newer walk of it
// runs elsewhere).
class RootLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PendingText {
    std::string root;
    std::string path;
    double modified = 0;
};

class IndexSink {
public:
    virtual ~IndexSink() = default;

    // Takes the roots for `owner` where nobody holds them yet; gives those that another
    // owner holds, which this service leaves alone.
    virtual std::vector<std::string> claim_roots(const std::string &owner,
                                                 const std::vector<std::string> &roots) = 0;

    // The owner of each root, empty for a root nobody holds.
    virtual std::vector<std::string> root_owners(const std::vector<std::string> &roots) = 0;

    // A walk of one root: the rows found, in batches, then the end of the walk, which
    // removes the root's rows that the walk did not meet. A walk cut short (the process
    // killed, the connection lost) is resumed by the next begin_walk: it gives the last
    // folder that walk wrote whole, and the walk carries on after it. Folders are written in
    // the order of a sorted walk, `done_upto` being the last one whose files are all in.
    virtual std::optional<std::string> begin_walk(const std::string &root) = 0;
    virtual void write_rows(std::vector<FileRecord> &rows,
                            const std::optional<std::string> &done_upto) = 0;
    virtual int64_t finish_walk(const std::string &root) = 0;

    // The service is alive: clients can tell a resting service from one that is gone.
    virtual void heartbeat() = 0;

    // Changes between walks: rows written or replaced, and a path removed with every row
    // below it (a folder that went).
    virtual void put_rows(std::vector<FileRecord> &rows) = 0;
    virtual int64_t remove_tree(const std::string &root, const std::string &path) = 0;

    // Files of the root whose text was never taken or is older than the file, smallest
    // first, at most `limit`.
    virtual std::vector<PendingText> pending_texts(const std::string &root, int64_t limit) = 0;
    // Stores what the extraction of one file gave (as the local store does: text long
    // enough, too short, none) for the file at `modified`; gives how it was stored.
    virtual ContentStatus put_text(const PendingText &file, const ExtractedText &text) = 0;
};

using SinkFactory = std::function<std::unique_ptr<IndexSink>()>;

} // namespace corvane
