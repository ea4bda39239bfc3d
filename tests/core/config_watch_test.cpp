#include "core/config_watch.h"

#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "core/worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <atomic>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

void ensure_app()
{
    static int argc = 1;
    static char name[] = "config_watch_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Another process's write: a new file renamed into place, as the program's own writers and
// most editors do.
void write_outside(const QString &path, const QByteArray &text)
{
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    ASSERT_TRUE(file.commit());
}

void write_config_outside(const Json &config)
{
    write_outside(CONFIG_FILE(), QByteArray::fromStdString(config.dump(4)));
}

class ConfigWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_app();
        QDir().mkpath(APPDATA_DIR());
        Json config = load_config();
        config["pinned"] = Json::array({"/work/Job A"});
        save_config(config);
        set_quick_access_rebuild([this](const Json &) { ++rebuilds; });
        listener = add_pins_listener([this] { ++told; });
        watch = std::make_unique<ConfigWatch>([this] { ++history_told; }, 100);
        ASSERT_TRUE(watch->start());
    }
    void TearDown() override
    {
        watch.reset();
        remove_pins_listener(listener);
        wait_background_idle(5000);
        set_quick_access_rebuild({});
    }
    // Events handled and every debounced check run.
    void settle()
    {
        spin(400);
        ASSERT_TRUE(wait_background_idle(5000));
    }

    TempAppEnv env;
    std::atomic<int> rebuilds{0};
    std::atomic<int> told{0};
    int history_told = 0;
    int listener = 0;
    std::unique_ptr<ConfigWatch> watch;
};

TEST_F(ConfigWatchTest, OutsideChangesAreFollowedByWhatTheyAffect)
{
    struct Case {
        const char *what;
        std::function<void(Json &)> change;
        bool rebuild;
        bool list;
    };
    const Case cases[] = {
        {"a folder pinned (corvane --pin)", [](Json &c) { c["pinned"].push_back("/work/Job B"); },
         true, true},
        {"a file pinned", [](Json &c) { c["pinned_files"].push_back("/work/plan.pdf"); }, false,
         true},
        {"fewer recent folders", [](Json &c) { c["max_shortcuts"] = 4; }, true, true},
        {"a section collapsed",
         [](Json &c) { c["panel"]["collapsed_drives"] = Json::array({"Local"}); }, false, true},
        {"the panel moved by another writer",
         [](Json &c) { c["panel"]["geometry"] = "300x500+10+10"; }, false, false},
        {"rewritten unchanged", [](Json &) {}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int rebuilds_before = rebuilds, told_before = told;
        Json config = load_config();
        c.change(config);
        write_config_outside(config);
        settle();
        EXPECT_EQ(rebuilds - rebuilds_before, c.rebuild ? 1 : 0);
        EXPECT_EQ(told - told_before, c.list ? 1 : 0);
    }
}

// What this process writes itself was acted on by its writer: the watch adds nothing, so no
// second rebuild and no loop through a listener that writes again.
TEST_F(ConfigWatchTest, OwnWritesAreLeftAlone)
{
    bool write_back = true;
    // A listener that saves on being told (as the panel's Office Templates pin does).
    const int writer = add_pins_listener([&] {
        if (std::exchange(write_back, false))
            change_config("test", [](Json &c) {
                c["office_templates_folder"] = "/work/Templates";
                return true;
            });
    });
    ASSERT_TRUE(pin_folder("/work/Job C").changed());
    settle();
    EXPECT_EQ(rebuilds, 1); // asked by pin_folder alone
    EXPECT_EQ(told, 1);
    EXPECT_EQ(watch->outside_changes(), 0);
    for (int i = 0; i < 5; ++i) // the panel saving its place as it is dragged
        change_config("save_panel_state", [i](Json &c) {
            c["panel"]["geometry"] = "280x500+" + std::to_string(100 + i) + "+100";
            return true;
        });
    settle();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(watch->outside_changes(), 0);

    // After all that, an outside change is still measured against the file as it now is.
    Json config = load_config();
    config["pinned_files"].push_back("/work/spec.pdf");
    write_config_outside(config);
    settle();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(told, 2);
    EXPECT_EQ(watch->outside_changes(), 1);
    remove_pins_listener(writer);
}

TEST_F(ConfigWatchTest, AFileThatDoesNotReadIsPassedOverUntilItDoes)
{
    const QByteArray before = read_file(CONFIG_FILE());
    write_outside(CONFIG_FILE(), "{\"pinned\": [\"/work/Job A\", "); // an editor mid-save
    settle();
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(told, 0); // the panel keeps its pins instead of showing none
    Json config = *parse_json(before);
    config["pinned"].push_back("/work/Job D");
    write_config_outside(config);
    settle();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(told, 1);
}

TEST_F(ConfigWatchTest, HistoryWrittenOutsideRebuildsAndTellsTheWatcher)
{
    write_outside(HISTORY_FILE(), R"({"recent": ["/work/Old"]})");
    settle();
    EXPECT_EQ(history_told, 1);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(told, 0); // the pins list does not show the history

    // A burst of changes to both files is one check.
    for (int i = 0; i < 5; ++i) {
        write_outside(HISTORY_FILE(),
                      QByteArray(R"({"recent": ["/work/N)") + QByteArray::number(i) + R"("]})");
        Json config = load_config();
        config["pinned"].push_back("/work/Burst " + std::to_string(i));
        write_config_outside(config);
    }
    settle();
    EXPECT_EQ(history_told, 2);
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(told, 1);
}

} // namespace
