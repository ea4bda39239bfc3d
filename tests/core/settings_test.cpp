#include "core/settings.h"

#include "core/config.h"
#include "core/pins.h"

#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

TEST(Settings, FormShowsStoredValues)
{
    EXPECT_EQ(recent_count_choices(10), (QList<int>{5, 10, 14, 20, 25}));
    EXPECT_EQ(recent_count_choices(7), (QList<int>{5, 7, 10, 14, 20, 25}));
    const struct {
        const char *stored;
        const char *label;
    } themes[] = {{"dark", "Dark — Amber dusk"}, {"light", "Light — Amber paper"},
                  {"dark_glass", "Dark glass"},  {"light_glass", "Light glass"},
                  {"transparent", "Dark glass"}, {"purple", "Dark — Amber dusk"},
                  {"", "Dark — Amber dusk"}};
    for (const auto &t : themes) {
        EXPECT_EQ(theme_label_for(t.stored), QString::fromUtf8(t.label)) << t.stored;
        if (QString(t.stored) != "transparent" && QString(t.stored) != "purple" && *t.stored) {
            EXPECT_EQ(theme_value_for(QString::fromUtf8(t.label)), t.stored);
        }
    }
    EXPECT_EQ(theme_value_for("nothing"), "dark");

    Json config = DEFAULT_CONFIG;
    config["max_shortcuts"] = 7;
    config["pinned"] = Json::array({"C:\\Work", Json{{"path", "/jobs/a"}, {"label", "A"}}});
    config["office_templates_folder"] = "/office";
    config["project_roots"] = Json::array({"/jobs", 3});
    config["panel"]["theme"] = "transparent";
    const SettingsForm form = settings_form(config);
    EXPECT_EQ(
        form,
        (SettingsForm{7, {"C:\\Work", "/jobs/a"}, "/office", {"/jobs"}, "Dark glass", "link", {}}));
    // Only "lnk" asks for Windows shortcuts; anything else is the default link.
    config["shortcut_format"] = "LNK";
    EXPECT_EQ(settings_form(config).shortcut_format, "link");
    config["shortcut_format"] = "lnk";
    EXPECT_EQ(settings_form(config).shortcut_format, "lnk");

    QStringList rows{"/Jobs/A"};
    EXPECT_FALSE(add_row(rows, "/Jobs/A/"));
    EXPECT_TRUE(add_row(rows, "/jobs/a")); // letter case counts here
    EXPECT_EQ(rows, QStringList({"/Jobs/A", "/jobs/a"}));
}

TEST(Settings, SaveAppliesTheFormToAFreshConfiguration)
{
    // What the window opened with; meanwhile the panel labelled a pin, the tray switched eye
    // rest on, and an unknown key stands in the file.
    Json fresh = DEFAULT_CONFIG;
    fresh["pinned"] = Json::array({Json{{"path", "/jobs/a"}, {"label", "Alpha"}},
                                   Json{{"path", "/jobs/b"}, {"label", nullptr}},
                                   Json{{"path", "/office"}, {"label", "Office Templates"}}});
    fresh["office_templates_folder"] = "/office";
    fresh["panel"]["eye_saver"] = true;
    fresh["later_key"] = "kept";

    SettingsForm form = settings_form(fresh);
    form.max_shortcuts = 20;
    form.shortcut_format = "lnk";
    form.pins = {"/JOBS/A", "/jobs/a", "/office", "/new"}; // b removed, a in other case twice
    form.office_templates = "  ";
    form.project_roots = {"/jobs", "/more"};
    form.theme_label = "Light glass";
    const Json saved = apply_settings(fresh, form);

    Json expected = fresh;
    expected["max_shortcuts"] = 20;
    expected["shortcut_format"] = "lnk";
    expected["pinned"] = Json::parse(R"([{"path": "/JOBS/A", "label": "Alpha"},
                                          {"path": "/new", "label": null}])");
    expected["office_templates_folder"] = nullptr;
    expected["project_roots"] = Json::array({"/jobs", "/more"});
    expected["panel"]["theme"] = "light_glass";
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(dump_json(saved), dump_json(expected)); // member order too

    // Unchanged, the Office Templates folder stays pinned; never set, it stays absent.
    const Json same = apply_settings(fresh, settings_form(fresh));
    EXPECT_TRUE(pinned_paths(same).contains("/office"));
    EXPECT_EQ(same["office_templates_folder"], "/office");
    EXPECT_FALSE(apply_settings(DEFAULT_CONFIG, settings_form(DEFAULT_CONFIG))
                     .contains("office_templates_folder"));
}

// The panel pins the Office Templates folder with its label as soon as it exists; the
// window's list shows it, and a save writes it as the panel would.
TEST(Settings, TheOfficeTemplatesFolderIsAmongThePins)
{
    Json fresh = DEFAULT_CONFIG;
    fresh["pinned"] = Json::array({Json{{"path", "/jobs/a"}, {"label", nullptr}}});
    fresh["office_templates_folder"] = "/Office/";
    SettingsForm form = settings_form(fresh);
    EXPECT_EQ(office_folder_missing_from_pins(form), "/Office");
    form.pins << "/office"; // already there in another letter case
    EXPECT_EQ(office_folder_missing_from_pins(form), "");
    form.office_templates = " ";
    EXPECT_EQ(office_folder_missing_from_pins(form), "");

    form = settings_form(fresh);
    form.pins << office_folder_missing_from_pins(form);
    EXPECT_EQ(apply_settings(fresh, form)["pinned"],
              Json::parse(R"([{"path": "/jobs/a", "label": null},
                              {"path": "/Office", "label": "Office Templates"}])"));
    // A pin of that folder the user already had keeps its own label, or none.
    fresh["pinned"].push_back(Json{{"path", "/Office"}, {"label", nullptr}});
    EXPECT_EQ(apply_settings(fresh, settings_form(fresh))["pinned"][1]["label"], nullptr);
}

TEST(Settings, BugReportLinkIsPercentEncoded)
{
    const QString link = bug_report_link("help@example.com", "Debian 12, linux 6.1");
    EXPECT_TRUE(link.startsWith("mailto:help@example.com?subject=Corvane%20by%20Mereholt%20bug%"
                                "20report&body=Please%20describe%20the%20bug%20below."))
        << link.toStdString();
    EXPECT_TRUE(link.contains("%0A%0AWhat%20happened%3A%0A%0A%0AWhat%20you%20expected"));
    EXPECT_TRUE(link.contains("%0A-----------------------------%0ACorvane%20by%20Mereholt%"
                              "20version%3A%205.0%0ASystem%3A%20Debian%2012%2C%20linux%206.1%0A"));
    const QUrlQuery query(QUrl(link).query());
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded).count('\n'), 14);
    EXPECT_FALSE(platform_description().isEmpty());
}

} // namespace
