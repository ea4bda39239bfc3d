/*
 * Exercises tiling at three levels: the layout functions `tile_slot` and `tile_glyph`, the window
 * filter `is_tileable`, and a `WindowTracker` driven through a `FakeWindowSystem`. The pure
 * functions are checked against tables of expected rectangles and corners. The tracker tests
 * script window activations on the fake and read back the restore and move calls it records, its
 * log output and the outcome codes. They cover an empty history, our own windows, maximised
 * windows, closed windows, failed moves and a system without X11.
 */
#include "common/test_env.h"
#include "core/locations.h"
#include "panel/fake_window_system.h"
#include "panel/tiling.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// QCoreApplication keeps references to argc and argv, so both are static and outlive it. An
// application object is created only when none exists, so every test that calls this shares one.
void app()
{
    static int argc = 1;
    static char name[] = "panel_tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Renders a rect as "x,y wxh", so QRect(960,0,961,1040) gives "960,0 961x1040". This lets the
// expected slots in the tables below be written as text.
QString slot_text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

TEST(TileSlot, FiveLayoutsOfTheWorkArea)
{
    struct Case {
        const char *layout;
        QRect area;
        int panel_w;
        const char *window;
        const char *panel; // empty: the panel stays
    } cases[] = {
        {"left", {0, 0, 1920, 1040}, 280, "0,0 960x1040", ""},
        {"right", {0, 0, 1920, 1040}, 280, "960,0 960x1040", ""},
        {"quad", {0, 0, 1920, 1040}, 280, "0,0 960x520", ""},
        {"full", {0, 0, 1920, 1040}, 280, "0,0 1920x1040", ""},
        {"side", {0, 0, 1920, 1040}, 280, "0,0 1640x1040", "1640,0 280x1040"},
        // An odd width: the right half takes the extra pixel.
        {"left", {0, 0, 1921, 1040}, 280, "0,0 960x1040", ""},
        {"right", {0, 0, 1921, 1040}, 280, "960,0 961x1040", ""},
        // A panel wider than half the area becomes a third; a narrow one 180.
        {"side", {0, 0, 1920, 1040}, 1000, "0,0 1280x1040", "1280,0 640x1040"},
        {"side", {0, 0, 1920, 1040}, 120, "0,0 1740x1040", "1740,0 180x1040"},
        // A dock at the top and one at the left: the slots start where the area does.
        {"right", {64, 32, 1856, 1048}, 280, "992,32 928x1048", ""},
        {"side", {64, 32, 1856, 1048}, 282, "64,32 1574x1048", "1638,32 282x1048"},
    };
    // Worked side cases: 1920 wide minus a 280 panel leaves 1640 for the window and puts the panel
    // at x 1640. With the area starting at x 64 and 1856 wide, a 282 panel gives a 1574 window and
    // a panel at 64+1574 = 1638. A 1000 panel is over half of 1920, so it becomes 640 and the
    // window 1280.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.window);
        const std::optional<TilePlan> plan =
            tile_slot(QString::fromLatin1(c.layout), c.area, c.panel_w);
        ASSERT_TRUE(plan);
        EXPECT_EQ(slot_text(plan->window), QString::fromLatin1(c.window));
        // Layouts that leave the panel where it is give no panel slot, which the table writes as
        // an empty string.
        EXPECT_EQ(plan->panel ? slot_text(*plan->panel) : QString(), QString::fromLatin1(c.panel));
    }
    // An unknown layout name yields no plan at all.
    EXPECT_FALSE(tile_slot(QStringLiteral("diagonal"), {0, 0, 1920, 1040}, 280));
}

TEST(TileGlyph, MiniaturesOnThePanelButtons)
{
    struct Case {
        const char *layout;
        Corners amber;
        std::optional<Corners> lime;
    } cases[] = {
        {"left", {2, 2, 13, 16}, std::nullopt},
        {"right", {13, 2, 24, 16}, std::nullopt},
        {"quad", {2, 2, 13, 9}, std::nullopt},
        {"full", {2, 2, 24, 16}, std::nullopt},
        {"side", {2, 2, 17, 16}, Corners{17, 2, 24, 16}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        // On a 26x18 button the outline is inset by 2 on every side, so as corners (left, top,
        // right, bottom) it runs from 2,2 to 24,16. The left half ends at 13, midway between 2 and
        // 24, and the quad's top-left quarter ends at 9, midway between 2 and 16.
        const std::optional<TileGlyph> g = tile_glyph(QString::fromLatin1(c.layout), 26, 18);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->outline, (Corners{2, 2, 24, 16}));
        EXPECT_EQ(g->amber, c.amber);
        // Only the side layout expects a second, lime area beside the amber one; every other
        // layout expects none.
        EXPECT_EQ(g->lime, c.lime);
    }
    EXPECT_FALSE(tile_glyph(QStringLiteral("diagonal"), 26, 18));
}

