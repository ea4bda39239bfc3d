#pragma once
// The reads every index store answers: the local SQLite store (FileIndex) and the office
// store on PostgreSQL (OfficeStore). The search manager and what shows its results talk to
// this, so the two stores can stand in for one another.
//
// Paths are given and returned in the store's own form: native paths for the local store,
// the share's UNC form (\\server\share\...) for the office store.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// The extension as both stores keep it: ".PDF", "pdf" and "..pdf" are all "pdf".
std::string stored_ext(const QString &ext);
std::vector<std::string> normalise_exts(const QStringList &exts);

struct SearchRow {
    QString path;
    QString name;
    QString ext;
    int64_t size = 0;
    double modified = 0;
    std::optional<QString> revision;
    bool operator==(const SearchRow &) const = default;
};

struct NameRow : SearchRow {
    std::optional<double> created;
    bool operator==(const NameRow &) const = default;
};

struct ContentHit {
    QString path;
    QString snippet;
    bool operator==(const ContentHit &) const = default;
};

struct SizeCount {
    int64_t size = 0;
    int64_t count = 0;
};

struct BaseCount {
    QString base;
    int64_t count = 0;
};

struct IndexStats {
    int64_t files = 0;
    int64_t bytes = 0;
};

struct YearRange {
    double start = 0;
    double end = 0;
};

class IndexStore {
public:
    virtual ~IndexStore() = default;

    // Rows whose extension is `file_type`, whose path holds `kw1` and whose name (or PDF
    // text, as a phrase) holds `kw2`; LIKE patterns, ASCII letters in either case, no escape
    // character; by name in byte order.
    virtual std::vector<SearchRow> search_combined(const std::optional<QString> &file_type = {},
                                                   const std::optional<QString> &kw1 = {},
                                                   const std::optional<QString> &kw2 = {},
                                                   int limit = 200) = 0;
    // Names holding `term`, created in `year` (a file without a creation time never is), in
    // paths holding `path_contains`.
    virtual std::vector<NameRow> search_name(const std::optional<QString> &term, int limit = 200,
                                             const QVariant &year = {},
                                             const std::optional<QString> &path_contains = {}) = 0;
    // Files whose PDF text matches the full-text query `term`, with a snippet around the
    // match; in the engine's order.
    virtual std::vector<ContentHit>
    search_content(const QString &term, int limit = 200, const QVariant &year = {},
                   const std::optional<QString> &path_contains = {}) = 0;
    virtual std::vector<SizeCount> duplicates_by_size() = 0;
    virtual std::vector<BaseCount> version_groups(int min_members = 2) = 0;
    virtual IndexStats stats() = 0;

    // What the search status shows: the files, and of the files with these extensions how
    // many there are and how many were read at their current modification time, and how
    // many of those have their text stored.
    virtual int64_t count_files() = 0;
    virtual std::pair<int64_t, int64_t> content_counts(const QStringList &exts = {
                                                           QStringLiteral(".pdf")}) = 0;
    virtual int64_t stored_text_count(const QStringList &exts = {QStringLiteral(".pdf")}) = 0;
};

} // namespace corvane
