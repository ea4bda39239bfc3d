#pragma once
// Searching the office index beside this computer's own. The office index (PostgreSQL, fed
// by the office's indexing service) answers for the share roots it covers, in UNC form; the
// local index answers for the rest. Office rows are shown in this machine's form, through
// its mounts, and only where this user may list the folder; when the server does not
// answer, the local index answers alone.

#include "index/file_index.h"
#include "platform/shares.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace corvane {

// What the office index covers: its roots (UNC form), its files, and when its walk last
// finished (seconds since the epoch; nothing before the first).
struct OfficeCoverage {
    QStringList roots;
    int64_t files = 0;
    std::optional<double> walked_at;
    bool operator==(const OfficeCoverage &) const = default;
};

// One open connection to the office index. Every call throws (std::exception) when the
// server does not answer in time or the query fails; the connection is then dropped.
class OfficeConnection {
public:
    virtual ~OfficeConnection() = default;
    virtual OfficeCoverage coverage() = 0;
    // As FileIndex::search_combined, over UNC paths.
    virtual std::vector<SearchRow> search_combined(const std::optional<QString> &file_type,
                                                   const std::optional<QString> &kw1,
                                                   const std::optional<QString> &kw2,
                                                   int limit) = 0;
};
// Connects to the address of the `office_index` setting; throws when it cannot.
using OfficeOpener = std::function<std::unique_ptr<OfficeConnection>(const QString &uri)>;

// May this user list that folder? Asked once per folder and remembered for a while, in a
// bounded table (the oldest answers go first). Thread-safe; the check itself runs outside
// the lock and may wait on a share, so it is only ever called off the GUI thread.
// The check gives nothing when it had no answer (a share that does not answer): the row is
// not shown, and the folder is asked again next time.
using AccessCheck = std::function<std::optional<bool>(const QString &folder)>;
// `check` with a time limit: it runs on a thread of its own, and a folder that gives no answer
// within `limit` has none. At most `max_waiting` checks that have not answered are left
// running; while that many hang, every further check has no answer at once.
AccessCheck access_check_within(std::function<bool(const QString &folder)> check,
                                std::chrono::milliseconds limit, int max_waiting = 4);
class FolderAccessCache {
public:
    explicit FolderAccessCache(AccessCheck check, size_t max_folders = 4096,
                               std::chrono::milliseconds keep = std::chrono::minutes(5));
    bool allowed(const QString &folder);
    size_t size() const;

private:
    struct Entry {
        bool allowed;
        std::chrono::steady_clock::time_point until;
        std::list<QString>::iterator order;
    };
    AccessCheck check_;
    size_t max_;
    std::chrono::milliseconds keep_;
    mutable std::mutex lock_;
    std::list<QString> order_; // newest first
    std::unordered_map<QString, Entry> entries_;
};

// Whether a UNC path is the root or lies under it (letter case aside).
bool unc_under(const QString &unc_path, const QString &unc_root);
// The project roots (local form) that lie at or under a root of the office index.
QStringList office_covered_roots(const QStringList &local_roots, const QStringList &office_roots,
                                 const ShareMap &shares);

// The Find text for each index: a local path under a mounted share asks the office index for
// its UNC form (office paths use backslashes, so a fragment with slashes is turned too); a UNC
// path asks the local index for its mounted form.
QString office_find_text(const QString &find, const ShareMap &shares);
QString local_find_text(const QString &find, const ShareMap &shares);

// Office rows and local rows, by name in byte order, at most `limit`. Local rows under a root
// the office index covers are left out (the office rows are the current ones), and a path
// listed by both comes once.
std::vector<SearchRow> merge_search_rows(std::vector<SearchRow> office,
                                         const std::vector<SearchRow> &local,
                                         const QStringList &office_roots, const ShareMap &shares,
                                         int limit);

enum class OfficeReach { Unknown, Reachable, NotReachable };
struct OfficeState {
    OfficeReach reach = OfficeReach::Unknown;
    OfficeCoverage coverage; // the last the server said
};

class OfficeClient {
public:
    OfficeClient(QString uri, OfficeOpener opener, AccessCheck access);
    const QString uri;

    // Asks the server what it covers (connecting first when needed). Never throws.
    OfficeState refresh_state();
    // The last answer, without asking.
    OfficeState state() const;
    // The office rows in this machine's form, only those in folders this user may list;
    // nothing when the server did not answer (it is then left alone for a short while, so
    // searches go straight to the local index, while refresh_state keeps asking).
    std::optional<std::vector<SearchRow>> search(const std::optional<QString> &file_type,
                                                 const std::optional<QString> &kw1,
                                                 const std::optional<QString> &kw2, int limit,
                                                 const ShareMap &shares);

    std::chrono::milliseconds retry_after = std::chrono::seconds(15);

private:
    template <typename R> std::optional<R> ask(const char *what, const std::function<R()> &f);
    bool connected_locked();

    OfficeOpener opener_;
    FolderAccessCache access_;
    mutable std::mutex lock_; // one query on the connection at a time
    std::unique_ptr<OfficeConnection> conn_;
    OfficeState state_;
    // Searches leave the server alone until then (steady clock, nanoseconds); read without
    // the lock, which a connection attempt may hold for its whole time limit.
    std::atomic<int64_t> quiet_until_{0};
    bool logged_down_ = false;
};

// "Office index · 3,204,118 files · walked 4 min ago", "Office index not reachable —
// searching this computer", or nothing before the first answer.
QString office_status_text(const OfficeState &state, double now);
// "just now", "4 min ago", "3 h ago", "2 days ago".
QString walked_ago(double walked_at, double now);

} // namespace corvane
