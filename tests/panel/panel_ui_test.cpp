// The panel window under Qt's offscreen platform: its rows, the folder list's actions through
// the dialog and message-box seams, and a pinned share that hangs.

#include "common/hang_mount.h"
#include "common/launch_log.h"
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/config_watch.h"
#include "core/locations.h"
#include "core/pins.h"
#include "core/reachability.h"
#include "core/ui/dialogs.h"
#include "core/ui/eliding_button.h"
#include "core/ui/message_box.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "platform/opener.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Boxes are recorded and all answered with box_answer, which tests change as they go. Dialogs take
// answers from the front of answers and cancel once it is empty. panel is a QPointer, so deleting
// it in TearDown is harmless when open() was never called.
class Panel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_application(); }
    void SetUp() override
    {
        set_message_box_hook([this](const ShownBox &b) {
            boxes.push_back(b);
            return box_answer;
        });
        set_dialog_hook([this](const DialogRequest &r) -> std::optional<QString> {
            requests.push_back(r);
            if (answers.empty())
                return std::nullopt;
            std::optional<QString> a = answers.front();
            answers.erase(answers.begin());
            return a;
        });
        launches.install();
    }
    void TearDown() override
    {
        delete panel;
        set_message_box_hook(nullptr);
        set_dialog_hook(nullptr);
        LaunchLog::uninstall();
    }
    // Replaces the pinned list with unlabelled records for the given folders, in order.
    void pin(const QStringList &folders)
    {
        Json config = load_config();
        std::vector<PinRecord> records;
        for (const QString &f : folders)
            records.push_back({f, std::nullopt});
        write_pinned(config, records);
        save_config(config);
    }
    FloatingPanel *open()
    {
        panel = new FloatingPanel;
        panel->show();
        // Gives the shown panel 50 ms to lay out its rows before buttons are looked up.
        spin(50);
        return panel;
    }
    // Only visible buttons count, so rows hidden under a collapsed header, or left over from an
    // earlier build, are not found.
    QPushButton *button(const QString &text)
    {
        for (QPushButton *b : panel->findChildren<QPushButton *>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    }

    TempAppEnv env;
    QPointer<FloatingPanel> panel;
    std::vector<ShownBox> boxes;
    QMessageBox::StandardButton box_answer = QMessageBox::Ok;
    std::vector<DialogRequest> requests;
    std::vector<std::optional<QString>> answers;
    LaunchLog launches;
    std::vector<Launch> launched() const { return launches.all(); }
};

TEST_F(Panel, OpensWithItsRowsAndTheFolderList)
{
    const QString a = env.make_dir("jobs/Alpha");
    const QString b = env.make_dir("jobs/Beta");
    pin({a, b});
    open();
    EXPECT_EQ(panel->windowTitle(), "Corvane");
    EXPECT_GE(panel->minimumWidth(), 220);
    EXPECT_EQ(panel->minimumHeight(), 200);
    for (const char *caption :
         {"  🌲  Pin Folder Tree", "  📌  Pin a File", "  📌  Pin a Folder", "  📄  Re-Name",
          "  📁  New Project", "  📎  Save Email Attachments", "📂  Open Corvane Folder", " ▼  Local",
          "  ▼  Miscellaneous", "  📁  Alpha", "  📁  Beta"})
        EXPECT_NE(button(QString::fromUtf8(caption)), nullptr) << caption;

    // The first click on a header collapses it, and the list is rebuilt without its folders.
    button(" ▼  Local")->click();
    spin(20);
    EXPECT_EQ(load_config()["panel"]["collapsed_drives"]["Local"], true);
    EXPECT_NE(button(" ▶  Local"), nullptr);
    EXPECT_EQ(button("  📁  Alpha"), nullptr);

    // A socket nobody filled answers with a notice that stays.
    button("  📌  Pin a File")->click();
    spin(20);
    // Exactly one notice label exists, and it stays visible after the click.
    const auto notices = panel->findChildren<QLabel *>("notice");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0]->isVisible());
    EXPECT_EQ(notices[0]->text(), "Pinned files is not part of this build of Corvane yet.");
}

