#include "core/theme.h"
#include "core/ui/message_box.h"
#include "core/ui/theme_ui.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

// A box over a themed window is themed too: the window's style sheet reaches the box's
// labels, so its background must come along or the text is unreadable.
TEST(MessageBox, TakesItsThemedParentsColours)
{
    static int argc = 1;
    static char name[] = "message_box_test";
    static char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const ThemePalette dark = get_theme_palette(QStringLiteral("dark"));
    QWidget window;
    apply_theme(&window, dark);
    window.show();

    QColor box_background;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        box_background = box->palette().color(QPalette::Window);
        box->done(QMessageBox::Ok);
    });
    poll.start(10);
    show_message_box(QMessageBox::Critical, QStringLiteral("Corvane"), QStringLiteral("text"),
                     QMessageBox::Ok, &window);
    EXPECT_EQ(box_background, QColor(dark.bg));
}

} // namespace
