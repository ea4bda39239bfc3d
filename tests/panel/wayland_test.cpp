// The program on a Wayland session that has XWayland, started as a desktop starts it (no
// QT_QPA_PLATFORM): the tray opens its panel at the saved place, and a tool that a file
// manager's action starts docks beside it. Read through the X tools on XWayland's display
// and checked on weston's own photograph of the screen.

#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "panel/weston_session.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

class OnWayland : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!weston.skip_reason().isEmpty())
            GTEST_SKIP() << weston.skip_reason().toStdString();
    }
    void TearDown() override
    {
        for (QProcess *p : {&tool, &tray}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
    }
    void start(QProcess &p, const QStringList &args)
    {
        p.setProcessEnvironment(weston.env());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(corvane_exe(), args);
        ASSERT_TRUE(p.waitForStarted());
    }
    // The client area of the shown window the search finds, in X screen pixels.
    QRect shown(const QStringList &search)
    {
        const QString ids =
            weston.x_tool("xdotool", QStringList{"search", "--onlyvisible"} + search);
        const QString id = ids.split('\n', Qt::SkipEmptyParts).value(0);
        if (id.isEmpty())
            return QRect();
        const QString info = weston.x_tool("xwininfo", {"-id", id});
        auto number = [&info](const char *label) {
            const QRegularExpression re(QString::fromLatin1(label) + ":\\s+(-?\\d+)");
            return re.match(info).captured(1).toInt();
        };
        return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"),
                     number("Width"), number("Height"));
    }
    // Once it has stood still for a second: XWayland learns where the compositor put a new
    // window a moment after it was mapped.
    QRect wait_shown(const QStringList &search)
    {
        QRect last;
        QElapsedTimer t, still;
        t.start();
        still.start();
        while (t.elapsed() < 20000) {
            const QRect r = shown(search);
            if (r != last) {
                last = r;
                still.restart();
            } else if (!r.isNull() && still.elapsed() >= 1000) {
                return r;
            }
            QThread::msleep(100);
        }
        return QRect();
    }
    static int lightness(const QImage &shot, int x, int y)
    {
        return shot.pixelColor(x, y).lightness();
    }

    TempAppEnv env;
    WestonSession weston;
    QProcess tray, tool;
};

TEST_F(OnWayland, ThePanelOpensAtItsPlaceAndAToolDocksBesideIt)
{
    const QPoint place(560, 160);
    Json config = load_config();
    config["panel"]["geometry"] = "300x560+560+160";
    save_config(config);
    start(tray, {"--restarted"}); // the tray process, opening its panel

    const QRect panel = wait_shown({"--name", "^Corvane$"});
    ASSERT_FALSE(panel.isNull()) << "no panel shown on XWayland";
    EXPECT_EQ(panel.size(), QSize(300, 560));
    // The frame's outer corner at the saved place: the client area sits inside it by the
    // border and the title bar.
    const int border = panel.left() - place.x(), title = panel.top() - place.y();
    EXPECT_GE(border, 0);
    EXPECT_LE(border, 16);
    EXPECT_GE(title, border);
    EXPECT_LE(title, 64);
    EXPECT_TRUE(read_file(LOG_FILE()).contains("Wayland session: windows shown through XWayland"));

    // Re-Name, as a file manager's action starts it.
    const QString file = env.make_dir("work") + "/plan.pdf";
    write_file(file, "%PDF-1.4\n");
    start(tool, {"--duplicate", file});
    const QRect renamer = wait_shown({"--name", "Re-Name"});
    ASSERT_FALSE(renamer.isNull()) << "no Re-Name window shown on XWayland";
    // Flush to the panel's left, tops aligned (the same window manager frames both alike).
    EXPECT_EQ(renamer.top(), panel.top());
    EXPECT_EQ(renamer.right() + 1 + border, place.x());

    // On the screen itself, as weston draws it: the panel's dark list right of its left
    // edge, the tool's light form left of it, the desktop below them.
    QThread::msleep(500);
    const QImage shot = weston.screenshot(qEnvironmentVariable("CORVANE_WAYLAND_SHOT"));
    ASSERT_FALSE(shot.isNull()) << "weston-screenshooter took no photograph";
    ASSERT_EQ(shot.size(), weston.screen());
    const int y = panel.top() + panel.height() / 2;
    EXPECT_LT(lightness(shot, place.x() + 40, y), 80) << "not the panel";
    EXPECT_GT(lightness(shot, place.x() - 40, y), 180) << "not the tool";
    EXPECT_GT(lightness(shot, place.x() + 40, panel.bottom() + 80), 80) << "not the desktop";
    // Nothing moved the panel while it opened, so its saved place stays as it was.
    EXPECT_EQ(json_member_text(load_config()["panel"], "geometry"), "300x560+560+160");
}

// Without XWayland the program still runs, with native Wayland windows that the compositor
// places: the panel opens (somewhere), and the log says what is lost.
TEST(OnWaylandWithoutXWayland, ThePanelStillOpens)
{
    TempAppEnv env;
    WestonSession weston(QSize(1600, 1000), false);
    if (!weston.skip_reason().isEmpty())
        GTEST_SKIP() << weston.skip_reason().toStdString();
    const QImage desktop = weston.screenshot();
    ASSERT_FALSE(desktop.isNull()) << "weston-screenshooter took no photograph";
    QProcess tray;
    tray.setProcessEnvironment(weston.env());
    tray.setStandardOutputFile(QProcess::nullDevice());
    tray.setStandardErrorFile(QProcess::nullDevice());
    tray.start(corvane_exe(), {"--restarted"});
    ASSERT_TRUE(tray.waitForStarted());
    // The panel's dark list on the photograph, where the desktop was light: a good part of
    // its 280x500 px.
    auto dark_area = [&] {
        const QImage shot = weston.screenshot();
        if (shot.size() != desktop.size())
            return 0;
        int dark = 0;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4)
                if (shot.pixelColor(x, y).lightness() < 60 &&
                    desktop.pixelColor(x, y).lightness() >= 60)
                    ++dark;
        return dark * 16;
    };
    QElapsedTimer t;
    t.start();
    int dark = 0;
    while (t.elapsed() < 20000 && (dark = dark_area()) < 280 * 500 / 3)
        QThread::msleep(300);
    EXPECT_GE(dark, 280 * 500 / 3);
    EXPECT_TRUE(
        read_file(LOG_FILE()).contains("Wayland session, windows shown natively (no XWayland)"));
    EXPECT_EQ(tray.state(), QProcess::Running);
    tray.terminate();
    if (!tray.waitForFinished(5000))
        tray.kill();
}

} // namespace
