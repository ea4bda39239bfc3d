/*
 * Tests the pin folder tree dialog that show_folder_tree opens. The tree is scanned in the
 * background, and the Apply button becomes enabled once the list is filled. A large tree raises a
 * Yes/No/Cancel box, where No keeps two levels, and an empty folder argument first asks for a
 * folder through the chooser hook. Ticks start from the pinned folders, and Apply pins and unpins
 * and then reports the counts. Dialogs are found among visible top-level windows by title, and
 * TearDown closes them so no test sees another's.
 */
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/pins.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "tray/folder_tree.h"
#include "tray/ui/folder_tree_dialog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <deque>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

class TreeDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_application(); }
    void SetUp() override
    {
        // Records each chooser's title and answers with chosen, which is nullopt (a cancel) unless
        // the test sets it.
        set_dialog_hook([this](const DialogRequest &r) -> std::optional<QString> {
            chooser_titles << r.title;
            return chosen;
        });
    }
    void TearDown() override
    {
        for (QWidget *w : dialogs())
            w->close();
        QApplication::processEvents();
        set_dialog_hook({});
    }

    // Only visible top-level windows with this exact title count as folder tree dialogs.
    static std::vector<QWidget *> dialogs()
    {
        std::vector<QWidget *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "Pin Folder Tree — Corvane by Mereholt")
                out.push_back(w);
        return out;
    }

    // The model of the one open dialog once its list is filled.
    QAbstractItemModel *listed(QWidget *dialog)
    {
        auto *view = dialog->findChild<QTreeView *>();
        // An enabled Apply button is taken as the sign that the list is filled. Waits up to 10 s.
        EXPECT_TRUE(spin_until(
            [&] {
                for (QPushButton *b : dialog->findChildren<QPushButton *>())
                    if (b->text() == "Apply")
                        return b->isEnabled();
                return false;
            },
            10000));
        return view->model();
    }

    // The dialog that opens for `folder` (windows are listed in no particular order).
    QWidget *open(const QString &folder)
    {
        // A snapshot taken before opening identifies the new dialog as the one not present before.
        // The result is null if none appears within 5 s.
        const std::vector<QWidget *> before = dialogs();
        show_folder_tree(nullptr, folder);
        QWidget *added = nullptr;
        spin_until(
            [&] {
                for (QWidget *w : dialogs())
                    if (std::find(before.begin(), before.end(), w) == before.end())
                        added = w;
                return added != nullptr;
            },
            5000);
        return added;
    }

    TempAppEnv env;
    BoxAnswers box;
    // boxes and answers refer into the BoxAnswers member, so tests script answers and read
    // recorded boxes through these names.
    std::vector<ShownBox> &boxes = box.boxes;
    std::deque<QMessageBox::StandardButton> &answers = box.answers;
    QStringList chooser_titles;
    std::optional<QString> chosen;
};

QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

TEST_F(TreeDialog, LargeTreeAsksAndNoListsTwoLevels)
{
    // 10 + 10 + 230 = 250 subfolders within four levels.
    const QString root = env.make_dir("job");
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 23; ++j)
            env.make_dir(QStringLiteral("job/d%1/sub/leaf%2").arg(i).arg(j));
    Json config = load_config();
    // "D1/SUB" is pinned in a different letter case from the folder on disk, yet must still start
    // ticked.
    write_pinned(config, {{root + "/d0", QString("Zero")}, {root + "/D1/SUB", std::nullopt}});
    save_config(config);

    // Yes keeps the whole list.
    answers = {QMessageBox::Yes};
    QWidget *all = open(root);
    ASSERT_TRUE(all);
    EXPECT_EQ(listed(all)->rowCount(), 250);
    all->close();
    boxes.clear();

    // No limits the tree to two levels: 10 d folders plus 10 sub folders give 20 rows. The folder
    // is asked for because none is passed.
    answers = {QMessageBox::No};
    chosen = root;
    QWidget *dialog = open(QString());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(chooser_titles, QStringList({"Select folder to view tree"}));
    QAbstractItemModel *model = listed(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Large folder tree");
    EXPECT_EQ(boxes[0].text, "This folder contains 250 subfolders within 4 levels.\n\nYes — show "
                             "all (may be slow)\nNo — limit to top 2 levels only\nCancel — abort");
    ASSERT_EQ(model->rowCount(), 20);

    // Pinned folders start ticked (any letter case); untick one, tick two, apply.
    int ticked = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex i = model->index(r, 0);
        ticked += i.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        const QString text = i.data().toString();
        // Rows carry a folder icon, and second-level rows are indented by four spaces.
        if (text == "📁  d0")
            model->setData(i, Qt::Unchecked, Qt::CheckStateRole);
        if (text == "📁  d2" || text == "    📁  sub")
            model->setData(i, Qt::Checked, Qt::CheckStateRole);
    }
    EXPECT_EQ(ticked, 2);
    button(dialog, "Apply")->click();
    // d2 and nine of the ten "sub" rows are new (d1's was pinned); d0 went.
    EXPECT_EQ(boxes.back().text, "Folder tree applied.\n\nPinned: 10\nUnpinned: 1");
    QStringList pinned = pinned_paths(load_config());
    EXPECT_FALSE(pinned.contains(root + "/d0"));
    EXPECT_TRUE(pinned.contains(root + "/d2"));
}

TEST_F(TreeDialog, SmallTreesOpenWithoutAQuestionSeveralAtOnce)
{
    const QString a = env.make_dir("a");
    for (int i = 0; i < 150; ++i)
        env.make_dir(QStringLiteral("a/%1").arg(i));
    const QString b = env.make_dir("b");
    env.make_dir("b/only");
    // Two dialogs are open at once. 150 subfolders raise no question.
    QWidget *first = open(a);
    QWidget *second = open(b);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    QAbstractItemModel *many = listed(first);
    EXPECT_EQ(many->rowCount(), 150);
    EXPECT_EQ(listed(second)->rowCount(), 1);
    EXPECT_TRUE(boxes.empty());
    // In the order a file manager shows: 0, 1, 2 … 9, 10, not 0, 1, 10, 100.
    for (int i = 0; i < many->rowCount(); ++i)
        EXPECT_EQ(many->index(i, 0).data().toString(), QStringLiteral("📁  %1").arg(i));
    // Finds the status label by its fixed opening words. The count is singular for one subfolder.
    auto status = [](QWidget *dialog) {
        for (QLabel *l : dialog->findChildren<QLabel *>())
            if (l->text().startsWith("Tick subfolders"))
                return l->text();
        return QString();
    };
    EXPECT_EQ(status(first), "Tick subfolders to pin to Corvane.  150 subfolders shown.");
    EXPECT_EQ(status(second), "Tick subfolders to pin to Corvane.  1 subfolder shown.");

    // Applying without changes reports 0 and 0.
    button(second, "Apply")->click();
    EXPECT_EQ(boxes.back().text, "Folder tree applied.\n\nPinned: 0\nUnpinned: 0");

    // A missing folder gives a "Folder not found." box, the second box after the Apply report.
    show_folder_tree(nullptr, env.root() + "/missing");
    ASSERT_TRUE(spin_until([&] { return boxes.size() == 2; }, 5000));
    EXPECT_EQ(boxes.back().text, "Folder not found.");
}

} // namespace
