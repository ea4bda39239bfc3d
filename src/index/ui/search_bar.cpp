/*
 * Builds the panel's search strip and drives the search manager from it. The constructor lays out
 * the Find, Type and with fields, the search and refresh buttons and a status line, then schedules
 * the index start after setup_.start_ms. Each manager call is made in the first callable given to
 * run_then or to the search job, which copies only setup_.manager; the second callable receives
 * the answer and is the only one that touches widgets. Status polling and refresh-button polling
 * run on single-shot timers that are restarted only once an answer arrives, and the in-flight
 * flags keep a poll or refresh from overlapping one already out. Results go to a
 * SearchResultsWindow created on first use, whose pin requests come back to pin_from_search.
 */
#include "index/ui/search_bar.h"

#include "core/config.h"
#include "core/office_setting.h"
#include "core/pins.h"
#include "core/ui/message_box.h"
#include "core/ui/theme_ui.h"
#include "index/search_bar_logic.h"
#include "index/ui/search_results.h"
#include "panel/ui/floating_panel.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

namespace {

std::optional<QString> given(const QString &text)
{
    // An empty field becomes nothing rather than an empty string, so the manager treats it as not
    // given.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QStringList non_empty_roots()
{
    QStringList roots;
    // Blank roots are dropped, but the kept ones keep their untrimmed text: {"", "  ", "/work"}
    // gives {"/work"}.
    for (const QString &r : configured_project_roots())
        if (!r.trimmed().isEmpty())
            roots << r;
    return roots;
}

// The office index as the settings have it now: a changed address counts from the next
// search on.
void take_office_setting(SearchManager *m)
{
    m->set_office_index(office_index_setting(load_config()));
}

// A password put into config.json by hand is never used, and does not stay there either.
void keep_no_office_password()
{
    const ConfigChange change = change_config(
        "office_index", [](Json &config) { return take_password_out_of_setting(config); });
    // The note is logged only when change_config reports that the config was altered, so a config
    // without a password stays silent.
    if (change.changed)
        log(QStringLiteral("office index: the password in office_index was taken out of "
                           "config.json (passwords belong in ~/.pgpass)"));
}

struct PollAnswer {
    SearchStatus local;
    QString office; // the office index's line, empty when it is off or not asked yet
};

struct SearchAnswer {
    bool have_manager = false;
    std::optional<std::vector<SearchRow>> rows; // nothing: the query failed
    QString office;                             // which index answered, when the office is on
};

// The four outcomes the refresh worker can report; each maps to its own status text or button
// change in do_refresh.
enum class RefreshAnswer { NoManager, Running, Started, Refused };

} // namespace

SearchBar::SearchBar(FloatingPanel &panel, SearchBarSetup setup)
    : QWidget(&panel), panel_(panel), setup_(std::move(setup))
{
    const ThemePalette &pal = panel.pal();
    setObjectName(QStringLiteral("search-bar"));
    // Without WA_StyledBackground a plain QWidget does not paint the #search-bar background rule
    // set below.
    setAttribute(Qt::WA_StyledBackground);
    // A strip of the panel's own: a near-black bar in a light panel made its captions and
    // fields hard to see. The fields keep an outline that stands out from the strip.
    setStyleSheet(
        QStringLiteral("QWidget#search-bar { background-color: %1; }").arg(pal.header_bg));

    const QString caption = colours(pal.fg_muted, pal.header_bg);
    const QString entry = QStringLiteral("QLineEdit { color: %1; background-color: %2; "
                                         "border: 1px solid %3; padding: 0 2px; }")
                              .arg(pal.fg, pal.bg, pal.sep);
    const QString button = QStringLiteral("QPushButton { color: %1; background-color: %2; "
                                          "border: none; padding: 1px 4px; }"
                                          "QPushButton:hover { background-color: %3; }"
                                          "QPushButton:disabled { color: %4; }")
                               .arg(pal.fg, pal.btn_bg, pal.btn_hover, pal.fg_muted);
    auto label = [&](const char *text) {
        auto *l = new QLabel(QString::fromUtf8(text), this);
        l->setFont(ui_font(7));
        l->setStyleSheet(caption);
        return l;
    };
    auto edit = [&](const char *name, double pt) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setFont(ui_font(pt));
        e->setStyleSheet(entry);
        e->setFrame(false);
        // Every field gets this connection, so Enter in any of the three fields starts a search.
        connect(e, &QLineEdit::returnPressed, this, [this] { do_search(); });
        return e;
    };
    auto flat = [&](const QString &text, const char *name) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(ui_font(9));
        b->setStyleSheet(button);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        // NoFocus keeps a button click from taking the keyboard focus away from the field being
        // typed in.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *row1 = new QHBoxLayout;
    row1->setContentsMargins(4, 3, 4, 0);
    row1->setSpacing(0);
    row1->addWidget(label("Find"));
    row1->addSpacing(3);
    find_ = edit("search-find", 9);
    row1->addWidget(find_, 1);
    row1->addSpacing(4);
    QPushButton *go = flat(QStringLiteral("🔍"), "search-go");
    connect(go, &QPushButton::clicked, this, [this] { do_search(); });
    row1->addWidget(go);
    root->addLayout(row1);

