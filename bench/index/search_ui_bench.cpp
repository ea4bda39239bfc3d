// From Return in the panel's search bar to the painted "Corvane Search" window, with the
// index idle and while a walk writes into it; and the longest time the GUI thread went
// without running its event loop meanwhile (a keystroke waits that long to appear). For
// comparison the same queries also run the old way, on the GUI thread, in turn with the
// bar's.
//
//   search_ui_bench [queries per case]      (data in $CORVANE_BENCH_DIR, see bench_data.h)

#include "bench_data.h"

#include "../common/ui_bench.h"
#include "core/config.h"
#include "core/locations.h"
#include "index/search_manager.h"
#include "index/ui/search_bar.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;
using namespace corvane::bench;

namespace {

// The longest time the event loop went without running a 2 ms timer.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = clock_.nsecsElapsed() / 1e6;
            gaps_.push_back(now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    void reset()
    {
        gaps_.clear();
        last_ = clock_.nsecsElapsed() / 1e6;
    }
    double worst() const
    {
        return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end());
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    std::vector<double> gaps_;
};

// Marks the first paint of the results list after its heading names `label`.
class PaintWatch : public QObject {
public:
    QString label;
    bool painted = false;
    SearchResultsWindow *win = nullptr;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && win && !label.isEmpty() &&
            win->heading().contains(QLatin1Char('"') + label + QLatin1Char('"')))
            painted = true;
        return false;
    }
};

void spin_until(const std::function<bool()> &pred, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct CaseResult {
    std::vector<double> bar_ms; // Return -> painted results, through the bar
    std::vector<double> gui_ms; // the same query run on the GUI thread
    double bar_stall = 0;       // worst event-loop gap while the bar's queries ran
    double gui_stall = 0;       // worst gap with the queries on the GUI thread
    int walk_queries = 0;       // queries that ran while the walk was going
};

} // namespace

int main(int argc, char **argv)
{
    const int per_case = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    QTemporaryDir home;
    isolate_program_env(home.path());
    QApplication app(argc, argv);

    const std::string dir = data_dir();
    std::fprintf(stderr, "generating data in %s (reused by later runs)\n", dir.c_str());
    make_tree(dir + "/tree", 200000);
    make_rows_db(dir + "/rows-200000.db", 200000);
    make_rows_db(dir + "/rows-1000000.db", 1000000);

    QStringList finds, withs;
    const std::vector<KeywordClass> classes = keyword_classes();
    for (const std::string &k : classes[0].keywords)
        finds << QString::fromStdString(k);
    for (const char *w : {"Sketch", "Plan", "Detail", "Schedule", "Elevation"})
        withs << QString::fromLatin1(w);

    std::printf("| rows | index | bar: Return -> painted, p50 / p95 ms | old way (GUI thread) "
                "p50 / p95 ms | worst GUI stall, bar / old way / nothing asked ms |\n"
                "|---|---|---|---|---|\n");
    for (const int64_t rows : {int64_t(200000), int64_t(1000000)}) {
        for (const bool walking : {false, true}) {
            // A copy: the walk writes into it.
            const QString db = home.path() + QStringLiteral("/case.db");
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(db + QLatin1String(suffix));
            QFile::copy(QString::fromStdString(dir + "/rows-" + std::to_string(rows) + ".db"), db);
            // The process-wide manager lives on; each case gets its own, never destroyed.
            auto *m = new CvSearchIndex(db, {home.path() + "/no-such-root"});
            m->start(); // opens the store; no roots: nothing walked
            m->wait_idle(600000);

            PanelExtensions ext;
            ext.build_search_bar = [m](FloatingPanel &panel) {
                SearchBarSetup setup;
                setup.manager = [m](const std::optional<QStringList> &) {
                    return m;
                };
                setup.start_ms = 3600000; // the bench starts runs itself
                return new SearchBar(panel, setup);
            };
            set_panel_extensions(ext);
            auto *panel = new FloatingPanel;
            panel->show();
            auto *bar = static_cast<SearchBar *>(panel->findChild<QWidget *>("search-bar"));
            auto *find = bar->findChild<QLineEdit *>("search-find");
            auto *with = bar->findChild<QLineEdit *>("search-with");
            spin_until([] { return false; }, 300);

            // A first search makes the results window; the timed ones reuse it, as a user's do.
            find->setText(QStringLiteral("warm-up"));
            bar->do_search();
            spin_until([bar] { return bar->results() != nullptr; });
            PaintWatch watch;
            watch.win = bar->results();
            watch.win->list()->viewport()->installEventFilter(&watch);
            watch.win->installEventFilter(&watch);
            spin_until([] { return false; }, 300);

            // What this machine does to a 2 ms timer with nothing asked of the program.
            StallMeter meter;
            spin_until([] { return false; }, 1000);
            const double baseline = meter.worst();

            if (walking) {
                m->set_roots({QString::fromStdString(dir + "/tree")});
                m->start();
                spin_until([m] { return m->status().phase == QLatin1String("names"); });
            }
            CaseResult r;
            QElapsedTimer clock;
            for (int i = 0; i < per_case * 2; ++i) {
                if (walking && m->status().phase != QLatin1String("names"))
                    break;
                // In turn: the bar's query, then the same query on the GUI thread.
                const int q = i / 2;
                const QString f = q % 2 == 0 ? finds[(q / 2) % finds.size()] : QString();
                const QString w = q % 2 == 1 ? withs[(q / 2) % withs.size()] : QString();
                if (i % 2 == 0) {
                    find->setText(f);
                    with->setText(w);
                    // A distinct label per query, so the watch knows which paint is the one.
                    watch.label = f.isEmpty() ? w : f;
                    watch.painted = false;
                    watch.win->show_rows(QStringLiteral("-"), std::vector<SearchRow>());
                    meter.reset();
                    clock.start();
                    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                    QApplication::sendEvent(f.isEmpty() ? with : find, &ret);
                    spin_until([&] { return watch.painted; });
                    r.bar_ms.push_back(clock.nsecsElapsed() / 1e6);
                    r.bar_stall = std::max(r.bar_stall, meter.worst());
                } else {
                    meter.reset();
                    clock.start();
                    // What the panel did before: the query on the GUI thread, then the paint.
                    const auto rows_found = m->search_combined(
                        std::nullopt, f.isEmpty() ? std::nullopt : std::optional<QString>(f),
                        w.isEmpty() ? std::nullopt : std::optional<QString>(w), 100);
                    watch.win->show_rows(QStringLiteral("gui ") + QString::number(i), rows_found);
                    watch.win->list()->viewport()->repaint();
                    r.gui_ms.push_back(clock.nsecsElapsed() / 1e6);
                    QApplication::processEvents();
                    r.gui_stall = std::max(r.gui_stall, std::max(meter.worst(), r.gui_ms.back()));
                    if (walking)
                        ++r.walk_queries;
                }
            }
            std::printf(
                "| %s | %s | %.1f / %.1f | %.1f / %.1f | %.0f / %.0f / %.0f |\n",
                rows == 200000 ? "200k" : "1M",
                walking
                    ? QStringLiteral("walk (%1 queries)").arg(r.walk_queries).toUtf8().constData()
                    : "idle",
                percentile(r.bar_ms, 0.5), percentile(r.bar_ms, 0.95), percentile(r.gui_ms, 0.5),
                percentile(r.gui_ms, 0.95), r.bar_stall, r.gui_stall, baseline);
            std::fflush(stdout);
            m->stop();
            m->wait_idle(600000);
            delete panel;
        }
    }
    return 0;
}
