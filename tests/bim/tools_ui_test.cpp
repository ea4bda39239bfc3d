// The Re-Name and New Project windows driven as a user would, on Qt's offscreen platform,
// with the dialog, message-box and launch seams standing in for the person and the desktop.

#include "bim/bim_decode.h"
#include "bim/ui/new_project_tool.h"
#include "bim/ui/preview_pane.h"
#include "bim/ui/rename_tool.h"
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "core/ui/placement.h"
#include "drawing_pdf.h"
#include "platform/opener.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>
#include <mutex>

using namespace corvane;
using namespace corvane::test;

namespace {

// Looks a child up by object name, adds a non-fatal failure naming it when it is missing, and
// returns whatever was found.
template <typename T> T *child(QWidget *w, const char *name)
{
    T *found = w->findChild<T *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The rename window's widget named "preview" is expected to be a PreviewPane; a widget of another
// type gives null and a failure.
PreviewPane *pane_of(QWidget *w)
{
    auto *pane = dynamic_cast<PreviewPane *>(w->findChild<QWidget *>(QStringLiteral("preview")));
    EXPECT_NE(pane, nullptr);
    return pane;
}

// Message boxes and launches are replaced by hooks that record what would have been shown or
// opened: each box is answered Ok and each launch reported as done. Tests therefore read the
// user-facing outcome from boxes and launched().
class ToolWindows : public ::testing::Test {
protected:
    // Makes sure the application object the widgets need exists, once for the whole suite.
    static void SetUpTestSuite() { ensure_application(); }
    void SetUp() override
    {
        // Points the field tables at the shipped resource file, so list contents and their first
        // entries are known.
        reset_fields_cache(
            QStringList{QStringLiteral(CORVANE_SOURCE_RESOURCES "/bim_fields.json")});
        set_message_box_hook([this](const ShownBox &b) {
            boxes.push_back(b);
            return QMessageBox::Ok;
        });
        // launches is only touched under launch_mutex, both when the hook records and when
        // launched() copies it.
        set_launch_hook([this](const Launch &l) {
            std::lock_guard<std::mutex> guard(launch_mutex);
            launches.push_back(l.how + ":" + l.target);
            return true;
        });
    }
    void TearDown() override
    {
        // The hooks are cleared so later tests get the default dialogs and launches, and the
        // fields cache is reset.
        set_message_box_hook(nullptr);
        set_launch_hook(nullptr);
        set_dialog_hook(nullptr);
        reset_fields_cache();
        // Windows that are still open go the way closing takes them (a copy or render in
        // flight is dropped first); helper popups go with their owners.
        QList<QPointer<QWidget>> open;
        // Only parentless widgets are collected, held by QPointer so that a window deleted while
        // closing reads as null rather than dangling.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->parentWidget())
                open.append(w);
        }
        for (const QPointer<QWidget> &w : open) {
            if (w)
                w->close();
        }
        // The predicate never holds, so this just runs events for 50 ms, letting closes and
        // deferred deletions finish before the remaining windows are deleted.
        spin_until([] { return false; }, 50);
        for (const QPointer<QWidget> &w : open)
            delete w.data();
    }
    QStringList launched()
    {
        std::lock_guard<std::mutex> guard(launch_mutex);
        return launches;
    }

    TempAppEnv env;
    std::vector<ShownBox> boxes;
    std::mutex launch_mutex;
    QStringList launches;
};

class RenameWindowTest : public ToolWindows {
protected:
    void SetUp() override
    {
        ToolWindows::SetUp();
        folder = env.make_dir("share/1234 - Tower/Inbox");
        source = folder + "/plan.pdf";
        // A generated PDF drawing at A1 size with a fixed time, so the copy's time can be
        // compared.
        write_file(source, QByteArray::fromStdString(drawing_pdf(A1_W, A1_H, 4, 3, 4)),
                   QDateTime::fromString("2022-02-02T10:00:00", Qt::ISODate));
    }
    void fill(QWidget *w)
    {
        child<QLineEdit>(w, "project")->setText("ABC");
        child<QLineEdit>(w, "originator")->setText("XYZ");
        // Combo entries are chosen by their whole text: code, dash and description.
        child<QComboBox>(w, "level")->setCurrentText("GF \u2014 Ground floor");
        child<QComboBox>(w, "type")->setCurrentText("DR \u2014 Drawing");
        child<QComboBox>(w, "role")->setCurrentText("A \u2014 Architect");
        child<QLineEdit>(w, "number")->setText("1001");
        child<QLineEdit>(w, "description")->setText("Ground floor plan");
    }
    QString folder;
    QString source;
};

TEST_F(RenameWindowTest, BuildsTheNameCopiesOpensAndCloses)
{
    QPointer<QWidget> w = open_rename_window(source);
    EXPECT_EQ(w->windowTitle(), "Corvane \u2014 Re-Name");
    EXPECT_EQ(child<QLabel>(w, "naming")->text(), "Naming: plan.pdf");
    // The lists start at their first entries; Remember is ticked.
    EXPECT_EQ(child<QComboBox>(w, "level")->currentText(), "ZZ \u2014 Multiple levels");
    EXPECT_TRUE(child<QCheckBox>(w, "remember")->isChecked());
    // Before filling in, empty texts show their defaults and each list shows its first code.
    EXPECT_EQ(child<QLabel>(w, "name")->text(), "PROJ-ORIG-ZZ-DR-A-0000-P01.01.pdf");

    fill(w);
    const QString name = "ABC-XYZ-GF-DR-A-1001-P01.01 Ground floor plan.pdf";
    EXPECT_EQ(child<QLabel>(w, "name")->text(), name);
    // No panel: the window goes to (80, 80), at its minimum width.
    EXPECT_EQ(w->pos(), QPoint(80, 80)); // the frame's place
    EXPECT_EQ(w->size(), QSize(480, 500));

    child<QPushButton>(w, "create")->click();
    // A successful create closes the window on its own, and the QPointer turns null once it is
    // gone.
    ASSERT_TRUE(spin_until([&] { return w.isNull(); }, 5000)) << "closes after creating";
    const QString copy = folder + "/" + name;
    EXPECT_EQ(read_file(copy), read_file(source));
    EXPECT_EQ(QFileInfo(copy).lastModified(), QFileInfo(source).lastModified());
    EXPECT_EQ(pinned_paths(load_config()), QStringList({folder}));
    EXPECT_EQ(json_member_text(load_config(), "rename_default_originator"), "XYZ");
    // The copy is then opened as a document through the launch hook; the wait allows for the
    // launch arriving after the close.
    EXPECT_TRUE(spin_until([&] { return launched() == QStringList({"document:" + copy}); }, 3000))
        << launched().join(", ").toStdString();

    // Again with the same fields: the next free name, said on the status line.
    w = open_rename_window(source);
    // Remember was left ticked, so the originator typed last time is offered.
    EXPECT_EQ(child<QLineEdit>(w, "originator")->text(), "XYZ");
    fill(w);
    child<QPushButton>(w, "create")->click();
    const QString second = "ABC-XYZ-GF-DR-A-1001-P01.01 Ground floor plan_2.pdf";
    // With the name taken, the status line reports the suffixed name before the window closes.
    ASSERT_TRUE(spin_until(
        [&] {
            return w && child<QLabel>(w, "status")->text() ==
                            "Name already existed \u2014 saved as " + second;
        },
        5000))
        << (w ? child<QLabel>(w, "status")->text().toStdString() : "closed");
    ASSERT_TRUE(spin_until([&] { return w.isNull(); }, 5000));
    EXPECT_TRUE(QFileInfo(folder + "/" + second).isFile());
    // The success path never raises a message box.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(RenameWindowTest, ANameThatWouldLeaveTheFolderIsRefused)
{
    QPointer<QWidget> w = open_rename_window(source);
    fill(w);
    child<QLineEdit>(w, "description")->setText("../x");
    EXPECT_EQ(child<QLabel>(w, "name")->text(), "ABC-XYZ-GF-DR-A-1001-P01.01 ../x.pdf");
    child<QPushButton>(w, "create")->click();
    spin_until([] { return false; }, 300);
    ASSERT_FALSE(w.isNull());
    // The refusal appears on the status line and the window stays open; neither the folder nor its
    // parent gains a file, and nothing is pinned.
    EXPECT_EQ(child<QLabel>(w, "status")->text(),
              "Not created \u2014 a file name cannot contain /");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"plan.pdf"}));
    EXPECT_EQ(QDir(folder + "/..").entryList(QDir::Files), QStringList());
    EXPECT_TRUE(pinned_paths(load_config()).isEmpty());
}

