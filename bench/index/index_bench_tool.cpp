// The command-line side of the index benchmarks, used by scripts/bench-index:
//   index_bench_tool gen                 make the tree, the row databases and the PDFs
//   index_bench_tool build TREE... DB    a fresh name build of the roots TREE... into DB
//   index_bench_tool rewalk TREE... DB   a walk of the roots over the rows already in DB
//   index_bench_tool extract LIST        extract every PDF named in LIST in this process
//   index_bench_tool paths DB            print every path of DB
//   index_bench_tool queries DB LIST     time each query of LIST accelerated and plain
//   index_bench_tool content DB N [MAX]  a content pass on N workers (0: one per core)
//   index_bench_tool marks DB            give stored texts without marks their marks
//   index_bench_tool fill DB             fill the trigram tables, as a run does after a walk
//   index_bench_tool tray DB ROOT...     a run of the search manager over the roots, as the
//                                        tray makes it: memory before, during and after each
//                                        phase, then at idle

#include "bench_data.h"

#include "index/pdf_text.h"
#include "index/search_manager.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;
using namespace corvane::bench;

namespace {

std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

std::optional<QString> opt(const std::string &s)
{
    return s.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(s));
}

// Each line of LIST: class, operation ("combined" or "name"), then type, kw1, kw2 for a
// combined search or term, path filter for a name search; tab-separated. Every query runs
// accelerated and plain in turn (interleaved, so the machine's load hits both alike), and
// the results are compared. Prints one line per query: class, ms accelerated, ms plain,
// rows, whether the rows were identical, and the query.
int run_queries(const char *db, const char *list_path)
{
    FileIndex idx(QString::fromLocal8Bit(db));
    std::ifstream list(list_path);
    std::string line;
    int mismatches = 0;
    auto ms_since = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    // CPU time of this thread, where every search runs: unlike the wall time it hardly moves
    // with the load of the machine.
    auto cpu_ms = [] {
        struct timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    };
    {
        // What a walk's end (or the tray's open) does before the first search.
        // Heap in use, which the catalogue's arrays are (the database's pages are mapped).
        auto heap_mib = [] {
            const struct mallinfo2 m = mallinfo2();
            return double(m.uordblks + m.hblkhd) / (1 << 20);
        };
        const double heap0 = heap_mib();
        const auto t0 = std::chrono::steady_clock::now();
        idx.warm_catalogue();
        const double ms = ms_since(t0);
        std::fprintf(stderr, "catalogue taken in %.1f ms; heap +%.1f MiB\n", ms,
                     heap_mib() - heap0);
    }
    while (std::getline(list, line)) {
        const std::vector<std::string> f = split_tabs(line);
        if (f.size() < 4)
            continue;
        double t[2] = {0, 0};
        double c[2] = {0, 0};
        size_t rows = 0;
        bool same = true;
        // The query accelerated, then plain; the rows of both compared.
        auto both = [&](auto &&query) {
            decltype(query()) r[2];
            for (int accel : {1, 0}) {
                idx.set_search_acceleration(accel);
                const auto t0 = std::chrono::steady_clock::now();
                const double c0 = cpu_ms();
                r[accel] = query();
                c[accel] = cpu_ms() - c0;
                t[accel] = ms_since(t0);
            }
            rows = r[1].size();
            same = r[0] == r[1];
        };
        if (f[1] == "combined" && f.size() >= 5)
            both([&] { return idx.search_combined(opt(f[2]), opt(f[3]), opt(f[4]), 100); });
        else if (f[1] == "name")
            both([&] { return idx.search_name(opt(f[2]), 100, {}, opt(f[3])); });
        else if (f[1] == "year")
            both([&] { return idx.search_name(opt(f[2]), 100, QString::fromStdString(f[3])); });
        else if (f[1] == "content")
            both([&] { return idx.search_content(QString::fromStdString(f[2]), 100); });
        mismatches += !same;
        std::printf("%s\t%.3f\t%.3f\t%zu\t%d\t%s\t%.3f\t%.3f\n", f[0].c_str(), t[1], t[0], rows,
                    int(same), line.c_str(), c[1], c[0]);
    }
    return mismatches ? 1 : 0;
}

// Resident memory of this process in MiB: all of it, and the anonymous part (heap and
// thread stacks, not the mapped database or the libraries).
struct Rss {
    double all = 0;
    double anon = 0;
};

Rss rss_now()
{
    Rss r;
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return r;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() < 2)
            continue;
        if (w[0] == "VmRSS:")
            r.all = w[1].toDouble() / 1024;
        else if (w[0] == "RssAnon:")
            r.anon = w[1].toDouble() / 1024;
    }
    return r;
}

