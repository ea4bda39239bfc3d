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
#include <atomic>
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
    std::vector<double> bar_ms;    // Return -> painted results, through the bar
    std::vector<double> hop_ms;    // Return -> the bar's worker asks the manager
    std::vector<double> gui_ms;    // the same query run on the GUI thread
    std::vector<double> show_ms;   // of which showing and painting the rows
    std::vector<double> bar_gaps;  // worst event-loop gap of each bar query
    std::vector<double> gui_gaps;  // the same with the query on the GUI thread
    std::vector<double> idle_gaps; // the same over as long with nothing asked
    int walk_queries = 0;          // queries that ran while the walk was going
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

    std::printf("| rows | index | bar: Return -> painted, p50 / p95 ms | of which Return -> "
                "worker, p50 / p95 | old way (query on the GUI thread), p50 / p95 | of which "
                "showing and painting, p50 | GUI stall with the bar, p95 / max | old way, p95 / "
                "max | nothing asked, p95 / max |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    for (const int64_t rows : {int64_t(200000), int64_t(1000000)}) {
        for (const bool walking : {false, true}) {
            // A copy: the walk writes into it.
            const QString db = home.path() + QStringLiteral("/case.db");
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(db + QLatin1String(suffix));
            QFile::copy(QString::fromStdString(dir + "/rows-" + std::to_string(rows) + ".db"), db);
            // The process-wide manager lives on; each case gets its own, never destroyed.
            auto *m = new SearchManager(db, {home.path() + "/no-such-root"});
            m->start(); // opens the store; no roots: nothing walked
            m->wait_idle(600000);

            QElapsedTimer clock;
            std::atomic<qint64> asked_ns{0};
            PanelExtensions ext;
            ext.build_search_bar = [m, &clock, &asked_ns](FloatingPanel &panel) {
                SearchBarSetup setup;
                setup.manager = [m, &clock, &asked_ns](const std::optional<QStringList> &) {
                    asked_ns = clock.nsecsElapsed();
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

            StallMeter meter;
            if (walking) {
                m->set_roots({QString::fromStdString(dir + "/tree")});
                m->start();
                spin_until([m] { return m->status().phase == QLatin1String("names"); });
            }
            CaseResult r;
            for (int q = 0; q < per_case; ++q) {
                if (walking && m->status().phase != QLatin1String("names"))
                    break;
                // In turn: the bar's query, the same query on the GUI thread, and as long
                // with nothing asked (what the machine itself does to the event loop).
                const QString f = q % 2 == 0 ? finds[(q / 2) % finds.size()] : QString();
                const QString w = q % 2 == 1 ? withs[(q / 2) % withs.size()] : QString();
                find->setText(f);
                with->setText(w);
                // A distinct label per query, so the watch knows which paint is the one.
                watch.label = f.isEmpty() ? w : f;
                watch.painted = false;
                watch.win->show_rows(QStringLiteral("-"), std::vector<SearchRow>());
                QApplication::processEvents();
                meter.reset();
                clock.start();
                QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(f.isEmpty() ? with : find, &ret);
                spin_until([&] { return watch.painted; });
                r.bar_ms.push_back(clock.nsecsElapsed() / 1e6);
                r.hop_ms.push_back(asked_ns.load() / 1e6);
                r.bar_gaps.push_back(meter.worst());

                meter.reset();
                clock.start();
                // What the panel did before: the query on the GUI thread, then the paint.
                const auto rows_found = m->search_combined(
                    std::nullopt, f.isEmpty() ? std::nullopt : std::optional<QString>(f),
                    w.isEmpty() ? std::nullopt : std::optional<QString>(w), 100);
                const qint64 queried = clock.nsecsElapsed();
                watch.win->show_rows(QStringLiteral("gui ") + QString::number(q), rows_found);
                watch.win->list()->viewport()->repaint();
                r.gui_ms.push_back(clock.nsecsElapsed() / 1e6);
                r.show_ms.push_back((clock.nsecsElapsed() - queried) / 1e6);
                QApplication::processEvents();
                r.gui_gaps.push_back(std::max(meter.worst(), r.gui_ms.back()));

                meter.reset();
                spin_until([] { return false; }, int(std::max(r.bar_ms.back(), 20.0)));
                r.idle_gaps.push_back(meter.worst());
                if (walking)
                    ++r.walk_queries;
            }
            auto worst = [](const std::vector<double> &v) {
                return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
            };
            std::printf(
                "| %s | %s | %.1f / %.1f | %.1f / %.1f | %.1f / %.1f | %.1f | %.0f / %.0f | "
                "%.0f / %.0f | %.0f / %.0f |\n",
                rows == 200000 ? "200k" : "1M",
                walking
                    ? QStringLiteral("walk (%1 queries)").arg(r.walk_queries).toUtf8().constData()
                    : "idle",
                percentile(r.bar_ms, 0.5), percentile(r.bar_ms, 0.95), percentile(r.hop_ms, 0.5),
                percentile(r.hop_ms, 0.95), percentile(r.gui_ms, 0.5), percentile(r.gui_ms, 0.95),
                percentile(r.show_ms, 0.5), percentile(r.bar_gaps, 0.95), worst(r.bar_gaps),
                percentile(r.gui_gaps, 0.95), worst(r.gui_gaps), percentile(r.idle_gaps, 0.95),
                worst(r.idle_gaps));
            std::fflush(stdout);
            m->stop();
            m->wait_idle(600000);
            delete panel;
        }
    }
    return 0;
}
