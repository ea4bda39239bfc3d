/*
 * Checks the eye-rest break cycle in two layers. First, the frame and font-size functions are
 * checked against tables of values. Second, EyeRest is driven with short timings against FakeView,
 * which only counts what it is asked to do. The on/off flag is seeded into the shared eye-saver
 * state before each cycle starts. The tests spin the event loop until the view reaches the
 * expected state, and they also check the log file and how the timings are read from the
 * environment.
 */
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "panel/eye_flag.h"
#include "panel/eye_rest.h"
#include "panel/fake_window_system.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

TEST(EyeFrame, CountdownRingAndFlash)
{
    // Worked against a 20000 ms break, the number is the remaining whole seconds rounded up, so
    // 19999 ms leaves 1 ms and shows 1. The flash is on for the first 500 ms of each second. From
    // the end onward the frame shows 0, is flashing and is done.
    struct Case {
        qint64 ms;
        int number;
        bool flash_on;
        bool done;
    } cases[] = {
        {0, 20, true, false},     {499, 20, true, false},  {500, 20, false, false},
        {999, 20, false, false},  {1000, 19, true, false}, {1500, 19, false, false},
        {19999, 1, false, false}, {20000, 0, true, true},  {26000, 0, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ms);
        const EyeFrame f = eye_frame(c.ms, 20000);
        EXPECT_EQ(f.number, c.number);
        EXPECT_EQ(f.flash_on, c.flash_on);
        EXPECT_EQ(f.done, c.done);
    }
    // The arc grows linearly with time: 5000 of 20000 ms gives a quarter of -359.999.
    EXPECT_DOUBLE_EQ(eye_frame(0, 20000).arc_degrees, 0.0);
    EXPECT_DOUBLE_EQ(eye_frame(5000, 20000).arc_degrees, -359.999 / 4);
    // Almost closed at the end, never a full circle (which would draw nothing).
    EXPECT_DOUBLE_EQ(eye_frame(30000, 20000).arc_degrees, -359.999);
    // A break shorter than a second still counts from 1.
    EXPECT_EQ(eye_frame(0, 300).number, 1);
}

TEST(EyeFrame, MessageSizeFollowsThePanelHeight)
{
    EXPECT_EQ(eye_font_size(500), 20);
    EXPECT_EQ(eye_font_size(200), 16); // counts as 300: 126 / 15.75 = 8, raised to 16
    EXPECT_EQ(eye_font_size(2200), 120);
    EXPECT_EQ(eye_font_size(943), 48);
}

// Records what the cycle asks of the panel.
class FakeView : public EyeBreakView {
public:
    int shown = 0;
    int closed = 0;
    int raised = 0;
    int restored = 0;
    int frames = 0;
    EyeFrame last;
    // Holds the last value passed to show_flag and stays empty until it is first called.
    std::optional<bool> flag;
    // Makes show_break throw after setting overlay, so a test can see whether EyeRest removes a
    // half-built overlay.
    bool fail_show = false;
    bool fail_raise = false;

    void show_break() override
    {
        if (fail_show) {
            overlay = true; // partly built before it failed
            throw std::runtime_error("no room for the overlay");
        }
        overlay = true;
        ++shown;
    }
    void show_frame(const EyeFrame &f) override
    {
        last = f;
        ++frames;
    }
    void close_break() override
    {
        // Only the closing of an overlay that is actually shown is counted, so repeated closes add
        // nothing.
        if (overlay)
            ++closed;
        overlay = false;
    }
    bool break_shown() const override { return overlay; }
    void raise_to_front() override
    {
        ++raised;
        if (fail_raise)
            throw std::runtime_error("the window manager said no");
    }
    void restore_on_top() override { ++restored; }
    void show_flag(bool on) override { flag = on; }

    bool overlay = false;
};

class EyeCycle : public ::testing::Test {
protected:
    // The argument storage is static because the application object keeps it for its whole
    // lifetime. The eye-saver state is reset on construction and again on destruction so no flag
    // carries over between tests.
    EyeCycle()
    {
        static int argc = 1;
        static char name[] = "panel_tests";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        seed_eye_saver(Json::object());
    }
    ~EyeCycle() override { seed_eye_saver(Json::object()); }

