/*
 * Stands in for the office index: tests give the client the factory from opener(), and every
 * connection it makes reads this same FakeOffice, so rows added later show up in the next search.
 * Setting down makes new opens throw and makes open connections throw on their next call. connects
 * counts successful opens, and last_find keeps the first keyword of the latest search, so tests
 * can check reconnects and queries. rows and coverage are guarded by lock, while down and connects
 * are atomics read without it.
 */
#pragma once
// An office index in memory for the client's tests: rows in UNC form, what it covers, and a
// switch that makes it stop answering as a stopped server would.

#include "index/office_search.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace corvane::test {

struct FakeOffice {
    std::mutex lock;
    std::vector<SearchRow> rows;
    OfficeCoverage coverage;
    std::atomic<bool> down{false};
    std::atomic<int> connects{0};
    std::optional<QString> last_find; // the Find text the office index was asked

    void add(const QString &unc_path)
    {
        SearchRow r;
        r.path = unc_path;
        // The name is the text after the last backslash. With no backslash, lastIndexOf gives -1,
        // so the whole path becomes the name.
        r.name = unc_path.mid(unc_path.lastIndexOf(QLatin1Char('\\')) + 1);
        // The extension after the last dot is lowercased: "a.DWG" gives "dwg" and "x.tar.gz" gives
        // "gz". A name without a dot gets an empty ext.
        r.ext = r.name.contains(QLatin1Char('.'))
                    ? r.name.mid(r.name.lastIndexOf('.') + 1).toLower()
                    : QString();
        std::lock_guard<std::mutex> g(lock);
        rows.push_back(r);
        coverage.files = int64_t(rows.size());
    }

    OfficeOpener opener()
    {
        // The lambda captures this, so the FakeOffice must outlive the opener and every connection
        // it made. The connection string it receives is ignored.
        return [this](const QString &) -> std::unique_ptr<OfficeConnection> {
            if (down)
                throw std::runtime_error("could not connect to server: Connection refused");
            ++connects;
            return std::make_unique<Conn>(*this);
        };
    }

private:
    struct Conn : OfficeConnection {
        explicit Conn(FakeOffice &o) : office(o) {}
        FakeOffice &office;
        void check()
        {
            if (office.down)
                throw std::runtime_error("server closed the connection unexpectedly");
        }
        OfficeCoverage coverage() override
        {
            check();
            std::lock_guard<std::mutex> g(office.lock);
            return office.coverage;
        }
        std::vector<SearchRow> search_combined(const std::optional<QString> &type,
                                               const std::optional<QString> &kw1,
                                               const std::optional<QString> &kw2,
                                               int limit) override
        {
            check();
            std::lock_guard<std::mutex> g(office.lock);
            // Set before any filtering, so it records the query even when nothing matches; it is
            // nullopt when no Find text was given.
            office.last_find = kw1;
            std::vector<SearchRow> out;
            for (const SearchRow &r : office.rows) {
                // A missing or empty type matches every extension. kw1 is matched anywhere in the
                // full path and kw2 only in the file name, both ignoring case.
                if (type && !type->isEmpty() && r.ext != type->toLower())
                    continue;
                if (kw1 && !r.path.contains(*kw1, Qt::CaseInsensitive))
                    continue;
                if (kw2 && !r.name.contains(*kw2, Qt::CaseInsensitive))
                    continue;
                out.push_back(r);
                // The limit cuts matches in the order rows were added, and the sort below orders
                // only the rows kept.
                if (limit > 0 && int(out.size()) >= limit)
                    break;
            }
            // Compares UTF-8 bytes, so upper case sorts first: "Zeta" comes before "alpha".
            std::sort(out.begin(), out.end(), [](const SearchRow &a, const SearchRow &b) {
                return a.name.toUtf8() < b.name.toUtf8();
            });
            return out;
        }
    };
};

} // namespace corvane::test
