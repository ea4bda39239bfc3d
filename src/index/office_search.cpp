/*
 * Searches the office index beside the local one and shows the merged result only where this user
 * may list the folder. FolderAccessCache keeps yes/no answers per folder in a map with an expiry,
 * plus a list of insertion order that bounds its size. access_check_within runs a blocking check
 * on a detached thread under a time limit, with a cap on checks still hanging. OfficeClient keeps
 * one connection under lock_, and every query goes through ask, which records reachability and,
 * after a failure, sets a quiet period that search reads without the lock. The free functions move
 * Find text between UNC and mounted forms and merge office rows with local rows by name bytes.
 */
#include "index/office_search.h"

#include "core/config.h"
#include "index/search_bar_logic.h"
#include "platform/paths.h"

#include <algorithm>
#include <future>
#include <thread>
#include <unordered_set>

namespace corvane {

// max_ is clamped to at least 1, so a zero max_folders still keeps the newest answer.
FolderAccessCache::FolderAccessCache(AccessCheck check, size_t max_folders,
                                     std::chrono::milliseconds keep)
    : check_(std::move(check)), max_(std::max<size_t>(1, max_folders)), keep_(keep)
{
}

bool FolderAccessCache::allowed(const QString &folder)
{
    // The time is taken before the check runs, so an entry expires `keep` after the question was
    // asked, not after the answer came.
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(folder);
        // A hit is returned without moving it in order_, so eviction goes by insertion order, not
        // by use. An expired entry is removed with its list node, so the insert below starts
        // fresh.
        if (it != entries_.end()) {
            if (it->second.until > now)
                return it->second.allowed;
            order_.erase(it->second.order);
            entries_.erase(it);
        }
    }
    // Outside the lock: a share that does not answer holds up only this question.
    std::optional<bool> answer;
    // A check that throws counts as a "no" and is cached like one. An empty answer, or a missing
    // check_, gives false without caching, so the folder is asked again next time.
    try {
        if (check_)
            answer = check_(folder);
    } catch (...) {
        answer = false;
    }
    if (!answer)
        return false;
    const bool ok = *answer;
    std::lock_guard<std::mutex> guard(lock_);
    // Another thread may have cached this folder while this one ran the check unlocked; its entry
    // stays, and this answer is returned without replacing it.
    if (entries_.count(folder))
        return ok;
    order_.push_front(folder);
    entries_.emplace(folder, Entry{ok, now + keep_, order_.begin()});
    // Drops the oldest inserted folders from the back of order_ until the size fits. For example,
    // with max 2, A and B cached and then C inserted, A is removed.
    while (entries_.size() > max_) {
        entries_.erase(order_.back());
        order_.pop_back();
    }
    return ok;
}

size_t FolderAccessCache::size() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

AccessCheck access_check_within(std::function<bool(const QString &)> check,
                                std::chrono::milliseconds limit, int max_waiting)
{
    // Shared by the returned function and every thread it starts: the count of checks that have
    // begun and not yet returned, including those whose caller already timed out.
    auto waiting = std::make_shared<std::atomic<int>>(0);
    return [check = std::move(check), limit, max_waiting,
            waiting](const QString &folder) -> std::optional<bool> {
        // With max_waiting checks still running, the answer is "none" at once and no thread is
        // started.
        if (waiting->load() >= max_waiting)
            return std::nullopt;
        // The promise is shared so the detached thread can still set it after the caller gave up
        // on the time limit; the future is then dropped unread.
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> got = answer->get_future();
        ++*waiting;
        // Never joined: a check that hangs on a dead share ends when the share answers.
        std::thread([check, folder, answer, waiting] {
            bool ok = false;
            try {
                ok = check(folder);
            } catch (...) {
            }
            answer->set_value(ok);
            // The slot frees only when the check itself returns, so a check hung on a dead share
            // holds one slot until the share answers.
            --*waiting;
        }).detach();
        if (got.wait_for(limit) != std::future_status::ready)
            return std::nullopt;
        return got.get();
    };
}

// Trailing backslashes are stripped, so "\\srv\docs\" and "\\srv\docs" are one root, and an empty
// root matches nothing. Root "\\srv\docs" matches "\\SRV\DOCS" and "\\srv\docs\a.pdf", but not
// "\\srv\docs2\a.pdf", because the character at the root's length must be a backslash.
bool unc_under(const QString &unc_path, const QString &unc_root)
{
    QString root = unc_root;
    while (root.endsWith(QLatin1Char('\\')))
        root.chop(1);
    if (root.isEmpty())
        return false;
    if (unc_path.compare(root, Qt::CaseInsensitive) == 0)
        return true;
    return unc_path.size() > root.size() && unc_path.at(root.size()) == QLatin1Char('\\') &&
           unc_path.left(root.size()).compare(root, Qt::CaseInsensitive) == 0;
}

