// The Drop inbox watch: one listing poll of an inbox holding 1,000 items, and the time from
// an item's arrival to its announcement, for a write this machine's notifier sees and for
// one only the poll finds (another machine's, on a share).

#include "core/config.h"
#include "core/locations.h"
#include "drop/inbox_watch.h"
#include "drop/layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>

using namespace corvane;

namespace {

void PollInbox(benchmark::State &state)
{
    QTemporaryDir dir;
    for (int i = 0; i < state.range(0); ++i) {
        QFile f(dir.path() + QString("/From bob - Folder %1.lnk").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(500, 'x'));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(list_pending_items(dir.path()));
}
BENCHMARK(PollInbox)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Arrival to announcement. With the notifier off, only the poll (here every second, 10 s in
// the program) finds the item.
void Arrival(benchmark::State &state)
{
    const bool notifier = state.range(0) != 0;
    QTemporaryDir dir;
    qputenv("APPDATA", QFile::encodeName(dir.path() + "/appdata"));
    qputenv("HOME", QFile::encodeName(dir.path() + "/home"));
    reload_locations();
    QDir().mkpath(APPDATA_DIR());
    const DropRecord record = make_drop_record(dir.path() + "/share", "alice");
    QDir().mkpath(record.inbox);
    Json config = DEFAULT_CONFIG;
    config["drop"] = drop_record_json(record);
    save_config(config);
    std::atomic<int> heard{0};
    set_drop_announcer([&](const QString &) { ++heard; });
    set_drop_watch_options({1000, 1000, notifier});
    DropObserver *observer = _reconcile_drop_observer(nullptr);
    int n = 0;
    for (auto _ : state) {
        const int before = heard;
        QElapsedTimer t;
        t.start();
        QFile f(record.inbox + QString("/From bob - Item %1.lnk").arg(n++));
        f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
        while (heard == before && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    delete observer;
    set_drop_announcer(nullptr);
}
BENCHMARK(Arrival)
    ->ArgName("notifier")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
