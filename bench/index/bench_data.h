#pragma once
// Synthetic data for the index benchmarks: a folder tree of drawing files with realistic
// names, rows of the same shape written straight into a database, and a set of PDFs. Every
// generator is deterministic, so runs compare like with like.

#include "index/file_index.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace corvane::bench {

// Where generated data lives: $CORVANE_BENCH_DIR, else /tmp/corvane-index-bench.
std::string data_dir();

// 1000 jobs; every name starts with its job number, so a job number selects 0.1% of rows.
constexpr int kJobs = 1000;
std::string job_number(int job);

// Title words and their share of names: "Plan" 20%, "Sketch" 2%, ...
struct NameGen {
    std::mt19937_64 rng;
    explicit NameGen(uint64_t seed) : rng(seed) {}
    // The folder (relative, "/"-separated) and file name of file `i` of `total`.
    std::string folder(int64_t i, int64_t total, int64_t per_folder);
    std::string name(int64_t i, int64_t total);
};

// Creates `files` empty files under `root` in about files/100 folders; skips the work when
// a marker says the tree is complete.
void make_tree(const std::string &root, int64_t files);

// Writes `rows` rows of the tree's shape straight into the database at `db_path` (created
// through FileIndex, so the schema and triggers are ours); skipped when already complete.
void make_rows_db(const std::string &db_path, int64_t rows);

// Text PDFs of 1 to 50 pages, image-only PDFs and damaged ones under `dir`; gives their paths.
std::vector<std::string> make_pdfs(const std::string &dir);

// The keyword classes timed by the benchmarks.
struct KeywordClass {
    const char *label;
    std::vector<std::string> keywords;
};
std::vector<KeywordClass> keyword_classes();

} // namespace corvane::bench
