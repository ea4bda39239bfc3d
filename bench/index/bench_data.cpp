/*
 * Builds deterministic benchmark data from fixed word tables and seeded 64-bit Mersenne Twisters.
 * NameGen gives each file index a job, a folder and a drawing-style name. make_tree writes these
 * as empty files, and make_rows_db inserts rows of the same shape into a database that FileIndex
 * created and then builds its trigrams. make_pdfs writes text, image-only, damaged and encrypted
 * PDFs and adds TeX Live manuals when they are present. The tree and database write a marker only
 * when they are complete, so an interrupted run is redone from scratch.
 */
#include "bench_data.h"

#include "../../tests/index/make_pdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::bench {

namespace {

// folder() indexes this with job % 12, so twelve entries are assumed; likewise five disciplines (f
// % 5) and ten stages ((f / 5) % 10).
const char *const kProjects[] = {"Tower",    "Mill",    "Quay",   "Library", "School", "Depot",
                                 "Hospital", "Terrace", "Bridge", "Court",   "Arcade", "Yard"};
const char *const kDisciplines[] = {"Architecture", "Structures", "MEP", "Landscape", "Civils"};
const char *const kStages[] = {"WIP",        "Shared", "Published", "Archive", "Incoming",
                               "Superseded", "Models", "Markups",   "Issued",  "Received"};
const char *const kTypes[] = {"DR", "M3", "SH", "SP", "RP", "SK", "CA", "VS"};
const char *const kRoles[] = {"A", "S", "M", "E", "L", "C"};
// Repeats weight the draw: pdf is 4 in 14, dwg 3 in 14.
const char *const kExts[] = {"pdf", "pdf",  "pdf",  "pdf", "dwg", "dwg", "dwg",
                             "rvt", "docx", "xlsx", "jpg", "jpg", "ifc", "msg"};

// Title words with their share in per-mille: "Plan" is in 20% of names, "Sketch" in 2%.
struct Word {
    const char *text;
    int per_mille;
};
// The shares sum to 1000, so every draw from 0 to 999 lands on a word.
const Word kTitles[] = {{"Floor Plan", 120},   {"Site Plan", 50},  {"Roof Plan", 30},
                        {"Section", 150},      {"Elevation", 150}, {"Detail", 200},
                        {"Schedule", 20},      {"Sketch", 20},     {"Report", 60},
                        {"Section", 50}, {"Model", 50},      {"Photo", 100}};

template <typename T, size_t N> const T &pick(std::mt19937_64 &rng, const T (&a)[N])
{
    return a[rng() % N];
}

// Walks cumulative shares; for example r = 130 misses Floor Plan (120), becomes 10, and then 10 <
// 50 returns Site Plan.
std::string title(std::mt19937_64 &rng)
{
    int r = int(rng() % 1000);
    for (const Word &w : kTitles) {
        if (r < w.per_mille)
            return w.text;
        r -= w.per_mille;
    }
    // Reached only if the shares sum to less than 1000.
    return "Photo";
}

// Left-pads with zeros, so pad(7, 2) is "07"; values already wider are left as they are.
std::string pad(int64_t v, int width)
{
    std::string s = std::to_string(v);
    while (int(s.size()) < width)
        s = "0" + s;
    return s;
}

} // namespace

std::string data_dir()
{
    const char *d = std::getenv("CORVANE_BENCH_DIR");
    // An empty variable counts as unset.
    return d && *d ? d : "/tmp/corvane-index-bench";
}

// Job 3 is "21021" and job 999 is "27993": distinct five-digit numbers, so one number matches only
// its own job's names.
std::string job_number(int job) { return std::to_string(21000 + job * 7); }

std::string NameGen::folder(int64_t i, int64_t total, int64_t per_folder)
{
    // Files are grouped by job; each job's files fill folders of `per_folder`.
    const int64_t per_job = std::max<int64_t>(1, total / kJobs);
    // At least one file per job; indexes past kJobs * per_job go to the last job. With 200,000
    // files per_job is 200, so i = 1234 is job 6, within 34.
    const int job = int(std::min<int64_t>(i / per_job, kJobs - 1));
    const int64_t within = i - int64_t(job) * per_job;
    // The discipline changes with every folder, the stage every five folders, and a "Set n" level
    // appears from the 50th folder; with 200 files per job and 100 per folder, only f = 0 and f =
    // 1 occur.
    const int64_t f = within / per_folder;
    // Job 6 gives "21042 - Hospital".
    const std::string proj = job_number(job) + " - " + kProjects[job % 12];
    return "Projects/" + proj + "/" + kDisciplines[f % 5] + "/" + kStages[(f / 5) % 10] +
           (f >= 50 ? "/Set " + std::to_string(f / 50) : "");
}

