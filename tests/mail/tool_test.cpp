// The attachment tool driven as a user would: each step runs against the window on top
// until it reports itself done.
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/pins.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "mail/mail_reader.h"
#include "mail/mail_source.h"
#include "mail/mail_test_util.h"
#include "mail/ui/save_attachments_tool.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <gtest/gtest.h>
#include <set>

using namespace corvane;
using namespace corvane::test;

namespace {

using Step = std::function<bool(QWidget *top)>;

// Feeds the steps to whatever modal window is on top, every few milliseconds.
class Driver {
public:
    // Each timer tick offers the front step the current modal window, and a step that returns
    // false is offered again on the next tick. Because a QTimer only fires while an event loop
    // runs, the steps begin once the tool's own modal loop is running.
    explicit Driver(std::deque<Step> steps) : steps_(std::move(steps))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // activeModalWidget() is null whenever no modal window is up, so every step must
            // accept a null top; find and is both return false or null for it.
            if (!steps_.empty() && steps_.front()(QApplication::activeModalWidget()))
                steps_.pop_front();
        });
        timer_.start(5);
    }
    // Counts the steps not yet completed, and run expects zero once the tool has returned.
    size_t left() const { return steps_.size(); }

private:
    // The steps in order, with the next one to try at the front.
    std::deque<Step> steps_;
    // The Driver owns the timer, so ticks stop when the Driver goes out of scope at the end of
    // run.
    QTimer timer_;
};

// Gives null for a null top; otherwise it searches all descendants for a widget of type W with
// that object name.
template <typename W> W *find(QWidget *top, const char *name)
{
    return top ? top->findChild<W *>(QLatin1String(name)) : nullptr;
}

// True only when a window exists, carries that object name and is visible, so steps use it to wait
// for the window they expect.
bool is(QWidget *top, const char *name)
{
    return top && top->objectName() == QLatin1String(name) && top->isVisible();
}

QString heading(QWidget *top)
{
    // Returns the first label whose text starts with the counter prefix, such as "Save Attachments
    // (1 of 2)", or an empty string if there is none. Callers check is() first because top must
    // not be null here.
    for (QLabel *l : top->findChildren<QLabel *>())
        if (l->text().startsWith("Save Attachments   ("))
            return l->text();
    return {};
}

// All check boxes under top, in findChildren order; the tests read them as chooser rows or as
// attachment rows.
QList<QCheckBox *> boxes(QWidget *top) { return top->findChildren<QCheckBox *>(); }

// A step that clicks a button of the named window once it is there and enabled.
Step click(const char *window, const char *button)
{
    // The window and button names are string literals captured by value. Returning false leaves
    // the step pending until the window is visible and the button is enabled.
    return [=](QWidget *top) {
        auto *b = find<QPushButton>(top, button);
        if (!is(top, window) || !b || !b->isEnabled())
            return false;
        b->click();
        return true;
    };
}

// Builds a message with one base64 PDF attachment per name, whose body is "subject/name", so a
// saved file shows which message it came from (checked for plan.pdf below). The fixed From and
// Date headers give every such message the same sender and day in the chooser.
QByteArray message_with(const QString &subject, const QStringList &names)
{
    std::vector<MimePart> parts;
    for (const QString &n : names)
        parts.push_back(base64_part("application/pdf",
                                    {"Content-Disposition: attachment; filename=\"" + n + "\""},
                                    (subject + "/" + n).toUtf8()));
    return mime_message(
        {"From: Ann Lee <ann@x>", "Subject: " + subject, "Date: Tue, 4 Mar 2025 12:00:00 +0000"},
        parts);
}

