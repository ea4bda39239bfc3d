/*
 * Checks, case by case, which toolkit platform and whether a Wayland session are derived from a
 * fake environment that only the test's table supplies, without touching the real process
 * environment.
 */
#include "platform/window_system.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace corvane;

namespace {

// Which toolkit platform the program asks for, by what the session's environment says.
TEST(Session, WindowsGoThroughXWaylandWhereItRunsUnlessTheUserChose)
{
    struct Case {
        const char *what;
        std::map<std::string, QByteArray> env;
        QByteArray platform;
        bool wayland;
    };
    // Per the table, xcb is expected when either XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY is
    // set and DISPLAY is set, unless QT_QPA_PLATFORM is non-empty.
    const Case cases[] = {
        {"an X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, "", false},
        {"Wayland with XWayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         "xcb",
         true},
        {"a Wayland display without the session type",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}},
         "xcb",
         true},
        {"the session type without WAYLAND_DISPLAY",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
         "xcb",
         true},
        {"Wayland without XWayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         "",
         true},
        {"the user asked for Wayland windows",
         {{"XDG_SESSION_TYPE", "wayland"},
          {"WAYLAND_DISPLAY", "wayland-0"},
          {"DISPLAY", ":0"},
          {"QT_QPA_PLATFORM", "wayland"}},
         "",
         true},
        {"an empty QT_QPA_PLATFORM is no choice",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", ""}},
         "xcb",
         true},
        {"no display at all", {}, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A name missing from the case reads as a null QByteArray.
        const EnvironmentReader env = [&c](const char *name) {
            const auto it = c.env.find(name);
            return it == c.env.end() ? QByteArray() : it->second;
        };
        // The two answers are checked independently: "Wayland without XWayland" expects no
        // platform yet a Wayland session.
        EXPECT_EQ(preferred_qt_platform(env), c.platform);
        EXPECT_EQ(wayland_session(env), c.wayland);
    }
}

} // namespace