TEST(TileFilter, OnlyOtherProgramsOrdinaryTitledWindows)
{
    const qint64 me = 1000;
    const WindowId panel = 77;
    WindowFacts app;
    app.viewable = true;
    app.pid = 2000;
    app.title = QStringLiteral("Plans - Viewer");

    // Each case copies the base application window's facts and changes one thing, so a failing
    // case points at a single rule.
    auto with = [&](auto change) {
        WindowFacts f = app;
        change(f);
        return f;
    };
    struct Case {
        const char *what;
        WindowId window;
        std::optional<WindowFacts> facts;
        bool tileable;
    } cases[] = {
        {"an application window", 5, app, true},
        {"a minimised one", 5, with([](WindowFacts &f) { f.viewable = false, f.hidden = true; }),
         true},
        {"a maximised one", 5, with([](WindowFacts &f) { f.maximized = true; }), true},
        {"no pid given", 5, with([](WindowFacts &f) { f.pid.reset(); }), true},
        {"a dialog or untyped window", 5, with([](WindowFacts &f) { f.ordinary_type = true; }),
         true},
        {"none", 0, app, false},
        {"a closed window", 5, std::nullopt, false},
        {"unmapped", 5, with([](WindowFacts &f) { f.viewable = false; }), false},
        {"our own process", 5, with([&](WindowFacts &f) { f.pid = me; }), false},
        {"the panel", panel, with([](WindowFacts &f) { f.pid.reset(); }), false},
        {"no title", 5, with([](WindowFacts &f) { f.title.clear(); }), false},
        {"titled Corvane", 5, with([](WindowFacts &f) { f.title = QStringLiteral("Corvane"); }),
         false},
        {"a dock, desktop or menu", 5, with([](WindowFacts &f) { f.ordinary_type = false; }),
         false},
        {"not in the taskbar", 5, with([](WindowFacts &f) { f.skip_taskbar = true; }), false},
    };
    // The table fixes which facts matter. A minimised window (viewable false with hidden true)
    // stays tileable, but one that is only unmapped does not. A missing pid is accepted unless the
    // id is the panel's. Window 0, absent facts, our own pid, an empty title, the title Corvane, a
    // non-ordinary type and skip_taskbar each reject.
    for (const Case &c : cases)
        EXPECT_EQ(is_tileable(c.window, c.facts, me, panel), c.tileable) << c.what;
}

class Tracker : public ::testing::Test {
protected:
    Tracker()
    {
        app();
        // The fake is shared with the tracker, which keeps it alive. The raw pointer lets the test
        // script windows and read the calls the tracker makes.
        auto owned = std::make_shared<FakeWindowSystem>();
        ws = owned.get();
        // The panel is registered as a window of this process with a 282-wide frame, which is
        // where the side layout takes its panel width from.
        ws->add(PANEL, QStringLiteral("Corvane"), QCoreApplication::applicationPid());
        ws->windows[PANEL].frame = QRect(1640, 100, 282, 525);
        // The tracker asks these callbacks for the panel's id and its width in device pixels. The
        // 999 only matters once the panel's frame is gone.
        tracker = std::make_unique<WindowTracker>(
            owned, [] { return PANEL; }, [] { return 999; });
        tracker->start(0);
    }
    static constexpr WindowId PANEL = 50;
    TempAppEnv env;
    FakeWindowSystem *ws = nullptr;
    std::unique_ptr<WindowTracker> tracker;
};

