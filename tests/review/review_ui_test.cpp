/*
 * Drives the review pane of the floating panel and the standalone review window through their
 * widgets. Launches, message boxes and folder choosers are swapped for recording hooks, so each
 * test scripts the answers and then checks what was shown, launched or written. The fixture
 * installs the panel extensions and hooks in SetUp and points the config's bim_inbox at a
 * temporary inbox. It builds the panel lazily, and TearDown deletes the panel and clears every
 * hook. Listings finish asynchronously, so tests wait on the listings_shown counter before reading
 * rows. Pushes and notes are checked through status labels, the config, the revision log and files
 * on disk.
 */
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "core/ui/theme_ui.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "platform/lnk.h"
#include "platform/opener.h"
#include "review/push.h"
#include "review/review_store.h"
#include "review/ui/review_pane.h"
#include "review/ui/review_window.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Collects the text of every QLabel anywhere under the widget, nested ones included. A null widget
// gives an empty list, so a missing window makes the contains checks fail instead of crashing.
QStringList label_texts(QWidget *w)
{
    QStringList out;
    if (w)
        for (QLabel *l : w->findChildren<QLabel *>())
            out << l->text();
    return out;
}

// Matches the whole button text exactly, including any ellipsis or revision in it, and returns the
// first such button. Returns null when nothing matches or the widget is null.
QPushButton *button(QWidget *w, const QString &text)
{
    if (w)
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
    return nullptr;
}

