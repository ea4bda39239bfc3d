/*
 * Tests the pin-set sharing path from end to end. pin_set_for_export turns the user's pins into a
 * PinSet with mounted-share paths written in network form, pin_set_document and dump_json
 * serialize it, and read_pin_set parses the bytes back, mapping network paths onto the reader's
 * own mount table. Other cases feed broken, oversized or hostile bytes to read_pin_set and check
 * that it refuses or cleans them. Imported sets are stored in the configuration by sender and then
 * planned into panel rows. The last test sets the login-name environment variables one by one and
 * restores them at the end.
 */
#include "panel/pin_set.h"

#include "common/test_env.h"
#include "core/config.h"
#include "panel/pin_list.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Builds a ShareMap from one CIFS mount, so a test can say which server share sits at which local
// directory.
ShareMap shares(const char *source, const char *mount_point)
{
    return share_map_from_mounts({Mount{source, mount_point, "cifs"}});
}

// Round-trips a Json document through read_pin_set; the empty default map means no share is
// mounted, so network paths keep their network form.
PinSetRead read(const Json &doc, const ShareMap &map = {})
{
    return read_pin_set(QByteArray::fromStdString(doc.dump()), map);
}

TEST(PinSet, ExportedOnOneMountTableOpensThroughAnother)
{
    const std::vector<PinRecord> mine{
        {"/mnt/x/A/B", QString::fromUtf8("Zoë's drawings")},
        {"/home/ann/local", std::nullopt},
        {"\\\\SRV\\Jobs\\C", std::nullopt},
    };
    // Starts at -1 so the check proves pin_set_for_export wrote it. Only the home-directory pin
    // counts, because the /mnt/x path and the UNC path both resolve to the mounted share.
    int local = -1;
    const PinSet out = pin_set_for_export(" Zoë ", mine, shares("//srv/jobs", "/mnt/x"), &local);
    EXPECT_EQ(local, 1);
    const QDateTime when(QDate(2026, 3, 2), QTime(9, 5, 3));
    const Json doc = pin_set_document(out, when);
    const std::string text = dump_json(doc);
    // Member order of the format, and plain ASCII with the name escaped.
    EXPECT_EQ(text.find("\"corvane_pinset\": 1"), text.find('"'));
    EXPECT_LT(text.find("\"from\""), text.find("\"exported\""));
    EXPECT_LT(text.find("\"exported\": \"2026-03-02T09:05:03\""), text.find("\"pins\""));
    EXPECT_NE(text.find("Zo\\u00eb"), std::string::npos);
    // Every byte must be below 128, so the non-ASCII characters in the label must be escaped as
    // well as those in the sender.
    for (char c : text)
        EXPECT_LT(static_cast<unsigned char>(c), 128u);

    const QByteArray bytes = QByteArray::fromStdString(text);
    // The reader mounts the same share under another directory and writes the server name in
    // another case, yet /mnt/x/A/B still arrives as /media/y/A/B.
    const PinSetRead there = read_pin_set(bytes, shares("//SRV/jobs", "/media/y"));
    ASSERT_EQ(there.status, PinSetStatus::Ok);
    EXPECT_EQ(there.set.sender, QString::fromUtf8("Zoë"));
    ASSERT_EQ(there.set.pins.size(), 3u);
    EXPECT_EQ(there.set.pins[0], (PinRecord{"/media/y/A/B", QString::fromUtf8("Zoë's drawings")}));
    EXPECT_EQ(there.set.pins[1], (PinRecord{"/home/ann/local", std::nullopt}));
    // The UNC entry names the share as Jobs while the reader's mount says jobs, so share names
    // also match regardless of case.
    EXPECT_EQ(there.set.pins[2].path, "/media/y/C");
    // Without that share the network form stays, to open as smb:// or once mounted.
    EXPECT_EQ(read_pin_set(bytes, {}).set.pins[0].path, "\\\\srv\\jobs\\A\\B");
}

