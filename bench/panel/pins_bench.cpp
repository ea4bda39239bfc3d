// The pins list rebuilt after a pin change (500 folder pins over 10 drives and 50 projects,
// 100 file pins, 5 shared groups of 20), and the folder-tree dialog on 5,000 subfolders
// until its first rows are painted, beside the walk alone and `find` doing the same walk.
// Runs on Qt's offscreen platform; --benchmark_enable_random_interleaving mixes the runs.

#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "core/ui/message_box.h"
#include "panel/pin_set.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/pinned_files.h"
#include "panel/ui/shared_pins.h"
#include "tray/folder_tree.h"
#include "tray/ui/folder_tree_dialog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <memory>

using namespace corvane;

namespace {

// Function-local statics create one temporary directory and point HOME and APPDATA into it on the
// first call only, so every benchmark shares one estate and the folder tree is built once;
// reload_locations must follow the environment change for APPDATA_DIR to resolve inside it.
QTemporaryDir &home()
{
    static QTemporaryDir dir;
    static bool once = [] {
        qputenv("HOME", QFile::encodeName(dir.path() + "/home"));
        qputenv("APPDATA", QFile::encodeName(dir.path() + "/appdata"));
        reload_locations();
        QDir().mkpath(APPDATA_DIR());
        return true;
    }();
    (void)once;
    return dir;
}

void write_estate()
{
    const QString root = home().path();
    Json cfg = DEFAULT_CONFIG;
    for (int d = 0; d < 10; ++d)
        cfg["project_roots"].push_back(jstr(root + QString("/drive%1/Projects").arg(d)));
    std::vector<PinRecord> pins;
    // Pin i sits on drive i % 10 in project 1000 + (i / 10) % 5, so pin 23 lands in
    // drive3/Projects/1002 - Job/Folder 23; every seventh pin (i % 7 == 0) carries a label.
    for (int i = 0; i < 500; ++i)
        pins.push_back(
            {root + QString("/drive%1/Projects/%2 - Job/Folder %3")
                        .arg(i % 10)
                        .arg(1000 + (i / 10) % 5)
                        .arg(i),
             i % 7 == 0 ? std::optional<QString>(QString("Label %1").arg(i)) : std::nullopt});
    write_pinned(cfg, pins);
    for (int i = 0; i < 100; ++i)
        add_pinned_file(cfg, root + QString("/files/Drawing %1.pdf").arg(i));
    for (int s = 0; s < 5; ++s) {
        PinSet set{QString("Colleague %1").arg(s), {}};
        for (int i = 0; i < 20; ++i)
            set.pins.push_back({QString("\\\\srv\\jobs\\%1\\Shared %2").arg(s).arg(i), {}});
        store_shared_set(cfg, set, QDateTime::currentDateTime());
    }
    save_config(cfg);
}

void BM_PanelRebuildAfterPinChange(benchmark::State &state)
{
    // The environment is redirected before any config is written or read.
    home();
    write_estate();
    PanelExtensions ext;
    ext.add_pinned_files = &add_pinned_files;
    ext.shared_header = &shared_header;
    set_panel_extensions(ext);
    auto panel = std::make_unique<FloatingPanel>();
    panel->show();
    QApplication::processEvents();
    // This is pin 23, which starts without a label.
    const QString path = home().path() + "/drive3/Projects/1002 - Job/Folder 23";
    int n = 0;
    for (auto _ : state) {
        // A label change, as "Rename…" makes, then the whole list is built again and laid out.
        state.PauseTiming();
        Json cfg = load_config();
        // n grows each round, so every saved config differs from the one before.
        set_pin_label(cfg, path, QString("Renamed %1").arg(n++));
        save_config(cfg);
        state.ResumeTiming();
        panel->populate();
        // The old rows go (in the program's own loop these deferred deletions run at once),
        // and whatever the rebuild left to do happens.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    // Counted after the final rebuild, over the buttons inside the pins area.
    state.counters["buttons"] =
        double(panel->pins_area()->widget()->findChildren<QPushButton *>().size());
}
// Wall-clock time is reported, so event processing counts and not only the CPU time of the thread.
BENCHMARK(BM_PanelRebuildAfterPinChange)->Unit(benchmark::kMillisecond)->UseRealTime();

QString tree_root()
{
    // 10 + 100 + 900 + 3,990 = 5,000 subfolders within four levels.
    static const QString root = [] {
        const QString r = home().path() + "/share/Job";
        QStringList level{r};
        // Three levels of 10, 10 and 9 children give 10, then 100, then 900 folders.
        const int fanout[] = {10, 10, 9};
        for (int f : fanout) {
            QStringList next;
            for (const QString &p : level)
                for (int i = 0; i < f; ++i)
                    next << p + QString("/Folder %1").arg(i);
            for (const QString &p : next)
                QDir().mkpath(p);
            level = next;
        }
        for (int i = 0; i < 3990; ++i)
            QDir().mkpath(level[i % level.size()] + QString("/Sub %1").arg(i));
        return r;
    }();
    return root;
}

void BM_TreeDialogFirstRows(benchmark::State &state)
{
    const QString root = tree_root();
    // Any message box the dialog raises is answered Yes without blocking the loop.
    set_message_box_hook([](const ShownBox &) { return QMessageBox::Yes; }); // show all
    int rows = 0;
    for (auto _ : state) {
        show_folder_tree(nullptr, root);
        QTreeView *view = nullptr;
        // Processes events in 1 ms slices and rescans the top-level windows until a visible tree
        // dialog has rows; there is no timeout.
        while (!view || view->model()->rowCount() == 0) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle().startsWith("Pin Folder Tree"))
                    view = w->findChild<QTreeView *>();
        }
        // Forces a synchronous paint of the visible rows inside the timed span.
        view->viewport()->repaint();
        // Counts top-level rows only.
        rows = view->model()->rowCount();
        state.PauseTiming();
        view->window()->close();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    // The hook is cleared so later benchmarks get ordinary message boxes.
    set_message_box_hook({});
    state.counters["rows"] = rows;
}
BENCHMARK(BM_TreeDialogFirstRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TreeScanOnly(benchmark::State &state)
{
    const QString root = tree_root();
    for (auto _ : state)
        benchmark::DoNotOptimize(_scan_subfolders(root).entries.size());
}
BENCHMARK(BM_TreeScanOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: GNU find walking the same four levels (its process start included).
void BM_FindPeer(benchmark::State &state)
{
    const QString root = tree_root();
    for (auto _ : state) {
        QProcess find;
        // -mindepth 1 leaves out the root and -maxdepth 4 matches the four levels; waiting for
        // exit and reading all output puts the whole walk in the timing.
        find.start("find", {root, "-mindepth", "1", "-maxdepth", "4", "-type", "d"});
        find.waitForFinished(-1);
        benchmark::DoNotOptimize(find.readAllStandardOutput().count('\n'));
    }
}
BENCHMARK(BM_FindPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
