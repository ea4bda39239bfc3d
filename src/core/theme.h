#pragma once
// The colour palettes of the panel and of the tool dialogs, chosen by `panel.theme`.

#include "core/json.h"

#include <QString>

namespace corvane {

struct ThemePalette {
    QString bg;
    QString header_bg;
    QString subheader_bg;
    QString fg;
    QString fg_muted;
    QString btn_bg;
    QString btn_hover;
    QString sep;
    QString bim_bg;
    QString orange;
    QString green;
    double alpha = 1.0;
    bool operator==(const ThemePalette &) const = default;
};

// How a check box is drawn on a palette: an outlined box that fills with the accent colour
// and shows a dark tick when ticked. `tick` is the colour of the shipped tick picture.
struct CheckBoxLook {
    QString border;       // unticked box outline (and the box's only mark)
    QString fill;         // inside of an unticked box
    QString checked_fill; // box and outline when ticked
    QString tick;
};
CheckBoxLook check_box_look(const ThemePalette &pal);

// WCAG 2.1 contrast of two "#RRGGBB" colours, from 1 (same) to 21 (black on white).
double contrast_ratio(const QString &a, const QString &b);
// `colour` itself when it reaches `ratio` against `background`; otherwise the least mix of it
// towards black (on a light background) or white (on a dark one) that does. Fixed greys and
// state colours go through here, so they stay readable in the light themes too.
QString legible_on(const QString &colour, const QString &background, double ratio = 4.5);

// A fresh palette for a theme name: "dark" (also any unknown name), "light", "dark_glass",
// "light_glass", and "transparent" as written by earlier versions (dark glass).
ThemePalette get_theme_palette(const QString &theme);
// The theme named by the configuration's panel.theme.
QString configured_theme(const Json &config);

} // namespace corvane
