// Opening the panel to its first painted frame, and rebuilding its pins list alone, against
// the number of pinned folders (spread over 4 drives' worth of project roots, 5 projects
// each, 2 of every 10 outside any project). Runs on the platform Qt is given (xcb under
// Xvfb for real painting; offscreen also works).

#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "panel/ui/floating_panel.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace corvane;

namespace {

struct Estate {
    QTemporaryDir dir;
    explicit Estate(int pins)
    {
        qputenv("HOME", QFile::encodeName(dir.path() + "/home"));
        qputenv("APPDATA", QFile::encodeName(dir.path() + "/appdata"));
        reload_locations();
        QDir().mkpath(APPDATA_DIR());
        Json cfg = DEFAULT_CONFIG;
        std::vector<PinRecord> records;
        for (int d = 0; d < 4; ++d)
            cfg["project_roots"].push_back(jstr(dir.path() + QString("/d%1/Projects").arg(d)));
        for (int i = 0; i < pins; ++i) {
            const int drive = i % 4;
            const QString path = i % 10 < 2
                                     ? dir.path() + QString("/d%1/Misc/Folder %2").arg(drive).arg(i)
                                     : dir.path() + QString("/d%1/Projects/%2 - Job/Folder %3")
                                                        .arg(drive)
                                                        .arg(1000 + (i / 4) % 5)
                                                        .arg(i);
            records.push_back({path, std::nullopt});
        }
        write_pinned(cfg, records);
        save_config(cfg);
    }
};

void OpenToFirstPaint(benchmark::State &state)
{
    Estate estate(int(state.range(0)));
    for (auto _ : state) {
        auto *panel = new FloatingPanel;
        panel->show();
        // grab() lays the window out and paints every visible widget once.
        benchmark::DoNotOptimize(panel->grab());
        state.PauseTiming();
        delete panel;
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(OpenToFirstPaint)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void Populate(benchmark::State &state)
{
    Estate estate(int(state.range(0)));
    FloatingPanel panel;
    panel.show();
    QApplication::processEvents();
    for (auto _ : state) {
        panel.populate();
        QApplication::processEvents(); // the old rows are deleted, the new ones shown
    }
}
BENCHMARK(Populate)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
