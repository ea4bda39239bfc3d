// Names decoded per second on a corpus of plausible names, and the time of single
// pathological names (hundreds of fields, long separator runs, 10k-character names), with
// PCRE2 running the same code pattern beside the hand-written matcher.
//
//   cmake -S . -B build -G Ninja -DCORVANE_BUILD_BENCH=ON && ninja -C build bim_bench
//   build/bin/bim_bench

#include "bim/bim_decode.h"

#include <QRegularExpression>
#include <benchmark/benchmark.h>
#include <random>

using namespace corvane;

namespace {

// A few thousand names as they turn up in project folders: codes with and without titles
// and revisions, underscores or hyphens, Windows and POSIX folders, and ordinary names.
std::vector<QString> realistic_corpus()
{
    // The seed is fixed, so every run builds the same 4,000 names and runs compare like with like.
    std::mt19937 rng(1234);
    // Each call draws a uniform index from 0 to size minus 1 into the brace list, so each entry of
    // a seven-entry list is picked about one time in seven.
    auto pick = [&](std::initializer_list<const char *> items) {
        auto it = items.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng));
        return QString::fromUtf8(*it);
    };
    // rng() % 100 lies in 0..99, so chance(30) is true on roughly 30 of every 100 calls.
    auto chance = [&](int percent) {
        return int(rng() % 100) < percent;
    };
    std::vector<QString> names;
    for (int i = 0; i < 4000; ++i) {
        QString name;
        // About 30% of names get a folder prefix: drive-letter, UNC or forward-slash paths.
        if (chance(30)) {
            name = pick({"P:\\Projects\\1234 - Tower\\Drawings\\", "\\\\fs01\\jobs\\5678\\Issued\\",
                         "/mnt/p/Projects/2201 Library/WIP/", "C:\\Users\\ann\\Downloads\\"});
        }
        // About 12% of names are ordinary names with no code; the rest are built as codes.
        if (chance(12)) {
            name += pick({"Meeting minutes 2024-03-01", "IMG_20240312_101512", "Invoice 7781",
                          "site photo (2)", "Tower - fee proposal rev B", "notes"});
        } else {
            // One separator serves the whole code (hyphen 80%, underscore 20%), so fields are
            // never joined by a mix of the two.
            const QString sep = chance(80) ? QStringLiteral("-") : QStringLiteral("_");
            QStringList f;
            // There are always seven fields, the last a number from 1000 to 9999 (rng() % 9000 +
            // 1000).
            f << pick({"1234", "TWR", "LIB22", "H2201", "ABC"})
              << pick({"MER", "ARP", "XYZ", "BDP"}) << pick({"ZZ", "XX", "V1", "01", "B"})
              << pick({"GF", "00", "01", "02", "07", "B1", "RF", "M1", "XX", "ZZ"})
              << pick({"DR", "M3", "SH", "SP", "RP", "CA", "SK"})
              << pick({"A", "S", "M", "E", "L", "AR"})
              << QStringLiteral("%1").arg(rng() % 9000 + 1000);
            if (chance(20))
                f << pick({"S0", "S2", "S4", "A1"});
            // The optional revision field comes in upper- and lower-case and dotted forms.
            if (chance(75))
                f << pick({"P01.03", "P02", "C01", "p1.02", "P0.01", "C3"});
            name += f.join(sep);
            // 45% of coded names get a title after one of four joiners; the title "02" is digits
            // only.
            if (chance(45)) {
                name +=
                    pick({" - ", " ", "_", " -- "}) +
                    pick({"General arrangement plan", "Site Plan", "Section A-A", "Level 02 RCP",
                          "Door schedule", "Fire strategy \u2013 ground floor", "02"});
            }
        }
        // Every name gets an extension, including the upper-case ".PDF", except when the empty
        // string is picked and the name is left bare.
        name += pick({".pdf", ".dwg", ".rvt", ".ifc", ".PDF", ".docx", ""});
        names.push_back(name);
    }
    return names;
}

struct Named {
    const char *label;
    QString name;
};

