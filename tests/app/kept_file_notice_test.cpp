// How the user learns that a damaged settings or history file was kept: the composition root
// turns core's notice into a message box in a tool process, and into a tray balloon (a box
// where no tray shows balloons) in the tray process.
#include "app/wiring.h"
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "quickaccess/history.h"

#include <QDir>
#include <gtest/gtest.h>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

class KeptFileNotice : public ::testing::Test {
protected:
    KeptFileNotice()
    {
        ensure_application();
        QDir().mkpath(APPDATA_DIR());
    }
    ~KeptFileNotice() override { set_kept_file_notice({}); }
    TempAppEnv env;
    BoxAnswers answers;
};

TEST_F(KeptFileNotice, AToolTellsInAMessageBoxNamingTheCopy)
{
    install_common_services();
    write_file(CONFIG_FILE(), "{\"pinned\": [{\"path\": \"/work/Tower\"");
    save_config(load_config()); // on the GUI thread: shown before the save returns
    ASSERT_EQ(answers.boxes.size(), 1u);
    const QStringList kept = QDir(APPDATA_DIR()).entryList({"config.json.damaged-*"});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(answers.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answers.boxes[0].caption, "Corvane");
    EXPECT_TRUE(answers.boxes[0].text.startsWith("Your settings file couldn't be read"));
    EXPECT_TRUE(answers.boxes[0].text.endsWith(APPDATA_DIR() + "/" + kept[0]));

    // A save on another thread is told through the event loop.
    write_file(HISTORY_FILE(), "{\"recent\": [\"/a\"");
    std::thread([] { save_history({"/b"}); }).join();
    EXPECT_EQ(answers.boxes.size(), 1u);
    ASSERT_TRUE(spin_until([&] { return answers.boxes.size() == 2; }, 5000));
    EXPECT_TRUE(answers.boxes[1].text.startsWith("Your list of recent folders couldn't be read"));
}

TEST_F(KeptFileNotice, TheTrayProcessTellsOnceItsLoopRuns)
{
    install_common_services();
    install_tray_services();
    write_file(CONFIG_FILE(), "{\"max_shortcuts\": 5,");
    save_config(load_config());
    EXPECT_TRUE(answers.boxes.empty()); // start-up goes on; the loop tells
    // No tray here shows balloons (offscreen), so a box says it.
    ASSERT_TRUE(spin_until([&] { return answers.boxes.size() == 1; }, 5000));
    EXPECT_TRUE(answers.boxes[0].text.contains(".damaged-"));
    save_config(load_config());
    spin(100);
    EXPECT_EQ(answers.boxes.size(), 1u);
}

} // namespace
