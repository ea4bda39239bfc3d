#include "core/theme.h"
#include "core/ui/message_box.h"
#include "core/ui/theme_ui.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

// A box over a themed window takes the window's colours with its text colour, so light text
// never lands on the toolkit's light background.
TEST(MessageBox, OverAThemedWindowItIsReadable)
{
    static int argc = 1;
    static char name[] = "core_ui_tests";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);

    const ThemePalette pal = get_theme_palette(QStringLiteral("dark"));
    QWidget window;
    apply_theme(&window, pal);
    window.show();

    QColor background, text;
    QTimer::singleShot(0, [&] {
        QWidget *box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        background = box->palette().color(QPalette::Window);
        for (QLabel *label : box->findChildren<QLabel *>())
            if (label->text() == QStringLiteral("Something to read."))
                text = label->palette().color(QPalette::WindowText);
        box->close();
    });
    show_message_box(QMessageBox::Information, QStringLiteral("Corvane"),
                     QStringLiteral("Something to read."), QMessageBox::Ok, &window);

    EXPECT_EQ(background, QColor(pal.bg));
    ASSERT_TRUE(text.isValid());
    // Far apart in lightness.
    EXPECT_GT(std::abs(text.lightness() - background.lightness()), 120)
        << text.name().toStdString() << " on " << background.name().toStdString();
}

} // namespace
