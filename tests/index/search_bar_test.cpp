#include "common/fake_office.h"
#include "common/launch_log.h"
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "core/plural.h"
#include "core/ui/message_box.h"
#include "core/worker.h"
#include "index/search_bar_logic.h"
#include "index/sqlite.h"
#include "index/ui/search_bar.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace corvane;
using namespace corvane::test;

namespace {

TEST(SearchBarText, StatusLineForEachPhase)
{
    auto status = [](const char *phase, int64_t files, int64_t done, int64_t total,
                     std::optional<QString> error = std::nullopt, int64_t stored = 0) {
        SearchStatus s;
        s.phase = phase;
        s.files = files;
        s.content_done = done;
        s.content_total = total;
        s.content_stored = stored;
        s.error = error;
        return search_status_text(s);
    };
    EXPECT_EQ(status("names", 12345, 0, 0), "Indexing names… 12,345");
    EXPECT_EQ(status("names-only", 999, 0, 0), "Names ready (999) · content unavailable");
    EXPECT_EQ(status("content", 1000, 1500, 2000000),
              "Names ready (1,000) · content 1,500/2,000,000");
    // Searchable: the PDFs whose text is stored, not those attempted (a scan has none).
    EXPECT_EQ(status("ready", 200000, 37, 40, std::nullopt, 31),
              "Ready · 200,000 files · 31 PDFs searchable");
    EXPECT_EQ(status("no-roots", 0, 0, 0), "Set project roots to enable search");
    EXPECT_EQ(status("no-engine", 0, 0, 0), "Search unavailable (engine missing)");
    EXPECT_EQ(status("error", 0, 0, 0, QString(50, 'e')), "Search error: " + QString(40, 'e'));
    EXPECT_EQ(status("idle", 0, 0, 0), "Search: starting…");
    EXPECT_EQ(with_thousands(-1234567), "-1,234,567");
    EXPECT_TRUE(search_phase_busy("names"));
    EXPECT_TRUE(search_phase_busy("content"));
    EXPECT_FALSE(search_phase_busy("ready"));
}

TEST(SearchBarText, LabelAndHeading)
{
    EXPECT_EQ(search_label("420", "", "plan"), "420 + plan");
    EXPECT_EQ(search_label("", "dwg", ""), "dwg");
    EXPECT_EQ(search_label("420", "dwg", ""), "420");
    EXPECT_EQ(results_heading(3, "420 + plan"),
              "3 results for  \"420 + plan\"   ·   name or content");
    EXPECT_EQ(results_heading(1, "420"), "1 result for  \"420\"   ·   name or content");
    EXPECT_EQ(results_heading(0, "420"), "0 results for  \"420\"   ·   name or content");
}

TEST(SearchBarText, PinningAResultOnceIgnoringCase)
{
    TempAppEnv env;
    Json config = DEFAULT_CONFIG;
    config["pinned"] = Json::array({"/Work/Jobs"});
    const SearchPin again = pin_search_result(config, "/work/jobs/a.pdf", true);
    EXPECT_EQ(again.outcome, SearchPin::AlreadyPinned);
    const SearchPin folder = pin_search_result(config, "/work/other/a.pdf", true);
    EXPECT_EQ(folder.outcome, SearchPin::Pinned);
    EXPECT_EQ(pinned_status(folder, true), "Pinned folder: other");
    EXPECT_EQ(pinned_paths(config), QStringList({"/Work/Jobs", "/work/other"}));
    const SearchPin file = pin_search_result(config, "/work/other/a.pdf", false);
    EXPECT_EQ(pinned_status(file, false), "Pinned file: a.pdf");
    EXPECT_EQ(pin_search_result(config, "/WORK/other/A.pdf", false).outcome,
              SearchPin::AlreadyPinned);
}

class SearchBarUi : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_application(); }
    void SetUp() override
    {
        for (int i = 0; i < 30; ++i)
            write_file(QStringLiteral("%1/J%2 - Job/Drawings/J%2-MER-ZZ-00-DR-A-10%3 plan.pdf")
                           .arg(tree)
                           .arg(i % 3)
                           .arg(i, 2, 10, QLatin1Char('0')));
        Json config = load_config();
        config["project_roots"] = Json::array({jstr(tree)});
        save_config(config);
        manager = new SearchManager(env.root() + "/search_index.db", {});
        set_message_box_hook([this](const ShownBox &box) {
            boxes << box.text;
            return QMessageBox::Ok;
        });
    }
    void TearDown() override
    {
        delete panel_;
        set_panel_extensions({});
        // The bar's polls and searches on the pool may still be asking the manager.
        EXPECT_TRUE(wait_background_idle(10000));
        set_message_box_hook({});
        manager->stop();
        // A manager still busy is left to the process's end: a late worker may still ask it.
        if (manager->wait_idle(10000))
            delete manager;
    }
    SearchBar &bar(std::function<SearchManager *()> source = {})
    {
        SearchBarSetup setup;
        SearchManager *m = manager;
        setup.manager = source ? [source](const std::optional<QStringList> &) { return source(); }
                               : std::function<SearchManager *(const std::optional<QStringList> &)>(
                                     [m](const std::optional<QStringList> &) { return m; });
        setup.start_ms = start_ms;
        setup.busy_poll_ms = busy_poll_ms;
        setup.idle_poll_ms = idle_poll_ms;
        setup.button_poll_ms = 50;
        PanelExtensions ext;
        ext.build_search_bar = [setup](FloatingPanel &panel) {
            return new SearchBar(panel, setup);
        };
        set_panel_extensions(ext);
        panel_ = new FloatingPanel;
        panel_->show();
        return *static_cast<SearchBar *>(panel_->findChild<QWidget *>("search-bar"));
    }
    void type(SearchBar &b, const char *field, const QString &text)
    {
        b.findChild<QLineEdit *>(field)->setText(text);
    }
    void press_return(SearchBar &b, const char *field)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(b.findChild<QLineEdit *>(field), &press);
    }
    bool ready(SearchBar &b)
    {
        return spin_until([&] { return b.status_text().startsWith("Ready"); });
    }

    TempAppEnv env;
    QString tree = env.make_dir("projects");
    SearchManager *manager = nullptr;
    FloatingPanel *panel_ = nullptr;
    int start_ms = 0;
    int busy_poll_ms = 50;
    int idle_poll_ms = 100;
    QStringList boxes;
};