// A folder pinned from a shell or a file manager (another process) shows in the open panel
// without its ↻, as does a pin taken out by a hand edit: the tray's watch on config.json
// tells the panel.
TEST_F(Panel, PinsChangedByAnotherProcessShowAtOnce)
{
    const QString a = env.make_dir("jobs/Alpha");
    pin({a});
    open();
    // The watch is started by the test, as the tray would, so the panel hears about file changes.
    ConfigWatch watch;
    ASSERT_TRUE(watch.start());
    const QString b = env.make_dir("jobs/Gamma");
    QProcess tool;
    // Another process pins Gamma through the --pin option. Up to 20 s are allowed for it to
    // finish.
    tool.start(corvane_exe(), {"--pin", b});
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_TRUE(spin_until([&] { return button("  📁  Gamma"); }, 3000));
    EXPECT_NE(button("  📁  Alpha"), nullptr);

    Json config = load_config();
    // Written straight to the file as a plain array of paths, bypassing save_config, so only the
    // watch can tell the panel.
    config["pinned"] = Json::array({b.toStdString()});
    write_file(CONFIG_FILE(), QByteArray::fromStdString(config.dump()));
    EXPECT_TRUE(spin_until([&] { return !button("  📁  Alpha"); }, 3000));
    EXPECT_NE(button("  📁  Gamma"), nullptr);
}

TEST_F(Panel, CaptionsFitAtTheDefaultSizeAndGiveWayWhenNarrower)
{
    open();
    spin(50);
    QList<ElidingButton *> captions;
    for (QPushButton *button : panel->findChildren<QPushButton *>())
        if (auto *b = dynamic_cast<ElidingButton *>(button); b && b->isVisible())
            captions << b;
    // At least ten visible ElidingButtons must exist for the checks below to mean anything.
    ASSERT_GE(captions.size(), 10);
    // A fresh account: the stock 280 widens to what the captions need, and nothing is cut.
    EXPECT_GE(panel->width(), 280);
    for (ElidingButton *b : captions) {
        EXPECT_FALSE(b->elided()) << b->text().toStdString() << " shown as "
                                  << b->shown_text().toStdString();
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    }
    // The panel widened past its minimum to fit the captions.
    EXPECT_GT(panel->width(), panel->minimumWidth());

    // As narrow as it goes: captions are cut with "…", keep their glyph, and the tooltip
    // gives the whole text.
    panel->resize(panel->minimumWidth(), panel->height());
    spin(50);
    ElidingButton *tree = nullptr;
    for (ElidingButton *b : captions)
        if (b->text() == QString::fromUtf8("  🌲  Pin Folder Tree"))
            tree = b;
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->elided());
    EXPECT_TRUE(tree->shown_text().startsWith(QString::fromUtf8("  🌲  ")));
    EXPECT_TRUE(tree->shown_text().endsWith(QString::fromUtf8("…")));
    // The shown text's width in the button's font fits inside the button.
    EXPECT_LE(QFontMetrics(tree->font()).horizontalAdvance(tree->shown_text()), tree->width());
    const QPoint at(4, 4);
    // A tooltip event at 4,4 must bring up the full uncut caption.
    QHelpEvent help(QEvent::ToolTip, at, tree->mapToGlobal(at));
    QApplication::sendEvent(tree, &help);
    EXPECT_EQ(QToolTip::text(), tree->text());
    QToolTip::hideText();
    // The title strip is never squeezed under its own title.
    for (QLabel *l : panel->findChildren<QLabel *>()) {
        if (l->isVisible() && l->text() == "Corvane by Mereholt") {
            EXPECT_GE(l->width(), l->sizeHint().width());
        }
    }
}

TEST_F(Panel, ASizeTheUserChoseIsKept)
{
    Json config = load_config();
    // A saved size of 300x420 wins over the widening a fresh account gets.
    config["panel"]["geometry"] = "300x420+40+40";
    save_config(config);
    open();
    EXPECT_EQ(panel->size(), QSize(300, 420));
}

