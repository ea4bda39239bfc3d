#include "core/pins.h"

#include "common/test_env.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

Json config_with(const char *key, Json list)
{
    Json cfg = Json::object();
    cfg[key] = std::move(list);
    return cfg;
}

TEST(Pins, ReadingNormalisesDeduplicatesAndDropsEmpties)
{
    const Json cfg = config_with(
        "pinned",
        Json::array({"C:\\Work", "c:\\work\\", Json{{"path", "C:\\A"}, {"label", "Alpha"}},
                     Json{{"path", "c:/a"}, {"label", "Beta"}}, Json{{"label", "no path"}},
                     Json{{"path", ""}}, Json{{"path", "D:\\B"}, {"label", "   "}}, 42, nullptr,
                     Json{{"path", "/srv/x/"}, {"label", " Site "}}}));
    const std::vector<PinRecord> recs = pinned_records(cfg);
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0], (PinRecord{"C:\\Work", std::nullopt}));
    EXPECT_EQ(recs[1], (PinRecord{"C:\\A", QString("Alpha")}));
    EXPECT_EQ(recs[2], (PinRecord{"D:\\B", std::nullopt}));
    EXPECT_EQ(recs[3], (PinRecord{"/srv/x", QString("Site")}));
    EXPECT_EQ(pinned_paths(cfg), QStringList({"C:\\Work", "C:\\A", "D:\\B", "/srv/x"}));
    EXPECT_EQ(pin_label(cfg, "c:/A/"), QString("Alpha"));
    EXPECT_EQ(pin_label(cfg, "C:\\Work"), std::nullopt);
    EXPECT_EQ(pin_label(cfg, "C:\\Nope"), std::nullopt);
    EXPECT_TRUE(pinned_records(Json::object()).empty());
    EXPECT_TRUE(pinned_records(config_with("pinned", "not a list")).empty());
}

TEST(Pins, SetLabelTrimsBlanksAndAlwaysWritesRecords)
{
    Json cfg = config_with("pinned", Json::array({"C:\\Work", "c:\\work", "D:\\X"}));
    set_pin_label(cfg, "c:\\WORK\\", QString("  Site  "));
    EXPECT_EQ(cfg["pinned"], Json::parse(R"([{"path":"C:\\Work","label":"Site"},
                                             {"path":"D:\\X","label":null}])"));
    set_pin_label(cfg, "C:\\Work", QString("   "));
    EXPECT_EQ(pin_label(cfg, "C:\\Work"), std::nullopt);
    // A path that is not pinned changes no label but still converts legacy strings.
    Json legacy = config_with("pinned", Json::array({"E:\\Y"}));
    set_pin_label(legacy, "Z:\\None", QString("x"));
    EXPECT_EQ(legacy["pinned"], Json::parse(R"([{"path":"E:\\Y","label":null}])"));
}

TEST(Pins, FilePins)
{
    Json cfg = Json::object();
    EXPECT_TRUE(add_pinned_file(cfg, "C:\\Docs\\Plan.PDF", QString(" Main ")));
    EXPECT_FALSE(add_pinned_file(cfg, "C:/Docs/plan.pdf"));
    EXPECT_TRUE(add_pinned_file(cfg, "C:/Docs/b.pdf", QString(" ")));
    EXPECT_EQ(pinned_file_paths(cfg), QStringList({"C:\\Docs\\Plan.PDF", "C:\\Docs\\b.pdf"}));
    EXPECT_EQ(pinned_file_label(cfg, "c:\\docs\\plan.pdf"), QString("Main"));
    EXPECT_EQ(pinned_file_label(cfg, "C:\\Docs\\b.pdf"), std::nullopt);
    set_pinned_file_label(cfg, "C:\\Docs\\b.pdf", QString("B"));
    EXPECT_EQ(pinned_file_label(cfg, "C:\\Docs\\b.pdf"), QString("B"));
    remove_pinned_file(cfg, "c:\\DOCS\\plan.pdf\\");
    EXPECT_EQ(pinned_file_paths(cfg), QStringList({"C:\\Docs\\b.pdf"}));
    EXPECT_FALSE(cfg.contains("pinned"));
}

} // namespace
