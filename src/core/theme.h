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

// A fresh palette for a theme name: "dark" (also any unknown name), "light", "dark_glass",
// "light_glass", and "transparent" as written by earlier versions (dark glass).
ThemePalette get_theme_palette(const QString &theme);
// The theme named by the configuration's panel.theme.
QString configured_theme(const Json &config);

} // namespace corvane