TEST_F(SearchBarUi, FindPlusReturnShowsTheRowsOfTheQueryInOneReusedWindow)
{
    SearchBar &b = bar();
    press_return(b, "search-find"); // an empty bar does nothing
    ASSERT_TRUE(ready(b));
    // The 30 files named .pdf hold no PDF, so none has text to search.
    EXPECT_EQ(b.status_text(), "Ready · 30 files · 0 PDFs searchable");
    EXPECT_EQ(b.results(), nullptr);

    type(b, "search-find", "J1 - Job");
    type(b, "search-with", " plan ");
    press_return(b, "search-with");
    ASSERT_TRUE(spin_until([&] { return b.results() && b.results()->row_count() > 0; }));
    SearchResultsWindow *win = b.results();
    EXPECT_EQ(win->windowTitle(), "Corvane Search");
    EXPECT_EQ(win->size(), QSize(560, 600));
    const std::vector<SearchRow> expected = manager->search_combined({}, "J1 - Job", "plan", 100);
    ASSERT_EQ(win->row_count(), int(expected.size()));
    EXPECT_EQ(win->heading(), QStringLiteral("%1 for  \"J1 - Job + plan\"   ·   name or content")
                                  .arg(plural(qint64(expected.size()), "result", "results")));
    for (int i = 0; i < win->row_count(); ++i)
        EXPECT_EQ(win->row_path(i), expected[size_t(i)].path);
    EXPECT_EQ(win->note(), "");

    // A type alone; the same window shows it.
    type(b, "search-find", "");
    type(b, "search-with", "");
    type(b, "search-type", "pdf");
    b.findChild<QPushButton *>("search-go")->click();
    ASSERT_TRUE(spin_until([&] { return win->heading().startsWith("30 results for  \"pdf\""); }));
    EXPECT_EQ(b.results(), win);
}