    // Seeds the flag into the config, then starts a cycle of 150 ms work and 250 ms break that
    // ticks every 10 ms.
    std::unique_ptr<EyeRest> make(bool flag_on)
    {
        Json config = DEFAULT_CONFIG;
        config["panel"]["eye_saver"] = flag_on;
        seed_eye_saver(config);
        EyeTimings t;
        t.work_ms = WORK;
        t.break_ms = BREAK;
        t.tick_ms = 10;
        auto eye = std::make_unique<EyeRest>(view, t);
        eye->start();
        return eye;
    }
    QByteArray log_text() const { return read_file(LOG_FILE()); }

    static constexpr int WORK = 150;
    static constexpr int BREAK = 250;
    TempAppEnv env;
    FakeView view;
};

TEST_F(EyeCycle, WorkThenBreakThenWorkAgain)
{
    auto eye = make(true);
    EXPECT_EQ(view.flag, true);
    EXPECT_TRUE(eye->running());
    EXPECT_TRUE(eye->work_pending());
    // 0.15 s is WORK, which is 150 ms.
    EXPECT_TRUE(log_text().contains("eye: next break scheduled in 0.15 s"));

    ASSERT_TRUE(spin_until([&] { return view.shown == 1; }, 2000));
    EXPECT_FALSE(eye->work_pending()); // no period runs during a break
    EXPECT_EQ(view.raised, 1);
    EXPECT_TRUE(log_text().contains("eye: break fired"));
    // The first frame comes at once: white, the full count.
    EXPECT_GE(view.frames, 1);

    // It ends on its own and the next period starts from its end.
    ASSERT_TRUE(spin_until([&] { return !view.overlay; }, 3000));
    EXPECT_TRUE(view.last.done);
    EXPECT_EQ(view.last.number, 0);
    EXPECT_EQ(view.restored, 1);
    EXPECT_TRUE(eye->work_pending());
    // More than WORK - 60 ms remain, so the new period is counted from the end of the break.
    EXPECT_GT(eye->work_remaining_ms(), WORK - 60);
}

TEST_F(EyeCycle, AClickEndsTheBreakAtOnce)
{
    auto eye = make(true);
    ASSERT_TRUE(spin_until([&] { return view.shown == 1; }, 2000));
    eye->skip_break();
    EXPECT_FALSE(view.overlay);
    EXPECT_EQ(view.restored, 1);
    EXPECT_TRUE(eye->work_pending());
    EXPECT_GT(eye->work_remaining_ms(), WORK - 60);
    eye->skip_break(); // a second click lands on nothing
    EXPECT_EQ(view.restored, 1);
}

TEST_F(EyeCycle, LookAwayNowWithTheCycleOffStartsNoCycle)
{
    auto eye = make(false);
    EXPECT_EQ(view.flag, false);
    // With the cycle off, an on-demand break is shown but no work period is scheduled.
    eye->break_now();
    EXPECT_TRUE(view.overlay);
    EXPECT_FALSE(eye->running());
    EXPECT_FALSE(eye->work_pending());
    ASSERT_TRUE(spin_until([&] { return !view.overlay; }, 3000));
    // Waits longer than a work period to make sure no second break follows.
    spin(WORK + 100);
    EXPECT_EQ(view.shown, 1);
    EXPECT_FALSE(eye->work_pending());
}

TEST_F(EyeCycle, LookAwayNowWithTheCycleOnLeavesOnePeriodFromItsEnd)
{
    auto eye = make(true);
    eye->break_now();
    EXPECT_TRUE(eye->work_pending()); // the pending period is left alone
    eye->skip_break();
    EXPECT_TRUE(eye->work_pending());
    EXPECT_GT(eye->work_remaining_ms(), WORK - 60);
}