// The hooks stand in for message boxes and folder dialogs so nothing blocks. Each box is recorded,
// passed to on_box and answered Ok. Each folder request is recorded and answered with
// folder_answer.
class SaveTool : public ::testing::Test {
protected:
    // Makes sure an application object exists before any widget is created.
    static void SetUpTestSuite() { ensure_application(); }
    void SetUp() override
    {
        // Both hooks capture this, and TearDown clears them so a later test never calls into a
        // fixture that is gone.
        set_message_box_hook([this](const ShownBox &b) {
            boxes_shown.push_back(b);
            if (on_box)
                on_box(b);
            return QMessageBox::Ok;
        });
        set_dialog_hook([this](const DialogRequest &r) -> std::optional<QString> {
            requests.push_back(r);
            return folder_answer;
        });
        // A fresh Downloads folder under the temporary environment, handed to each source and to
        // the tool.
        downloads = env.make_dir("home/Downloads");
    }
    void TearDown() override
    {
        set_message_box_hook(nullptr);
        set_dialog_hook(nullptr);
    }
    // The Driver is built before the tool starts so its timer is already armed when the tool's
    // modal loop begins. run_save_attachments returns only when the tool ends, so any step still
    // left means the tool closed early.
    void run(MailSource &source, std::deque<Step> steps)
    {
        Driver driver(std::move(steps));
        run_save_attachments(source, downloads);
        EXPECT_EQ(driver.left(), 0u) << "the tool ended before every step ran";
    }
    // Appends the folder to the pinned records stored in the config, so the save dialog has a
    // destination without browsing.
    void pin(const QString &folder)
    {
        Json config = load_config();
        std::vector<PinRecord> pins = pinned_records(config);
        pins.push_back({folder, std::nullopt});
        write_pinned(config, pins);
        save_config(config);
    }

    TempAppEnv env;
    QString downloads;
    std::vector<ShownBox> boxes_shown;
    // Called after a box is recorded, so a test can change the source before the tool goes on.
    std::function<void(const ShownBox &)> on_box;
    std::vector<DialogRequest> requests;
    // What every folder request returns; it stays empty unless a test sets it.
    std::optional<QString> folder_answer;
};