TEST_F(RenameWindowTest, WithoutFieldTablesTheListsAreLeftOut)
{
    // A missing tables file leaves no combo boxes; with no extension either, the name has no
    // level, type or role codes and ends at the revision.
    reset_fields_cache(QStringList{env.root() + "/missing.json"});
    const QString bare = folder + "/README";
    write_file(bare, "text");
    QPointer<QWidget> w = open_rename_window(bare);
    EXPECT_EQ(w->findChild<QComboBox *>(), nullptr);
    EXPECT_EQ(child<QLabel>(w, "name")->text(), "PROJ-ORIG-0000-P01.01");

    child<QCheckBox>(w, "preview_check")->setChecked(true);
    auto *pane = pane_of(w);
    EXPECT_TRUE(pane->isVisible());
    // 460 + 340 where the screen has room: this test screen is 800 wide, so a little less.
    EXPECT_GE(w->width(), 790);
    EXPECT_LE(w->frameGeometry().width(), available_area(w).width());
    // A file without an extension gets a generic notice rather than one naming an extension.
    EXPECT_EQ(pane->notice(), "No preview available\nfor this files");
    child<QCheckBox>(w, "preview_check")->setChecked(false);
    EXPECT_FALSE(pane->isVisible());
    // Hiding the pane gives back the minimum width.
    EXPECT_EQ(w->width(), 480);
}