namespace {

// A path that did not come out in UNC form (two leading backslashes) is never under an office
// root.
bool under_any(const QString &unc, const QStringList &roots)
{
    if (!unc.startsWith(QLatin1String("\\\\")))
        return false;
    return std::any_of(roots.begin(), roots.end(),
                       [&](const QString &r) { return unc_under(unc, r); });
}

// Names compare as their UTF-8 bytes, the same byte order the office listing sorts by, so merged
// rows keep one order.
QByteArray sort_key(const SearchRow &row) { return row.name.toUtf8(); }

} // namespace

QStringList office_covered_roots(const QStringList &local_roots, const QStringList &office_roots,
                                 const ShareMap &shares)
{
    QStringList out;
    for (const QString &root : local_roots)
        if (under_any(resolve_to_unc(root, shares), office_roots))
            out << root;
    return out;
}

QString office_find_text(const QString &find, const ShareMap &shares)
{
    // Only text starting with '/' is tried as a local path. When resolve_to_unc returns it
    // unchanged, it is not under a mounted share and falls through to the fragment case.
    if (find.startsWith(QLatin1Char('/'))) {
        const QString unc = resolve_to_unc(find, shares);
        if (unc != find) {
            // The form the typed text had: a trailing separator stays, so "1234/" still
            // means the folder and not 12345.
            return find.endsWith(QLatin1Char('/')) && !unc.endsWith(QLatin1Char('\\'))
                       ? unc + QLatin1Char('\\')
                       : unc;
        }
    }
    // A fragment such as "2023/plans" becomes "2023\plans", since office paths use backslashes.
    QString text = find;
    return text.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString local_find_text(const QString &find, const ShareMap &shares)
{
    // Text that is not in UNC form is already in the local index's form.
    if (!find.startsWith(QLatin1String("\\\\")))
        return find;
    return resolve_to_mapped_drive(find, shares);
}

std::vector<SearchRow> merge_search_rows(std::vector<SearchRow> office,
                                         const std::vector<SearchRow> &local,
                                         const QStringList &office_roots, const ShareMap &shares,
                                         int limit)
{
    // seen starts with every office path, so a local row with the same path string is dropped.
    // Office rows are kept as given.
    std::unordered_set<QString> seen;
    for (const SearchRow &row : office)
        seen.insert(row.path);
    std::vector<SearchRow> rows = std::move(office);
    for (const SearchRow &row : local) {
        // A local row is also dropped when its UNC form lies under an office root, even if the
        // office rows lack that path, because the office index answers for that root.
        if (seen.count(row.path) || under_any(resolve_to_unc(row.path, shares), office_roots))
            continue;
        seen.insert(row.path);
        rows.push_back(row);
    }
    // The sort is stable, so for equal names the office rows stay ahead of local ones and each
    // source keeps its own order.
    std::stable_sort(rows.begin(), rows.end(), [](const SearchRow &a, const SearchRow &b) {
        return sort_key(a) < sort_key(b);
    });
    // A negative limit keeps every row.
    if (limit >= 0 && rows.size() > size_t(limit))
        rows.resize(size_t(limit));
    return rows;
}

OfficeClient::OfficeClient(QString address, OfficeOpener opener, AccessCheck access)
    : uri(std::move(address)), opener_(std::move(opener)), access_(std::move(access))
{
}

// Called with lock_ held. The connection is opened lazily; an opener that throws reaches ask,
// which marks the server down.
bool OfficeClient::connected_locked()
{
    if (!conn_)
        conn_ = opener_(uri); // throws when the server does not answer
    return conn_ != nullptr;
}

template <typename R>
std::optional<R> OfficeClient::ask(const char *what, const std::function<R()> &f)
{
    try {
        // An opener that returns null counts as a failure too.
        if (!connected_locked())
            throw std::runtime_error("no connection");
        R r = f();
        if (state_.reach == OfficeReach::NotReachable)
            log(QStringLiteral("office index: answering again"));
        state_.reach = OfficeReach::Reachable;
        // Success ends any quiet period and clears logged_down_, so the next failure is logged
        // again.
        quiet_until_ = 0;
        logged_down_ = false;
        return r;
    } catch (const std::exception &e) {
        // The message names hosts and databases, never a password: none is ever in the
        // address (the setting strips it) and libpq leaves the password file's out.
        conn_.reset();
        state_.reach = OfficeReach::NotReachable;
        quiet_until_ = (std::chrono::steady_clock::now() + retry_after).time_since_epoch().count();
        if (!logged_down_)
            log(QStringLiteral("office index %1 error: %2")
                    .arg(QLatin1String(what), QString::fromUtf8(e.what()).trimmed()));
        logged_down_ = true;
        return std::nullopt;
    }
}

OfficeState OfficeClient::refresh_state()
{
    std::lock_guard<std::mutex> guard(lock_);
    // A failed status query keeps the previous coverage, while ask sets reach to NotReachable.
    if (const auto cov = ask<OfficeCoverage>("status", [this] { return conn_->coverage(); }))
        state_.coverage = *cov;
    return state_;
}

OfficeState OfficeClient::state() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

std::optional<std::vector<SearchRow>> OfficeClient::search(const std::optional<QString> &file_type,
                                                           const std::optional<QString> &kw1,
                                                           const std::optional<QString> &kw2,
                                                           int limit, const ShareMap &shares)
{
    std::optional<std::vector<SearchRow>> rows;
    // During the quiet period search returns nothing without taking lock_, which a connection
    // attempt may hold; refresh_state has no such gate and keeps probing.
    if (std::chrono::steady_clock::now().time_since_epoch().count() < quiet_until_.load())
        return std::nullopt;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const std::optional<QString> find =
            kw1 ? std::optional<QString>(office_find_text(*kw1, shares)) : std::nullopt;
        // Rows the user may not list are dropped below, so ask for more than are shown.
        const int ask_for = limit > 0 ? limit * 2 : limit;
        rows = ask<std::vector<SearchRow>>(
            "search", [&] { return conn_->search_combined(file_type, find, kw2, ask_for); });
        // Coverage is fetched along with the first successful search while it is still empty. If
        // that fetch fails, ask marks the server down, but the rows already fetched are still
        // shown.
        if (rows && state_.coverage.roots.isEmpty()) {
            if (auto cov = ask<OfficeCoverage>("status", [this] { return conn_->coverage(); }))
                state_.coverage = *cov;
        }
    }
    if (!rows)
        return std::nullopt;
    // Outside the lock: listing checks may wait on a share.
    std::vector<SearchRow> shown;
    for (SearchRow &row : *rows) {
        row.path = resolve_to_mapped_drive(row.path, shares);
        // A share that is not mounted here stays in UNC form, and cannot be listed through
        // a mount: its rows are not shown.
        if (row.path.startsWith(QLatin1String("\\\\")))
            continue;
        // An empty parent drops the row. access_.allowed may block on a share, but lock_ is not
        // held here.
        const QString folder = parent_path(row.path);
        if (folder.isEmpty() || !access_.allowed(folder))
            continue;
        shown.push_back(std::move(row));
        // Stops once `limit` rows are kept; a negative limit has no cut.
        if (limit >= 0 && shown.size() >= size_t(limit))
            break;
    }
    return shown;
}