TEST_F(SaveTool, GivenFilesTickedRecentUntickedThenBrowseAndSave)
{
    const QString given_msg = mail_sample("EmailWith2Attachments.msg");
    const QString given_eml = env.root() + "/given.eml";
    // The tool is expected to list and save the second attachment, named CON, as attachment.pdf.
    write_file(given_eml, message_with("Site visit: notes?", {"plan.pdf", "CON"}));
    write_file(downloads + "/older.eml", message_with("Older", {"o.pdf"}));
    // Holds only an inline image, so the expected chooser rows leave it out entirely.
    write_file(
        downloads + "/inline-only.eml",
        mime_message(
            {"From: a@b", "Subject: pic"},
            {base64_part("image/png", {"Content-Disposition: inline; filename=logo.png"}, "png")}));
    const QString dest = env.make_dir("Projects/1234 - Tower");
    // Each press of Browse answers with dest.
    folder_answer = dest;
    QStringList chooser_rows;

    // Two given files, plus the Downloads folder to scan for more.
    FileMailSource source({given_msg, given_eml}, downloads);
    run(source,
        {
            [&](QWidget *top) {
                // Reads every chooser row together with its tick state the first time the chooser
                // appears.
                if (!is(top, "choose_emails"))
                    return false;
                for (QCheckBox *b : boxes(top)) {
                    chooser_rows << QString("%1 %2").arg(b->isChecked() ? "[x]" : "[ ]", b->text());
                    // Ticked and unticked tell apart at a glance in the list area.
                    const CheckBoxPixels seen = check_box_pixels(b);
                    EXPECT_GE(seen.box, 3.0) << b->text().toStdString();
                    if (b->isChecked()) {
                        EXPECT_GE(seen.tick, 3.0) << b->text().toStdString();
                    }
                }
                return true;
            },
            click("choose_emails", "continue"),
            [&](QWidget *top) {
                // Waits until the dialog shows the first message, identified by its counter
                // heading.
                if (!is(top, "save_attachments") || heading(top) != "Save Attachments   (1 of 2)")
                    return false;
                // No pins: nothing to save into until a folder is chosen.
                EXPECT_FALSE(find<QPushButton>(top, "save")->isEnabled());
                EXPECT_EQ(find<QLabel>(top, "preview")->text(), "");
                // Processes pending events so the layout settles before Save's position is read in
                // dialog coordinates.
                auto save_at = [&] {
                    QApplication::processEvents();
                    return find<QPushButton>(top, "save")->mapTo(top, QPoint(0, 0));
                };
                const QPoint save_before = save_at();
                // Browse goes through the dialog hook, which gives dest. The preview then names
                // the folder to create from the date, the sender and the subject.
                find<QPushButton>(top, "browse")->click();
                EXPECT_EQ(find<QLabel>(top, "preview")->text(),
                          "Will create:  " + dest +
                              "/2019-12-02 [Spelde van, CMMA (Kees)] [E-mail with 2 attachments]");
                EXPECT_EQ(save_at(), save_before) << "Save moved when the preview filled";
                return true;
            },
            click("save_attachments", "save"),
            [&](QWidget *top) {
                // Only the display name of the sender is shown, not the address.
                if (!is(top, "save_attachments") || heading(top) != "Save Attachments   (2 of 2)")
                    return false;
                EXPECT_EQ(find<QLineEdit>(top, "from")->text(), "Ann Lee");
                // A subject of spaces alone must disable Save; the real subject is then put back
                // before browsing again.
                find<QLineEdit>(top, "subject")->setText("  ");
                EXPECT_FALSE(find<QPushButton>(top, "save")->isEnabled()) << "blank subject";
                find<QLineEdit>(top, "subject")->setText("Site visit: notes?");
                find<QPushButton>(top, "browse")->click();
                return true;
            },
            [&](QWidget *top) {
                // Sizes arrive a moment after the dialog opens.
                if (!is(top, "save_attachments") || boxes(top).size() != 2 ||
                    !boxes(top)[0]->text().contains("KB"))
                    return false;
                // Both rows come back ticked, and CON is shown as attachment.pdf.
                EXPECT_EQ(boxes(top)[0]->text(), "plan.pdf  (1 KB)");
                EXPECT_EQ(boxes(top)[1]->text(), "attachment.pdf  (1 KB)");
                EXPECT_GE(check_box_pixels(boxes(top)[0]).tick, 3.0);
                return true;
            },
            click("save_attachments", "save"),
        });

    // The given files come first and ticked, in the given order. The Downloads file is listed
    // unticked, and the inline-only message is absent because it has no attachments.
    EXPECT_EQ(
        chooser_rows,
        QStringList({
            "[x] 2019-12-02   Spelde van, CMMA (Kees) — E-mail with 2 attachments   (2 files)",
            "[x] 2025-03-04   Ann Lee — Site visit: notes?   (2 files)",
            "[ ] 2025-03-04   Ann Lee — Older   (1 file)",
        }));
    // Only the first request's title is checked, though Browse was pressed once per message.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].title, "Choose a folder to save into");

    const QString first =
        dest + "/2019-12-02 [Spelde van, CMMA (Kees)] [E-mail with 2 attachments]";
    // The subject "Site visit: notes?" becomes "Site visit notes": the colon and the question mark
    // are dropped from the folder name.
    const QString second = dest + "/2025-03-04 [Ann Lee] [Site visit notes]";
    EXPECT_EQ(
        QDir(first).entryList(QDir::Files),
        QStringList({"Installatie handleiding.docx", "Installatiehandleiding S&I Agro.xlsx"}));
    // The saved bytes must equal the attachment streamed from the parsed message.
    const MailItem msg = read_mail_file(given_msg).items.at(0);
    EXPECT_EQ(read_file(first + "/Installatie handleiding.docx"),
              streamed(msg, msg.attachments[0]));
    EXPECT_EQ(QDir(second).entryList(QDir::Files), QStringList({"attachment.pdf", "plan.pdf"}));
    EXPECT_EQ(read_file(second + "/plan.pdf"), "Site visit: notes?/plan.pdf");
    // Every folder saved into is pinned, in the order of saving.
    EXPECT_EQ(pinned_paths(load_config()), QStringList({first, second}));
    // No box was shown because nothing failed.
    EXPECT_TRUE(boxes_shown.empty());
}