    auto *row2 = new QHBoxLayout;
    row2->setContentsMargins(4, 2, 4, 0);
    row2->setSpacing(0);
    row2->addWidget(label("Type"));
    row2->addSpacing(3);
    type_ = edit("search-type", 8);
    // The field is as wide as six '0' digits plus 6 px and does not stretch with the panel, unlike
    // Find and with.
    type_->setFixedWidth(type_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 6 + 6);
    row2->addWidget(type_);
    row2->addSpacing(8);
    row2->addWidget(label("with"));
    row2->addSpacing(3);
    with_ = edit("search-with", 8);
    row2->addWidget(with_, 1);
    row2->addSpacing(4);
    refresh_ = flat(QStringLiteral("⟳"), "search-refresh");
    // The button is as wide as two '0' digits plus 10 px.
    refresh_->setFixedWidth(refresh_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 2 + 10);
    connect(refresh_, &QPushButton::clicked, this, [this] { do_refresh(); });
    row2->addWidget(refresh_);
    root->addLayout(row2);

    status_ = new QLabel(QString::fromUtf8(SEARCH_STARTING), this);
    status_->setObjectName(QStringLiteral("search-status"));
    status_->setFont(ui_font(7));
    status_->setTextFormat(Qt::PlainText);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_->setStyleSheet(caption + QStringLiteral("padding: 0 6px 3px 6px;"));
    root->addWidget(status_);

    poll_timer_ = new QTimer(this);
    // Both timers are single-shot: each poll restarts its timer from its own answer, so the next
    // poll is timed from when the last one finished and polls never stack.
    poll_timer_->setSingleShot(true);
    connect(poll_timer_, &QTimer::timeout, this, [this] { poll_search_status(); });
    button_timer_ = new QTimer(this);
    button_timer_->setSingleShot(true);
    connect(button_timer_, &QTimer::timeout, this, [this] { poll_refresh_button(); });

    // The index start waits setup_.start_ms after construction, which is 1500 ms with the default
    // setup.
    QTimer::singleShot(setup_.start_ms, this, [this] { start_search_index(); });
}

void SearchBar::set_search_status(const QString &text)
{
    if (status_)
        status_->setText(text);
}

QString SearchBar::status_text() const { return status_ ? status_->text() : QString(); }

void SearchBar::start_search_index()
{
    // Only the manager function is copied into the worker callable; this is not captured there.
    auto manager = setup_.manager;
    run_then<bool>(
        this,
        [manager]() -> bool {
            try {
                const QStringList roots = non_empty_roots();
                // Only this call passes roots to the manager function; every later call passes
                // nothing.
                SearchManager *m = manager(roots);
                if (!m)
                    return false;
                m->set_roots(roots); // also when empty: the run then says roots are missing
                // The password is taken out before take_office_setting reads the config, so the
                // office setting is read from the config without it.
                keep_no_office_password();
                take_office_setting(m);
                m->start();
            } catch (const std::exception &e) {
                log(QStringLiteral("_start_search_index error: ") + QString::fromUtf8(e.what()));
            }
            // An exception is logged, yet the worker still reports a manager, so polling starts
            // and the status line can show the run's state.
            return true;
        },
        [this](bool have_manager) {
            // With no manager the status line says so and polling never begins, because only
            // poll_search_status starts poll_timer_.
            if (!have_manager) {
                set_search_status(QString::fromUtf8(SEARCH_ENGINE_MISSING));
                return;
            }
            poll_search_status();
        });
}

