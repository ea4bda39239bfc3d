/*
 * Tests of panel logic that need no window. They cover the saved geometry text WxH+X+Y and its
 * clamping to the screens (with a log line for a move), theme palettes by name, label cutting and
 * display names, the pin-list plan with its groups, colours, collapse keys and hidden rows, and
 * the collapse toggle and Office Templates pin stored in the config.
 */
#include "common/test_env.h"
#include "core/config.h"
#include "core/theme.h"
#include "panel/geometry.h"
#include "panel/pin_list.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

TEST(PanelGeometry, ParsesAndWritesTheSavedForm)
{
    // Surrounding spaces are trimmed. "+-1920" gives a negative x, and "-5-6" gives -5,-6.
    EXPECT_EQ(parse_geometry(" 280x500+-1920+100 "), QRect(-1920, 100, 280, 500));
    EXPECT_EQ(parse_geometry("280x500-5-6"), QRect(-5, -6, 280, 500));
    // Rejected forms: no position, three offsets, no width, and non-numeric or empty text.
    for (const char *bad : {"280x500", "word", "", "280x500+1+2+3", "x500+1+2"})
        EXPECT_EQ(parse_geometry(bad), std::nullopt) << bad;
    EXPECT_EQ(geometry_text(QRect(-1920, 100, 280, 500)), "280x500+-1920+100");
}