TEST_F(RenameWindowTest, TypingStaysLiveWhileADenseSheetRenders)
{
    const QString dense = folder + "/dense.pdf";
    // An A0 sheet built with larger counts than the A1 fixture, so the render is still running
    // while the test types.
    write_file(dense, QByteArray::fromStdString(drawing_pdf(A0_W, A0_H, 60, 40, 30)));
    QPointer<QWidget> w = open_rename_window(dense);
    auto *pane = pane_of(w);
    bool shown = false;
    // The callback fires once the pane has shown a result, whether an image or a notice, as the
    // notice test below relies on.
    pane->on_rendered = [&] {
        shown = true;
    };
    child<QCheckBox>(w, "preview_check")->setChecked(true);
    // The render runs on a worker: the form answers at once.
    EXPECT_TRUE(pane->busy());
    child<QLineEdit>(w, "number")->setText("2002");
    EXPECT_TRUE(child<QLabel>(w, "name")->text().startsWith("PROJ-ORIG-ZZ-DR-A-2002-P01.01"));
    ASSERT_TRUE(spin_until([&] { return shown; }, 20000));
    EXPECT_TRUE(pane->has_image());
    EXPECT_FALSE(pane->busy());

    // A resize renders once, after the pane has been left alone for the debounce time.
    shown = false;
    // A 100 ms debounce; both resizes arrive within it, so no render starts at once.
    pane->set_resize_delay(100);
    w->resize(820, 520);
    QApplication::processEvents();
    w->resize(840, 540);
    QApplication::processEvents();
    EXPECT_FALSE(pane->busy());
    // Afterwards a render begins, or has already finished, and the test waits for it to be shown.
    ASSERT_TRUE(spin_until([&] { return pane->busy() || shown; }, 3000));
    ASSERT_TRUE(spin_until([&] { return shown; }, 20000));
}

TEST_F(RenameWindowTest, PreviewNotices)
{
    const QString broken = folder + "/broken.pdf";
    write_file(broken, "%PDF-1.7 nothing else");
    const QString tiff = folder + "/scan.tiff";
    // A large TIFF checks that images are scaled down to fit, and the 40×30 PNG checks that they
    // are never enlarged.
    QImage big(1200, 600, QImage::Format_RGB32);
    big.fill(Qt::darkGray);
    ASSERT_TRUE(big.save(tiff, "TIFF")) << "needs qt6-image-formats-plugins";
    const QString small = folder + "/icon.png";
    QImage(40, 30, QImage::Format_RGB32).save(small, "PNG");

    struct Row {
        QString file;
        bool image;
        QString notice;
    };
    const Row rows[] = {
        {broken, false, "Could not load preview"},
        {tiff, true, ""},
        {small, true, ""},
        {folder + "/model.DWG", false, "No preview available\nfor .DWG files"},
    };
    // Any bytes will do: the DWG only has to exist, since its notice comes from its extension,
    // with the case kept.
    write_file(folder + "/model.DWG", "x");
    for (const Row &r : rows) {
        QPointer<QWidget> w = open_rename_window(r.file);
        auto *pane = pane_of(w);
        bool shown = false;
        pane->on_rendered = [&] {
            shown = true;
        };
        child<QCheckBox>(w, "preview_check")->setChecked(true);
        ASSERT_TRUE(spin_until([&] { return shown; }, 10000)) << r.file.toStdString();
        EXPECT_EQ(pane->has_image(), r.image) << r.file.toStdString();
        EXPECT_EQ(pane->notice(), r.notice) << r.file.toStdString();
        if (r.image) {
            // Fitted into the pane less its margins; a small image is never enlarged.
            const QSize shown_size = pane->findChild<QLabel *>()->pixmap().size();
            EXPECT_LE(shown_size.width(), pane->width() - 20);
            if (r.file == small) {
                EXPECT_EQ(shown_size, QSize(40, 30));
            }
        }
        w->close();
        // Waits for the window to go before the next row opens, so each row has just one pane.
        spin_until([&] { return w.isNull(); }, 1000);
    }
    // A preview failure is also written to the log with this prefix.
    EXPECT_TRUE(read_file(LOG_FILE()).contains("handle_rename_arg preview error: "));
}