TEST_F(Panel, PinUnpinAndRename)
{
    const QString office = env.make_dir("Office Templates");
    const QString job = env.make_dir("Job");
    Json config = load_config();
    config["office_templates_folder"] = jstr(office);
    save_config(config);
    open();
    // The Office Templates folder is pinned by the panel itself, once the check comes back.
    spin(15000, [&] { return button("  📁  Office Templates") != nullptr; });
    EXPECT_EQ(pin_label(load_config(), office), "Office Templates");

    answers = {job};
    panel->pin_a_folder();
    EXPECT_EQ(requests.back().title, "Select a folder to pin to Corvane");
    EXPECT_EQ(pinned_paths(load_config()), QStringList({office, job}));
    // The same folder with a trailing slash counts as already pinned, and one box says so.
    answers = {job + "/"};
    panel->pin_a_folder();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.back().text, "That folder is already pinned.");

    // Unpinning the Office Templates folder is refused with a pointer to Settings, and both pins
    // remain.
    panel->unpin_folder(office);
    EXPECT_EQ(boxes.back().text, "This is your Office Templates folder — to remove it, clear it "
                                 "in Settings (tray → Settings).");
    EXPECT_EQ(pinned_paths(load_config()).size(), 2);

    // Surrounding spaces are trimmed from the new label.
    answers = {QString("  Current job  ")};
    panel->rename_pin(job, false);
    EXPECT_EQ(requests.back().title, "Rename pin");
    EXPECT_EQ(requests.back().prompt, "Display name (leave blank to use the real folder name):");
    EXPECT_EQ(pin_label(load_config(), job), "Current job");
    spin(20);
    EXPECT_NE(button("  📁  Current job"), nullptr);
    answers = {std::nullopt}; // cancelled: unchanged
    panel->rename_pin(job, false);
    EXPECT_EQ(requests.back().initial, "Current job");
    EXPECT_EQ(pin_label(load_config(), job), "Current job");
    // true clears the label without asking, leaving none.
    panel->rename_pin(job, true);
    EXPECT_EQ(pin_label(load_config(), job), std::nullopt);

    panel->unpin_folder(job);
    EXPECT_EQ(pinned_paths(load_config()), QStringList({office}));
}

TEST_F(Panel, FolderMenuAndCopyPath)
{
    const QString job = env.make_dir("Job");
    pin({job});
    open();
    // The timer fires while the menu is open, reads the active popup's entries and closes it.
    // texts is filled before show_folder_context_menu returns, which holds only while that call
    // waits for the menu to close.
    auto entries = [&]() {
        QStringList texts;
        QTimer::singleShot(50, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *a : menu->actions())
                    texts << (a->isSeparator() ? QString("---") : a->text());
                menu->close();
            }
        });
        panel->show_folder_context_menu(QPoint(10, 10), job);
        return texts;
    };
    const QStringList plain = {
        "Open",    "Copy path", "📤  Send via Corvane Drop…", "View folder tree...", "---",
        "Rename…", "---",       "Unpin from Corvane"};
    EXPECT_EQ(entries(), plain);
    Json config = load_config();
    set_pin_label(config, job, QString("Label"));
    save_config(config);
    QStringList labelled = plain;
    // Index 6 places the reset entry after Rename and before the second separator.
    labelled.insert(6, "Reset to folder name");
    EXPECT_EQ(entries(), labelled);

    // The trailing slash is dropped and the blank entry skipped. Only text is put on the
    // clipboard, with no URLs.
    panel->copy_paths_to_clipboard({job + "/", "  "});
    const QMimeData *data = QApplication::clipboard()->mimeData();
    EXPECT_EQ(data->text(), job);
    EXPECT_FALSE(data->hasUrls());
}