TEST_F(Tracker, KeepsTheLastApplicationWindowAcrossThePanelAndOwnWindows)
{
    EXPECT_TRUE(ws->watching());
    // Before any activation nothing is tracked, so tiling returns NoWindow and issues no
    // window-system call.
    EXPECT_EQ(tracker->tile(QStringLiteral("left")).result, TileOutcome::NoWindow);
    EXPECT_TRUE(ws->calls.isEmpty());

    ws->add(7);
    ws->add(8, QStringLiteral("Corvane Search"), QCoreApplication::applicationPid());
    ws->add(9, QStringLiteral("xfce4-panel"));
    ws->windows[9].facts.skip_taskbar = true;
    ws->activate(7);
    ws->activate(PANEL);
    ws->activate(8);
    ws->activate(9);
    // Activating our own search window, the panel and a skip_taskbar window leaves the earlier
    // application window 7 tracked.
    EXPECT_EQ(tracker->tracked(), 7u);

    // A window activated just before the click counts even if its announcement is late.
    ws->add(11);
    // Setting active directly, without activate(), models a window whose activation event has not
    // arrived yet. tile() still picks it up and tracks it.
    ws->active = 11;
    EXPECT_EQ(tracker->tile(QStringLiteral("left")).result, TileOutcome::Placed);
    EXPECT_EQ(tracker->tracked(), 11u);
}

TEST_F(Tracker, RestoresThenPlacesAndSideMovesThePanel)
{
    ws->add(7);
    ws->windows[7].facts.maximized = true;
    ws->activate(7);
    ws->activate(PANEL);

    EXPECT_EQ(tracker->tile(QStringLiteral("full")).result, TileOutcome::Placed);
    // A maximised window is restored before it is moved, in that order, and the fake then reports
    // it as no longer maximised.
    EXPECT_EQ(ws->calls, (QStringList{"restore 7", "move 7 0,0 1920x1040"}));
    EXPECT_FALSE(ws->windows[7].facts.maximized);

    // The panel keeps its frame's width (as the window system reports it) at the right edge.
    ws->calls.clear();
    EXPECT_EQ(tracker->tile(QStringLiteral("side")).result, TileOutcome::Placed);
    // The panel's 282-wide frame leaves 1920-282 = 1638 for the window. The panel moves to x 1638
    // at the full work-area height.
    EXPECT_EQ(ws->calls,
              (QStringList{"restore 7", "move 7 0,0 1638x1040", "move 50 1638,0 282x1040"}));

    // Without a frame from the window system, the panel's own width (device pixels) is used.
    ws->windows.erase(PANEL);
    ws->calls.clear();
    tracker->tile(QStringLiteral("side"));
    // The restore is still the first call, so the window's move sits at index 1.
    EXPECT_EQ(ws->calls.value(1), QStringLiteral("move 7 0,0 1280x1040")); // 999 > half: a third

    ws->calls.clear();
    EXPECT_EQ(tracker->tile(QStringLiteral("diagonal")).result, TileOutcome::UnknownLayout);
    // An unknown layout is rejected before any restore or move.
    EXPECT_TRUE(ws->calls.isEmpty());
}

TEST_F(Tracker, AClosedWindowIsNoWindowAndAFailedMoveIsLogged)
{
    ws->add(7);
    ws->activate(7);
    // The tracker still holds id 7, but the window system no longer knows it, so tile() reports
    // NoWindow without calling the fake.
    ws->windows.erase(7); // closed after it was tracked
    EXPECT_EQ(tracker->tile(QStringLiteral("left")).result, TileOutcome::NoWindow);
    EXPECT_TRUE(ws->calls.isEmpty());

    ws->add(8);
    ws->activate(8);
    ws->fail_move = QStringLiteral("BadWindow: window 0x8 no longer exists");
    const TileOutcome out = tracker->tile(QStringLiteral("right"));
    // A move error makes the outcome Failed, and the error text is written to the log file.
    EXPECT_EQ(out.result, TileOutcome::Failed);
    EXPECT_TRUE(read_file(LOG_FILE())
                    .contains("_tile_prev_focus error: BadWindow: window 0x8 no longer exists"));
}

TEST(TrackerWithoutX11, SaysWhyAndWatchesNothing)
{
    app();
    auto ws = std::make_shared<FakeWindowSystem>();
    // A non-empty reason makes the fake act as a system without X11. start() then watches nothing,
    // and tiling reports Unavailable with this reason as its message even though window 7 is
    // active.
    ws->reason = QStringLiteral("Tiling needs an X11 session.");
    ws->add(7);
    WindowTracker tracker(
        ws, [] { return WindowId(0); }, [] { return 280; });
    tracker.start(0);
    EXPECT_FALSE(ws->watching());
    ws->active = 7;
    const TileOutcome out = tracker.tile(QStringLiteral("left"));
    EXPECT_EQ(out.result, TileOutcome::Unavailable);
    EXPECT_EQ(out.message, ws->reason);
    EXPECT_TRUE(ws->calls.isEmpty());
}

} // namespace