// Each test gets a fresh temporary environment and inbox. Every launch, box and chooser request is
// recorded as a string in the order it arrived.
class ReviewUi : public ::testing::Test {
protected:
    // A single QApplication must exist before any widget is built, so it is ensured once per suite
    // rather than per test.
    static void SetUpTestSuite() { ensure_application(); }
    void SetUp() override
    {
        // The panel reaches the pane's listing, the folder chooser and the opener through these
        // extension pointers. Without them, review_pane_of would have no pane to find.
        PanelExtensions ext;
        ext.build_review_list = &build_review_list;
        ext.populate_files = &populate_files;
        ext.set_bim_inbox = &set_bim_inbox;
        ext.open_recorvane = &open_recorvane;
        set_panel_extensions(ext);
        // Each launch is recorded as "how:target", e.g. "document:<inbox>/a.pdf", and returning
        // true reports it as done. The list is guarded by mu, and every read of it also takes mu.
        set_launch_hook([this](const Launch &l) {
            std::lock_guard<std::mutex> g(mu);
            launches.push_back(l.how + ":" + l.target);
            return true;
        });
        // Each box is recorded as "caption|text" and answered with box_answer, which tests switch
        // between Yes and No.
        set_message_box_hook([this](const ShownBox &box) {
            boxes.push_back(box.caption + "|" + box.text);
            return box_answer;
        });
        // A request with no prompt is recorded by its title alone. A dialog_answer of nullopt
        // stands for the user cancelling.
        set_dialog_hook([this](const DialogRequest &r) {
            dialogs.push_back(r.prompt.isEmpty() ? r.title : r.title + "|" + r.prompt);
            return dialog_answer;
        });
        // The inbox member already exists here, because members are initialised before SetUp runs
        // and env is declared before inbox.
        write_config(inbox);
    }
    void TearDown() override
    {
        // Deleting a null panel_ does nothing, so tests that never built the panel are covered.
        delete panel_;
        set_launch_hook({});
        set_message_box_hook({});
        set_dialog_hook({});
        set_panel_extensions({});
    }
    // This is a read-modify-write, so other keys such as pins and push roots survive a change of
    // the watched folder.
    void write_config(const QString &watched)
    {
        Json config = load_config();
        config["bim_inbox"] = jstr(watched);
        save_config(config);
    }
    FloatingPanel &panel()
    {
        // The panel is built and shown on first use only, and later calls return the same one
        // until TearDown.
        if (!panel_) {
            panel_ = new FloatingPanel;
            panel_->show();
        }
        return *panel_;
    }
    ReviewPane &pane()
    {
        // The pane is looked up through the panel on every call rather than cached.
        ReviewPane *p = review_pane_of(panel());
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // Lists the watched folder again and gives the rows' texts.
    QStringList relist()
    {
        ReviewPane &p = pane();
        // listings_shown counts finished listings. On the first call (before == 0), this waits for
        // the listing the panel starts itself. Later calls ask for a new listing and wait for the
        // count to pass before, e.g. from 3 to 4.
        const int before = p.listings_shown();
        if (before > 0)
            p.populate_files();
        EXPECT_TRUE(spin_until([&] { return p.listings_shown() > before; }));
        QStringList rows;
        QAbstractItemModel *m = p.list()->model();
        // Rows are read as the display text of column 0, so placeholder rows such as "folder not
        // found" come back like any file name.
        for (int i = 0; i < m->rowCount(); ++i)
            rows << m->index(i, 0).data().toString();
        return rows;
    }
    QStringList take_launches()
    {
        std::lock_guard<std::mutex> g(mu);
        // Hands back the recorded launches and empties the list in one locked step, so a later
        // check sees only launches that came after this call.
        return std::exchange(launches, {});
    }

    TempAppEnv env;
    QString inbox = env.make_dir("inbox");
    FloatingPanel *panel_ = nullptr;
    std::mutex mu;
    QStringList launches;
    QStringList boxes;
    QStringList dialogs;
    // By default every box is answered Yes and every chooser is cancelled.
    QMessageBox::StandardButton box_answer = QMessageBox::Yes;
    std::optional<QString> dialog_answer;
};

TEST_F(ReviewUi, PaneListsTheWatchedFolderOrSaysWhyNot)
{
    write_file(inbox + "/ABC-XYZ-ZZ-GF-DR-A-1001-P01 - Roof plan.pdf");
    write_file(inbox + "/b.txt");
    QDir().mkpath(inbox + "/Sub");
    // Folders come first ("Sub" ahead of "ABC…"), then files. A plain b.txt is listed as well.
    EXPECT_EQ(relist(),
              QStringList({"Sub", "ABC-XYZ-ZZ-GF-DR-A-1001-P01 - Roof plan.pdf", "b.txt"}));

    // A watched folder that does not exist and one that is empty each give a single placeholder
    // row.
    write_config(env.root() + "/gone");
    EXPECT_EQ(relist(), QStringList({"folder not found"}));
    write_config(env.make_dir("empty"));
    EXPECT_EQ(relist(), QStringList({"(nothing here yet)"}));
    panel().refresh(); // the panel's own refresh lists the pane again
    EXPECT_EQ(relist(), QStringList({"(nothing here yet)"}));
}

// A bar is shown, thin and in the theme's colours, exactly when rows lie below the fold.
TEST_F(ReviewUi, BothListsShowThatTheyScroll)
{
    // Passes only if at least one pixel of the grabbed bar has exactly the handle colour, so the
    // handle is drawn in the theme's colour.
    auto handle_shown = [](QScrollBar *bar, const QString &colour) {
        const QImage image = bar->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == QColor(colour))
                    return true;
        return false;
    };
    std::vector<PinRecord> pins;
    // With 30 pins and 40 files, both lists overflow a panel cut to 500 px high.
    for (int i = 0; i < 30; ++i)
        pins.push_back({env.make_dir(QStringLiteral("jobs/Folder %1").arg(i)), std::nullopt});
    Json config = load_config();
    write_pinned(config, pins);
    save_config(config);
    for (int i = 0; i < 40; ++i)
        write_file(inbox + QStringLiteral("/ABC-XYZ-ZZ-GF-DR-A-%1-P01.pdf").arg(1000 + i));
    relist();
    panel().resize(panel().width(), 500);
    // Lets the resize and relayout take effect before the bars are inspected.
    spin(50);
    const QString handle = panel().pal().fg_muted;
    for (QScrollBar *bar :
         {panel().pins_area()->verticalScrollBar(), pane().list()->verticalScrollBar()}) {
        EXPECT_TRUE(bar->isVisible());
        // A width of at most 10 px is the thinness check, and a maximum above 0 means there is
        // range to scroll.
        EXPECT_LE(bar->width(), 10);
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_TRUE(handle_shown(bar, handle));
    }