TEST_F(ToolWindows, RenameToolStartsFromTheChooserOrRefusesAFolder)
{
    const QString inbox = env.make_dir("inbox");
    Json config = load_config();
    config["bim_inbox"] = inbox.toStdString();
    save_config(config);
    std::vector<DialogRequest> asked;
    set_dialog_hook([&](const DialogRequest &r) {
        asked.push_back(r);
        // An empty optional stands for the user cancelling the chooser.
        return std::optional<QString>();
    });
    handle_rename_arg(); // cancelled chooser: the tool just ends
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, DialogKind::OpenFile);
    EXPECT_EQ(asked[0].title, "Re-Name \u2014 choose a file to name");
    // The chooser opens at the configured bim_inbox folder.
    EXPECT_EQ(asked[0].initial, inbox);

    // A folder is refused with a message box that names it, and no window is left visible.
    handle_rename_arg(inbox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Corvane \u2014 Re-Name");
    EXPECT_EQ(boxes[0].text, "Not a file:\n\n" + inbox);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(),
                             QApplication::topLevelWidgets().end(),
                             [](QWidget *w) { return w->isVisible(); }));
}

class NewProjectWindowTest : public ToolWindows {
protected:
    void SetUp() override
    {
        ToolWindows::SetUp();
        // A template with two subfolders, one holding a WIP readme that is checked after creation;
        // the location does not exist yet.
        tmpl = env.make_dir("templates/Standard");
        write_file(tmpl + "/01-WIP/readme.txt", "wip");
        write_file(tmpl + "/00-Admin/fees.xlsx", "fees");
        location = env.root() + "/jobs";
    }
    QString tmpl;
    QString location;
};

TEST_F(NewProjectWindowTest, CreatesPinsOpensAndCloses)
{
    QPointer<QWidget> w = open_newproject_window(tmpl);
    EXPECT_EQ(w->windowTitle(), "New Project");
    EXPECT_EQ(child<QLineEdit>(w, "template")->text(), tmpl);
    auto *create = child<QPushButton>(w, "create");
    EXPECT_FALSE(create->isEnabled());
    // The number is trimmed and the colon is dropped from the name when the folder name is built:
    // " 1234 " and "Tower: Block A" give 1234 - Tower Block A.
    child<QLineEdit>(w, "number")->setText(" 1234 ");
    child<QLineEdit>(w, "name")->setText("Tower: Block A");
    // With no location set, nothing is previewed.
    EXPECT_EQ(child<QLabel>(w, "preview")->text(), "");
    child<QLineEdit>(w, "location")->setText(location);
    const QString dest = location + "/1234 - Tower Block A";
    EXPECT_EQ(child<QLabel>(w, "preview")->text(), "Will create:  " + dest);
    // Create is awaited rather than checked at once, since it may turn on only after the event
    // loop runs.
    ASSERT_TRUE(spin_until([&] { return create->isEnabled(); }, 5000));

    // Names the cleaner refuses keep Create off; so does a template that is not there.
    child<QLineEdit>(w, "number")->setText("");
    child<QLineEdit>(w, "name")->setText("..");
    // An empty number with ".." as the name is refused: Create goes off and the preview is blank.
    EXPECT_FALSE(create->isEnabled());
    EXPECT_EQ(child<QLabel>(w, "preview")->text(), "");
    child<QLineEdit>(w, "number")->setText("1234");
    child<QLineEdit>(w, "name")->setText("Tower: Block A");
    child<QLineEdit>(w, "template")->setText(tmpl + "/nope");
    // Runs events for 200 ms so that a late enable would still be seen.
    spin_until([] { return false; }, 200);
    EXPECT_FALSE(create->isEnabled());
    child<QLineEdit>(w, "template")->setText(tmpl);
    ASSERT_TRUE(spin_until([&] { return create->isEnabled(); }, 5000));

    create->click();
    ASSERT_TRUE(spin_until([&] { return w.isNull(); }, 10000));
    EXPECT_TRUE(QFileInfo(dest + "/01-WIP/readme.txt").isFile());
    // Both the new project folder and its 01-WIP subfolder are pinned, in that order, and then the
    // project folder is opened.
    EXPECT_EQ(pinned_paths(load_config()), QStringList({dest, dest + "/01-WIP"}));
    EXPECT_TRUE(spin_until([&] { return launched() == QStringList({"folder:" + dest}); }, 3000))
        << launched().join(", ").toStdString();
    EXPECT_TRUE(boxes.empty());
}

