#include "indexd/pg_sink.h"

#include "index/office_store.h"

#include <map>

namespace corvane {

namespace {

std::vector<OfficeFileRow> office_rows(const std::vector<FileRecord> &rows)
{
    std::vector<OfficeFileRow> out;
    out.reserve(rows.size());
    for (const FileRecord &r : rows)
        out.push_back(office_row(r, r.path));
    return out;
}

// What the writer throws when a root is no longer ours, as the service knows it.
template <typename F> auto owned(F &&f) -> decltype(f())
{
    try {
        return f();
    } catch (const OfficeRootTaken &e) {
        throw RootLost(e.what());
    }
}

class PgSink final : public IndexSink {
public:
    PgSink(const std::string &connection, const std::string &service) : writer_(connection, service)
    {
    }

    std::vector<std::string> claim_roots(const std::string &,
                                         const std::vector<std::string> &roots) override
    {
        std::vector<std::string> refused;
        for (const std::string &r : roots) {
            try {
                writer_.claim_root(r);
            } catch (const OfficeRootTaken &) {
                refused.push_back(r);
            }
        }
        return refused;
    }

    std::vector<std::string> root_owners(const std::vector<std::string> &roots) override
    {
        std::map<std::string, std::string> owners;
        for (const OfficeRoot &r : writer_.roots())
            owners[r.root] = r.owner;
        std::vector<std::string> out;
        for (const std::string &r : roots)
            out.push_back(owners.count(r) ? owners[r] : std::string());
        return out;
    }

    std::optional<std::string> begin_walk(const std::string &root) override
    {
        walk_ = owned([&] { return writer_.begin_walk(root); });
        if (!walk_.resumed)
            return std::nullopt;
        return walk_.resume_after ? walk_.resume_after : std::optional<std::string>(std::string());
    }

    void write_rows(std::vector<FileRecord> &rows,
                    const std::optional<std::string> &done_upto) override
    {
        owned([&] { writer_.write_batch(walk_, office_rows(rows), done_upto); });
    }

    int64_t finish_walk(const std::string &) override
    {
        // The end of a walk deletes what it did not meet by an anti-join against the paths
        // it met. Planned on statistics from before this walk (a first walk, taken after
        // smaller roots), that join ran as a nested loop over a table thought nearly empty:
        // minutes for 160,000 rows instead of a fifth of a second.
        writer_.connection().exec("ANALYZE office_walk_seen");
        return owned([&] { return writer_.finish_walk(walk_); });
    }

    void heartbeat() override { writer_.heartbeat(); }

    void put_rows(std::vector<FileRecord> &rows) override
    {
        // Grouped by root: each goes to the root it is written for.
        std::map<std::string, std::vector<FileRecord>> by_root;
        for (FileRecord &r : rows)
            by_root[r.root].push_back(std::move(r));
        for (auto &[root, group] : by_root)
            owned([&] { writer_.upsert_paths(root, office_rows(group)); });
    }

    int64_t remove_tree(const std::string &root, const std::string &path) override
    {
        return owned([&] { return writer_.delete_paths(root, {path}); });
    }

    std::vector<PendingText> pending_texts(const std::string &root, int64_t limit) override
    {
        std::vector<PendingText> out;
        const auto pending =
            owned([&] { return writer_.pending_texts(root, {QStringLiteral(".pdf")}, limit); });
        for (auto &[path, mtime] : pending)
            out.push_back({root, path, mtime});
        return out;
    }

    ContentStatus put_text(const PendingText &file, const ExtractedText &text) override
    {
        const std::vector<ContentStatus> s = owned([&] {
            return writer_.write_texts(file.root,
                                       {OfficeWriter::TextRow{file.path, file.modified, text}});
        });
        return s.empty() ? ContentStatus::Skip : s.front();
    }

private:
    OfficeWriter writer_;
    OfficeWalk walk_;
};

} // namespace

std::unique_ptr<IndexSink> connect_pg_sink(const std::string &connection,
                                           const std::string &service)
{
    return std::make_unique<PgSink>(connection, service);
}

} // namespace corvane
