// The window kit on the screen: check boxes in every theme (the tick stands out from its box
// and the box from the window, in a window and inside a list area), and a preview line that
// keeps its height.

#include "common/ui_test_env.h"
#include "core/settings.h"
#include "core/ui/eliding_button.h"
#include "core/ui/theme_ui.h"

#include <QLabel>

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

TEST(FixedLinesText, KeepsItsHeightAndCutsALongPathInTheMiddle)
{
    ensure_application();
    QLabel label;
    label.setWordWrap(true);
    label.setFixedWidth(300);
    set_fixed_lines_text(&label, QStringLiteral("Will create:  "), QString(), 2);
    const int height = label.height();
    EXPECT_EQ(label.text(), QString());
    EXPECT_GE(height, 2 * label.fontMetrics().lineSpacing());

    const QString short_path = QStringLiteral("/mnt/p/Jobs/1234 - Tower");
    set_fixed_lines_text(&label, QStringLiteral("Will create:  "), short_path, 2);
    EXPECT_EQ(label.text(), "Will create:  " + short_path);
    EXPECT_EQ(label.toolTip(), QString());
    EXPECT_EQ(label.height(), height);

    const QString long_path = QStringLiteral("/mnt/p/Jobs/1234 - Tower/") +
                              QStringLiteral("Correspondence and minutes ").repeated(8) +
                              QStringLiteral("/2025-03-04 [Ann Lee] [Site visit]");
    set_fixed_lines_text(&label, QStringLiteral("Will create:  "), long_path, 2);
    EXPECT_EQ(label.height(), height);
    EXPECT_TRUE(label.text().startsWith("Will create:  /mnt/p/Jobs"));
    EXPECT_TRUE(label.text().contains(QStringLiteral("…")));
    EXPECT_TRUE(label.text().endsWith("[Site visit]"));
    EXPECT_EQ(label.toolTip(), "Will create:  " + long_path);
    const QRect needed =
        label.fontMetrics().boundingRect(QRect(0, 0, 300, 10000), Qt::TextWordWrap, label.text());
    EXPECT_LE(needed.height(), 2 * label.fontMetrics().lineSpacing());
}

} // namespace
