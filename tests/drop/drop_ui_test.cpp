// The Drop's windows through the dialog, message-box and opener seams.

#include "common/hang_mount.h"
#include "common/launch_log.h"
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "drop/layout.h"
#include "drop/ui/drop_button.h"
#include "drop/ui/drop_windows.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "platform/opener.h"
#include "tray/desktop_files.h"
#include "tray/shell_integration.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Searches every descendant push button in findChildren order and returns the first whose text
// starts with prefix, or nullptr when none does. Tests use it to click buttons by their visible
// label.
QPushButton *find_button(QWidget *w, const QString &prefix)
{
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text().startsWith(prefix))
            return b;
    return nullptr;
}

class DropWindows : public ::testing::Test {
protected:
    // One application is created for the whole suite, before any widget is made.
    static void SetUpTestSuite() { ensure_application(); }
    void SetUp() override
    {
        // Every message box is recorded in the order shown and answered Ok at once, so no test
        // waits on a modal box.
        set_message_box_hook([this](const ShownBox &b) {
            boxes.push_back(b);
            return QMessageBox::Ok;
        });
        launches.install();
        // Each test starts with a Drop set up for "bob" under share, and bob's inbox folder is
        // made by hand.
        Json config = load_config();
        config["drop"] = drop_record_json(make_drop_record(env.root() + "/share", "bob"));
        save_config(config);
        QDir().mkpath(env.root() + "/share/CorvaneDrop/bob");
    }
    void TearDown() override
    {
        // Both hooks are process-wide, so they are cleared for the tests that follow.
        set_message_box_hook(nullptr);
        LaunchLog::uninstall();
    }
    TempAppEnv env;
    std::vector<ShownBox> boxes;
    LaunchLog launches;
    // A copy of every launch recorded since install, in order.
    std::vector<Launch> launched() const { return launches.all(); }
};

// Set-up creates the inbox and gives the Drop root the folder icon, for Windows colleagues
// (desktop.ini) and in Linux file managers (.directory), without taking over a colleague's.
TEST_F(DropWindows, SetupCreatesTheInboxAndMarksTheRoot)
{
    const QString shared = env.make_dir("team");
    // Every dialog request is answered with the "team" folder, so Browse picks it without a real
    // dialog.
    set_dialog_hook([&](const DialogRequest &) -> std::optional<QString> { return shared; });
    // The marker the program installs (app/wiring.cpp).
    set_drop_root_marker(
        [](const QString &root) { set_folder_icon(root, QString::fromLatin1(FOLDER_ICON)); });
    QPointer<QWidget> w = make_dropsetup_window();
    w->show();
    auto *name = w->findChild<QLineEdit *>();
    ASSERT_NE(name, nullptr);
    name->setText("Alice");
    find_button(w, "Browse")->click();
    find_button(w, "Create my inbox")->click();
    // On success the window deletes itself, so the QPointer turns null. The wait lasts up to 10 s.
    ASSERT_TRUE(spin_until([&] { return w.isNull(); }, 10000)) << "closes once set up";
    set_dialog_hook({});
    set_drop_root_marker({});
    EXPECT_TRUE(QFileInfo(shared + "/CorvaneDrop/Alice").isDir());
    EXPECT_TRUE(read_file(shared + "/CorvaneDrop/desktop.ini").contains("IconResource="));
    EXPECT_TRUE(read_file(shared + "/CorvaneDrop/.directory").contains("Icon=corvane-folder"));
    ASSERT_FALSE(boxes.empty());
    // The success box is the last one shown.
    EXPECT_TRUE(boxes.back().text.startsWith("All set."));
}

TEST_F(DropWindows, SendsToTheTickedColleaguesOnly)
{
    // "_opened" starts with an underscore and "BOB" is the user's own name in another case, so
    // only three of these five folders become check boxes.
    for (const char *member : {"alice", "ALICE2", "_opened", "carol", "BOB"})
        env.make_dir(QString("share/CorvaneDrop/") + member);
    // The colon is dropped from the item's file name ("Job 7") but kept in the message text.
    const QString folder = env.make_dir("Projects/Job: 7");
    QPointer<QWidget> window = make_send_window(folder);
    window->show();
    // The list may fill only after show, so the test waits up to 15 s for all three boxes.
    spin(15000, [&] { return window && window->findChildren<QCheckBox *>().size() == 3; });
    QStringList names;
    for (QCheckBox *b : window->findChildren<QCheckBox *>())
        names << b->text();
    // Case-sensitive order, with uppercase first, as in the member listing.
    EXPECT_EQ(names, QStringList({"ALICE2", "alice", "carol"})); // never yourself, never "_"
    QPushButton *send = find_button(window, "Send");
    ASSERT_NE(send, nullptr);
    // Send stays disabled until at least one colleague is ticked.
    EXPECT_FALSE(send->isEnabled());
    // Index 1 is "alice", given the order checked above.
    window->findChildren<QCheckBox *>()[1]->setChecked(true);
    EXPECT_TRUE(send->isEnabled());
    // Ticked and unticked tell apart at a glance (they were a light grey tick on white).
    const CheckBoxPixels ticked = check_box_pixels(window->findChildren<QCheckBox *>()[1]);
    EXPECT_GE(ticked.tick, 3.0);
    EXPECT_GE(ticked.box, 3.0);
    EXPECT_GE(check_box_pixels(window->findChildren<QCheckBox *>()[0]).box, 3.0);
    send->click();
    spin(15000, [&] { return !boxes.empty(); });
    ASSERT_EQ(boxes.size(), 1u);
    // "1 colleague" is singular because exactly one box was ticked.
    EXPECT_EQ(boxes[0].text, "Sent 'Job: 7' to 1 colleague.");
    EXPECT_TRUE(QFile::exists(env.root() + "/share/CorvaneDrop/alice/From bob - Job 7.lnk"));
    EXPECT_EQ(QDir(env.root() + "/share/CorvaneDrop/carol").entryList(QDir::Files), QStringList());
    spin(100);
    // The window closes itself after sending. spin(100) gives its deferred deletion time to run.
    EXPECT_TRUE(window.isNull()); // closed
}

