// Contrast of every theme: texts, accents, check boxes and scroll bars against the
// backgrounds they are drawn on (WCAG 2.1: 4.5:1 for text, 3:1 for the marks of controls and
// for the bold accent captions).

#include "core/settings.h"
#include "core/theme.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

TEST(Contrast, RatiosAsTheGuidelinesDefineThem)
{
    EXPECT_DOUBLE_EQ(contrast_ratio("#000000", "#FFFFFF"), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio("#FFFFFF", "#000000"), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio("#261D11", "#261D11"), 1.0);
    EXPECT_NEAR(contrast_ratio("#777777", "#ffffff"), 4.48, 0.01);
    EXPECT_NEAR(contrast_ratio("#888888", "#F4E9D2"), 2.94, 0.01); // the light themes' old greys
}

TEST(Contrast, LegibleOnKeepsWhatIsReadableAndDarkensOrLightensTheRest)
{
    // Already readable: unchanged, letter case and all.
    EXPECT_EQ(legible_on("#888888", "#261D11"), "#888888");
    EXPECT_EQ(legible_on("#cccccc", "#261D11", 3.0), "#cccccc");
    const QStringList colours = {"#888888", "#cccccc", "#777777", "#aaaaaa", "#e0a030",
                                 "#1a6b1a", "#FFFFFF", "#000000", "#A9CF00"};
    for (const ThemeChoice &theme : theme_choices()) {
        const ThemePalette p = get_theme_palette(QString::fromLatin1(theme.value));
        for (const QString &bg : {p.bg, p.header_bg, p.btn_bg, p.bim_bg, p.btn_hover}) {
            for (const QString &c : colours) {
                for (double ratio : {3.0, 4.5, 7.0}) {
                    const QString got = legible_on(c, bg, ratio);
                    SCOPED_TRACE((c + " on " + bg + " -> " + got).toStdString());
                    EXPECT_GE(contrast_ratio(got, bg), ratio);
                    if (contrast_ratio(c, bg) < ratio) { // the least change that does
                        EXPECT_LT(contrast_ratio(got, bg), ratio + 0.5);
                    }
                }
            }
        }
    }
}

TEST(Contrast, EveryThemeReachesTheGuidelines)
{
    for (const ThemeChoice &theme : theme_choices()) {
        const ThemePalette p = get_theme_palette(QString::fromLatin1(theme.value));
        SCOPED_TRACE(theme.value);
        auto at_least = [](const QString &fg, const QStringList &bgs, double ratio,
                           const char *what) {
            for (const QString &bg : bgs)
                EXPECT_GE(contrast_ratio(fg, bg), ratio)
                    << what << ": " << fg.toStdString() << " on " << bg.toStdString();
        };
        const QStringList surfaces = {p.bg, p.header_bg, p.subheader_bg, p.btn_bg, p.bim_bg};
        at_least(p.fg, surfaces + QStringList{p.btn_hover}, 4.5, "text");
        at_least(p.fg_muted, surfaces, 4.5, "secondary text");
        at_least(p.orange, surfaces + QStringList{p.btn_hover}, 3.0, "amber caption");
        at_least(p.green, surfaces + QStringList{p.btn_hover}, 3.0, "lime caption");
        at_least("#000000", {p.orange}, 4.5, "text of a primary button");

        const CheckBoxLook box = check_box_look(p);
        at_least(box.tick, {box.checked_fill}, 3.0, "tick in its box");
        at_least(box.checked_fill, surfaces, 3.0, "ticked box");
        at_least(box.border, surfaces + QStringList{box.fill}, 3.0, "unticked box");
        // The review window draws its own: a white tick in a black box with a white edge, so
        // the fill marks the box on a light row and the edge on a dark one.
        at_least("#FFFFFF", {"#000000"}, 3.0, "review tick");
        EXPECT_GE(
            std::max(contrast_ratio("#FFFFFF", p.btn_bg), contrast_ratio("#000000", p.btn_bg)),
            3.0);
        // Scroll bars: the handle in the muted text colour on the list behind it.
        at_least(p.fg_muted, {p.bg, p.bim_bg, p.header_bg}, 3.0, "scroll bar handle");
    }
}

} // namespace