std::string NameGen::name(int64_t i, int64_t total)
{
    const int64_t per_job = std::max<int64_t>(1, total / kJobs);
    const int job = int(std::min<int64_t>(i / per_job, kJobs - 1));
    // One draw in three gives "C", the rest "P", followed by 01..12.
    const std::string rev = (rng() % 3 == 0 ? "C" : "P") + pad(int64_t(1 + rng() % 12), 2);
    // Yields, for example, "21042-MER-ZZ-07-DR-A-4821_P03 Floor Plan.pdf"; apart from the job, i
    // does not affect the name.
    return job_number(job) + "-MER-ZZ-" + pad(int64_t(rng() % 12), 2) + "-" + pick(rng, kTypes) +
           "-" + pick(rng, kRoles) + "-" + pad(int64_t(1000 + rng() % 9000), 4) + "_" + rev + " " +
           title(rng) + "." + pick(rng, kExts);
}

void make_tree(const std::string &root, int64_t files)
{
    // The file count is part of the marker name, so asking for a different size rebuilds the tree.
    const std::string marker = root + "/.complete-" + std::to_string(files);
    if (QFileInfo::exists(QString::fromStdString(marker)))
        return;
    QDir(QString::fromStdString(root)).removeRecursively();
    NameGen gen(42);
    std::string last;
    for (int64_t i = 0; i < files; ++i) {
        const std::string dir = root + "/" + gen.folder(i, files, 100);
        // Consecutive indexes share a folder, so mkpath runs only when it changes.
        if (dir != last) {
            QDir().mkpath(QString::fromStdString(dir));
            last = dir;
        }
        const std::string p = dir + "/" + gen.name(i, files);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    // Written after the loop, so it exists only when every file has been attempted.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

void make_rows_db(const std::string &db_path, int64_t rows)
{
    const std::string marker = db_path + ".complete";
    if (QFileInfo::exists(QString::fromStdString(marker)))
        return;
    // Removing the WAL and shared-memory files too keeps a leftover journal away from the new
    // database.
    for (const char *suffix : {"", "-wal", "-shm"})
        std::remove((db_path + suffix).c_str());
    {
        // Scoped so that FileIndex creates the schema and closes before the raw handle opens the
        // file.
        FileIndex create(QString::fromStdString(db_path));
    }
    SqliteDb db(db_path);
    // A negative cache_size is in KiB, so this is 256 MiB; with synchronous off, a crash mid-load
    // is covered by the marker being missing.
    db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144");
    SqliteStatement ins = db.prepare(
        "INSERT INTO files (path, name, stem, ext, base, revision, size, modified, created, "
        "root, indexed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '/srv', ?10)");
    NameGen gen(7);
    const int64_t per_folder = 100;
    db.exec("BEGIN");
    for (int64_t i = 0; i < rows; ++i) {
        const std::string name = gen.name(i, rows);
        const std::string path = "/srv/" + gen.folder(i, rows, per_folder) + "/" + name;
        // Every extension here is non-empty, so each name has a dot.
        const size_t dot = name.rfind('.');
        const std::string stem = name.substr(0, dot);
        const std::string ext = name.substr(dot + 1);
        const RevisionSplit r = strip_revision(stem);
        ins.bind(1, path).bind(2, name).bind(3, stem).bind(4, ext).bind(5, r.base);
        ins.bind(6, r.revision).bind(7, int64_t(1000 + i % 5000000));
        // Created and modified times are 1.6e9 + i, one second apart per row.
        ins.bind(8, 1.6e9 + double(i)).bind(9, 1.6e9 + double(i)).bind(10, 1.7e9);
        ins.run();
        // Commits every 100,000 rows; with 1,000,000 rows that is ten commits in the loop, and the
        // final COMMIT closes an empty transaction.
        if (i % 100000 == 99999) {
            db.exec("COMMIT; BEGIN");
        }
    }
    db.exec("COMMIT");
    // Closed before FileIndex reopens the file to build the trigrams for the bulk-inserted rows.
    db.close();
    {
        FileIndex idx(QString::fromStdString(db_path));
        idx.sync_trigrams();
    }
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

std::vector<std::string> make_pdfs(const std::string &dir)
{
    // There is no marker here: every call rewrites these PDFs.
    QDir().mkpath(QString::fromStdString(dir));
    std::vector<std::string> out;
    std::mt19937_64 rng(11);
    const char *const words[] = {"concrete", "steel",       "beam",  "column", "level",  "fire",
                                 "escape",   "stair",       "door",  "window", "façade", "roof",
                                 "drainage", "ventilation", "lobby", "core",   "slab",   "grid"};
    // Each page gets 60 lines of 12 words.
    auto text_pdf = [&](const std::string &path, int pages) {
        std::vector<test::PdfPage> ps;
        for (int p = 0; p < pages; ++p) {
            test::PdfPage page;
            for (int l = 0; l < 60; ++l) {
                std::string line;
                for (int w = 0; w < 12; ++w)
                    line += std::string(words[rng() % 18]) + " ";
                page.lines.push_back(line);
            }
            ps.push_back(page);
        }
        test::write_pdf(path, ps);
    };
    for (int pages : {1, 2, 3, 5, 8, 10, 15, 20, 30, 50}) {
        const std::string p = dir + "/text-" + std::to_string(pages) + "p.pdf";
        text_pdf(p, pages);
        out.push_back(p);
    }
    for (int i = 0; i < 3; ++i) {
        const std::string p = dir + "/scan-" + std::to_string(i) + ".pdf";
        // Pages with no text lines, one to three of them.
        test::write_pdf(p, std::vector<test::PdfPage>(size_t(1 + i), test::PdfPage{}));
        out.push_back(p);
    }
    {
        const std::string p = dir + "/damaged.pdf";
        const test::PdfBytes b = test::build_pdf({{{"some text"}}});
        // Cuts the built bytes in half and appends 2,000 filler bytes.
        std::string bytes = b.head.substr(0, b.head.size() / 2) + std::string(2000, '\x9c');
        FILE *f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        out.push_back(p);
    }
    {
        const std::string p = dir + "/encrypted.pdf";
        test::write_pdf(p, test::build_pdf({{{"secret text"}}}, -1, true));
        out.push_back(p);
    }
    // Real typeset documents: the smaller TeX Live manuals.
    QDir docs(QStringLiteral("/usr/share/doc/texlive-doc/latex"));
    std::vector<std::pair<qint64, std::string>> found;
    QStringList stack{docs.path()};
    // A depth-first walk with an explicit stack; a missing folder gives no entries.
    while (!stack.isEmpty()) {
        QDir d(stack.takeLast());
        for (const QFileInfo &fi :
             d.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (fi.isDir())
                stack.append(fi.filePath());
            else if (fi.suffix() == QLatin1String("pdf") && fi.size() < 1500000)
                found.emplace_back(fi.size(), fi.filePath().toStdString());
        }
    }
    // Pairs sort by size first, so the stride below samples across sizes.
    std::sort(found.begin(), found.end());
    // The stride is about a twentieth of the list, so 200 manuals give indexes 0, 10, … 190, which
    // is 20 files.
    for (size_t i = 0; i < found.size() && i < 400; i += std::max<size_t>(1, found.size() / 20))
        out.push_back(found[i].second);
    return out;
}

std::vector<KeywordClass> keyword_classes()
{
    // Ten job numbers, each matching about 0.1% of names.
    KeywordClass selective{"selective-0.1%", {}};
    for (int j : {3, 77, 150, 299, 420, 512, 640, 777, 901, 998})
        selective.keywords.push_back(job_number(j));
    // Case variants test case handling; "Detail" has a 20% share and "Elevation" 15%.
    return {
        selective,
        {"medium-2%", {"Sketch", "sketch", "Schedule", "SCHEDULE", "Sched"}},
        {"unselective-20%", {"Plan", "plan", "Detail", "DETAIL", "Elevation"}},
        {"two-char", {"SK", "rt", "P0", "_C", "Ro"}},
    };
}

} // namespace corvane::bench
