// Check boxes as the screen shows them in every theme: the tick stands out from its box and
// the box from the window, in a window and inside a list area.

#include "common/ui_test_env.h"
#include "core/settings.h"
#include "core/ui/theme_ui.h"

#include <QCheckBox>
#include <QScrollArea>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

TEST(ThemedCheckBoxes, TicksAndBoxesReachThreeToOneInEveryTheme)
{
    ensure_application();
    for (const ThemeChoice &theme : theme_choices()) {
        SCOPED_TRACE(theme.value);
        const ThemePalette pal = get_theme_palette(QString::fromLatin1(theme.value));
        QWidget window;
        apply_theme(&window, pal);
        auto *layout = new QVBoxLayout(&window);
        auto *ticked = new QCheckBox(QStringLiteral("In the window"));
        ticked->setChecked(true);
        auto *unticked = new QCheckBox(QStringLiteral("Not ticked"));
        layout->addWidget(ticked);
        layout->addWidget(unticked);
        // The e-mail chooser's rows sit in a scroll area.
        auto *scroll = new QScrollArea;
        auto *rows = new QWidget;
        auto *rows_layout = new QVBoxLayout(rows);
        auto *listed = new QCheckBox(QStringLiteral("In a list"));
        listed->setChecked(true);
        rows_layout->addWidget(listed);
        scroll->setWidget(rows);
        scroll->setWidgetResizable(true);
        layout->addWidget(scroll);
        window.resize(300, 200);
        window.show();
        QApplication::processEvents();

        for (QCheckBox *box : {ticked, listed}) {
            const CheckBoxPixels seen = check_box_pixels(box);
            EXPECT_GE(seen.tick, 3.0) << box->text().toStdString();
            EXPECT_GE(seen.tick_pixels, 8) << box->text().toStdString();
            EXPECT_GE(seen.box, 3.0) << box->text().toStdString();
        }
        EXPECT_GE(check_box_pixels(unticked).box, 3.0);
        EXPECT_EQ(check_box_pixels(unticked).tick_pixels, 0);
    }
}

} // namespace