// A result of a type nothing here opens is not a silent dead end: the box says so and
// "Show in folder" shows the file selected.
TEST_F(SearchBarUi, AResultNothingOpensIsSaidAndCanBeShownInItsFolder)
{
    SearchBar &b = bar();
    ASSERT_TRUE(ready(b));
    type(b, "search-find", "J1 - Job");
    press_return(b, "search-find");
    ASSERT_TRUE(spin_until([&] { return b.results() && b.results()->row_count() > 0; }));
    LaunchLog launches;
    launches.install();
    set_application_hook([](const QString &) { return false; });
    std::vector<ShownBox> shown;
    set_message_box_hook([&](const ShownBox &box) {
        shown.push_back(box);
        return QMessageBox::Open;
    });
    const QString path = b.results()->row_path(0);
    b.results()->open_row(0);
    ASSERT_TRUE(spin_until([&] { return !launches.all().empty(); }, 5000));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "No application is set up to open " + QFileInfo(path).fileName() +
                                 " (PDF document).\n\nYou can show it in its folder instead.");
    EXPECT_EQ(shown[0].button_texts.at(QMessageBox::Open), "Show in folder");
    ASSERT_EQ(launches.all().size(), 1u);
    EXPECT_EQ(launches.all()[0].how, "reveal");
    EXPECT_EQ(launches.all()[0].target, path);
    EXPECT_TRUE(read_file(LOG_FILE())
                    .contains("search open error: no application opened " + path.toUtf8()));
    set_application_hook(nullptr);
    LaunchLog::uninstall();
}

TEST_F(SearchBarUi, NoMatchesAndAFailedSearchAreToldApart)
{
    SearchBar &b = bar();
    ASSERT_TRUE(ready(b));
    type(b, "search-find", "nothing like this");
    b.do_search();
    ASSERT_TRUE(spin_until([&] { return b.results() != nullptr; }));
    EXPECT_TRUE(b.results()->heading().startsWith("0 results"));
    EXPECT_EQ(b.results()->note(), QString::fromUtf8(SEARCH_NO_MATCHES));

    {
        SqliteDb db(manager->db_path.toStdString());
        db.exec("DROP TABLE files");
    }
    type(b, "search-find", "J1");
    b.do_search();
    ASSERT_TRUE(
        spin_until([&] { return b.results()->heading() == "Search failed — see corvane.log"; }));
    EXPECT_EQ(b.results()->note(), "");
    EXPECT_EQ(b.results()->row_count(), 0);
    EXPECT_NE(read_file(LOG_FILE()).indexOf("search_combined error: "), -1);
}

TEST_F(SearchBarUi, BeforeTheStoreOpensASearchFindsNothingAndWithoutAManagerNothingHappens)
{
    start_ms = 60000; // the manager never starts in this test
    SearchBar &b = bar();
    type(b, "search-find", "J1");
    b.do_search();
    ASSERT_TRUE(spin_until([&] { return b.results() != nullptr; }));
    EXPECT_TRUE(b.results()->heading().startsWith("0 results for  \"J1\""));
    EXPECT_EQ(b.results()->note(), QString::fromUtf8(SEARCH_NO_MATCHES));
    delete panel_;
    panel_ = nullptr;

    start_ms = 0;
    SearchBar &none = bar([] { return static_cast<SearchManager *>(nullptr); });
    ASSERT_TRUE(
        spin_until([&] { return none.status_text() == "Search unavailable (engine missing)"; }));
    type(none, "search-find", "J1");
    none.do_search();
    QThread::msleep(100);
    QApplication::processEvents();
    EXPECT_EQ(none.results(), nullptr);
}

TEST_F(SearchBarUi, TypingNeverWaitsForTheIndexAndTheNewestSearchWins)
{
    SearchBar &b = bar();
    ASSERT_TRUE(ready(b));
    // The manager answers slowly, as while a walk holds the store's lock.
    SearchManager *m = manager;
    delete panel_;
    panel_ = nullptr;
    SearchBar &slow = bar([m] {
        QThread::msleep(300);
        return m;
    });
    ASSERT_TRUE(ready(slow));
    QElapsedTimer t;
    t.start();
    type(slow, "search-find", "J0");
    slow.do_search();
    type(slow, "search-find", "J2");
    slow.do_search();
    EXPECT_LT(t.elapsed(), 250); // both returned before the first answer came
    ASSERT_TRUE(spin_until([&] { return slow.results() != nullptr; }));
    spin_until([] { return false; }, 700);
    EXPECT_TRUE(slow.results()->heading().contains("\"J2\""))
        << slow.results()->heading().toStdString();
}