std::vector<Named> pathological_names()
{
    // A complete seven-field code, so some cases reach their long tail only after a prefix that
    // matches.
    const QString code = QStringLiteral("ABC-XYZ-V1-GF-DR-A-1001");
    // Both pathological benchmarks index this list with DenseRange(0, 9), so its ten entries are
    // arguments 0 to 9, and an added entry needs the range widened; for example, "500 fields" is
    // "A-" repeated 499 times plus "A.pdf", which gives 500 one-letter fields.
    return {
        {"500 fields", QStringLiteral("A-").repeated(499) + QStringLiteral("A.pdf")},
        {"500 fields of 10", QStringLiteral("ABCDEFGHIJ_").repeated(500) + QStringLiteral("x")},
        {"10k hyphens",
         QStringLiteral("A-B-C-D-E") + QStringLiteral("-").repeated(10000) + QStringLiteral("x")},
        {"10k separators",
         QStringLiteral("A-B-C-D-E") + QStringLiteral(" -_").repeated(3333) + QStringLiteral("x")},
        {"10k spaces, line feed",
         code + QStringLiteral(" ").repeated(10000) + QStringLiteral("x\ny")},
        {"10k white space mix, line feed", QStringLiteral("A-B-C-D-E-F-G-H-I") +
                                               QStringLiteral(" \t").repeated(5000) +
                                               QStringLiteral("-\n-x\n")},
        {"10k letters", QStringLiteral("A").repeated(10000)},
        {"10k title", code + QStringLiteral(" - ") + QStringLiteral("Plan ").repeated(2000)},
        {"10k dots", QStringLiteral("A-B-C-D-E.") + QStringLiteral(".").repeated(10000)},
        {"10k folders", QStringLiteral("dir-P01/").repeated(1250) + code + QStringLiteral(".pdf")},
    };
}

// One name of the corpus per iteration, through the shipped tables.
template <typename Decode> void decode_corpus(benchmark::State &state, Decode decode)
{
    // Built before the timed loop, so building the names is never timed.
    const auto names = realistic_corpus();
    // Called once before the loop, so its cost stays out of the measured iterations.
    _load_fields();
    size_t i = 0;
    // The index wraps at 4,000, so a name repeats only after a full pass over the corpus.
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode(names[i]));
        i = (i + 1) % names.size();
    }
    // One name per iteration, so the report shows names per second.
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_DecodeFull(benchmark::State &state)
{
    decode_corpus(state, [](const QString &name) { return decode_full(name); });
}
BENCHMARK(BM_DecodeFull);

void BM_DecodeFilename(benchmark::State &state)
{
    decode_corpus(state, [](const QString &name) { return decode_filename(name); });
}
BENCHMARK(BM_DecodeFilename);

void BM_RevisionOps(benchmark::State &state)
{
    // Each item costs three calls: read the revision, take its successor for "draft", and write
    // that successor into the name.
    decode_corpus(state, [](const QString &name) {
        const RevisionInfo info = revision_full(name);
        return apply_revision_to_filename(name, next_revision(info.token, QStringLiteral("draft")));
    });
}
BENCHMARK(BM_RevisionOps);

void BM_Pathological(benchmark::State &state)
{
    // DenseRange supplies range(0) from 0 to 9 and picks the case; the name is copied before the
    // timed loop.
    const Named n = pathological_names()[size_t(state.range(0))];
    _load_fields();
    state.SetLabel(n.label);
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_full(n.name));
}
BENCHMARK(BM_Pathological)->DenseRange(0, 9)->Unit(benchmark::kMicrosecond);

// The same stems through PCRE2 with the code pattern, to show what the matcher saves.
void BM_PathologicalPcre(benchmark::State &state)
{
    const Named n = pathological_names()[size_t(state.range(0))];
    // The first and last characters of CODE_PATTERN are dropped and \A and \z anchor the whole
    // subject instead; (*LF) makes line feed the only newline, which matters for the cases that
    // hold "\n".
    const QRegularExpression re(QStringLiteral("(*LF)\\A") +
                                QString::fromLatin1(CODE_PATTERN).mid(1).chopped(1) +
                                QStringLiteral("\\z"));
    // Only the stem is matched, and it is computed outside the loop, so this timing covers the
    // regex alone while BM_Pathological times decode_full on the whole name.
    const QString stem = bim_stem(n.name);
    state.SetLabel(n.label);
    for (auto _ : state)
        benchmark::DoNotOptimize(re.match(stem).hasMatch());
}
BENCHMARK(BM_PathologicalPcre)->DenseRange(0, 9)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