TEST_F(SaveTool, OnePinIsPreselectedAndARetryWritesNoSecondCopies)
{
    const QString dest = env.make_dir("Jobs");
    // With exactly one pin, its row is preselected and Save is enabled without Browse.
    pin(dest);
    FakeMailSource source;
    source.selected = {fake_mail("m", 3, "Report")};
    // Index 1 fails on the first attempt; the box text names it f1.pdf.
    source.failing = {1};
    // Clearing the failures when the error box appears lets the second Save succeed.
    on_box = [&](const ShownBox &) {
        source.failing.clear();
    };
    const QString folder = dest + "/2025-03-04 [Ann] [Report]";

    run(source, {
                    click("choose_emails", "continue"),
                    [&](QWidget *top) {
                        if (!is(top, "save_attachments"))
                            return false;
                        EXPECT_EQ(find<QListWidget>(top, "destinations")->currentRow(), 0);
                        EXPECT_TRUE(find<QPushButton>(top, "save")->isEnabled());
                        return true;
                    },
                    click("save_attachments", "save"),
                    [&](QWidget *top) {
                        // The failure is shown and the dialog stays, ready for another try.
                        if (boxes_shown.empty() || !is(top, "save_attachments") ||
                            !find<QPushButton>(top, "save")->isEnabled())
                            return false;
                        // After the failure only f0.pdf exists, and the new folder is not yet
                        // pinned.
                        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"f0.pdf"}));
                        EXPECT_FALSE(pinned_paths(load_config()).contains(folder));
                        return true;
                    },
                    click("save_attachments", "save"),
                });
    ASSERT_EQ(boxes_shown.size(), 1u);
    EXPECT_EQ(boxes_shown[0].caption, "Corvane — Save Attachments");
    EXPECT_EQ(boxes_shown[0].text,
              "Could not save attachments:\n\nf1.pdf: No space left on device");
    // Hidden files are listed too, so any extra file in the folder would break the match; f0.pdf
    // appears only once after the retry.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList({"f0.pdf", "f1.pdf", "f2.pdf"}));
    // The folder is pinned only after the successful retry, after the existing pin.
    EXPECT_EQ(pinned_paths(load_config()), QStringList({dest, folder}));
}

TEST_F(SaveTool, CancelInTheSecondDialogEndsTheRun)
{
    const QString dest = env.make_dir("Jobs");
    pin(dest);
    FakeMailSource source;
    source.selected = {fake_mail("One", 1), fake_mail("Two", 1), fake_mail("Three", 1)};
    std::set<QString> seen;
    // Records the heading of any save dialog and always returns false, so it can lead an ||
    // without ending a step.
    auto note = [&](QWidget *top) {
        if (is(top, "save_attachments"))
            seen.insert(heading(top));
        return false;
    };
    run(source,
        {
            click("choose_emails", "continue"),
            [&](QWidget *top) {
                // On the first save dialog, the comma expression clicks Skip and then yields true.
                return note(top) || (is(top, "save_attachments") &&
                                     (find<QPushButton>(top, "skip")->click(), true));
            },
            [&](QWidget *top) {
                note(top);
                if (!is(top, "save_attachments") || heading(top) != "Save Attachments   (2 of 3)")
                    return false;
                find<QPushButton>(top, "cancel")->click();
                return true;
            },
        });
    // The third heading never appears because Cancel ended the run. The pins are unchanged because
    // skipping and cancelling save nothing.
    EXPECT_EQ(seen,
              std::set<QString>({"Save Attachments   (1 of 3)", "Save Attachments   (2 of 3)"}));
    EXPECT_EQ(pinned_paths(load_config()), QStringList({dest}));
}

