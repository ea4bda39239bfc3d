// Benchmarks of the file index: the name build over a generated tree, combined-search
// latency with and without the trigram acceleration at 200k and 1M rows, and PDF text
// extraction. Each search repetition is one query, so the median and p95 aggregates are
// per-query latencies. scripts/bench-index times the peers on the same data.

#include "bench_data.h"

#include "index/pdf_text.h"

#include <QDir>
#include <benchmark/benchmark.h>
#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

using namespace corvane;
using namespace corvane::bench;

namespace {

double p95(const std::vector<double> &v)
{
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[std::min(s.size() - 1, size_t(double(s.size()) * 0.95))];
}

std::string tree_root() { return data_dir() + "/tree"; }

void BM_BuildTree(benchmark::State &state)
{
    const std::string root = tree_root();
    make_tree(root, 200000);
    const std::string db = data_dir() + "/build-bench.db";
    for (auto _ : state) {
        state.PauseTiming();
        for (const char *suffix : {"", "-wal", "-shm"})
            std::remove((db + suffix).c_str());
        state.ResumeTiming();
        FileIndex idx(QString::fromStdString(db));
        const BuildStats st = idx.build({QString::fromStdString(root)}, 0);
        state.counters["files"] = double(st.files);
    }
}

FileIndex &rows_db(int64_t rows)
{
    static std::map<int64_t, std::unique_ptr<FileIndex>> open;
    auto &slot = open[rows];
    if (!slot) {
        const std::string path = data_dir() + "/rows-" + std::to_string(rows) + ".db";
        make_rows_db(path, rows);
        slot = std::make_unique<FileIndex>(QString::fromStdString(path));
        // As the search manager does before the first search; CORVANE_BENCH_NO_CATALOGUE
        // times the SQL routes alone, for comparison.
        if (std::getenv("CORVANE_BENCH_NO_CATALOGUE"))
            slot->_set_name_catalogue(false);
        else
            slot->warm_catalogue();
    }
    return *slot;
}

// One query per repetition, keywords of the class in turn. kind 0: Find (kw1, path scope);
// kind 1: "with" (kw2, names and PDF text).
void BM_Search(benchmark::State &state, int64_t rows, KeywordClass cls, bool accelerate, int kind)
{
    FileIndex &idx = rows_db(rows);
    idx.set_search_acceleration(accelerate);
    static std::map<std::string, size_t> turn;
    const std::string key = std::to_string(rows) + cls.label + std::to_string(kind);
    size_t hits = 0;
    for (auto _ : state) {
        const QString kw = QString::fromStdString(cls.keywords[turn[key]++ % cls.keywords.size()]);
        const auto res =
            kind == 0 ? idx.search_combined({}, kw, {}, 100) : idx.search_combined({}, {}, kw, 100);
        hits = res.size();
        benchmark::DoNotOptimize(res.data());
    }
    state.counters["hits"] = double(hits);
    idx.set_search_acceleration(true);
}

void BM_ExtractAll(benchmark::State &state)
{
    const std::vector<std::string> pdfs = make_pdfs(data_dir() + "/pdfs");
    for (auto _ : state) {
        for (const std::string &p : pdfs) {
            PdfText t = pdf_extract_text(p);
            benchmark::DoNotOptimize(t.text.data());
        }
    }
    state.counters["files"] = double(pdfs.size());
    state.counters["per_file"] =
        benchmark::Counter(double(pdfs.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark("BuildTree/200k", BM_BuildTree)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
    for (int64_t rows : {int64_t(200000), int64_t(1000000)}) {
        for (const KeywordClass &cls : keyword_classes()) {
            for (int kind : {0, 1}) {
                for (bool accel : {true, false}) {
                    const std::string name = std::string("Search/") +
                                             (rows == 200000 ? "200k/" : "1M/") +
                                             (kind == 0 ? "find/" : "with/") + cls.label +
                                             (accel ? "/trigram" : "/plain");
                    benchmark::RegisterBenchmark(name.c_str(), BM_Search, rows, cls, accel, kind)
                        ->Unit(benchmark::kMillisecond)
                        ->Iterations(1)
                        ->Repetitions(accel ? 60 : 15)
                        ->ComputeStatistics("p95", p95)
                        ->ReportAggregatesOnly(true);
                }
            }
        }
    }
    benchmark::RegisterBenchmark("ExtractAll", BM_ExtractAll)->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
