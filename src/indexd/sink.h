#pragma once
// What the service needs of the office index database, one object per connection. Paths
// and roots are in their UNC form. Every call throws std::exception on a failure of the
// database; the service logs it, reconnects and starts the step again.

#include "index/file_index.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

struct PendingText {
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
    // removes the root's rows that the walk did not write. A walk cut short (the process
    // killed, the connection lost) changes nothing that the next walk does not put right.
    virtual void begin_walk(const std::string &root) = 0;
    virtual void write_rows(std::vector<FileRecord> &rows) = 0;
    virtual int64_t finish_walk(const std::string &root) = 0;

    // Changes between walks: rows written or replaced, and a path removed with every row
    // below it (a folder that went).
    virtual void put_rows(std::vector<FileRecord> &rows) = 0;
    virtual int64_t remove_tree(const std::string &root, const std::string &path) = 0;

    // Files of the roots whose text was never taken or is older than the file, smallest
    // first.
    virtual std::vector<PendingText> pending_texts(const std::vector<std::string> &roots) = 0;
    // The outcome of one extraction; `text` only for ContentStatus::Stored.
    virtual void put_text(const std::string &path, double modified, ContentStatus status,
                          const std::string *text) = 0;
};

using SinkFactory = std::function<std::unique_ptr<IndexSink>()>;

} // namespace corvane
