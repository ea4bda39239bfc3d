// Every window of the program on small screens (a 1366x768 laptop, a 1024x600 netbook) under
// openbox, with a dock that takes the bottom 32 pixels: each window's frame lies in the work
// area, the buttons outside its scrolling parts are shown whole, and it opens where the user
// looks.

#include "app/wiring.h"
#include "bim/ui/new_project_tool.h"
#include "bim/ui/rename_tool.h"
#include "common/test_env.h"
#include "core/config.h"
#include "core/pins.h"
#include "core/ui/dialogs.h"
#include "core/ui/dock.h"
#include "core/ui/message_box.h"
#include "core/ui/settings_window.h"
#include "drop/layout.h"
#include "drop/ui/drop_windows.h"
#include "index/ui/search_results.h"
#include "mail/mail_test_util.h"
#include "mail/ui/save_attachments_tool.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_slot.h"
#include "panel/x11_fixture.h"
#include "review/ui/review_pane.h"
#include "review/ui/review_window.h"
#include "tray/ui/folder_tree_dialog.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Uses the X geometry form, width x height + x + y, the same form as a saved panel geometry such
// as 300x1000+1000+60.
QString text(const QRect &r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// Walks the parents from w up to, but not including, window. A button under any scroll area may be
// scrolled out of view, so callers skip it.
bool inside_scroll_area(const QWidget *w, const QWidget *window)
{
    for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea *>(p))
            return true;
    return false;
}

// Fixture for one screen size on OnXDisplay's display. SetUp checks that the dock's bottom 32
// pixels are excluded from the work area before recording it; 1366x768 gives 0,0 1366x736.
class OnAScreen : public OnXDisplay {
protected:
    explicit OnAScreen(QSize screen) : OnXDisplay(screen) {}
    void SetUp() override
    {
        OnXDisplay::SetUp();
        // A skipped or failed base set-up leaves nothing to query, so nothing further is checked.
        if (IsSkipped() || HasFatalFailure())
            return;
        area = x.work_area();
        ASSERT_EQ(area, QRect(QPoint(0, 0), x.screen() - QSize(0, 32)));
    }
    void TearDown() override
    {
        set_dialog_hook({});
        // A QPointer becomes null once its widget is destroyed elsewhere, and deleting null does
        // nothing, so windows that are already gone are passed over.
        for (QPointer<QWidget> &w : opened)
            delete w.data();
        OnXDisplay::TearDown();
    }

    // The window once the window manager has framed it: inside the work area, its buttons
    // shown whole (those in a scrolling part may be scrolled away).
    void expect_fits(QWidget *window, const char *what, bool has_buttons = true)
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(window);
        // Recorded here so TearDown deletes the window; callers remove any window they must keep.
        opened << window;
        const WindowId id = WindowId(window->winId());
        // Waits up to 5 s for the window manager to frame the window, then lets placement settle
        // for 300 ms before measuring.
        ASSERT_TRUE(spin_until([&] { return !x.frame_of(id).isNull(); }, 5000));
        spin(300); // settled
        const QRect frame = x.frame_of(id);
        EXPECT_TRUE(area.contains(frame)) << text(frame).toStdString();
        int buttons = 0;
        // Each visible button outside a scroll area must lie inside both the frame and the work
        // area. It must also be unclipped: its visible region's bounding box equals its whole
        // rect.
        for (QPushButton *b : window->findChildren<QPushButton *>()) {
            if (!b->isVisible() || inside_scroll_area(b, window))
                continue;
            ++buttons;
            const QRect on_screen(b->mapToGlobal(QPoint(0, 0)), b->size());
            EXPECT_TRUE(frame.contains(on_screen) && area.contains(on_screen))
                << b->text().toStdString() << " at " << text(on_screen).toStdString();
            EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect()) << b->text().toStdString();
        }
        // Passing false for has_buttons expects no such button at all, as for the review window
        // and the search results.
        EXPECT_EQ(buttons > 0, has_buttons);
    }

    // Runs `open`, which shows a modal dialog and waits for it; `look` gets the dialog once
    // the window manager has framed it, then the dialog is dismissed.
    void with_modal(const std::function<void()> &open, const std::function<void(QWidget *)> &look)
    {
        bool seen = false;
        QTimer poll;
        // open() blocks in the dialog's own event loop, so this 50 ms timer is what finds the
        // dialog. It acts only once the dialog is visible and framed.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *top = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!top || !top->isVisible() || x.frame_of(WindowId(top->winId())).isNull())
                return;
            poll.stop();
            spin(300);
            look(top);
            seen = true;
            // Rejecting ends the modal loop, so open() returns and seen can be checked.
            top->reject();
        });
        poll.start(50);
        open();
        EXPECT_TRUE(seen);
    }

    // Flush against the panel's frame on either side, and on the screen.
    void expect_beside_panel(QWidget *window, const char *what)
    {
        SCOPED_TRACE(what);
        const QRect panel_frame = x.frame_of(panel->winId());
        const QRect frame = x.frame_of(WindowId(window->winId()));
        // Flush means the frames touch: the window's left edge is one pixel past the panel's right
        // edge, or the reverse. The next check adds that they do not overlap.
        EXPECT_TRUE(frame.left() == panel_frame.right() + 1 ||
                    frame.right() + 1 == panel_frame.left())
            << text(frame).toStdString() << " beside " << text(panel_frame).toStdString();
        EXPECT_FALSE(frame.intersects(panel_frame));
        EXPECT_TRUE(area.contains(frame)) << text(frame).toStdString();
    }

    QList<QPointer<QWidget>> opened;
    QRect area;
};

