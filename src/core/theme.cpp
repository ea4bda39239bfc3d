/*
 * Holds the dark and light palettes as fixed colour texts and turns a theme name into one of them,
 * setting GLASS_ALPHA for the glass names. The contrast helpers parse "#RRGGBB" into channels,
 * compute relative luminance and compare two colours. legible_on uses them to bisect a blend
 * towards black or white until the wanted ratio is met.
 */
#include "core/theme.h"

#include "core/locations.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace corvane {

namespace {

ThemePalette dark_palette()
{
    // The values fill ThemePalette by position in declaration order, bg through green and then
    // alpha, so reordering the struct's fields would shift every colour.
    return {QStringLiteral("#261D11"), QStringLiteral("#332817"), QStringLiteral("#332817"),
            QStringLiteral("#F0E9DC"), QStringLiteral("#A89478"), QStringLiteral("#332817"),
            QStringLiteral("#3F311D"), QStringLiteral("#3F311D"), QStringLiteral("#2E2416"),
            QStringLiteral("#EFA601"), QStringLiteral("#A9CF00"), 1.0};
}

ThemePalette light_palette()
{
    return {QStringLiteral("#F4E9D2"), QStringLiteral("#FBF3E1"), QStringLiteral("#FBF3E1"),
            QStringLiteral("#2A2419"), QStringLiteral("#6E634F"), QStringLiteral("#FBF3E1"),
            QStringLiteral("#EFE3CB"), QStringLiteral("#E6D8BC"), QStringLiteral("#F1E4CA"),
            QStringLiteral("#A66E00"), QStringLiteral("#5F7D00"), 1.0};
}

using Rgb = std::array<double, 3>; // 0..255

Rgb parse_rgb(const QString &hex)
{
    bool ok = false;
    // The number is parsed before the form is checked. Anything but "#" and six hex digits gives
    // black: "#FFF" fails on size, and "102030" fails for lack of the "#".
    const uint v = QStringView(hex).mid(1).toUInt(&ok, 16);
    if (!ok || hex.size() != 7 || !hex.startsWith(QLatin1Char('#')))
        return {0, 0, 0};
    // Splits the packed value into channels, e.g. "#102030" gives 16, 32 and 48.
    return {double((v >> 16) & 0xFF), double((v >> 8) & 0xFF), double(v & 0xFF)};
}

QString rgb_text(const Rgb &c)
{
    QString out = QStringLiteral("#");
    for (double part : c)
        out += QStringLiteral("%1").arg(int(std::lround(part)), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

double luminance(const Rgb &c)
{
    auto linear = [](double v) {
        v /= 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]);
}

double ratio_of(const Rgb &a, const Rgb &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 keeps the ratio finite against black: black on white gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

CheckBoxLook check_box_look(const ThemePalette &pal)
{
    // The tick is black on every palette; only the outline and fills follow the theme.
    return {pal.fg_muted, pal.bg, pal.orange, QStringLiteral("#000000")};
}

double contrast_ratio(const QString &a, const QString &b)
{
    return ratio_of(parse_rgb(a), parse_rgb(b));
}

QString legible_on(const QString &colour, const QString &background, double ratio)
{
    const Rgb c = parse_rgb(colour), bg = parse_rgb(background);
    // A colour that already passes comes back as the very text given, not reformatted.
    if (ratio_of(c, bg) >= ratio)
        return colour;
    // Away from the background: the direction with more room.
    const Rgb far = ratio_of({0, 0, 0}, bg) >= ratio_of({255, 255, 255}, bg) ? Rgb{0, 0, 0}
                                                                             : Rgb{255, 255, 255};
    auto mix = [&](double t) {
        Rgb m;
        for (size_t i = 0; i < 3; ++i)
            m[i] = std::round(c[i] + (far[i] - c[i]) * t);
        return m;
    };
    // When even pure black or white misses the ratio (any ratio above 21, say), the extreme itself
    // is returned.
    if (ratio_of(mix(1.0), bg) < ratio)
        return rgb_text(far);
    double lo = 0.0, hi = 1.0;
    // hi always meets the ratio, since mix(1.0) does. Twenty-four halvings narrow t far below one
    // channel step.
    for (int i = 0; i < 24; ++i) {
        const double mid = (lo + hi) / 2;
        (ratio_of(mix(mid), bg) >= ratio ? hi : lo) = mid;
    }
    return rgb_text(mix(hi));
}

ThemePalette get_theme_palette(const QString &theme)
{
    if (theme == QLatin1String("light"))
        return light_palette();
    // "light_glass" starts from the light palette; "dark_glass", "transparent" and any unknown
    // name start from the dark one.
    ThemePalette pal = theme == QLatin1String("light_glass") ? light_palette() : dark_palette();
    if (theme == QLatin1String("dark_glass") || theme == QLatin1String("light_glass") ||
        theme == QLatin1String("transparent"))
        pal.alpha = GLASS_ALPHA;
    return pal;
}

QString configured_theme(const Json &config)
{
    const auto panel = config.find("panel");
    // A missing or non-object panel gives "dark", as does an empty theme text below.
    if (panel == config.end() || !panel->is_object())
        return QStringLiteral("dark");
    const QString theme = json_member_text(*panel, "theme");
    return theme.isEmpty() ? QStringLiteral("dark") : theme;
}

} // namespace corvane
