// Time of one quick-access folder rebuild against the number of pinned folders, with 25
// recent folders: pins spread over 10 project roots (standing in for drives) with 5
// projects each, written into a temporary home as links (format 0) or as real .lnk files
// (format 1).

#include "core/config.h"
#include "core/locations.h"
#include "quickaccess/builder.h"
#include "quickaccess/history.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace corvane;

namespace {

struct Estate {
    QTemporaryDir dir;
    QStringList pins;
    QStringList recent;

    Estate(int pin_count, int format)
    {
        qputenv("HOME", QFile::encodeName(dir.path() + "/home"));
        qputenv("APPDATA", QFile::encodeName(dir.path() + "/appdata"));
        reload_locations();
        QDir().mkpath(APPDATA_DIR());
        Json cfg = DEFAULT_CONFIG;
        cfg["shortcut_format"] = format == 1 ? "lnk" : "link";
        for (int d = 0; d < 10; ++d)
            cfg["project_roots"].push_back(jstr(dir.path() + QString("/drive%1/Projects").arg(d)));
        save_config(cfg);
        for (int i = 0; i < pin_count; ++i) {
            const int drive = i % 10, project = (i / 10) % 5;
            pins << dir.path() + QString("/drive%1/Projects/%2%3 - Job/Folder %4")
                                     .arg(drive)
                                     .arg(1000 + drive * 10)
                                     .arg(project)
                                     .arg(i);
            QDir().mkpath(pins.last());
        }
        for (int i = 0; i < 25; ++i) {
            recent << dir.path() + QString("/recent/R%1").arg(i);
            QDir().mkpath(recent.last());
        }
    }
};

// A rebuild in steady state: the watcher found one new recent folder, so one shortcut of
// the Recent folder changes and the oldest one drops out.
void BM_RebuildOneNewRecent(benchmark::State &state)
{
    Estate estate(int(state.range(0)), int(state.range(1)));
    update_corvane_folder(estate.recent, estate.pins, 25);
    int i = 0;
    for (auto _ : state) {
        QStringList recent = estate.recent;
        recent.prepend(estate.recent[i++ % 25]);
        recent.removeDuplicates();
        recent.removeLast();
        update_corvane_folder(recent, estate.pins, 25);
    }
    state.counters["shortcuts"] = double(estate.pins.size() + estate.recent.size());
}
BENCHMARK(BM_RebuildOneNewRecent)
    ->ArgNames({"pins", "format"})
    ->ArgsProduct({{0, 50, 125, 250, 500, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// A rebuild from an emptied folder: every shortcut is written.
void BM_RebuildFromScratch(benchmark::State &state)
{
    Estate estate(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        for (const QString &d : QDir(CORVANE_DIR()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(CORVANE_DIR() + "/" + d).removeRecursively();
        state.ResumeTiming();
        update_corvane_folder(estate.recent, estate.pins, 25);
    }
    state.counters["shortcuts"] = double(estate.pins.size() + estate.recent.size());
}
BENCHMARK(BM_RebuildFromScratch)
    ->ArgNames({"pins", "format"})
    ->ArgsProduct({{0, 125, 500, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
