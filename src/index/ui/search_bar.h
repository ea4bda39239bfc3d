#pragma once
// The panel's search bar (Find, Type, with, the status line and "⟳") and the "Corvane
// Search" results window. Every call into the search manager runs on a worker: the
// background walk holds the index store's lock for whole batches, and typing must never
// wait for it.

#include "core/worker.h"
#include "index/search_manager.h"
#include "index/ui/search_results.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace corvane {

class FloatingPanel;

// How the bar reaches the manager (get_search_manager, or a test's own) and its timers.
struct SearchBarSetup {
    std::function<SearchManager *(const std::optional<QStringList> &roots)> manager =
        [](const std::optional<QStringList> &roots) {
            return get_search_manager(roots);
        };
    int start_ms = 1500;
    int busy_poll_ms = 3000;
    int idle_poll_ms = 15000;
    int button_poll_ms = 2000;
};

class SearchBar : public QWidget {
public:
    SearchBar(FloatingPanel &panel, SearchBarSetup setup);

    void do_search();
    void do_refresh();
    void set_search_status(const QString &text);
    QString status_text() const;
    // The results window while it exists.
    SearchResultsWindow *results() const { return results_; }
    void pin_from_search(const QString &path, bool folder);

private:
    void start_search_index();
    void poll_search_status();
    void poll_refresh_button();
    void show_search_results(const QString &label,
                             const std::optional<std::vector<SearchRow>> &rows);

    FloatingPanel &panel_;
    SearchBarSetup setup_;
    QLineEdit *find_ = nullptr;
    QLineEdit *type_ = nullptr;
    QLineEdit *with_ = nullptr;
    QPushButton *refresh_ = nullptr;
    QLabel *status_ = nullptr;
    QTimer *poll_timer_ = nullptr;
    QTimer *button_timer_ = nullptr;
    LatestJob search_job_;
    bool poll_in_flight_ = false;
    bool refresh_in_flight_ = false;
    bool summary_seen_ = false;
    QPointer<SearchResultsWindow> results_;
};

// The socket of the panel: builds the bar with the program's manager.
QWidget *build_search_bar(FloatingPanel &panel);

} // namespace corvane