TEST_F(EyeCycle, APeriodEndingDuringAnOnDemandBreakReplacesTheStaleOverlay)
{
    auto eye = make(true);
    // Half a period in, an on-demand break starts. The period then ends during that break, so the
    // old overlay is closed once and a new one is shown.
    spin(WORK / 2);
    eye->break_now();
    ASSERT_TRUE(spin_until([&] { return view.shown == 2; }, 2000));
    EXPECT_EQ(view.closed, 1);
    EXPECT_TRUE(log_text().contains("eye: stale overlay at break start — recovering"));
    EXPECT_TRUE(view.overlay);
}

TEST_F(EyeCycle, TurningItOffDuringABreakRemovesTheBreakForGood)
{
    auto eye = make(true);
    ASSERT_TRUE(spin_until([&] { return view.shown == 1; }, 2000));
    // Turning it off is stored both in the shared state and in the saved config.
    eye->toggle(false);
    EXPECT_FALSE(view.overlay);
    EXPECT_FALSE(eye->running());
    EXPECT_FALSE(eye->work_pending());
    EXPECT_FALSE(get_eye_saver());
    EXPECT_FALSE(load_config()["panel"]["eye_saver"].get<bool>());
    spin(WORK + BREAK);
    EXPECT_EQ(view.shown, 1);
}

TEST_F(EyeCycle, FollowsTheTrayAtOnceFromAnyThread)
{
    auto eye = make(false);
    set_eye_saver(true); // the tray's menu entry
    ASSERT_TRUE(spin_until([&] { return view.flag == true; }, 200));
    EXPECT_TRUE(eye->running());
    EXPECT_TRUE(eye->work_pending());
    // A change made from another thread still reaches the view while this thread spins the loop.
    std::thread other([] { set_eye_saver(false); });
    other.join();
    ASSERT_TRUE(spin_until([&] { return view.flag == false; }, 200));
    EXPECT_FALSE(eye->running());
    EXPECT_FALSE(eye->work_pending());

    // A closed panel hears nothing more.
    eye.reset();
    // After the EyeRest is destroyed, the flag change no longer reaches the view.
    set_eye_saver(true);
    spin(20);
    EXPECT_EQ(view.flag, false);
}

TEST_F(EyeCycle, AFailedBreakIsLoggedAndTheCycleGoesOn)
{
    view.fail_show = true;
    auto eye = make(true);
    // The exception text from show_break goes to the log, the partial overlay is closed, and the
    // next period stays scheduled.
    ASSERT_TRUE(spin_until([&] { return log_text().contains("_start_eye_break error"); }, 2000));
    EXPECT_TRUE(log_text().contains("_start_eye_break error: no room for the overlay"));
    EXPECT_FALSE(view.overlay); // the partial overlay is gone
    EXPECT_TRUE(eye->work_pending());

    // A failed raise still shows the break.
    view.fail_show = false;
    view.fail_raise = true;
    // A throwing raise_to_front is only logged, and the break stays on screen.
    eye->break_now();
    EXPECT_TRUE(view.overlay);
    EXPECT_TRUE(log_text().contains("eye raise-to-front error: the window manager said no"));
}

TEST(EyeTimings, TheEnvironmentShortensTheCycleForTrials)
{
    qputenv("CORVANE_EYE_WORK_MS", "2000");
    // Fractional seconds are accepted: 3.5 becomes 3500 ms.
    qputenv("CORVANE_EYE_BREAK_SECS", "3.5");
    EyeTimings t = eye_timings_from_environment();
    EXPECT_EQ(t.work_ms, 2000);
    EXPECT_EQ(t.break_ms, 3500);
    // A non-numeric work value and an unset break value each fall back to the built-in default.
    qputenv("CORVANE_EYE_WORK_MS", "soon");
    qunsetenv("CORVANE_EYE_BREAK_SECS");
    t = eye_timings_from_environment();
    EXPECT_EQ(t.work_ms, EYE_WORK_MS);
    EXPECT_EQ(t.break_ms, EYE_BREAK_SECS * 1000);
    qunsetenv("CORVANE_EYE_WORK_MS");
}

} // namespace
