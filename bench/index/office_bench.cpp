// The office index under load: ROWS rows of the benchmark's shape written the way the
// indexing service writes them (batches by COPY into a private PostgreSQL server, or the one
// CORVANE_BENCH_PG names), then every keyword class of the local benchmark searched by
// CLIENTS clients at once; the same classes on the local store at LOCAL_ROWS rows, one
// client, in the same run, and the database bytes per row of both.
//   office_bench [ROWS [LOCAL_ROWS [CLIENTS [QUERIES_PER_CLIENT]]]]

#include "bench_data.h"

#include "common/pg_cluster.h"
#include "index/office_schema.h"
#include "index/office_store.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace corvane;
using namespace corvane::bench;

namespace {

// Reads the steady clock, whose epoch is arbitrary, so only the difference of two readings means
// anything.
double now_ms()
{
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes the vector by value, so the sort leaves the caller's copy in its order, and picks index
// floor(size*p) clamped to the last element: 25 times at p=0.95 gives 23.75, so index 23, and
// p=0.5 gives index 12. An empty vector gives 0.
double pct(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

// Every written path begins with this root; the writer claims it and walks it.
const std::string kRoot = "\\\\srv\\projects";

// The rows of make_rows_db, in UNC form.
void fill(const std::string &conninfo, int64_t rows)
{
    // The writer claims the root, begins a walk on it, passes that walk to every batch and
    // finishes it at the end, in that order.
    OfficeWriter w(conninfo, "bench");
    w.claim_root(kRoot);
    const OfficeWalk walk = w.begin_walk(kRoot, false);
    // A fixed seed, so the same count of rows gives the same names on each run.
    NameGen gen(7);
    std::vector<OfficeFileRow> batch;
    const double t0 = now_ms();
    for (int64_t i = 0; i < rows; ++i) {
        const std::string name = gen.name(i, rows);
        std::string folder = gen.folder(i, rows, 100);
        // The generator's folders use '/'; the UNC form wants backslashes.
        std::replace(folder.begin(), folder.end(), '/', '\\');
        OfficeFileRow r;
        r.path = kRoot + "\\" + folder + "\\" + name;
        r.name = name;
        // Splits at the last dot, so "a.b.pdf" gives stem "a.b" and ext "pdf".
        const size_t dot = name.rfind('.');
        r.stem = name.substr(0, dot);
        r.ext = name.substr(dot + 1);
        // The stem is split into base and revision, which fill their own columns.
        const RevisionSplit split = strip_revision(r.stem);
        r.base = split.base;
        r.revision = split.revision;
        // Sizes cycle through 1000 to 5000999, and the times rise by one second per row from
        // 1.6e9.
        r.size = 1000 + i % 5000000;
        r.modified = 1.6e9 + double(i);
        r.created = 1.6e9 + double(i);
        r.indexed = 1.7e9;
        batch.push_back(std::move(r));
        // Batches hold 20000 rows, and the last partial one is flushed at the final row: 50000
        // rows go as 20000, 20000 and 10000. The folder passed is that of the batch's last row.
        if (batch.size() == 20000 || i + 1 == rows) {
            w.write_batch(walk, batch, folder);
            batch.clear();
        }
        if (i % 1000000 == 999999)
            std::fprintf(stderr, "  %lld rows, %.0f rows/s\n", (long long)(i + 1),
                         double(i + 1) / ((now_ms() - t0) / 1000));
    }
    // Taken before finish_walk, so the rate covers the batches alone and the walk's end is
    // reported on its own.
    const double written = now_ms();
    w.finish_walk(walk);
    const double done = now_ms();
    std::printf("write: %lld rows in %.1f s (%.0f rows/s), walk end and tidy %.1f s\n",
                (long long)rows, (written - t0) / 1000, double(rows) / ((written - t0) / 1000),
                (done - written) / 1000);
}

// Per client: the time of each query, and the hits of its last query only, since each query
// overwrites them.
struct Timing {
    std::vector<double> ms;
    size_t hits = 0;
};

} // namespace

int main(int argc, char **argv)
{
    const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const int64_t local_rows = argc > 2 ? std::atoll(argv[2]) : 1000000;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 8;
    const int per_client = argc > 4 ? std::atoi(argv[4]) : 25;

    std::string conninfo;
    // A non-empty CORVANE_BENCH_PG is used as given. Otherwise the server options are put in the
    // environment before the shared test cluster is fetched.
    if (const char *pg = std::getenv("CORVANE_BENCH_PG"); pg && *pg) {
        conninfo = pg;
    } else {
        // A server sized for the table: its indexes in memory, as a dedicated one would be.
        qputenv("CORVANE_TEST_PG_OPTIONS",
                "-c shared_buffers=2GB -c effective_cache_size=8GB -c work_mem=32MB "
                "-c maintenance_work_mem=1GB -c max_wal_size=2GB -c jit=off");
        test::PgCluster *c = test::PgCluster::shared();
        if (!c->ok()) {
            std::fprintf(stderr, "no server: %s\n", c->error().c_str());
            return 1;
        }
        conninfo = c->create_database("bench");
    }
    std::printf("# Office index: %lld rows, %d clients; local store at %lld rows\n",
                (long long)rows, clients, (long long)local_rows);
    // The one-minute load average; if getloadavg fails the value stays 0.
    std::printf("machine: %u cores, load %.2f at start\n", std::thread::hardware_concurrency(), [] {
        double l[1] = {0};
        getloadavg(l, 1);
        return l[0];
    }());
    {
        PgConn probe(conninfo);
        // A database of an earlier run gains the migrations since.
        if (office_schema_version(probe) > 0)
            migrate_office_schema(probe);
        // A missing table throws PgError, and a count other than ROWS also leaves this false, so
        // the rows are written. Only an exact count reuses the table.
        bool have = false;
        try {
            have = probe.exec("SELECT count(*) FROM office_files").int64(0, 0) == rows;
        } catch (const PgError &) {
        }
        if (!have)
            fill(conninfo, rows);
        // Refreshes the planner's statistics after the writes and before anything is timed.
        probe.exec_script("VACUUM ANALYZE office_files");
        if (std::getenv("CORVANE_BENCH_EXPLAIN")) {
            // Printed only when CORVANE_BENCH_EXPLAIN is set: the plans of three patterns through
            // the name_f LIKE path.
            for (const char *k : {"%sketch%", "%sched%", "%21021%"}) {
                PgResult e = probe.exec("EXPLAIN ANALYZE SELECT path FROM office_files WHERE "
                                        "name_f LIKE $1 ESCAPE '' ORDER BY name, path LIMIT 100",
                                        {std::string(k)});
                for (int i = 0; i < e.rows(); ++i)
                    std::printf("  %s\n", e.str(i, 0).c_str());
            }
        }
        // The total size includes indexes and TOAST; every figure is divided by ROWS.
        const PgResult b = probe.exec(
            "SELECT pg_total_relation_size('office_files'), pg_relation_size('office_files'), "
            "pg_indexes_size('office_files')");
        std::printf("office bytes/row: %.0f (table %.0f, indexes %.0f)\n",
                    double(b.int64(0, 0)) / double(rows), double(b.int64(0, 1)) / double(rows),
                    double(b.int64(0, 2)) / double(rows));
    }
    const std::string local_path = data_dir() + "/rows-" + std::to_string(local_rows) + ".db";
    make_rows_db(local_path, local_rows);
    FileIndex local(QString::fromStdString(local_path));
    // Warmed before any timing, so the first local query does not pay for the catalogue.
    local.warm_catalogue();
    std::printf("local bytes/row: %.0f\n",
                double(QFileInfo(QString::fromStdString(local_path)).size()) / double(local_rows));

    // One store per client, so no two threads share a store.
    std::vector<std::unique_ptr<OfficeStore>> stores;
    for (int i = 0; i < clients; ++i)
        stores.push_back(std::make_unique<OfficeStore>(conninfo));

    std::printf("\n%-22s %-5s %10s %10s %6s | %10s %10s %6s | %8s\n", "class", "kind", "office p50",
                "p95", "hits", "local p50", "p95", "hits", "p95 ratio");
    for (const KeywordClass &cls : keyword_classes()) {
        for (int kind : {0, 1}) {
            // Kind 0 passes the keyword as the second argument (the "find" column); kind 1 passes
            // it as the third (the "with" column).
            auto query = [&](IndexStore &s, const std::string &k) {
                const QString kw = QString::fromStdString(k);
                return kind == 0 ? s.search_combined({}, kw, {}, 100)
                                 : s.search_combined({}, {}, kw, 100);
            };
            // Warm: each keyword once.
            for (const std::string &k : cls.keywords)
                query(*stores[0], k);
            std::vector<Timing> per{size_t(clients)};
            std::vector<std::thread> threads;
            for (int c = 0; c < clients; ++c) {
                threads.emplace_back([&, c] {
                    for (int q = 0; q < per_client; ++q) {
                        // Each client starts at a different keyword and rotates: with 3 keywords,
                        // client 1 runs k1, k2, k0, k1 and so on.
                        const std::string &k = cls.keywords[size_t(c + q) % cls.keywords.size()];
                        const double t = now_ms();
                        per[size_t(c)].hits = query(*stores[size_t(c)], k).size();
                        per[size_t(c)].ms.push_back(now_ms() - t);
                    }
                });
            }
            for (std::thread &t : threads)
                t.join();
            // All clients' times are pooled before their percentiles are taken.
            std::vector<double> office;
            for (const Timing &t : per)
                office.insert(office.end(), t.ms.begin(), t.ms.end());
            Timing lt;
            // The local store gets 60 queries on this one thread, after the clients have finished.
            for (int q = 0; q < 60; ++q) {
                const double t = now_ms();
                lt.hits = query(local, cls.keywords[size_t(q) % cls.keywords.size()]).size();
                lt.ms.push_back(now_ms() - t);
            }
            // The office hits shown are client 0's last query; the ratio's divisor is at least
            // 0.01 ms.
            std::printf("%-22s %-5s %10.1f %10.1f %6zu | %10.1f %10.1f %6zu | %8.1f\n", cls.label,
                        kind == 0 ? "find" : "with", pct(office, 0.5), pct(office, 0.95),
                        per[0].hits, pct(lt.ms, 0.5), pct(lt.ms, 0.95), lt.hits,
                        pct(office, 0.95) / std::max(0.01, pct(lt.ms, 0.95)));
            std::fflush(stdout);
        }
    }
    return 0;
}
