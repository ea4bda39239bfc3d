#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "core/settings.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "core/ui/placement.h"
#include "core/ui/settings_window.h"
#include "core/worker.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace corvane;
using namespace corvane::test;

namespace {

class SettingsWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_application(); }
    void SetUp() override
    {
        set_dialog_hook([this](const DialogRequest &r) -> std::optional<QString> {
            titles << r.title;
            return chosen;
        });
        set_quick_access_rebuild([this](const Json &) { ++rebuilds; });
    }
    void TearDown() override
    {
        if (window)
            window->close();
        QApplication::processEvents();
        set_dialog_hook({});
        set_quick_access_rebuild({});
        // A rebuild on the worker may still hold the hook, which counts into this fixture.
        wait_background_idle(5000);
        set_mail_opener({});
    }

    QPushButton *button(const QString &text, int nth = 0)
    {
        for (QPushButton *b : window->findChildren<QPushButton *>())
            if (b->text() == text && nth-- == 0)
                return b;
        return nullptr;
    }
    QString log_text() const { return QString::fromUtf8(read_file(LOG_FILE())); }

    TempAppEnv env;
    BoxAnswers box;
    std::vector<ShownBox> &boxes = box.boxes;
    QPointer<QWidget> window;
    QStringList titles;
    std::optional<QString> chosen;
    std::atomic<int> rebuilds{0};
};

TEST_F(SettingsWindowTest, SaveStoresExactlyTheChangesAndCancelNothing)
{
    Json config = DEFAULT_CONFIG;
    config["pinned"] = Json::array({Json{{"path", "/jobs/a"}, {"label", "Alpha"}}});
    config["project_roots"] = Json::array({"/jobs", "/old"});
    config["other"] = Json::object({{"x", 1}});
    save_config(config);
    const QByteArray before = read_file(CONFIG_FILE());

    window = show_settings_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Corvane Settings");
    // 460 by 790, or lower where the screen is: this test screen is 800 high.
    EXPECT_EQ(window->width(), 460);
    EXPECT_GT(window->height(), 700);
    EXPECT_LE(window->frameGeometry().height(), available_area(window).height());
    const QList<QComboBox *> combos = window->findChildren<QComboBox *>();
    const QList<QListWidget *> lists = window->findChildren<QListWidget *>();
    ASSERT_EQ(combos.size(), 3);
    ASSERT_EQ(lists.size(), 2);
    const auto combo_showing = [&](const QString &text) -> QComboBox * {
        for (QComboBox *c : combos)
            if (c->currentText() == text)
                return c;
        return nullptr;
    };
    QComboBox *count = combo_showing("10");
    QComboBox *format = combo_showing("Folder links");
    QComboBox *theme = combo_showing("Dark — Amber dusk");
    ASSERT_TRUE(count && format && theme);
    format->setCurrentText("Windows shortcuts (.lnk)");
    QListWidget *roots = lists[0]->count() == 2 ? lists[0] : lists[1];

    count->setCurrentText("20");
    chosen = QString("/new/root/");
    button("Add", 1)->click();
    EXPECT_EQ(titles.back(), "Select project root folder");
    roots->setCurrentRow(1); // /old
    button("Remove", 1)->click();
    theme->setCurrentText("Light — Amber paper");
    // Nothing is stored before Save.
    EXPECT_EQ(read_file(CONFIG_FILE()), before);

    button("Save")->click();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().caption, "Corvane");
    EXPECT_EQ(boxes.back().text, "Settings saved.");
    EXPECT_TRUE(spin_until([&] { return window.isNull(); }, 2000));
    Json expected = config;
    expected["max_shortcuts"] = 20;
    expected["shortcut_format"] = "lnk";
    expected["project_roots"] = Json::array({"/jobs", "/new/root"});
    expected["panel"]["theme"] = "light";
    EXPECT_EQ(dump_json(load_config()), dump_json(expected));
    EXPECT_TRUE(spin_until([&] { return rebuilds > 0; }, 5000));

    // Cancel leaves the file alone.
    const QByteArray saved = read_file(CONFIG_FILE());
    window = show_settings_window();
    window->findChildren<QComboBox *>()[0]->setCurrentIndex(0);
    button("Cancel")->click();
    EXPECT_EQ(read_file(CONFIG_FILE()), saved);
}

// A horizontal bar used to cover the last row: long paths are cut in the middle instead,
// every row the list is sized for shows, and the tooltip gives the whole path.
TEST_F(SettingsWindowTest, LongPathsLeaveEveryRowInSight)
{
    const QString long_path =
        "/mnt/p/Projects/1234 - Tower/" + QString("Correspondence and minutes ").repeated(6);
    Json config = DEFAULT_CONFIG;
    config["pinned"] = Json::array();
    for (const QString &p : {QString("/jobs/a"), QString("/jobs/b"), QString("/jobs/c"),
                             QString("/jobs/d"), long_path.trimmed()})
        config["pinned"].push_back(Json{{"path", jstr(p)}, {"label", nullptr}});
    save_config(config);
    window = show_settings_window();
    QApplication::processEvents();
    QListWidget *pins = window->findChildren<QListWidget *>().value(0);
    ASSERT_NE(pins, nullptr);
    ASSERT_EQ(pins->count(), 5);
    EXPECT_FALSE(pins->horizontalScrollBar()->isVisible());
    const QRect last = pins->visualRect(pins->model()->index(4, 0));
    EXPECT_LE(last.bottom(), pins->viewport()->height());
    const QPoint at = last.center();
    QHelpEvent help(QEvent::ToolTip, at, pins->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pins->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), long_path.trimmed());
    QToolTip::hideText();
}