    // With no pins and an empty inbox, neither list overflows, so both bars must be hidden.
    config = load_config();
    write_pinned(config, {});
    save_config(config);
    write_config(env.make_dir("empty"));
    panel().refresh();
    relist();
    spin(50);
    EXPECT_FALSE(panel().pins_area()->verticalScrollBar()->isVisible());
    EXPECT_FALSE(pane().list()->verticalScrollBar()->isVisible());
}

// Where ink starts in rows `top`..`top + height` of a picture: the left edges of its runs of
// columns that differ from the background (gaps under 3 px join a run).
QList<int> ink_runs(const QImage &image, int top, int height, const QColor &background)
{
    QList<int> starts;
    // Starting gap at 3 lets ink in column 0 open a run. For ink at x=2–3, blanks at 4–5 and ink
    // at 6, the gap is 2, so 6 joins the run. After three blank columns 7–9, ink at 10 opens a new
    // run: the starts are [2, 10].
    int gap = 3;
    for (int x = 0; x < image.width(); ++x) {
        bool ink = false;
        // Each column's scan stops at its first ink pixel or at the bottom of the image.
        for (int y = top; y < top + height && y < image.height() && !ink; ++y)
            ink = image.pixelColor(x, y) != background;
        if (ink && gap >= 3)
            starts << x;
        gap = ink ? 0 : gap + 1;
    }
    return starts;
}

// A name with a BIM code is drawn bold and one without is not: the icon, the name and the
// two lines under it still stand in the same columns.
TEST_F(ReviewUi, FileRowsLineUpWithOrWithoutACode)
{
    write_file(inbox + "/ABC-XYZ-ZZ-GF-DR-A-1001-P01.pdf");
    write_file(inbox + "/meeting notes.pdf");
    ASSERT_EQ(relist(), QStringList({"ABC-XYZ-ZZ-GF-DR-A-1001-P01.pdf", "meeting notes.pdf"}));
    QListView *list = pane().list();
    const QImage shot = list->viewport()->grab().toImage();
    const QColor bg(panel().pal().bim_bg);
    // h1 is the height of the bold 8-point name line, and h2 the height of each 7-point line below
    // it.
    const int h1 = QFontMetrics(ui_font(8, true)).height();
    const int h2 = QFontMetrics(ui_font(7)).height();
    QList<QList<int>> lines[2];
    for (int row = 0; row < 2; ++row) {
        // Each row is cut into three bands starting one pixel below its top: the name line, then
        // two detail lines.
        const int top = list->visualRect(list->model()->index(row, 0)).top() + 1;
        lines[row] = {ink_runs(shot, top, h1, bg), ink_runs(shot, top + h1, h2, bg),
                      ink_runs(shot, top + h1 + h2, h2, bg)};
        // Run 0 is the icon and run 1 is the start of the name.
        ASSERT_GE(lines[row][0].size(), 2) << "icon and name";
    }
    // The icon must start in exactly the same column on both rows.
    EXPECT_EQ(lines[0][0].value(0), lines[1][0].value(0)) << "icon";
    // Glyphs differ in their side bearings by a pixel ("D" and "m"); a bold indent was three.
    EXPECT_LE(std::abs(lines[0][0].value(1) - lines[1][0].value(1)), 1) << "name";
    // Each detail line must start within a pixel of the same line on the other row and of row 0's
    // last line.
    for (int line : {1, 2}) {
        EXPECT_LE(std::abs(lines[0][line].value(0) - lines[1][line].value(0)), 1) << line;
        EXPECT_LE(std::abs(lines[0][line].value(0) - lines[0][2].value(0)), 1) << line;
    }
}