TEST(PinSet, BrokenOrHostileFilesAreRefusedOrCleaned)
{
    // The loop runs from 0 through PIN_SET_MAX_PINS inclusive, which gives one pin over the limit.
    Json too_many = Json::object();
    too_many["pins"] = Json::array();
    for (int i = 0; i <= PIN_SET_MAX_PINS; ++i)
        too_many["pins"].push_back({{"path", "/p/" + std::to_string(i)}});
    // The padding alone is PIN_SET_MAX_BYTES long, so with the JSON around it the input goes over
    // the byte limit even though its pins array is valid.
    QByteArray huge = "{\"pins\": [], \"pad\": \"";
    huge += QByteArray(PIN_SET_MAX_BYTES, 'x') + "\"}";

    struct Case {
        const char *name;
        QByteArray bytes;
        PinSetStatus status;
    } cases[] = {
        {"array", "[{\"path\": \"/a\"}]", PinSetStatus::Invalid},
        {"pins object", "{\"pins\": {\"path\": \"/a\"}}", PinSetStatus::Invalid},
        {"no pins", "{\"from\": \"x\"}", PinSetStatus::Invalid},
        {"not json", "{\"pins\": [", PinSetStatus::Invalid},
        {"empty", "", PinSetStatus::Invalid},
        {"over 1 MiB", huge, PinSetStatus::Invalid},
        {"over 1000 pins", QByteArray::fromStdString(too_many.dump()), PinSetStatus::Invalid},
        {"url", "{\"pins\": [{\"path\": \"file:///bin/sh\"}]}", PinSetStatus::Empty},
        {"smb url", "{\"pins\": [{\"path\": \"smb://srv/x\"}]}", PinSetStatus::Empty},
        {"control", "{\"pins\": [{\"path\": \"/a\\nb\"}]}", PinSetStatus::Empty},
        {"relative", "{\"pins\": [{\"path\": \"bin\"}]}", PinSetStatus::Empty},
        {"strays", "{\"pins\": [1, null, \"/a\", {\"path\": \"\"}, {\"label\": \"x\"}]}",
         PinSetStatus::Empty},
    };
    // Invalid refuses the whole file and must give the user a reason. Empty means the file parsed
    // but every pin was dropped, whether a URL, a path with a control character, a relative path,
    // or an entry that is not an object with a non-empty path.
    for (const Case &c : cases) {
        const PinSetRead r = read_pin_set(c.bytes, {});
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == PinSetStatus::Invalid) {
            EXPECT_FALSE(r.reason.isEmpty()) << c.name;
        }
    }

    Json doc = Json::parse(R"json({"from": " \u0007Bob\nSmith ", "pins": [
        {"path": "/jobs/a", "label": 42},
        {"path": "/jobs/b", "label": {"x": 1}},
        {"path": "/jobs/c", "label": " Site\u0000 "},
        {"path": "javascript:alert(1)"},
        {"path": "C:\\Work\\..\\Jobs\\"},
        {"path": "/JOBS/A", "label": "dup"}]})json");
    // Non-string labels become null, labels lose their padding and NUL, and the Windows path has
    // its .. step and trailing backslash resolved. Only the javascript: entry counts as refused;
    // the case-only duplicate of /jobs/a is dropped without being counted, which leaves four of
    // the six entries.
    const PinSetRead cleaned = read(doc);
    ASSERT_EQ(cleaned.status, PinSetStatus::Ok);
    // The bell character and the outer spaces go, and the newline ends up as a single space.
    EXPECT_EQ(cleaned.set.sender, "Bob Smith");
    EXPECT_EQ(cleaned.refused, 1);
    ASSERT_EQ(cleaned.set.pins.size(), 4u);
    EXPECT_EQ(cleaned.set.pins[0], (PinRecord{"/jobs/a", std::nullopt}));
    EXPECT_EQ(cleaned.set.pins[1], (PinRecord{"/jobs/b", std::nullopt}));
    EXPECT_EQ(cleaned.set.pins[2], (PinRecord{"/jobs/c", QString("Site")}));
    EXPECT_EQ(cleaned.set.pins[3].path, "C:\\Jobs");

    // Sender: blank is "Shared"; at most 64 characters, counted in code points.
    EXPECT_EQ(read(Json::parse(R"({"from": "  ", "pins": [{"path": "/a"}]})")).set.sender,
              "Shared");
    EXPECT_EQ(read(Json::parse(R"({"pins": [{"path": "/a"}]})")).set.sender, "Shared");
    QString emoji;
    for (int i = 0; i < 70; ++i)
        emoji += QString::fromUtf8("😀");
    // Each emoji lies outside the BMP and takes two UTF-16 units, so cutting 70 of them to
    // SENDER_MAX_CHARS code points leaves twice that many QString units and never splits a
    // surrogate pair.
    EXPECT_EQ(clean_sender(emoji).toUcs4().size(), SENDER_MAX_CHARS);
    EXPECT_EQ(clean_sender(emoji).size(), 2 * SENDER_MAX_CHARS);
}