TEST_F(SearchBarUi, RefreshIsRefusedWhileARunIsAliveAndReportsItsSummary)
{
    // Holds the run in its walk until released (also when an assertion ends the test).
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        void release()
        {
            {
                std::lock_guard<std::mutex> lk(mu);
                open = true;
            }
            cv.notify_all();
        }
        ~Gate() { release(); }
    } gate;
    // Status texts stay until the next poll.
    busy_poll_ms = 5000;
    idle_poll_ms = 5000;
    manager->_on_phase = [&gate](const QString &phase) {
        if (phase != "names")
            return;
        std::unique_lock<std::mutex> lk(gate.mu);
        gate.cv.wait(lk, [&] { return gate.open; });
    };
    SearchBar &b = bar();
    ASSERT_TRUE(spin_until([&] { return b.status_text().startsWith("Indexing names… "); }));
    auto *refresh = b.findChild<QPushButton *>("search-refresh");
    refresh->click();
    ASSERT_TRUE(spin_until([&] { return b.status_text() == "Already indexing — please wait…"; }));
    EXPECT_TRUE(refresh->isEnabled());
    gate.release();
    ASSERT_TRUE(manager->wait_idle(20000));

    write_file(tree + "/new.dwg");
    refresh->click();
    ASSERT_TRUE(spin_until([&] { return !refresh->isEnabled(); }));
    ASSERT_TRUE(spin_until([&] { return b.status_text().startsWith("Refreshed"); }));
    EXPECT_EQ(b.status_text(), "Refreshed · 1 new · 0 removed");
    EXPECT_TRUE(spin_until([&] { return refresh->isEnabled(); }));
}

TEST_F(SearchBarUi, PinningFromAResultSavesAndSaysSo)
{
    SearchBar &b = bar();
    const QString file = tree + "/J0 - Job/Drawings/J0-MER-ZZ-00-DR-A-1000 plan.pdf";
    b.pin_from_search(file, true);
    EXPECT_EQ(b.status_text(), "Pinned folder: Drawings");
    EXPECT_TRUE(pinned_paths(load_config()).contains(tree + "/J0 - Job/Drawings"));
    b.pin_from_search(file.toUpper(), true);
    b.pin_from_search(file, false);
    EXPECT_EQ(b.status_text(), "Pinned file: J0-MER-ZZ-00-DR-A-1000 plan.pdf");
    b.pin_from_search(file, false);
    EXPECT_EQ(boxes,
              QStringList({"That folder is already pinned.", "That file is already pinned."}));
}

} // namespace

// With the office index set, the status line says which index answered, and a server that
// stops answering is said at the next search, whose rows then come from this computer.
TEST_F(SearchBarUi, TheStatusLineSaysWhichIndexAnswered)
{
    FakeOffice office;
    office.coverage.roots = {"\\\\srv\\p"};
    office.coverage.walked_at = double(QDateTime::currentSecsSinceEpoch()) - 4 * 60 - 10;
    office.add("\\\\srv\\p\\J9\\plan-office.dwg");
    const QString mount = env.make_dir("mnt/p");
    write_file(mount + "/J9/plan-office.dwg", "x");
    manager->office_opener = office.opener();
    manager->office_shares = [mount] {
        return ShareMap{{"\\\\srv\\p", mount}};
    };
    Json config = load_config();
    config["office_index"] = "postgresql://alice:s3cret@idx/corvane"; // edited by hand
    save_config(config);

    SearchBar &b = bar();
    ASSERT_TRUE(spin_until([&] { return b.status_text().startsWith("Office index ·"); }));
    EXPECT_EQ(b.status_text(), "Office index · 1 file · walked 4 min ago");
    EXPECT_EQ(manager->office()->uri, "postgresql://alice@idx/corvane");
    EXPECT_EQ(load_config()["office_index"], "postgresql://alice@idx/corvane");
    EXPECT_FALSE(read_file(LOG_FILE()).contains("s3cret"));
    type(b, "search-with", "plan-office");
    press_return(b, "search-with");
    ASSERT_TRUE(spin_until([&] { return b.results() && b.results()->row_count() > 0; }));
    ASSERT_EQ(b.results()->row_count(), 1);
    EXPECT_EQ(b.results()->row_path(0), mount + "/J9/plan-office.dwg");

    ASSERT_TRUE(spin_until([&] { return manager->status().names_ready; }));
    office.down = true;
    type(b, "search-find", "J1");
    type(b, "search-with", "plan");
    press_return(b, "search-with");
    ASSERT_TRUE(spin_until(
        [&] { return b.status_text() == "Office index not reachable — searching this computer"; }));
    ASSERT_TRUE(spin_until([&] { return b.results()->heading().contains("J1 + plan"); }));
    EXPECT_GT(b.results()->row_count(), 0);
    for (int i = 0; i < b.results()->row_count(); ++i)
        EXPECT_TRUE(b.results()->row_path(i).startsWith(tree))
            << b.results()->row_path(i).toStdString();
}