TEST_F(SaveTool, DroppedFilesJoinTheChooserTicked)
{
    const QString first = env.root() + "/first.eml";
    const QString dropped = env.root() + "/dropped.eml";
    write_file(first, message_with("First", {"a.pdf"}));
    write_file(dropped, message_with("Dropped", {"b.pdf", "c.pdf"}));
    // An empty Downloads path, so only the given and dropped files are listed.
    FileMailSource source({first}, QString());
    QStringList rows;
    run(source,
        {
            [&](QWidget *top) {
                if (!is(top, "choose_emails"))
                    return false;
                QMimeData mime; // the event does not own its data
                // first.eml is dropped again even though it is already listed.
                mime.setUrls({QUrl::fromLocalFile(dropped), QUrl::fromLocalFile(first)});
                QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                                Qt::NoModifier);
                // The drop is delivered through QObject's public event(), because QWidget::event
                // is protected.
                static_cast<QObject *>(top)->event(&drop); // straight in: no drag is under way
                return true;
            },
            [&](QWidget *top) {
                // Waits until the dropped file has added its row.
                if (!is(top, "choose_emails") || boxes(top).size() < 2)
                    return false;
                for (QCheckBox *b : boxes(top))
                    rows << QString("%1 %2").arg(b->isChecked() ? "[x]" : "[ ]", b->text());
                find<QPushButton>(top, "cancel")->click();
                return true;
            },
        });
    // The dropped file is appended ticked, and the file dropped a second time is not listed twice.
    EXPECT_EQ(rows, QStringList({"[x] 2025-03-04   Ann Lee — First   (1 file)",
                                 "[x] 2025-03-04   Ann Lee — Dropped   (2 files)"}));
}

// With nothing found the chooser still opens, says why it is empty and takes dropped files.
TEST_F(SaveTool, NothingFoundStillOffersTheDropArea)
{
    const QString plain = env.root() + "/plain.eml";
    write_file(plain, mime_message({"From: a@b", "Subject: no files"}));
    const QString dropped = env.root() + "/dropped.eml";
    write_file(dropped, message_with("Dropped", {"b.pdf"}));
    // Each case pairs the given files with the text the hint must start with.
    struct Case {
        QStringList given;
        QString note;
    } cases[] = {
        {{}, "No e-mail files given. "},
        {{plain}, "No emails with attachments found — "},
    };
    // The fixture, and with it boxes_shown, is shared by both cases.
    for (const Case &c : cases) {
        FileMailSource source(c.given, downloads);
        QString hint_before, hint_after;
        // Starts true so that a step which never ran makes the check below fail.
        bool continue_before = true;
        int rows_after = 0;
        run(source, {
                        [&](QWidget *top) {
                            if (!is(top, "choose_emails"))
                                return false;
                            hint_before = find<QLabel>(top, "hint")->text();
                            continue_before = find<QPushButton>(top, "continue")->isEnabled();
                            QMimeData mime;
                            mime.setUrls({QUrl::fromLocalFile(dropped)});
                            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                                            Qt::NoModifier);
                            static_cast<QObject *>(top)->event(&drop);
                            return true;
                        },
                        [&](QWidget *top) {
                            if (!is(top, "choose_emails") || boxes(top).empty())
                                return false;
                            rows_after = int(boxes(top).size());
                            hint_after = find<QLabel>(top, "hint")->text();
                            find<QPushButton>(top, "cancel")->click();
                            return true;
                        },
                    });
        EXPECT_TRUE(boxes_shown.empty());
        EXPECT_TRUE(hint_before.startsWith(c.note)) << hint_before.toStdString();
        EXPECT_TRUE(hint_before.contains("~/Downloads"));
        EXPECT_TRUE(hint_before.contains("Drop .eml, .msg or mbox files here"));
        // With nothing listed, Continue stays disabled.
        EXPECT_FALSE(continue_before);
        EXPECT_EQ(rows_after, 1);
        // Once a file is dropped, the empty-state note is gone from the hint.
        EXPECT_FALSE(hint_after.contains(c.note)) << hint_after.toStdString();
    }
}

} // namespace