// In use: the main arena's blocks and the blocks mapped on their own (large arrays).
double heap_in_use_mib()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1 << 20);
}

// The run of a tray: its phases as the search manager enters them, each with the memory at
// its start and the highest seen while it lasted (sampled every 20 ms), then the memory once
// the run has ended and after a few seconds of idle.
int run_tray(const char *db, const QStringList &roots)
{
    for (const char *suffix : {"", "-wal", "-shm"})
        std::remove((std::string(db) + suffix).c_str());
    const Rss before = rss_now();
    std::printf("| phase | seconds | RSS at start MiB | peak RSS | peak anonymous |\n"
                "|---|---|---|---|---|\n");
    std::mutex mu;
    QString phase = QStringLiteral("open");
    Rss at_start = before;
    Rss peak = before;
    auto t_phase = std::chrono::steady_clock::now();
    auto report = [&](const QString &next) {
        const auto now = std::chrono::steady_clock::now();
        std::printf("| %s | %.1f | %.0f | %.0f | %.0f |\n", phase.toUtf8().constData(),
                    std::chrono::duration<double>(now - t_phase).count(), at_start.all, peak.all,
                    peak.anon);
        std::fflush(stdout);
        phase = next;
        t_phase = now;
        at_start = peak = rss_now();
    };
    bool sampling = true;
    std::thread sampler([&] {
        while (true) {
            {
                std::lock_guard<std::mutex> lk(mu);
                if (!sampling)
                    return;
                const Rss r = rss_now();
                peak.all = std::max(peak.all, r.all);
                peak.anon = std::max(peak.anon, r.anon);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    SearchManager manager(QString::fromLocal8Bit(db), roots);
    manager._on_phase = [&](const QString &next) {
        std::lock_guard<std::mutex> lk(mu);
        report(next);
    };
    manager.start();
    // The phase of the run that follows "ready": the trigram fill.
    while (!manager.wait_idle(50)) {
        std::lock_guard<std::mutex> lk(mu);
        if (phase == QStringLiteral("ready") && manager.status().phase == QStringLiteral("ready") &&
            std::chrono::steady_clock::now() - t_phase > std::chrono::milliseconds(100))
            report(QStringLiteral("ready: trigram fill"));
    }
    {
        std::lock_guard<std::mutex> lk(mu);
        report(QStringLiteral("idle"));
        sampling = false;
    }
    sampler.join();
    const Rss ended = rss_now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const Rss idle = rss_now();
    const SearchStatus st = manager.status();
    const double heap = heap_in_use_mib();
    std::printf("\nfiles %lld, PDFs %lld (content done %lld)\n", static_cast<long long>(st.files),
                static_cast<long long>(st.content_total), static_cast<long long>(st.content_done));
    std::printf("before the manager: RSS %.1f MiB (anonymous %.1f)\n", before.all, before.anon);
    std::printf("run ended: RSS %.1f MiB (anonymous %.1f)\n", ended.all, ended.anon);
    std::printf("idle 5 s later: RSS %.1f MiB (anonymous %.1f); heap in use %.1f MiB, most of it "
                "the names in memory\n",
                idle.all, idle.anon, heap);
    std::printf("added by the index at idle: %.1f MiB, of which anonymous %.1f; less the heap in "
                "use: %.1f MiB\n",
                idle.all - before.all, idle.anon - before.anon, idle.all - before.all - heap);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "gen") {
        make_tree(data_dir() + "/tree", 200000);
        make_rows_db(data_dir() + "/rows-200000.db", 200000);
        make_rows_db(data_dir() + "/rows-1000000.db", 1000000);
        std::ofstream list(data_dir() + "/pdfs.txt");
        for (const std::string &p : make_pdfs(data_dir() + "/pdfs"))
            list << p << "\n";
        std::printf("%s\n", data_dir().c_str());
        return 0;
    }
    if ((cmd == "build" || cmd == "rewalk") && argc >= 4) {
        // Every argument but the last is a root, walked in one build as the program does.
        const std::string db = argv[argc - 1];
        if (cmd == "build") {
            for (const char *suffix : {"", "-wal", "-shm"})
                std::remove((db + suffix).c_str());
        }
        QStringList roots;
        for (int i = 2; i < argc - 1; ++i)
            roots.append(QString::fromLocal8Bit(argv[i]));
        FileIndex idx(QString::fromLocal8Bit(db.c_str()));
        const BuildStats st = idx.build(roots, 0);
        // As the search manager does before it says the names are ready.
        const auto t_cat = std::chrono::steady_clock::now();
        idx.warm_catalogue();
        const double catalogue =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t_cat).count();
        std::fprintf(stderr, "%lld files, %lld dirs, %lld errors, %.3fs\n",
                     static_cast<long long>(st.files), static_cast<long long>(st.dirs),
                     static_cast<long long>(st.errors), st.seconds);
        // One line the benchmark script reads: seconds of each phase.
        std::fprintf(stderr,
                     "phases walk %.3f writes %.3f trigrams %.3f indexes %.3f catalogue %.3f "
                     "total %.3f\n",
                     st.phases.walk, st.phases.writes, st.phases.trigrams, st.phases.indexes,
                     catalogue, st.seconds + catalogue);
        return 0;
    }
    if (cmd == "extract" && argc == 3) {
        // Extraction, its text fit to search page by page, on this one thread; beside it what
        // normalising the whole text at once, as it was done before, costs on the same text
        // (the result must be the same).
        std::ifstream list(argv[2]);
        std::string line;
        int n = 0;
        int with_text = 0;
        int differ = 0;
        double extract_s = 0, whole_s = 0;
        int64_t bytes = 0;
        auto now = [] {
            return std::chrono::steady_clock::now();
        };
        auto secs = [](auto a, auto b) {
            return std::chrono::duration<double>(b - a).count();
        };
        while (std::getline(list, line)) {
            if (line.empty())
                continue;
            ++n;
            const auto t0 = now();
            const PdfText pdf = pdf_extract_text(line);
            extract_s += secs(t0, now());
            if (pdf.outcome != PdfOutcome::Text)
                continue;
            ++with_text;
            bytes += int64_t(pdf.text.size());
            const auto t1 = now();
            const QByteArray whole = QString::fromUtf8(pdf.text.data(), qsizetype(pdf.text.size()))
                                         .normalized(QString::NormalizationForm_KC)
                                         .toUtf8();
            whole_s += secs(t1, now());
            differ += pdf.text != std::string_view(whole.constData(), size_t(whole.size()));
        }
        std::fprintf(stderr, "%d files (%d with text) in %.3fs, %.2f ms/file\n", n, with_text,
                     extract_s, extract_s * 1000 / std::max(1, n));
        // One line the benchmark script reads.
        std::printf("extract %.3f whole %.3f files %d text %d bytes %lld differ %d\n", extract_s,
                    whole_s, n, with_text, static_cast<long long>(bytes), differ);
        return differ ? 1 : 0;
    }
    if (cmd == "content" && argc >= 4) {
        FileIndex idx(QString::fromLocal8Bit(argv[2]));
        idx.set_content_workers(std::atoi(argv[3]));
        const std::optional<int64_t> limit =
            argc > 4 ? std::optional<int64_t>(std::atoll(argv[4])) : std::nullopt;
        const ContentStats st = idx.build_content({QStringLiteral(".pdf")}, 0, limit);
        std::printf("%.3f %lld %lld %lld %lld\n", st.seconds, static_cast<long long>(st.n),
                    static_cast<long long>(st.stored), static_cast<long long>(st.empty),
                    static_cast<long long>(st.skip));
        return 0;
    }
    if (cmd == "fill" && argc == 3) {
        // What the search manager does once the names are ready.
        FileIndex idx(QString::fromLocal8Bit(argv[2]));
        idx.sync_trigrams();
        return 0;
    }
    if (cmd == "marks" && argc == 3) {
        FileIndex idx(QString::fromLocal8Bit(argv[2]));
        idx.fill_text_marks();
        return 0;
    }
    if (cmd == "tray" && argc >= 4) {
        QStringList roots;
        for (int i = 3; i < argc; ++i)
            roots.append(QString::fromLocal8Bit(argv[i]));
        return run_tray(argv[2], roots);
    }
    if (cmd == "queries" && argc == 4) {
        return run_queries(argv[2], argv[3]);
    }
    if (cmd == "paths" && argc == 3) {
        SqliteDb db(argv[2]);
        SqliteStatement q = db.prepare("SELECT path FROM files");
        while (q.step()) {
            const auto t = q.text(0);
            std::fwrite(t.data(), 1, t.size(), stdout);
            std::fputc('\n', stdout);
        }
        return 0;
    }
    std::fprintf(stderr,
                 "usage: index_bench_tool gen | build TREE DB | rewalk TREE DB | extract LIST | "
                 "paths DB | queries DB LIST | content DB WORKERS [MAX]\n");
    return 2;
}