class OnALaptop : public OnAScreen {
protected:
    OnALaptop() : OnAScreen(QSize(1366, 768)) {}
};

class OnANetbook : public OnAScreen {
protected:
    OnANetbook() : OnAScreen(QSize(1024, 600)) {}
};

// A scroll area of `window` (not a list) whose content is taller than it shows.
QScrollBar *scrolling_part(QWidget *window)
{
    // Item views are skipped. A vertical bar whose maximum is above 0 means the content is taller
    // than the area shows.
    for (QAbstractScrollArea *a : window->findChildren<QAbstractScrollArea *>())
        if (!qobject_cast<QAbstractItemView *>(a) && a->verticalScrollBar()->maximum() > 0)
            return a->verticalScrollBar();
    return nullptr;
}

TEST_F(OnALaptop, ThePanelAndItsWindows)
{
    // Saved on a taller office screen.
    Json config = load_config();
    // A height of 1000 pixels exceeds the laptop's 736-pixel work area, so the panel must be
    // brought inside it.
    config["panel"]["geometry"] = "300x1000+1000+60";
    save_config(config);
    open_panel();
    expect_fits(panel, "panel");
    // Removed from opened so TearDown does not delete the panel.
    opened.removeAll(panel);

    const QString inbox = env.make_dir("inbox");
    const QString name = "ABC-XYZ-ZZ-GF-DR-A-1001-P01 - Roof plan.pdf";
    write_file(inbox + "/" + name, "%PDF-1.4\n");
    open_recorvane(*panel, inbox);
    expect_fits(panel->findChild<QWidget *>("review-window"), "review window", false);
    expect_fits(show_code_helper(*panel), "revision codes");
    expect_fits(show_bim_details(panel, panel->pal(), inbox + "/" + name, name), "file details");

    auto *results = new SearchResultsWindow(panel->pal(), panel);
    results->show_rows("Roof", std::vector<SearchRow>{});
    // Docked at 560x600 and shown before its frame is checked. With an empty result list, no
    // button is expected outside a scrolling part.
    panel->dock(results, 560, 600);
    results->show();
    expect_fits(results, "search results", false);

    show_folder_tree(panel, env.make_dir("Jobs/1234"));
    QWidget *tree = nullptr;
    // The folder tree is found by its title among visible top-level windows, polled for up to 5 s.
    ASSERT_TRUE(spin_until(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle().startsWith("Pin Folder Tree"))
                    tree = w;
            return tree != nullptr;
        },
        5000));
    expect_fits(tree, "folder tree");
}

// The settings window is lower than its 790 pixels where the screen is; its form scrolls
// where even that is not enough, with Save and Cancel in view.
TEST_F(OnALaptop, TheSettingsWindow)
{
    QWidget *settings = show_settings_window();
    expect_fits(settings, "settings");
    EXPECT_LT(settings->height(), 790);
}