TEST_F(ReviewUi, ClicksOpenDocumentsRevealProgramsAndReportMissingFiles)
{
    // The three entries are a plain document, a shortcut to a program and a shortcut to a file
    // that does not exist. Shortcuts are listed under their target's name ("sh", "gone.pdf").
    write_file(inbox + "/a.pdf");
    ShellLink link;
    link.target = "/bin/sh";
    ASSERT_TRUE(write_shell_link(inbox + "/b run me.lnk", link));
    link.target = inbox + "/gone.pdf";
    ASSERT_TRUE(write_shell_link(inbox + "/c gone.lnk", link));
    ASSERT_EQ(relist(), QStringList({"a.pdf", "sh", "gone.pdf"}));

    // A document is opened, while a program is only revealed, not run. The two launches may arrive
    // in either order, hence the contains checks.
    pane().activate(0);
    pane().activate(1);
    ASSERT_TRUE(spin_until([&] {
        std::lock_guard<std::mutex> g(mu);
        return launches.size() == 2;
    }));
    const QStringList got = take_launches();
    EXPECT_TRUE(got.contains("document:" + inbox + "/a.pdf")) << got.join(", ").toStdString();
    EXPECT_TRUE(got.contains("reveal:/bin/sh")) << got.join(", ").toStdString();

    // A missing target produces a message box and no launch.
    pane().activate(2);
    ASSERT_TRUE(spin_until([&] { return !boxes.isEmpty(); }));
    EXPECT_EQ(boxes.first(), "Corvane|That file can't be found. It may have moved.");
    EXPECT_TRUE(take_launches().isEmpty());
}

TEST_F(ReviewUi, ChoosingTheWatchedFolderRelistsAndCancelChangesNothing)
{
    const QString other = env.make_dir("other");
    write_file(other + "/x.pdf");
    relist();
    // Cancelling the chooser leaves the stored folder as it was. The chosen path with a trailing
    // slash is then stored without it, as other.
    dialog_answer = std::nullopt;
    set_bim_inbox(panel());
    EXPECT_EQ(json_member_text(load_config(), "bim_inbox"), inbox);
    dialog_answer = other + "/";
    set_bim_inbox(panel());
    EXPECT_EQ(dialogs, QStringList({"Re-View — choose a folder to watch",
                                    "Re-View — choose a folder to watch"}));
    EXPECT_EQ(json_member_text(load_config(), "bim_inbox"), other);
    // Changing the folder makes the pane list again without relist being called.
    EXPECT_TRUE(spin_until([&] {
        return pane().list()->model()->rowCount() == 1 &&
               pane().list()->model()->index(0, 0).data().toString() == "x.pdf";
    }));
}

TEST_F(ReviewUi, DetailsWindowBreaksTheNameDown)
{
    write_file(inbox + "/ABC-XYZ-ZZ-GF-DR-A-1001-P01 - Roof plan.pdf");
    write_file(inbox + "/Meeting minutes.docx");
    relist();
    pane().show_details(0);
    pane().show_details(1);
    // Each call opens its own details window as a child of the panel, found by the object name
    // "bim-details".
    QList<QWidget *> windows = panel().findChildren<QWidget *>("bim-details");
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0]->windowTitle(), "Corvane BIM — File Details");
    EXPECT_EQ(windows[0]->size(), QSize(460, 520));
    const QStringList coded = label_texts(windows[0]);
    EXPECT_TRUE(coded.contains("Title:  Roof plan")) << coded.join(" / ").toStdString();
    EXPECT_TRUE(coded.contains("Revision")) << coded.join(" / ").toStdString();
    EXPECT_TRUE(label_texts(windows[1]).contains("No BIM code recognised in this filename."));
}