TEST(PanelGeometry, ClampsOnlyWhatNoScreenShows)
{
    TempAppEnv env;
    const std::vector<QRect> one = {QRect(0, 0, 1920, 1080)};
    // A second monitor left of the primary.
    const std::vector<QRect> two = {QRect(0, 0, 1920, 1080), QRect(-1920, 0, 1920, 1080)};
    // A small laptop screen beside a tall monitor: their union has a hole below the laptop.
    const std::vector<QRect> uneven = {QRect(0, 0, 1280, 720), QRect(1280, 0, 1920, 1440)};
    struct Case {
        const char *saved;
        std::vector<QRect> screens;
        const char *expected;
    } cases[] = {
        {"280x500+3733+100", one, "280x500+1640+100"},
        {"280x500+-1700+100", two, "280x500+-1700+100"},
        {"280x500+1700+100", one, "280x500+1700+100"}, // 220 px visible: enough
        {"60x500+1880+100", one, "60x500+1860+100"},   // narrow: wholly inside
        {"60x500+1860+100", one, "60x500+1860+100"},
        {"2500x500+-4000+100", one, "2500x500+0+100"},   // wider than the desktop, off it
        {"2500x500+-200+100", one, "2500x500+-200+100"}, // wider, but overlapping
        {"280x500+200+1000", uneven, "280x500+200+220"}, // in the hole under the laptop
        {"280x500", one, "280x500+100+100"},
        {"", one, "280x500+100+100"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clamp_geometry_to_visible(c.saved, c.screens), c.expected) << c.saved;
    // The move is logged with the union of the screens given, here 1920x1080+0+0.
    QFile log_file(env.appdata() + "/Mereholt/CorvaneByMereholt/corvane.log");
    ASSERT_TRUE(log_file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log_file.readAll().contains("panel geometry 280x500+3733+100 was off-screen "
                                            "(virtual 1920x1080+0+0) -> 280x500+1640+100"));
}

TEST(PanelTheme, PalettesByName)
{
    const ThemePalette dark = get_theme_palette("dark");
    EXPECT_EQ(dark.bg, "#261D11");
    EXPECT_EQ(dark.alpha, 1.0);
    // transparent reuses dark's background at alpha 0.88, and an unknown name such as purple
    // returns the dark palette entire.
    EXPECT_EQ(get_theme_palette("transparent").bg, dark.bg);
    EXPECT_DOUBLE_EQ(get_theme_palette("transparent").alpha, 0.88);
    EXPECT_EQ(get_theme_palette("light_glass").bg, "#F4E9D2");
    EXPECT_DOUBLE_EQ(get_theme_palette("light_glass").alpha, 0.88);
    EXPECT_EQ(get_theme_palette("purple"), dark);
    EXPECT_EQ(get_theme_palette("light").orange, "#A66E00");
}

TEST(PinList, CutsOnCharactersNotCodeUnits)
{
    const QString exactly32 = QString(32, QChar('a'));
    // With limits 32 and 30, text of up to 32 characters is kept whole. 33 a's become 30 a's and
    // an ellipsis.
    EXPECT_EQ(cut_label(exactly32, 32, 30), exactly32);
    EXPECT_EQ(cut_label(exactly32 + "b", 32, 30), QString(30, QChar('a')) + "…");
    // 33 emoji: each two UTF-16 units, never split in half.
    const QString emoji = QString::fromUtf8("🏗").repeated(33);
    // 33 emoji are 66 UTF-16 units but count as 33 characters, so 30 whole emoji are kept.
    EXPECT_EQ(cut_label(emoji, 32, 30), QString::fromUtf8("🏗").repeated(30) + "…");
    EXPECT_EQ(folder_display_name("X:\\", {}), "X:\\");
    // The label is found although the path's case differs.
    EXPECT_EQ(folder_display_name("/mnt/p/Jobs", {{"/mnt/p/jobs", "Label"}}), "Label");
}

TEST(PinList, GroupsColoursAndCollapseKeys)
{
    TempAppEnv env;
    const ThemePalette pal = get_theme_palette("dark");
    Json config = DEFAULT_CONFIG;
    config["project_roots"] = Json::array({"P:\\Projects", "Q:\\Jobs"});
    config["pinned"] = Json::array({
        Json{{"path", "P:\\Projects\\1234 - Tower\\Drawings"}, {"label", nullptr}},
        Json{{"path", "P:\\Admin"}, {"label", "Office admin"}},
        Json{{"path", "Q:\\Jobs\\77 - Bridge\\Issued"}, {"label", nullptr}},
        Json{{"path", "P:\\Projects\\5678 - Library\\Specs"}, {"label", nullptr}},
        Json{{"path", "\\\\srv\\share\\Photos"}, {"label", nullptr}},
    });
    // Keys are a drive, or a drive and project joined by :::.
    config["panel"]["collapsed_drives"] = {{"Q:", true}, {"P:::5678 - Library", true}};
    config["shared_pins"] = {
        {"zoe", Json::array({Json{{"path", "\\\\srv\\share\\Photos"}, {"label", "Zoe's photos"}}})},
        {"Adam", Json::array({Json{{"path", "P:\\Std"}}, 7, Json{{"path", ""}}})},
        {"nobody", Json::array({Json{{"label", "no path"}}})},
    };
    config["pinned_files"] =
        Json::array({Json{{"path", "P:\\Admin\\Rates.xlsx"}, {"label", nullptr}}});

    // Each row is shown as indent, text, key and colour, with |hidden taking precedence over
    // |collapsed.
    const PinListPlan plan = plan_pin_list(config, pal, {});
    QStringList shown;
    for (const PinRow &row : plan.rows)
        shown << QString("%1%2|%3|%4%5")
                     .arg(QString(row.depth * 2, ' '), row.text, row.key, row.colour,
                          row.hidden ? "|hidden" : (row.collapsed ? "|collapsed" : ""));
    const QStringList expected = {
        "P:|P:|#EFA601",
        "  1234 - Tower|P:::1234 - Tower|#A9CF00",
        "    Drawings||",
        "  5678 - Library|P:::5678 - Library|#EFA601|collapsed",
        "    Specs|||hidden",
        "  Miscellaneous|P:::__misc__|#888888",
        "    Office admin||",
        "Q:|Q:|#EFA601|collapsed",
        // The colour counter runs on across drives.
        "  77 - Bridge|Q:::77 - Bridge|#A9CF00|hidden",
        "    Issued|||hidden",
        "Network|Network|#EFA601",
        "  Miscellaneous|Network::__misc__|#888888",
        "    Photos||", // the own pin keeps its own name; the colleague's label stays theirs
        "Adam|shared:Adam|#A9CF00",
        "  Std||",
        "zoe|shared:zoe|#A9CF00",
        "  Zoe's photos||",
        "  📌 Pinned Files||#EFA601",
        "Rates.xlsx||",
    };
    EXPECT_EQ(shown, expected);
}

TEST(PinList, CollapseToggleAndOfficeTemplates)
{
    TempAppEnv env;
    // The toggle flips the stored value and writes false rather than removing the key.
    toggle_collapsed("Network");
    EXPECT_EQ(load_config()["panel"]["collapsed_drives"]["Network"], true);
    toggle_collapsed("Network");
    EXPECT_EQ(load_config()["panel"]["collapsed_drives"]["Network"], false);

    const QString office = env.make_dir("Office Templates");
    Json config = load_config();
    // The trailing slash is stored, yet the folder is offered under its bare path.
    config["office_templates_folder"] = jstr(office + "/");
    save_config(config);
    EXPECT_EQ(office_templates_to_pin(load_config()), office);
    EXPECT_TRUE(pin_office_templates(office));
    // A second pin of the same folder returns false. Once pinned, the folder is no longer offered.
    EXPECT_FALSE(pin_office_templates(office));
    EXPECT_EQ(load_config()["pinned"],
              Json::array({Json{{"path", jstr(office)}, {"label", "Office Templates"}}}));
    EXPECT_EQ(office_templates_to_pin(load_config()), std::nullopt);
}

} // namespace
