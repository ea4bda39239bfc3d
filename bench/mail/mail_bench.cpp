// Parsing and saving a 50 MiB attachment from a .eml and a .msg, and finding the recent
// candidates among the 80 newest files of a download folder.
#include "mail/attachment_save.h"
#include "mail/mail_reader.h"
#include "mail/mail_source.h"
#include "mail_bench_data.h"

#include <QDir>
#include <benchmark/benchmark.h>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench;

namespace {

void BM_ParseAndSave(benchmark::State &state, const QString &file)
{
    const QString out = mail_bench_dir() + QStringLiteral("/out");
    // The counter gives every iteration its own output folder (out/0, out/1, …), so files saved in
    // one pass never meet names left by an earlier one.
    int round = 0;
    for (auto _ : state) {
        const QString folder = QStringLiteral("%1/%2").arg(out).arg(round++);
        FileMailSource source({file}, QString());
        QStringList problems;
        for (const MailItem &item : source.selected_items(&problems)) {
            SavedAttachments memory;
            if (!save_attachments(source, item, item.attachments, folder, memory).ok())
                state.SkipWithError("save failed");
        }
        // Deleting the saved copy is kept out of the timing, so only reading and saving are
        // measured, and the disk never holds more than one copy.
        state.PauseTiming();
        QDir(folder).removeRecursively();
        state.ResumeTiming();
    }
    // Each iteration counts as one big attachment, so the reported rate is attachment bytes per
    // second.
    state.SetBytesProcessed(state.iterations() * BIG_ATTACHMENT_BYTES);
}

void BM_RecentCandidates(benchmark::State &state, const QString &folder)
{
    size_t found = 0;
    for (auto _ : state) {
        FileMailSource source({}, folder);
        // Only the last iteration's count survives; it is reported as the candidates counter.
        found = gather_candidates(source).candidates.size();
    }
    state.counters["candidates"] = double(found);
}

} // namespace

BENCHMARK_CAPTURE(BM_ParseAndSave, eml_50MiB, big_eml())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAndSave, msg_50MiB, big_msg())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecentCandidates, ten_among_newest, downloads_dir())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecentCandidates, all_80_read, downloads_sparse_dir())
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QString error;
    // Data is generated before the benchmark library starts, and only missing files are written,
    // so a rerun reuses them.
    if (!generate_mail_data(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
