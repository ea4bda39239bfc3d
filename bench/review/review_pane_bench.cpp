// Populating the Re-View pane from a local folder of 2,000 drawings (100 of them shortcuts):
// from the request to the first painted rows, and the listing alone (read, decode, sort).
//
//   review_pane_bench [rounds]

#include "../index/bench_data.h"

#include "../common/ui_bench.h"
#include "core/config.h"
#include "core/locations.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "platform/lnk.h"
#include "review/review_scan.h"
#include "review/ui/review_pane.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;
using namespace corvane::bench;

namespace {

// Sets painted on any paint event the watched object receives and returns false, so the paint
// still reaches the widget; main clears painted before each round and polls it.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    // A count given on the command line is raised to at least 5, so "3" or a non-numeric argument
    // (atoi gives 0) both run 5 rounds; without one, 40 rounds run.
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
    QTemporaryDir home;
    isolate_program_env(home.path());
    QApplication app(argc, argv);

    const QString inbox = home.path() + "/inbox";
    QDir().mkpath(inbox);
    NameGen gen(11);
    for (int i = 0; i < 2000; ++i) {
        const QString name = QString::fromStdString(gen.name(i, 2000));
        // Every 20th index (0, 20, 40, …) becomes a shortcut to an empty file outside the inbox,
        // giving 100 shortcuts among the 2,000 entries.
        if (i % 20 == 0) {
            const QString target = home.path() + "/elsewhere/" + name;
            QDir().mkpath(home.path() + "/elsewhere");
            QFile(target).open(QIODevice::WriteOnly);
            ShellLink link;
            link.target = target;
            write_shell_link(inbox + "/" + name + ".lnk", link);
        } else {
            QFile f(inbox + "/" + name);
            f.open(QIODevice::WriteOnly);
        }
    }
    Json config = load_config();
    config["bim_inbox"] = jstr(inbox);
    save_config(config);

    PanelExtensions ext;
    ext.build_review_list = &build_review_list;
    ext.populate_files = &populate_files;
    set_panel_extensions(ext);
    auto *panel = new FloatingPanel;
    panel->show();
    ReviewPane *pane = review_pane_of(*panel);
    PaintWatch watch;
    // The filter sits on the viewport, where the list's rows are painted.
    pane->list()->viewport()->installEventFilter(&watch);

    std::vector<double> to_rows, listing;
    QElapsedTimer clock;
    for (int i = 0; i < rounds; ++i) {
        // Recording the count first makes the wait below need a listing from this round, not one
        // shown earlier.
        const int before = pane->listings_shown();
        watch.painted = false;
        clock.start();
        pane->populate_files();
        // Both conditions must hold; each pass processes events for up to 5 ms, and there is no
        // time limit.
        while (!(pane->listings_shown() > before && watch.painted))
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        to_rows.push_back(clock.nsecsElapsed() / 1e6);
        clock.start();
        // The listing is timed alone, outside the pane; 1,900 files plus 100 shortcuts should give
        // 2,000 entries, and any other count is only reported.
        const ReviewListing l = list_review_folder(inbox);
        listing.push_back(clock.nsecsElapsed() / 1e6);
        if (l.entries.size() != 2000)
            std::fprintf(stderr, "unexpected listing of %zu entries\n", l.entries.size());
    }
    std::printf("| measure (2,000 files, %d rounds) | p50 ms | p95 ms |\n|---|---|---|\n", rounds);
    std::printf("| populate_files -> first rows painted | %.1f | %.1f |\n",
                percentile(to_rows, 0.5), percentile(to_rows, 0.95));
    std::printf("| listing alone (read, shortcuts, decode, sort) | %.1f | %.1f |\n",
                percentile(listing, 0.5), percentile(listing, 0.95));
    delete panel;
    return 0;
}