// The panel pins the Office Templates folder by itself; the list shows it from the start
// (once it is known to exist), and a folder browsed to joins it at once.
TEST_F(SettingsWindowTest, TheOfficeTemplatesPinShowsInTheList)
{
    const QString office = env.make_dir("Office Templates");
    const QString other = env.make_dir("Other templates");
    Json config = DEFAULT_CONFIG;
    config["pinned"] = Json::array({Json{{"path", "/jobs/a"}, {"label", nullptr}}});
    config["office_templates_folder"] = jstr(office);
    save_config(config);
    window = show_settings_window();
    QListWidget *pins = window->findChildren<QListWidget *>().value(0);
    ASSERT_NE(pins, nullptr);
    auto rows = [&] {
        QStringList out;
        for (int i = 0; i < pins->count(); ++i)
            out << pins->item(i)->text();
        return out;
    };
    EXPECT_TRUE(spin_until(
        [&] {
            return rows() == QStringList({"/jobs/a", office});
        },
        5000))
        << rows().join(", ").toStdString();

    chosen = other;
    button("Browse…")->click();
    EXPECT_EQ(rows(), QStringList({"/jobs/a", office, other}));
    button("Save")->click();
    EXPECT_EQ(load_config()["pinned"],
              Json::parse(QStringLiteral(R"([{"path": "/jobs/a", "label": null},
                                             {"path": "%1", "label": null},
                                             {"path": "%2", "label": "Office Templates"}])")
                              .arg(office, other)
                              .toStdString()));

    // A folder that is not there is not listed: the panel would not pin it either.
    config = load_config();
    config["office_templates_folder"] = jstr(env.root() + "/gone");
    save_config(config);
    window = show_settings_window();
    pins = window->findChildren<QListWidget *>().value(0);
    spin(300);
    EXPECT_EQ(rows(), QStringList({"/jobs/a", office, other}));
}

TEST_F(SettingsWindowTest, FailedSaveIsShownAndKeepsTheWindowOpen)
{
    // A folder where config.json belongs cannot be replaced by a file.
    QDir().mkpath(CONFIG_FILE());
    window = show_settings_window();
    button("Save")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes[0].text.startsWith("Couldn't save your settings."))
        << boxes[0].text.toStdString();
    QApplication::processEvents();
    EXPECT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(log_text().contains("settings_window error: config.json not saved"));
}

// The office index's address: a password typed into it is taken out at once and said
// before anything is stored; an address that does not read is not stored at all.
TEST_F(SettingsWindowTest, TheOfficeIndexIsStoredWithoutAPassword)
{
    window = show_settings_window();
    auto *field = window->findChild<QLineEdit *>("office-index");
    auto *note = window->findChild<QLabel *>("office-index-note");
    ASSERT_TRUE(field && note);
    EXPECT_EQ(field->text(), "");

    field->setText("postgresql://alice:s3cret@idx1,idx2/corvane?target_session_attrs=any");
    Q_EMIT field->editingFinished();
    EXPECT_EQ(field->text(), "postgresql://alice@idx1,idx2/corvane?target_session_attrs=any");
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().contains("~/.pgpass"));
    button("Save")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(boxes[0].text.startsWith("The password was taken out"));
    EXPECT_FALSE(load_config().contains("office_index"));

    field->setText("host=idx dbname");
    button("Save")->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes[1].text.contains("That isn't a connection address"))
        << boxes[1].text.toStdString();
    EXPECT_FALSE(load_config().contains("office_index"));

    field->setText("postgresql://alice@idx1,idx2/corvane?target_session_attrs=any");
    button("Save")->click();
    EXPECT_EQ(boxes.back().text, "Settings saved.");
    EXPECT_EQ(load_config()["office_index"],
              "postgresql://alice@idx1,idx2/corvane?target_session_attrs=any");
    EXPECT_FALSE(read_file(CONFIG_FILE()).contains("s3cret"));
    EXPECT_FALSE(read_file(LOG_FILE()).contains("s3cret"));
}

TEST_F(SettingsWindowTest, ReportABugHandsTheLinkToTheMailProgram)
{
    QStringList links;
    std::mutex mutex;
    bool works = true;
    set_mail_opener([&](const QString &link, QString *error) {
        std::lock_guard<std::mutex> guard(mutex);
        links << link;
        if (!works)
            *error = "no e-mail program is set up for mailto: links";
        return works;
    });
    window = show_settings_window();
    button("Report a Bug")->click();
    ASSERT_TRUE(spin_until(
        [&] {
            std::lock_guard<std::mutex> guard(mutex);
            return links.size() == 1;
        },
        5000));
    EXPECT_EQ(links[0], bug_report_link(SUPPORT_ADDRESS, platform_description()));

    {
        std::lock_guard<std::mutex> guard(mutex);
        works = false;
    }
    button("Report a Bug")->click();
    ASSERT_TRUE(spin_until([&] { return !boxes.empty(); }, 5000));
    EXPECT_EQ(boxes[0].text,
              "Couldn't open your email client.\n\nPlease email support@mereholt.com directly.");
    EXPECT_TRUE(log_text().contains("report_bug error: no e-mail program"));
}

} // namespace