TEST_F(Panel, UnreachableFolderOffersToReconnect)
{
    // A folder that is not there is said so at once: no share to reconnect.
    const QString gone = env.root() + "/gone/Job";
    // Three kinds of unreachable pin: a missing local folder, an unknown server's share and a
    // drive letter.
    pin({gone, QString("\\\\nosuchserver\\projects\\Job 9"), QString("Q:\\Jobs\\Job 7")});
    open();
    box_answer = QMessageBox::Retry;
    panel->open_folder_checked(gone);
    spin(15000, [&] { return !boxes.empty(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Corvane");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].text, "This folder doesn't exist — it may have been moved, renamed or "
                             "deleted.\n\n" +
                                 gone);
    // Retry was the answer, yet after 200 ms nothing has been launched for a folder that does not
    // exist.
    spin(200);
    EXPECT_TRUE(launched().empty());

    // A colleague's drive letter has nothing here to connect to.
    panel->open_folder_checked("Q:\\Jobs\\Job 7");
    spin(15000, [&] { return boxes.size() == 2; });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Q:\\Jobs\\Job 7 is on a Windows drive (Q:) that this computer has "
                             "no counterpart for.");

    // A share that is not mounted here: Cancel does nothing.
    box_answer = QMessageBox::Cancel;
    panel->open_folder_checked("\\\\nosuchserver\\projects\\Job 9");
    spin(15000, [&] { return boxes.size() == 3; });
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].icon, QMessageBox::Question);
    EXPECT_TRUE(boxes[2].text.startsWith("This folder is on a share that isn't connected on this "
                                         "computer."))
        << boxes[2].text.toStdString();
    EXPECT_TRUE(launched().empty());

    // Retry opens the share's root in the file manager, which asks for the credentials.
    box_answer = QMessageBox::Retry;
    panel->open_folder_checked("\\\\nosuchserver\\projects\\Job 9");
    spin(15000, [&] { return !launched().empty(); });
    std::vector<Launch> started = launched();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].how, "folder");
    EXPECT_EQ(started[0].target, "smb://nosuchserver/projects");

    // A reachable folder opens in the file manager.
    launches.clear();
    const QString here = env.make_dir("here");
    panel->open_folder_checked(here);
    spin(15000, [&] { return !launched().empty(); });
    started = launched();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].target, here);
}

// Clicking a pin on a share that hangs never freezes the panel, and 50 clicks do not pile up
// threads waiting on it.
TEST_F(Panel, HungShareNeverFreezesThePanel)
{
    HangMount mount(env.root() + "/share");
    // Skipped where a hanging mount cannot be made.
    if (!mount.ok())
        GTEST_SKIP() << mount.error().toStdString();
    const QString pinned = mount.path() + "/Projects/Job";
    pin({pinned});
    open();
    box_answer = QMessageBox::Cancel;
    // Records the longest stall of the event loop while the clicks are handled, which must stay
    // under 1.5 s.
    const LoopGapMeter gaps;
    QElapsedTimer clock;
    clock.start();
    // 50 clicks in a row on the same hanging pin.
    for (int i = 0; i < 50; ++i)
        button("  📁  Job")->click();
    spin(20000, [&] { return boxes.size() == 50; });
    ASSERT_EQ(boxes.size(), 50u);
    // Only a probe that timed out is "not responding".
    EXPECT_TRUE(boxes[0].text.startsWith("This folder isn't responding"));
    EXPECT_LT(clock.elapsed(), 15000); // "not responding" comes after 3 s
    // All 50 probes of the hung share run on at most 4 threads.
    EXPECT_LE(ReachabilityService::instance().threads(), 4);
    EXPECT_LT(gaps.longest(), 1500);
}

TEST_F(Panel, SavesItsPlaceAfterAMove)
{
    open();
    panel->move(130, 90);
    // The place is saved after a delay, so the test waits up to 900 ms for the stored geometry to
    // leave its default.
    spin(900, [&] { return load_config()["panel"]["geometry"] != "280x500+100+100"; });
    EXPECT_EQ(qstr(load_config()["panel"]["geometry"].get<std::string>()),
              QString("%1x%2+130+90").arg(panel->width()).arg(panel->height()));
    // Switching on-top saves the setting, sets the window flag and leaves the panel visible.
    panel->toggle_pin();
    EXPECT_EQ(load_config()["panel"]["always_on_top"], true);
    EXPECT_TRUE(panel->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel->isVisible());
}

} // namespace