// Each unit is truncated. For example, 5,400 s gives "1 h ago", 47 h stays in hours, and 180,000 s
// (50 h) gives "2 days ago".
QString walked_ago(double walked_at, double now)
{
    const double s = now - walked_at;
    if (s < 60)
        return QStringLiteral("just now");
    if (s < 3600)
        return QStringLiteral("%1 min ago").arg(qint64(s / 60));
    if (s < 48 * 3600)
        return QStringLiteral("%1 h ago").arg(qint64(s / 3600));
    return QStringLiteral("%1 days ago").arg(qint64(s / 86400));
}

// Unknown gives an empty string, so nothing shows before the first answer. "file" is singular only
// for exactly 1.
QString office_status_text(const OfficeState &state, double now)
{
    switch (state.reach) {
    case OfficeReach::Unknown:
        return QString();
    case OfficeReach::NotReachable:
        return QStringLiteral("Office index not reachable — searching this computer");
    case OfficeReach::Reachable:
        break;
    }
    const QString walked = state.coverage.walked_at ? QStringLiteral("walked ") +
                                                          walked_ago(*state.coverage.walked_at, now)
                                                    : QStringLiteral("not walked yet");
    return QStringLiteral("Office index · %1 %2 · %3")
        .arg(with_thousands(state.coverage.files),
             state.coverage.files == 1 ? QStringLiteral("file") : QStringLiteral("files"), walked);
}

} // namespace corvane