TEST(PinSet, SharedSetsInTheConfigurationAndThePanelList)
{
    Json config = DEFAULT_CONFIG;
    config["pinned"] = Json::array({Json{{"path", "/own/x"}, {"label", "Mine"}}});
    const QDateTime when(QDate(2026, 1, 5), QTime(8, 0, 0));
    // Sets are keyed by sender as written, so "bob" and "Bob" are stored as separate sets.
    store_shared_set(config, {"bob", {{"/jobs/1", QString("One")}, {"/own/x", std::nullopt}}},
                     when);
    store_shared_set(config, {"Ann", {{"/jobs/2", std::nullopt}}}, when);
    store_shared_set(config, {"Bob", {{"/jobs/3", std::nullopt}}}, when);
    // The same sender again replaces its set.
    store_shared_set(config, {"Ann", {{"/jobs/4", std::nullopt}, {"/jobs/5", std::nullopt}}},
                     when.addDays(1));
    // The replacing set carries the later import time, and a missing label is stored as an
    // explicit null.
    EXPECT_EQ(config["shared_pins"]["Ann"],
              Json::parse(R"({"from": "Ann", "imported": "2026-01-06T08:00:00",
                               "pins": [{"path": "/jobs/4", "label": null},
                                        {"path": "/jobs/5", "label": null}]})"));

    const PinListPlan plan = plan_pin_list(config, get_theme_palette("dark"), {});
    QStringList headers;
    for (const PinRow &row : plan.rows)
        if (row.kind == PinRowKind::SharedHeader)
            headers << QStringLiteral("%1 (%2)").arg(row.text).arg(row.count);
    // Letter case makes two groups, shown side by side.
    EXPECT_EQ(headers, QStringList({"Ann (2)", "bob (2)", "Bob (1)"}));
    // Each pin shows its own label: bob's label for /own/x stays in bob's group, and the
    // user's "Mine" stays with the user's pin.
    QStringList own, bobs;
    // Rows without a shared source, or from another sender, go to own. Bob's unlabelled /own/x
    // shows its last path component, not the user's "Mine".
    for (const PinRow &row : plan.rows)
        if (row.kind == PinRowKind::Folder)
            (row.shared_source ? (*row.shared_source == "bob" ? bobs : own) : own) << row.text;
    EXPECT_TRUE(own.contains("Mine"));
    EXPECT_EQ(bobs, QStringList({"One", "x"}));
    // The plan's label map holds only the user's own labels, so a colleague's label does not show
    // up there.
    EXPECT_EQ(plan.pin_label_map.value("/jobs/1"), QString());
    // The lookup within a sender ignores path case and a trailing separator.
    EXPECT_EQ(shared_pin_label(config, "bob", "/JOBS/1/"), QString("One"));
    EXPECT_EQ(shared_pin_label(config, "bob", "/own/x"), std::nullopt);
    EXPECT_EQ(shared_pin_label(config, "nobody", "/jobs/1"), std::nullopt);

    // A folder pinned without a label is not named by a colleague's label for it.
    Json mine = DEFAULT_CONFIG;
    // The user's pin has no label, and the colleague's pin differs from it only in letter case.
    mine["pinned"] = Json::array({Json{{"path", "/jobs/Models"}, {"label", nullptr}}});
    store_shared_set(mine, {"Ann", {{"/jobs/models", QString("Tower models")}}}, when);
    QStringList texts;
    for (const PinRow &row : plan_pin_list(mine, get_theme_palette("dark"), {}).rows)
        if (row.kind == PinRowKind::Folder)
            texts << row.text;
    // The user's row falls back to the folder name while the shared row keeps its own label.
    EXPECT_EQ(texts, QStringList({"Models", "Tower models"}));

    // Adopting: into the user's pins with the label; a pinned folder (any case) is refused.
    EXPECT_TRUE(add_pin(config, "/jobs/1", QString("One")));
    // add_pin compares paths case-insensitively, so this one matches the existing /own/x.
    EXPECT_FALSE(add_pin(config, "/OWN/X", std::nullopt));
    EXPECT_EQ(pin_label(config, "/jobs/1"), QString("One"));
    // Pinned paths keep insertion order.
    EXPECT_EQ(pinned_paths(config), QStringList({"/own/x", "/jobs/1"}));

    EXPECT_TRUE(remove_shared_set(config, "bob"));
    // The second removal finds nothing and reports false; the "Bob" set is untouched because
    // sender keys are case-sensitive.
    EXPECT_FALSE(remove_shared_set(config, "bob"));
    EXPECT_TRUE(config["shared_pins"].contains("Bob"));
}

TEST(PinSet, ProposedSenderName)
{
    // Saves and clears all three variables so that the host environment cannot decide the results.
    const char *vars[] = {"USERNAME", "USER", "LOGNAME"};
    std::map<std::string, std::optional<QByteArray>> saved;
    for (const char *v : vars) {
        saved[v] = qEnvironmentVariableIsSet(v) ? std::optional(qgetenv(v)) : std::nullopt;
        qunsetenv(v);
    }
    Json config = Json::object();
    // With none of them set, a non-empty fallback is still proposed.
    EXPECT_FALSE(proposed_sender(config).isEmpty()); // the account's login name, or "me"
    // Each step sets a variable that outranks the previous one: LOGNAME is below USER, USER below
    // USERNAME, and a username in the config's drop section is above all of them. Values are
    // trimmed.
    qputenv("LOGNAME", "logname");
    EXPECT_EQ(proposed_sender(config), "logname");
    qputenv("USER", "user");
    EXPECT_EQ(proposed_sender(config), "user");
    qputenv("USERNAME", " Windows Name ");
    EXPECT_EQ(proposed_sender(config), "Windows Name");
    config["drop"] = {{"username", " Drop Name "}};
    EXPECT_EQ(proposed_sender(config), "Drop Name");
    // Restores each variable to its saved value, or unsets it if it was not set before.
    for (const auto &[name, value] : saved) {
        if (value)
            qputenv(name.c_str(), *value);
        else
            qunsetenv(name.c_str());
    }
    // The slash is removed from the sender and a fixed suffix and extension are appended.
    EXPECT_EQ(pin_set_file_name("Ann/B"), "AnnB - Corvane pins.corvanepins");
}

} // namespace
