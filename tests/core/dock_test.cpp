#include "common/test_env.h"
#include "core/lifecycle.h"
#include "core/ui/dock.h"
#include "platform/window_system.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

int argc = 1;
char name[] = "dock_test";
char *argv[] = {name, nullptr};

// Needs a real X display (the test suite runs under Xvfb).
TEST(Dock, FindsThePanelByItsRoleAndDocksBesideIt)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display";
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    EXPECT_FALSE(find_panel_window());

    // A message box of the tray is captioned "Corvane" like the panel: with one showing and
    // no panel, a tool does not dock beside the box.
    QMessageBox box(QMessageBox::Information, "Corvane", "Settings saved.");
    box.setModal(false);
    box.show();
    QWidget tool;
    tool.setWindowTitle("Corvane — Re-Name");
    spin(300);
    ASSERT_TRUE(box.isVisible());
    EXPECT_FALSE(find_panel_window());
    _dock_window_to_corvane_panel(&tool, 460, 500);
    tool.show();
    spin(100);
    EXPECT_EQ(QRect(tool.pos(), tool.size()), QRect(80, 80, 460, 500));

    // A hidden window with the panel's role (a panel closing) is not the panel either.
    QWidget hidden;
    hidden.setWindowRole(PANEL_WINDOW_ROLE);
    hidden.winId();
    QWidget panel;
    panel.setWindowTitle("Corvane");
    panel.setWindowRole(PANEL_WINDOW_ROLE);
    panel.setGeometry(600, 120, 280, 500);
    panel.show();
    spin(300);

    const std::optional<FramedWindow> found = find_panel_window();
    ASSERT_TRUE(found);
    const std::optional<QRect> frame = found->frame;
    EXPECT_EQ(frame->topLeft(), panel.frameGeometry().topLeft());
    EXPECT_EQ(frame->width(), panel.frameGeometry().width());

    _dock_window_to_corvane_panel(&tool, 460, 500);
    spin(100);
    EXPECT_EQ(tool.geometry().size(), QSize(460, 500));
    EXPECT_EQ(tool.geometry().topLeft(), QPoint(frame->left() - 460, frame->top()));
}

// A window docked again (the Re-Name preview ticked, then unticked) stays where the newer
// dock put it: the older dock's re-assertion, due while the newer one runs, is dropped.
TEST(Dock, TheLatestDockWins)
{
    QApplication app(argc, argv);
    QWidget tool;
    tool.show();
    _dock_to_panel(nullptr, &tool, 800, 500);
    QThread::msleep(30);
    _dock_to_panel(nullptr, &tool, 480, 500);
    // A dock places the frame (pos) and sizes the client area.
    EXPECT_EQ(QRect(tool.pos(), tool.size()), QRect(80, 80, 480, 500));
    spin(100);
    EXPECT_EQ(QRect(tool.pos(), tool.size()), QRect(80, 80, 480, 500));
}

// A window docked before it is shown, then moved on its way to the screen (as a window
// manager may), is put back once it is on screen.
TEST(Dock, AWindowMovedOnItsWayToTheScreenIsPutBack)
{
    QApplication app(argc, argv);
    QWidget tool;
    _dock_to_panel(nullptr, &tool, 300, 200);
    struct Mover : QObject {
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                static_cast<QWidget *>(watched)->move(500, 400);
            return false;
        }
    } mover;
    tool.installEventFilter(&mover);
    tool.show();
    EXPECT_TRUE(spin_until([&] { return tool.pos() == QPoint(80, 80); }, 2000)) << tool.x();
    EXPECT_EQ(tool.size(), QSize(300, 200));
}

} // namespace