// From the panel the tool starts with no folder: "Create in" offers the first project root,
// and Create stays where it is when the preview fills.
TEST_F(NewProjectWindowTest, CreateInStartsAtTheProjectRoot)
{
    Json config = load_config();
    // The blank root is skipped and the trailing slash is dropped, so "Create in" shows the
    // location exactly.
    config["project_roots"] =
        Json::array({"  ", jstr(location + "/"), jstr(env.root() + "/other")});
    save_config(config);
    QPointer<QWidget> w = open_newproject_window(std::nullopt);
    EXPECT_EQ(child<QLineEdit>(w, "location")->text(), location);
    auto create_at = [&] {
        // Events are processed first so the layout has settled before the button's position is
        // read.
        QApplication::processEvents();
        return child<QPushButton>(w, "create")->mapTo(w, QPoint(0, 0));
    };
    const QPoint before = create_at();
    child<QLineEdit>(w, "number")->setText("1234");
    child<QLineEdit>(w, "name")->setText("Tower Block A with a name long enough to wrap");
    EXPECT_EQ(child<QLabel>(w, "preview")->text(),
              "Will create:  " + location +
                  "/1234 - Tower Block A with a name long enough to wrap");
    // The wrapped preview must not push the button down, and Create keeps Cancel's height.
    EXPECT_EQ(create_at(), before);
    EXPECT_EQ(child<QPushButton>(w, "create")->height(), child<QPushButton>(w, "cancel")->height());
    w->close();

    config["project_roots"] = Json::array();
    save_config(config);
    w = open_newproject_window(std::nullopt);
    // With no project roots the field starts empty.
    EXPECT_EQ(child<QLineEdit>(w, "location")->text(), "");
    w->close();
}

TEST_F(NewProjectWindowTest, ExistingFolderOrLocationInsideTheTemplateKeepsTheWindow)
{
    // A folder with the same number and name already exists, holding a file that must survive.
    write_file(location + "/77 - Mill/keep.txt", "keep");
    QPointer<QWidget> w = open_newproject_window(tmpl);
    child<QLineEdit>(w, "number")->setText("77");
    child<QLineEdit>(w, "name")->setText("Mill");
    child<QLineEdit>(w, "location")->setText(location);
    auto *create = child<QPushButton>(w, "create");
    ASSERT_TRUE(spin_until([&] { return create->isEnabled(); }, 5000));
    // Return in a field creates, as the button does.
    Q_EMIT child<QLineEdit>(w, "name")->returnPressed();
    ASSERT_TRUE(spin_until([&] { return !boxes.empty(); }, 5000));
    EXPECT_EQ(boxes[0].caption, "Corvane \u2014 New Project");
    EXPECT_EQ(boxes[0].text, "A folder named:\n\n77 - Mill\n\nalready exists here. Nothing was "
                             "changed \u2014 choose a different number/name or location.");
    // The window stays open, and the existing folder still holds only its own file.
    EXPECT_FALSE(w.isNull());
    EXPECT_EQ(QDir(location + "/77 - Mill").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"keep.txt"}));

    // A location inside the template passes the enable check but is refused on create with a
    // message box.
    child<QLineEdit>(w, "location")->setText(tmpl + "/01-WIP");
    ASSERT_TRUE(spin_until([&] { return create->isEnabled(); }, 5000));
    create->click();
    ASSERT_TRUE(spin_until([&] { return boxes.size() == 2; }, 5000));
    EXPECT_EQ(boxes[1].text, "Could not create the project:\n\nThe location is inside the "
                             "template folder, which cannot be copied into itself.");
    EXPECT_FALSE(w.isNull());
    // After the refusal Create stays on and nothing is pinned.
    EXPECT_TRUE(create->isEnabled());
    EXPECT_TRUE(pinned_paths(load_config()).isEmpty());
}

} // namespace