TEST_F(OnANetbook, TheSettingsWindowScrolls)
{
    QWidget *settings = show_settings_window();
    expect_fits(settings, "settings");
    // On 1024x600 the work area is only 568 pixels tall. A non-list scroll area must therefore
    // have content to scroll, and its bar must be shown.
    QScrollBar *bar = scrolling_part(settings);
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(OnALaptop, TheToolWindows)
{
    const QString file = env.make_dir("Drawings") + "/plan.pdf";
    write_file(file, "%PDF-1.4\n");
    expect_fits(open_rename_window(file), "Re-Name");
    expect_fits(open_newproject_window(std::nullopt), "New Project");

    // A Drop with forty colleagues.
    Json config = load_config();
    config["drop"] = drop_record_json(make_drop_record(env.root() + "/share", "bob"));
    save_config(config);
    // Creates forty folders, colleague 00 to colleague 39 (zero-padded to two digits), alongside
    // the user's own bob folder.
    for (int i = 0; i < 40; ++i)
        QDir().mkpath(env.root() +
                      QString("/share/CorvaneDrop/colleague %1").arg(i, 2, 10, QChar('0')));
    QDir().mkpath(env.root() + "/share/CorvaneDrop/bob");
    QWidget *send = make_send_window(env.make_dir("Jobs/1234"));
    send->show();
    // Exactly forty checkboxes means every colleague folder is listed and bob's own is not.
    ASSERT_TRUE(spin_until([&] { return send->findChildren<QCheckBox *>().size() == 40; }, 5000));
    expect_fits(send, "send to colleague");
    QWidget *received = make_received_window();
    received->show();
    expect_fits(received, "received");
    QWidget *setup = make_dropsetup_window();
    setup->show();
    expect_fits(setup, "Drop set-up");
}

// Twenty e-mails to choose from, then one with forty attachments.
TEST_F(OnALaptop, TheAttachmentDialogs)
{
    FakeMailSource source;
    for (int i = 0; i < 20; ++i)
        source.selected.push_back(fake_mail(QString::number(i), i == 0 ? 40 : 1));
    int step = 0;
    QTimer driver;
    // Each modal dialog is measured in turn. At step 0 the e-mail chooser is continued, and at
    // step 1 the attachment dialog is cancelled. The timer restarts after each click to catch the
    // next dialog.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget *top = QApplication::activeModalWidget();
        if (!top || !top->isVisible() || x.frame_of(WindowId(top->winId())).isNull())
            return;
        driver.stop();
        expect_fits(top, step == 0 ? "choose e-mails" : "save attachments");
        // The dialog belongs to run_save_attachments, so TearDown must not delete it.
        opened.removeAll(top);
        if (step == 1) { // the forty attachments scroll
            EXPECT_TRUE(scrolling_part(top));
        }
        auto *next = top->findChild<QPushButton *>(step == 0 ? "continue" : "cancel");
        ++step;
        if (next)
            next->click();
        driver.start();
    });
    driver.start(50);
    run_save_attachments(source, env.make_dir("Downloads"));
    // A step count of 2 means both dialogs appeared and were handled before run_save_attachments
    // returned.
    EXPECT_EQ(step, 2);
}

