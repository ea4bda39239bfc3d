// The command-line side of the index benchmarks, used by scripts/bench-index:
//   index_bench_tool gen                 make the tree, the row databases and the PDFs
//   index_bench_tool build TREE DB       a fresh name build of TREE into DB
//   index_bench_tool rewalk TREE DB      a walk of TREE over the rows already in DB
//   index_bench_tool extract LIST        extract every PDF named in LIST in this process
//   index_bench_tool paths DB            print every path of DB

#include "bench_data.h"

#include "index/pdf_text.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <fstream>

using namespace corvane;
using namespace corvane::bench;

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
    if ((cmd == "build" || cmd == "rewalk") && argc == 4) {
        if (cmd == "build") {
            for (const char *suffix : {"", "-wal", "-shm"})
                std::remove((std::string(argv[3]) + suffix).c_str());
        }
        FileIndex idx(QString::fromLocal8Bit(argv[3]));
        const BuildStats st = idx.build({QString::fromLocal8Bit(argv[2])}, 0);
        std::fprintf(stderr, "%lld files, %lld dirs, %lld errors, %.3fs\n",
                     static_cast<long long>(st.files), static_cast<long long>(st.dirs),
                     static_cast<long long>(st.errors), st.seconds);
        return 0;
    }
    if (cmd == "extract" && argc == 3) {
        std::ifstream list(argv[2]);
        std::string line;
        int n = 0;
        int with_text = 0;
        const auto t0 = std::chrono::steady_clock::now();
        while (std::getline(list, line)) {
            if (line.empty())
                continue;
            ++n;
            with_text += pdf_extract_text(line).outcome == PdfOutcome::Text;
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "%d files (%d with text) in %.3fs, %.2f ms/file\n", n, with_text, s,
                     s * 1000 / std::max(1, n));
        return 0;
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
                 "paths DB\n");
    return 2;
}