void SearchBar::poll_search_status()
{
    // Both the first start and the timer call this; a call made while an answer is still pending
    // is dropped.
    if (poll_in_flight_)
        return;
    poll_in_flight_ = true;
    auto manager = setup_.manager;
    run_then<std::optional<PollAnswer>>(
        this,
        [manager]() -> std::optional<PollAnswer> {
            try {
                if (SearchManager *m = manager(std::nullopt)) {
                    PollAnswer answer{m->status(), QString()};
                    // Asked on this worker: a server that does not answer takes its whole
                    // connection time limit.
                    if (const auto client = m->office())
                        answer.office = office_status_text(
                            client->refresh_state(), double(QDateTime::currentSecsSinceEpoch()));
                    return answer;
                }
            } catch (...) {
            }
            // Any failure, or a missing manager, yields nothing, and the status line then keeps
            // its text.
            return std::nullopt;
        },
        [this](std::optional<PollAnswer> status) {
            poll_in_flight_ = false;
            bool busy = false;
            if (status) {
                // When the office index gives a line, it is shown in place of the local index
                // status.
                set_search_status(status->office.isEmpty() ? search_status_text(status->local)
                                                           : status->office);
                busy = search_phase_busy(status->local.phase);
            }
            // With the defaults the next poll comes after 3000 ms while the local phase is busy,
            // and after 15000 ms otherwise, including after a failed poll.
            poll_timer_->start(busy ? setup_.busy_poll_ms : setup_.idle_poll_ms);
        });
}

void SearchBar::do_search()
{
    const QString find = find_->text().trimmed();
    const QString type = type_->text().trimmed();
    const QString with = with_->text().trimmed();
    // When all three fields are blank, nothing is searched and no window opens.
    if (find.isEmpty() && type.isEmpty() && with.isEmpty())
        return;
    // The label comes from the trimmed texts before the worker runs, so later edits to the fields
    // do not change it.
    const QString label = search_label(find, type, with);
    auto manager = setup_.manager;
    search_job_.start<SearchAnswer>(
        this,
        [manager, find, type, with](const JobToken &) {
            SearchAnswer answer;
            try {
                SearchManager *m = manager(std::nullopt);
                if (!m)
                    return answer;
                // If manager() itself throws, have_manager stays false and the UI side shows
                // nothing; a throw after this point leaves rows empty, which the window shows as a
                // failed search.
                answer.have_manager = true;
                take_office_setting(m);
                // The fields are passed as type, then find, then with, which is not their order on
                // screen.
                answer.rows = m->search_everywhere(given(type), given(find), given(with), 100);
                if (const auto client = m->office())
                    answer.office = office_status_text(client->state(),
                                                       double(QDateTime::currentSecsSinceEpoch()));
            } catch (const std::exception &e) {
                log(QStringLiteral("_do_search query error: ") + QString::fromUtf8(e.what()));
                // A throw from the office status text after a successful query also clears rows,
                // so that search shows as failed.
                answer.rows = std::nullopt;
            }
            return answer;
        },
        [this, label](SearchAnswer answer) {
            // Without a manager nothing is shown, not even a failure.
            if (!answer.have_manager)
                return;
            // A server that stopped answering since the last poll is said at once.
            if (!answer.office.isEmpty())
                set_search_status(answer.office);
            try {
                show_search_results(label, answer.rows);
            } catch (const std::exception &e) {
                log(QStringLiteral("_show_search_results error: ") + QString::fromUtf8(e.what()));
            }
        });
}

void SearchBar::show_search_results(const QString &label,
                                    const std::optional<std::vector<SearchRow>> &rows)
{
    // results_ is a QPointer and the window deletes itself on close, so after a close it reads
    // null and a new window is built here.
    if (!results_) {
        // A window of its own, owned by the panel so it goes with it.
        results_ = new SearchResultsWindow(panel_.pal(), &panel_);
        results_->on_pin = [this](const QString &path, bool folder) {
            pin_from_search(path, folder);
        };
    }
    results_->show_rows(label, rows);
    // A minimised window is restored before it is docked and raised.
    if (results_->isMinimized())
        results_->showNormal();
    panel_.dock(results_, 560, 600); // before a first show: see _dock_to_panel
    results_->show();
    results_->raise();
}