TEST_F(DropWindows, SendRefusesWhatCannotBeSent)
{
    struct Case {
        QString path;
        QString text;
    } cases[] = {
        {env.root() + "/nothing", "Not found:\n\n" + env.root() + "/nothing"},
        {env.make_dir("lonely"),
         "No colleagues have set up an inbox in this Drop yet.\n\nThey each "
         "need to run 'Set up Corvane Drop' and point at the same shared root."},
    };
    for (const Case &c : cases) {
        // Cleared for each case so that a size of 1 refers to this window's box alone.
        boxes.clear();
        QPointer<QWidget> window = make_send_window(c.path);
        window->show();
        spin(15000, [&] { return !boxes.empty(); });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        spin(100);
        EXPECT_TRUE(window.isNull());
    }
}

TEST_F(DropWindows, ReceivedItemsOpenSafelyAndMoveToOpened)
{
    const QString inbox = env.root() + "/share/CorvaneDrop/bob";
    const QString folder = env.make_dir("Projects/Job 1");
    // Items are put straight into bob's inbox, as a sender would.
    write_drop_item(inbox, "From alice - Job 1.lnk", folder);
    // A label that lies: "Plans" pointing at a program.
    write_drop_item(inbox, "From boss - Plans.lnk", "/bin/sh");
    QPointer<QWidget> window = make_received_window();
    window->show();
    // Each button shows the item's label together with the target it really points to.
    spin(15000, [&] { return find_button(window, "📂  From boss") != nullptr; });
    QPushButton *boss = find_button(window, "📂  From boss");
    ASSERT_NE(boss, nullptr);
    EXPECT_TRUE(boss->text().contains("/bin/sh")); // where it really points
    boss->click();
    spin(15000, [&] { return QFile::exists(inbox + "/_opened/From boss - Plans.lnk"); });
    std::vector<Launch> started = launched();
    ASSERT_EQ(started.size(), 1u);
    // A target that is a program is only revealed in its folder, never run. Clicking it also moves
    // the item into "_opened".
    EXPECT_EQ(started[0].how, "reveal"); // never run

    spin(15000, [&] { return find_button(window, "📂  From alice") != nullptr; });
    find_button(window, "📂  From alice")->click();
    spin(15000, [&] { return QFile::exists(inbox + "/_opened/From alice - Job 1.lnk"); });
    started = launched();
    ASSERT_EQ(started.size(), 2u);
    // A folder target is opened as a folder at its real path.
    EXPECT_EQ(started[1].how, "folder");
    EXPECT_EQ(started[1].target, folder);
    // Once both items are gone, only the window's two other buttons remain. "Nothing waiting" must
    // not be one of them.
    spin(15000, [&] {
        return find_button(window, "Nothing waiting") == nullptr &&
               window->findChildren<QPushButton *>().size() == 2;
    });
    EXPECT_EQ(count_shortcut_files(inbox), 0);
    // The empty list is the dark window's own, and "Nothing waiting." reads on it.
    auto *list = window->findChild<QScrollArea *>();
    ASSERT_NE(list, nullptr);
    // A pixel is sampled at the middle of the scroll area, 10 px above its bottom, where the empty
    // list shows its background. It must match the dark theme background, and the muted text on it
    // must reach a contrast of at least 4.5.
    const QImage shot = window->grab().toImage();
    const QString area =
        shot.pixelColor(list->mapTo(window, QPoint(list->width() / 2, list->height() - 10)))
            .name()
            .toUpper();
    const ThemePalette pal = get_theme_palette("dark");
    EXPECT_EQ(area, pal.bg);
    EXPECT_GE(contrast_ratio(pal.fg_muted, area), 4.5);
    window->close();
}

// A Drop on a share that hangs: the panel opens, its Drop button appears and the window
// never stops answering; the Received tool says the inbox does not respond.
TEST_F(DropWindows, AHungShareNeverHoldsThePanel)
{
    HangMount mount(env.root() + "/hung");
    // The test is skipped where a hanging mount cannot be made on this machine.
    if (!mount.ok())
        GTEST_SKIP() << mount.error().toStdString();
    Json config = load_config();
    config["drop"] = drop_record_json(make_drop_record(mount.path(), "bob"));
    save_config(config);
    PanelExtensions ext;
    // With this extension set, the panel creates its Drop button through start_drop_button.
    ext.start_drop_button = &start_drop_button;
    set_panel_extensions(ext);

    QElapsedTimer clock;
    clock.start();
    auto *panel = new FloatingPanel;
    panel->show();
    spin(50);
    // The panel must have been built and shown within 10 s even though the Drop's share hangs.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_NE(find_button(panel, "📂  Corvane Drop"), nullptr);
    // Measures the longest gap between event-loop turns from this point on. Flashing the button
    // while the share hangs must never stall the loop for 1.5 s.
    const LoopGapMeter gaps;
    flash_drop_button();
    spin(1500);
    EXPECT_LT(gaps.longest(), 1500);
    delete panel;
    set_panel_extensions({});
}

} // namespace