// The panel's dialogs stand beside it, on whichever side has room; the folder tree too,
// from the panel or from the tray while the panel is open, else mid-screen. The push-root
// chooser says in its body what to choose and stays centred on the review window.
TEST_F(OnALaptop, WindowsOpenWhereTheUserLooks)
{
    open_panel();
    set_message_box_hook({});
    // Two passes: first with the panel where open_panel put it, then moved so its frame's left
    // edge sits at area.right() - 400.
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "panel on the left" : "panel on the right");
        if (side == 1) {
            panel->move(area.right() - 400, 100);
            ASSERT_TRUE(spin_until(
                [&] { return x.frame_of(panel->winId()).left() == area.right() - 400; }, 3000));
        }
        with_modal(
            [&] {
                show_message_box(QMessageBox::Question, "Corvane - Share pins",
                                 "2 of your pins are on a LOCAL drive and won't open on a "
                                 "colleague's machine (they'll still be sent, just as dead links "
                                 "for them).\n\nShare anyway?",
                                 QMessageBox::Yes | QMessageBox::No, panel);
            },
            [&](QWidget *box) { expect_beside_panel(box, "message box"); });
        with_modal([&] { ask_text(panel, "Share my pins", "Share these pins as:", "bob"); },
                   [&](QWidget *box) { expect_beside_panel(box, "text question"); });
        with_modal([&] { choose_save_file(panel, "Save pin set to share", env.home()); },
                   [&](QWidget *box) { expect_beside_panel(box, "file chooser"); });
    }

    const QString folder = env.make_dir("Jobs/1234");
    auto tree = [&] {
        QWidget *found = nullptr;
        spin_until(
            [&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->windowTitle().startsWith("Pin Folder Tree") &&
                        !x.frame_of(WindowId(w->winId())).isNull())
                        found = w;
                return found != nullptr;
            },
            5000);
        spin(300);
        return found;
    };
    show_folder_tree(panel, folder);
    QPointer<QWidget> from_panel = tree();
    ASSERT_TRUE(from_panel);
    expect_beside_panel(from_panel, "folder tree from the panel");
    delete from_panel.data();
    // With tray services installed, current_panel() reports the open panel the way the tray's menu
    // reads it. The test falls back to its own panel if that returns none.
    install_tray_services(); // the panel slot, as the tray's menu entry reads it
    show_folder_tree(current_panel() ? current_panel() : panel, folder);
    QPointer<QWidget> from_tray = tree();
    ASSERT_TRUE(from_tray);
    expect_beside_panel(from_tray, "folder tree from the tray");
    delete from_tray.data();
    panel->hide();
    // With the panel hidden and no parent given, the tree must open with its frame's centre within
    // 30 pixels (Manhattan distance) of the work area's centre.
    show_folder_tree(nullptr, folder);
    QPointer<QWidget> alone = tree();
    ASSERT_TRUE(alone);
    const QRect frame = x.frame_of(WindowId(alone->winId()));
    EXPECT_LE((frame.center() - area.center()).manhattanLength(), 30) << text(frame).toStdString();
    delete alone.data();
    // The panel is shown again and waited on until framed before Re-View is opened from it.
    panel->show();
    ASSERT_TRUE(spin_until([&] { return !x.frame_of(panel->winId()).isNull(); }, 3000));

    // The push-root chooser.
    const QString inbox = env.make_dir("inbox");
    write_file(inbox + "/ABC-XYZ-ZZ-GF-DR-A-1001-P01 - Roof plan.pdf", "%PDF-1.4\n");
    open_recorvane(*panel, inbox);
    // Found by its object name and cast to ReviewWindow so the test can drive rows and actions
    // directly.
    auto *review = static_cast<ReviewWindow *>(panel->findChild<QWidget *>("review-window"));
    ASSERT_TRUE(review);
    ASSERT_TRUE(spin_until([&] { return review->row_count() == 1; }, 5000));
    spin(300);
    review->select_row(0);
    // With row 0 selected and the shared action chosen, push_single opens the push-folder chooser
    // as a modal dialog.
    review->choose_action("shared");
    with_modal([&] { review->push_single(); },
               [&](QWidget *chooser) {
                   EXPECT_EQ(chooser->windowTitle(), "Re-View — push folder");
                   auto *prompt = chooser->findChild<QLabel *>("prompt");
                   ASSERT_TRUE(prompt);
                   EXPECT_TRUE(prompt->isVisible());
                   EXPECT_EQ(prompt->text(),
                             "Choose where to push versioned copies for this project (e.g. the "
                             "live project folder on the network share)");
                   const QRect frame = x.frame_of(WindowId(chooser->winId()));
                   const QRect over = x.frame_of(WindowId(review->winId()));
                   EXPECT_TRUE(area.contains(frame)) << text(frame).toStdString();
                   // Centred means the chooser's frame centre is within 60 pixels (Manhattan
                   // distance) of the review window's frame centre.
                   EXPECT_LE((frame.center() - over.center()).manhattanLength(), 60)
                       << text(frame).toStdString() << " over " << text(over).toStdString();
               });
    EXPECT_TRUE(boxes.isEmpty());
}

} // namespace
