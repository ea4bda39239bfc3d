// From `corvane --pin FOLDER` typed in a shell to the open panel painting the folder's
// button: the tray's watch on config.json and its panel, here in this process (the same
// objects the tray makes), and the pin tool started as a shell starts it.
//
//     QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" \
//         build/bin/pin_to_panel_bench \
//         [path/to/corvane] [--runs 30] [--pins 50]
//
// Each run pins a new folder and waits, on this process's event loop, until the panel's list
// holds a button for it and has been painted; the panel starts with --pins pinned folders.

#include "../common/ui_bench.h"
#include "app/wiring.h"
#include "core/config.h"
#include "core/config_watch.h"
#include "core/lifecycle.h"
#include "core/pins.h"
#include "core/worker.h"
#include "panel/ui/floating_panel.h"
#include "quickaccess/builder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <cstdio>

using namespace corvane;

namespace {

// Notes the first paint in the pins list once it holds a button for the folder (which
// may be out of view, below the others).
class PaintSpy : public QObject {
public:
    QScrollArea *list = nullptr;
    QString wanted;
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || wanted.isEmpty() || painted)
            return false;
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w || !list->isAncestorOf(w))
            return false;
        for (QPushButton *b : list->widget()->findChildren<QPushButton *>())
            if (b->text().contains(wanted)) {
                painted = true;
                break;
            }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QString exe = QStringLiteral("build/bin/corvane");
    int runs = 30, pins = 50;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--runs") && i + 1 < argc)
            runs = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (a == QLatin1String("--pins") && i + 1 < argc)
            pins = QString::fromLocal8Bit(argv[++i]).toInt();
        else
            exe = a;
    }
    QTemporaryDir dir;
    bench::isolate_program_env(dir.path());
    QApplication app(argc, argv);

    Json config = load_config();
    std::vector<PinRecord> records;
    for (int i = 0; i < pins; ++i) {
        const QString f =
            dir.path() +
            QStringLiteral("/work/P/Projects/%1 - Job/Folder %2").arg(1000 + i % 5).arg(i);
        QDir().mkpath(f);
        records.push_back({f, std::nullopt});
    }
    write_pinned(config, records);
    config["project_roots"] = Json::array({(dir.path() + "/work/P/Projects").toStdString()});
    save_config(config);

    install_common_services();
    install_tray_services();
    ConfigWatch watch;
    QString error;
    if (!watch.start(&error)) {
        std::fprintf(stderr, "config watch: %s\n", qPrintable(error));
        return 1;
    }
    auto *panel = static_cast<FloatingPanel *>(make_floating_panel());
    PaintSpy spy;
    spy.list = panel->pins_area();
    app.installEventFilter(&spy);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500)
        QApplication::processEvents(QEventLoop::AllEvents, 50);

    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const QString name = QStringLiteral("Shell %1").arg(i);
        const QString folder = dir.path() + QStringLiteral("/work/Shell/") + name;
        QDir().mkpath(folder);
        spy.wanted = name;
        spy.painted = false;
        QElapsedTimer t;
        t.start();
        QProcess tool;
        tool.start(exe, {QStringLiteral("--pin"), folder});
        while (!spy.painted && t.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        tool.waitForFinished(10000);
        if (!spy.painted) {
            std::fprintf(stderr, "run %d: not shown within 10 s (exit %d: %s; %d pins saved)\n", i,
                         tool.exitCode(), tool.readAllStandardError().constData(),
                         int(pinned_paths(load_config()).size()));
            for (QPushButton *b : panel->findChildren<QPushButton *>())
                if (b->text().contains(QLatin1String("Shell")))
                    std::fprintf(stderr, "  button %s visible %d\n", qPrintable(b->text()),
                                 int(b->isVisible()));
            return 1;
        }
        ms.push_back(elapsed);
        // Let the tool's quick-access rebuild and ours end before the next run.
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 400)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::printf("corvane --pin -> panel repainted, %d runs, %d pins: median %.0f ms, p90 %.0f ms, "
                "worst %.0f ms, best %.0f ms (the watch's debounce alone is 300 ms)\n",
                runs, pins, bench::percentile(ms, 0.5), bench::percentile(ms, 0.9),
                bench::percentile(ms, 1.0), bench::percentile(ms, 0.0));
    delete panel;
    wait_background_idle(5000);
    return 0;
}
