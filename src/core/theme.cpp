#include "core/theme.h"

#include "core/locations.h"

namespace corvane {

namespace {

ThemePalette dark_palette()
{
    return {QStringLiteral("#261D11"), QStringLiteral("#332817"), QStringLiteral("#332817"),
            QStringLiteral("#F0E9DC"), QStringLiteral("#A89478"), QStringLiteral("#332817"),
            QStringLiteral("#3F311D"), QStringLiteral("#3F311D"), QStringLiteral("#2E2416"),
            QStringLiteral("#EFA601"), QStringLiteral("#A9CF00"), 1.0};
}

ThemePalette light_palette()
{
    return {QStringLiteral("#F4E9D2"), QStringLiteral("#FBF3E1"), QStringLiteral("#FBF3E1"),
            QStringLiteral("#2A2419"), QStringLiteral("#8A7C63"), QStringLiteral("#FBF3E1"),
            QStringLiteral("#EFE3CB"), QStringLiteral("#E6D8BC"), QStringLiteral("#F1E4CA"),
            QStringLiteral("#A66E00"), QStringLiteral("#5F7D00"), 1.0};
}

} // namespace

ThemePalette get_theme_palette(const QString &theme)
{
    if (theme == QLatin1String("light"))
        return light_palette();
    ThemePalette pal = theme == QLatin1String("light_glass") ? light_palette() : dark_palette();
    if (theme == QLatin1String("dark_glass") || theme == QLatin1String("light_glass") ||
        theme == QLatin1String("transparent"))
        pal.alpha = GLASS_ALPHA;
    return pal;
}

QString configured_theme(const Json &config)
{
    const auto panel = config.find("panel");
    if (panel == config.end() || !panel->is_object())
        return QStringLiteral("dark");
    const QString theme = json_member_text(*panel, "theme");
    return theme.isEmpty() ? QStringLiteral("dark") : theme;
}

} // namespace corvane