// Every open_window call makes a new window on the same inbox. root is a push destination, and
// dated is the folder for today's date under it, where pushed copies land.
class ReviewWindowUi : public ReviewUi {
protected:
    ReviewWindow *open_window()
    {
        auto *w = new ReviewWindow(panel(), inbox);
        w->show();
        EXPECT_TRUE(spin_until([w] { return w->listings_shown() > 0; }));
        return w;
    }
    QString status(ReviewWindow *w, const char *name)
    {
        auto *l = w->right_side()->findChild<QLabel *>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    QString root = env.make_dir("live");
    QString dated = dated_folder(root, QDate::currentDate());
};

TEST_F(ReviewWindowUi, SelectionAndCheckedFilesBelongToEachWindow)
{
    for (const char *n : {"a-P01.pdf", "b-P01.pdf", "c.txt"})
        write_file(inbox + "/" + n);
    ReviewWindow *one = open_window();
    ReviewWindow *two = open_window();
    // c.txt is not among the window's rows, so only two of the three files appear.
    ASSERT_EQ(one->row_count(), 2);
    EXPECT_TRUE(label_texts(one->right_side()).contains("Select a file on the left"));
    // The right side belongs to the dark window it is in: no light pane in a dark theme.
    QApplication::processEvents();
    const QImage shot = one->grab().toImage();
    QWidget *side = one->right_side();
    // The sampled point is 6 px inside the bottom-right corner of the right side, an area where
    // nothing is drawn.
    const QPoint empty = side->mapTo(one, QPoint(side->width() - 6, side->height() - 6));
    EXPECT_EQ(shot.pixelColor(empty).name().toUpper(), panel().pal().header_bg);
    one->select_row(1);
    EXPECT_TRUE(label_texts(one->right_side()).contains("b-P01.pdf"));
    // Checking two rows replaces the single-file details with a count. The second window's checks
    // and details are unaffected.
    one->toggle_row(0);
    one->toggle_row(1);
    QApplication::processEvents();
    EXPECT_TRUE(label_texts(one->right_side()).contains("2 files selected"));
    EXPECT_TRUE(two->checked().empty());
    EXPECT_TRUE(label_texts(two->right_side()).contains("Select a file on the left"));
    // Unchecking one goes back to the selected file.
    one->toggle_row(0);
    EXPECT_TRUE(label_texts(one->right_side()).contains("b-P01.pdf"));
    delete one;
    delete two;
}

TEST_F(ReviewWindowUi, WizardPushesAVersionedCopyAndGoesOnFromIt)
{
    const QString name = "ABC-XYZ-ZZ-GF-DR-A-1001-P01 - Roof plan.pdf";
    // The source file is 2 << 20 = 2,097,152 bytes, and the size of the copy is compared against
    // this.
    write_file(inbox + "/" + name, QByteArray(2 << 20, 'd'));
    ReviewWindow *w = open_window();
    w->select_row(0);
    auto *current = w->right_side()->findChild<QLineEdit *>("current");
    ASSERT_TRUE(current);
    EXPECT_EQ(current->text(), "P01");
    // The "shared" action takes the current P01 to P02.
    w->choose_action("shared");
    EXPECT_EQ(status(w, "preview"), "Next: P02");
    ASSERT_TRUE(button(w->right_side(), "Push versioned copy (P02)…"));

    // No push root yet; the chooser is cancelled.
    dialog_answer = std::nullopt;
    w->push_single();
    EXPECT_EQ(status(w, "push-status"), "Cancelled — no destination chosen");
    // Chosen, then No at the confirmation.
    dialog_answer = root;
    box_answer = QMessageBox::No;
    w->push_single();
    EXPECT_EQ(status(w, "push-status"), "Cancelled");
    EXPECT_EQ(dialogs.last(), "Re-View — push folder|Choose where to push versioned copies for "
                              "this project (e.g. the live project folder on the network share)");
    const QString target = dated + "/ABC-XYZ-ZZ-GF-DR-A-1001-P02 - Roof plan.pdf";
    EXPECT_EQ(boxes.last(), "Re-View — push versioned copy|This will create:\n\n" + target +
                                "\n\nThe original file is never changed. Continue?");
    EXPECT_EQ(push_root_for(load_config(), inbox), root);

    box_answer = QMessageBox::Yes;
    const int dialogs_before = dialogs.size();
    // With a root stored, no chooser is shown. The copy goes into today's folder under the next
    // revision, and the current revision moves to P02.
    w->push_single();
    ASSERT_TRUE(spin_until([&] { return status(w, "push-status").startsWith("Created"); }));
    EXPECT_EQ(dialogs.size(), dialogs_before); // the stored root was used
    EXPECT_EQ(status(w, "push-status"), "Created: " + target);
    EXPECT_EQ(current->text(), "P02");
    EXPECT_EQ(read_file(target).size(), 2 << 20);

    // A copy that waits on its source (a pipe nobody writes yet) leaves the window live with
    // its push button disabled; the source turns out not to be a file.
    w->choose_action("shared");
    // The source becomes a named pipe, so the copy blocks on opening it until a writer appears.
    // The next revision shown is then P03.
    QFile::remove(inbox + "/" + name);
    ASSERT_EQ(::mkfifo(QFile::encodeName(inbox + "/" + name).constData(), 0600), 0);
    w->push_single();
    ASSERT_TRUE(spin_until([&] { return w->pushing(); }));
    QPushButton *push = button(w->right_side(), "Push versioned copy (P03)…");
    ASSERT_TRUE(push);
    EXPECT_FALSE(push->isEnabled());
    w->save_note(); // the rest of the window still works meanwhile
    EXPECT_EQ(status(w, "note-status"), "Saved.");
    {
        // Opening the pipe for writing unblocks the copy, and closing it at the end of the block
        // ends its input.
        QFile fifo(inbox + "/" + name);
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(spin_until([&] { return !w->pushing(); }));
    EXPECT_TRUE(push->isEnabled());
    EXPECT_EQ(status(w, "push-status"), "Could not create the copy — see corvane.log");
    // A failed push leaves the current revision at P02.
    EXPECT_EQ(current->text(), "P02");

    // Reopened, the wizard starts from the log.
    delete w;
    QFile::remove(inbox + "/" + name);
    write_file(inbox + "/" + name);
    w = open_window();
    w->select_row(0);
    EXPECT_EQ(w->right_side()->findChild<QLineEdit *>("current")->text(), "P02");
    w->choose_action("draft");
    // The "draft" action from P02 gives P03.01.
    EXPECT_EQ(status(w, "preview"), "Next: P03.01");
    delete w;
}

TEST_F(ReviewWindowUi, NoteSaysSavedOnlyWhenItWas)
{
    write_file(inbox + "/a.pdf");
    ReviewWindow *w = open_window();
    w->select_row(0);
    // Surrounding spaces are trimmed before the note is stored.
    w->right_side()->findChild<QPlainTextEdit *>("note")->setPlainText("  check the grid  ");
    w->save_note();
    EXPECT_EQ(status(w, "note-status"), "Saved.");
    EXPECT_EQ(recorvane_note(_recorvane_notes(), inbox + "/a.pdf"), "check the grid");
    // Shown again when the file is selected again.
    w->select_row(0);
    EXPECT_EQ(w->right_side()->findChild<QPlainTextEdit *>("note")->toPlainText(),
              "check the grid");

    // Replacing the notes file with a directory makes the next save fail, and the status must say
    // so instead of "Saved.".
    QFile::remove(RECORVANE_NOTES_FILE());
    QDir().mkpath(RECORVANE_NOTES_FILE());
    w->save_note();
    EXPECT_EQ(status(w, "note-status"), "Not saved — see corvane.log");
    delete w;
}

TEST_F(ReviewWindowUi, BulkPushReportsWhatWasCopied)
{
    // Each file holds its own name as content. The push root is stored beforehand, so no chooser
    // appears.
    for (const char *n : {"a-P01.pdf", "b-P02.pdf", "c.pdf"})
        write_file(inbox + "/" + n, n);
    Json config = load_config();
    set_push_root(config, inbox, root);
    save_config(config);
    ReviewWindow *w = open_window();
    for (int i = 0; i < 3; ++i)
        w->toggle_row(i);
    w->choose_bulk_action("shared");
    const QStringList lines = label_texts(w->right_side());
    // A name without a revision starts at P01, and a name ending in P01 goes to P02.
    EXPECT_TRUE(lines.contains("  P01 → P02")) << lines.join(" / ").toStdString();
    EXPECT_TRUE(lines.contains("  (none) → P01")) << lines.join(" / ").toStdString();
    ASSERT_TRUE(button(w->right_side(), "Push 3 files…"));
    // One file is removed after the preview, so 2 of the 3 promised copies are made. The revision
    // log then gains only two entries.
    QFile::remove(inbox + "/b-P02.pdf");
    w->push_bulk();
    ASSERT_TRUE(spin_until([&] { return status(w, "push-status").startsWith("Pushed"); }));
    EXPECT_EQ(status(w, "push-status"), "Pushed 2/3 files to " + dated);
    EXPECT_EQ(boxes.last(), "Re-View — push versioned copies|This will create 3 files in:\n\n" +
                                dated + "\n\nOriginals are never changed. Continue?");
    EXPECT_EQ(_recorvane_revlog().size(), 2u);
    w->clear_selection();
    EXPECT_TRUE(w->checked().empty());
    delete w;
}

} // namespace
