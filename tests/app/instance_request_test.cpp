// What the running tray process does with a request handed to it: an open panel comes to
// the front and follows an import at once.
#include "app/instance.h"
#include "app/wiring.h"
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "panel/ui/panel_slot.h"

#include <QDir>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Before each test, this sets up the application, creates the app-data directory, and installs
// both the common and the tray services. answers collects the message boxes the code under test
// shows.
class InstanceRequests : public ::testing::Test {
protected:
    InstanceRequests()
    {
        ensure_application();
        QDir().mkpath(APPDATA_DIR());
        install_common_services();
        install_tray_services();
    }
    ~InstanceRequests() override
    {
        // Deleting the panel and spinning the loop keeps one test's window from reaching the next
        // test through current_panel.
        delete current_panel();
        spin(20);
    }
    // Returns null if no panel appears within 5000 ms, which is why each test asserts it is
    // non-null before using it.
    QWidget *panel()
    {
        open_panel();
        spin_until([] { return current_panel() != nullptr; }, 5000);
        return current_panel();
    }
    // Only push-button labels are searched; other widgets' text is not seen.
    static bool shows_text(QWidget *w, const QString &text)
    {
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (b->text().contains(text))
                return true;
        return false;
    }
    TempAppEnv env;
    BoxAnswers answers;
};

TEST_F(InstanceRequests, APinSetHandedOverRepopulatesTheOpenPanel)
{
    QWidget *open = panel();
    ASSERT_NE(open, nullptr);
    const QString folder = env.make_dir("jobs/1234 - Tower");
    const QString file = env.root() + "/Alice - Corvane pins.corvanepins";
    // A pin set from Alice holding one pin, the folder made just above, with a null label.
    write_file(file, QStringLiteral("{\"corvane_pinset\": 1, \"from\": \"Alice\", \"pins\": "
                                    "[{\"path\": \"%1\", \"label\": null}]}")
                         .arg(folder)
                         .toUtf8());
    // Checked first, so the later match can only come from the import.
    EXPECT_FALSE(shows_text(open, "From Alice"));

    InstanceRequest request;
    request.kind = InstanceRequest::Kind::Open;
    request.arguments = {file};
    perform_instance_request(request);
    ASSERT_TRUE(spin_until([&] { return shows_text(open, "From Alice"); }, 5000));
    EXPECT_EQ(current_panel(), open); // the same window, not a second one
    // Exactly one box is expected, reporting the import of one pin.
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_TRUE(answers.boxes[0].text.startsWith("Imported 1 pin from Alice."));
    EXPECT_TRUE(load_config()["shared_pins"].contains("Alice"));
}

TEST_F(InstanceRequests, ActivateBringsBackAMinimisedPanel)
{
    QWidget *open = panel();
    ASSERT_NE(open, nullptr);
    open->showMinimized();
    spin(50);
    // A default-constructed request is enough to bring the existing panel back.
    perform_instance_request(InstanceRequest{});
    ASSERT_TRUE(spin_until([&] { return !open->isMinimized() && open->isVisible(); }, 3000));
    EXPECT_EQ(current_panel(), open);

    // Without a tray host (as here) closing only hides the panel, and it comes back.
    open->close();
    // The panel is hidden, yet current_panel still returns the same object, so the next request
    // reshows that window instead of making a new one.
    EXPECT_FALSE(open->isVisible());
    ASSERT_EQ(current_panel(), open);
    perform_instance_request(InstanceRequest{});
    EXPECT_TRUE(spin_until([&] { return open->isVisible(); }, 5000));
    EXPECT_EQ(current_panel(), open);
}

} // namespace