void SearchBar::do_refresh()
{
    if (refresh_in_flight_)
        return;
    refresh_in_flight_ = true;
    // This is reset before the worker starts because the done callback may land before the
    // worker's answer. In that case summary_seen_ tells the Started branch not to cover the
    // summary with the refreshing text.
    summary_seen_ = false;
    auto manager = setup_.manager;
    // The QPointer goes null if the bar is destroyed before the refresh finishes; it is handed to
    // post_to together with the update.
    QPointer<QObject> guard(this);
    auto on_done = [guard, this](const QString &summary) {
        // Called on the manager's thread when the refresh completes.
        post_to(guard, [this, summary] {
            summary_seen_ = true;
            set_search_status(summary);
        });
    };
    run_then<RefreshAnswer>(
        this,
        [manager, on_done]() {
            try {
                SearchManager *m = manager(std::nullopt);
                if (!m)
                    return RefreshAnswer::NoManager;
                // While a run is going, the roots and the office setting are left as they are.
                if (m->is_running())
                    return RefreshAnswer::Running;
                // Roots edited in the settings since the panel opened count from now on.
                m->set_roots(non_empty_roots());
                take_office_setting(m);
                if (m->refresh(on_done))
                    return RefreshAnswer::Started;
                // refresh() declined; asking is_running again tells a run that started in between
                // apart from a plain refusal.
                return m->is_running() ? RefreshAnswer::Running : RefreshAnswer::Refused;
            } catch (const std::exception &e) {
                log(QStringLiteral("_do_refresh error: ") + QString::fromUtf8(e.what()));
                return RefreshAnswer::Refused;
            }
        },
        [this](RefreshAnswer answer) {
            refresh_in_flight_ = false;
            switch (answer) {
            case RefreshAnswer::NoManager:
                set_search_status(QString::fromUtf8(SEARCH_ENGINE_MISSING));
                break;
            case RefreshAnswer::Running:
                set_search_status(QString::fromUtf8(SEARCH_ALREADY_INDEXING));
                break;
            case RefreshAnswer::Started:
                // The button stays disabled until poll_refresh_button sees the run end.
                refresh_->setEnabled(false);
                if (!summary_seen_)
                    set_search_status(QString::fromUtf8(SEARCH_REFRESHING));
                button_timer_->start(setup_.button_poll_ms);
                break;
            case RefreshAnswer::Refused:
                // A refusal leaves the status line as it was and only makes sure the button is
                // usable.
                refresh_->setEnabled(true);
                break;
            }
        });
}

void SearchBar::poll_refresh_button()
{
    auto manager = setup_.manager;
    run_then<std::optional<bool>>(
        this,
        [manager]() -> std::optional<bool> {
            try {
                SearchManager *m = manager(std::nullopt);
                // A missing manager counts as not running, which re-enables the button.
                return m && m->is_running();
            } catch (...) {
                return std::nullopt; // a failure ends the polling
            }
        },
        [this](std::optional<bool> running) {
            // After a failure nothing changes and the timer is not restarted.
            if (!running)
                return;
            if (*running) {
                // While the run goes on, the button is checked again after button_poll_ms, which
                // is 2000 ms by default.
                button_timer_->start(setup_.button_poll_ms);
                return;
            }
            refresh_->setEnabled(true);
        });
}

void SearchBar::pin_from_search(const QString &path, bool folder)
{
    try {
        SearchPin pin;
        // The callable records the outcome in pin and returns true only for a new pin, which tells
        // change_pins whether there is a change.
        const PinChange change = change_pins("_pin_from_search", [&](Json &config) {
            pin = pin_search_result(config, path, folder);
            return pin.outcome == SearchPin::Pinned;
        });
        // NoTarget ends quietly, with no message and no status change.
        if (pin.outcome == SearchPin::NoTarget)
            return;
        if (pin.outcome == SearchPin::AlreadyPinned) {
            show_message_box(QMessageBox::Information, QStringLiteral("Corvane"),
                             folder ? QStringLiteral("That folder is already pinned.")
                                    : QStringLiteral("That file is already pinned."),
                             QMessageBox::Ok, results_ ? static_cast<QWidget *>(results_) : this);
            return;
        }
        // This is reached only when the outcome was neither NoTarget nor AlreadyPinned.
        if (change.failed()) {
            set_search_status(QStringLiteral("Couldn't finish that: %1").arg(change.error));
            return;
        }
        set_search_status(pinned_status(pin, folder));
    } catch (const std::exception &e) {
        log(QStringLiteral("_pin_from_search error: ") + QString::fromUtf8(e.what()));
    }
}

// The default setup reaches get_search_manager and uses the default timer intervals.
QWidget *build_search_bar(FloatingPanel &panel) { return new SearchBar(panel, SearchBarSetup{}); }

} // namespace corvane
