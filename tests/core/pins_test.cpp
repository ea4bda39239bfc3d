#include "core/pins.h"

#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/worker.h"

#include <QDir>
#include <QFile>
#include <atomic>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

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

namespace corvane_pins_on_disk {

using namespace corvane;
using namespace corvane::test;

// The pins on disk: one identity for a path, a rebuild only when what the quick-access folder
// is made of changed, listeners told once per saved change, and a failed save reported once.
TEST(PinsOnDisk, ChangesSaveRebuildAndTellTheListeners)
{
    TempAppEnv env;
    std::atomic<int> rebuilds{0};
    set_quick_access_rebuild([&](const Json &) { ++rebuilds; });
    int told = 0;
    const int listener = add_pins_listener([&] { ++told; });

    EXPECT_TRUE(pin_folder("/jobs/Tower/", QString(" Tower ")).changed());
    // The same folder in another spelling is the same pin.
    EXPECT_EQ(pin_folder("/JOBS/tower/./").outcome, PinChange::Outcome::Unchanged);
    EXPECT_TRUE(is_pinned(load_config(), "/jobs//TOWER"));
    ASSERT_TRUE(wait_background_idle(5000));
    EXPECT_EQ(rebuilds.load(), 1);
    EXPECT_EQ(pinned_records(load_config()),
              (std::vector<PinRecord>{{"/jobs/Tower", QString("Tower")}}));
    EXPECT_TRUE(set_folder_label("/jobs/tower", "").changed());
    EXPECT_EQ(set_folder_label("/jobs/tower", "  ").outcome, PinChange::Outcome::Unchanged);
    EXPECT_EQ(set_folder_label("/not/pinned", "X").outcome, PinChange::Outcome::Unchanged);
    EXPECT_TRUE(pin_file("/jobs/Tower/plan.pdf").changed());
    EXPECT_EQ(pin_file("/JOBS/tower/plan.pdf").outcome, PinChange::Outcome::Unchanged);
    EXPECT_TRUE(set_file_label("/jobs/tower/plan.pdf", "Plan").changed());
    EXPECT_TRUE(unpin_file("/jobs/tower/PLAN.pdf").changed());
    EXPECT_TRUE(change_pins("test", [](Json &config) {
                    config["panel"]["collapsed_drives"]["Local"] = true;
                    return true;
                }).changed());
    ASSERT_TRUE(wait_background_idle(5000));
    EXPECT_EQ(rebuilds.load(), 1); // labels, files and collapsed sections leave the folder be
    EXPECT_TRUE(unpin_folder("/Jobs/Tower").changed());
    EXPECT_EQ(unpin_folder("/jobs/tower").outcome, PinChange::Outcome::Unchanged);
    EXPECT_EQ(told, 7);
    ASSERT_TRUE(wait_background_idle(5000));
    EXPECT_EQ(rebuilds.load(), 2);

    // A folder where the file should be: the save fails, is logged once, and nobody is told.
    QFile::remove(CONFIG_FILE());
    QDir().mkpath(CONFIG_FILE() + "/occupied");
    const PinChange failed = pin_folder("/jobs/Other", std::nullopt, "_pin_a_folder");
    EXPECT_TRUE(failed.failed());
    EXPECT_TRUE(failed.error.startsWith("config.json not saved: ")) << failed.error.toStdString();
    EXPECT_EQ(read_file(LOG_FILE()).count("_pin_a_folder error: config.json not saved: "), 1);
    EXPECT_EQ(told, 7);

    remove_pins_listener(listener);
    set_quick_access_rebuild({});
}

} // namespace corvane_pins_on_disk
