/*
 * Tests importing and exporting shared pin sets through the panel's actions. An import reads a
 * file chosen by a queued reply, stores the set under its sender and shows a group. An export asks
 * for a sender name and a target file, and confirms when pins are on a local drive. Each outcome
 * is checked through the message box text and the saved configuration.
 */
#include "panel_fixture.h"

#include "core/pins.h"
#include "panel/pin_set.h"

using namespace corvane;
using namespace corvane::test;

namespace {

TEST_F(PanelTest, ImportShowsAGroupAndBadFilesGetTheBox)
{
    const QString good = env.root() + "/in/ann.corvanepins";
    write_file(good, R"({"corvane_pinset": 1, "from": "Ann", "exported": "2026-01-01T10:00:00",
                         "pins": [{"path": "/jobs/1234", "label": "Tower"},
                                  {"path": "/jobs/5678", "label": null}]})");
    // The import ends with a message box that may appear asynchronously, so the helper waits for
    // the box count to grow.
    auto import = [&](const QString &file) {
        const size_t before = boxes.size();
        replies.push_back(file);
        import_shared_pins(*panel);
        EXPECT_TRUE(spin_until([&] { return boxes.size() > before; }, 5000)) << file.toStdString();
    };

    import(good);
    EXPECT_EQ(requests.back().title, "Import shared pins");
    EXPECT_EQ(boxes.back().caption, "Corvane - Import pins");
    EXPECT_EQ(last_box_text(), "Imported 2 pins from Ann. They're in a collapsible 'From Ann' "
                               "group on the panel.");
    EXPECT_EQ(load_config()["shared_pins"]["Ann"]["pins"].size(), 2u);
    const QStringList shown = button_texts();
    EXPECT_TRUE(shown.contains(" ▼  From Ann  (2)")) << shown.join("|").toStdString();
    EXPECT_TRUE(shown.contains(" ✕ "));
    EXPECT_TRUE(shown.contains("  📁  Tower"));
    EXPECT_TRUE(shown.contains("  📁  5678"));

    // Malformed or oversized files get the invalid text. 10 << 20 is ten mebibytes, far over the
    // byte limit. A file whose only pin is refused gets the empty text instead.
    struct Bad {
        const char *name;
        QByteArray content;
        const char *text;
    } bad[] = {
        {"array.corvanepins", "[]", "That file isn't a valid Corvane pin set."},
        {"object.corvanepins", "{\"pins\": {}}", "That file isn't a valid Corvane pin set."},
        {"big.corvanepins", "{\"pins\": [], \"x\": \"" + QByteArray(10 << 20, 'x') + "\"}",
         "That file isn't a valid Corvane pin set."},
        {"url.corvanepins", R"({"from": "Eve", "pins": [{"path": "file:///bin/sh"}]})",
         "That pin set was empty."},
    };
    for (const Bad &b : bad) {
        const QString file = env.root() + "/in/" + b.name;
        write_file(file, b.content);
        import(file);
        EXPECT_EQ(last_box_text(), b.text) << b.name;
    }
    // A set left with no pins is never stored under its sender.
    EXPECT_FALSE(load_config()["shared_pins"].contains("Eve"));

    // Removing the group asks first.
    answers.push_back(QMessageBox::No);
    // Removal asks for confirmation first, so the queued No leaves the group in place.
    remove_shared_group(*panel, "Ann");
    EXPECT_TRUE(load_config()["shared_pins"].contains("Ann"));
    answers.push_back(QMessageBox::Yes);
    remove_shared_group(*panel, "Ann");
    EXPECT_EQ(boxes.back().caption, "Corvane - Shared pins");
    EXPECT_EQ(last_box_text(),
              "Remove the shared pin set from Ann? (Your own pins are untouched.)");
    EXPECT_FALSE(load_config()["shared_pins"].contains("Ann"));
    EXPECT_FALSE(button_texts().contains(" ▼  From Ann  (2)"));
}

TEST_F(PanelTest, ExportWritesTheSetOverTheChosenFile)
{
    // With no pinned folders, export stops at this message before asking anything.
    share_my_pins(*panel);
    EXPECT_EQ(last_box_text(), "You have no pinned folders to share yet.");

    Json config = load_config();
    write_pinned(config, {{"/home/me/work", QString("Work")}, {"/srv/other", std::nullopt}});
    save_config(config);
    const QString target = env.root() + "/out/set.corvanepins";
    write_file(target, "old content");

    // The LOCAL-drive question: No ends without writing.
    replies.push_back(QString("Ann"));
    // No home or /srv share is mounted, so both pins count as local and the question appears;
    // answering No ends the export before the file dialog.
    answers.push_back(QMessageBox::No);
    share_my_pins(*panel);
    EXPECT_EQ(requests.back().title, "Share my pins");
    EXPECT_EQ(boxes.back().caption, "Corvane - Share pins");
    EXPECT_TRUE(last_box_text().startsWith("2 of your pins are on a LOCAL drive"));
    EXPECT_EQ(read_file(target), "old content");

    // The sender is trimmed, and the file name typed without an extension still writes the
    // existing target.
    replies.push_back(QString(" Ann "));
    replies.push_back(env.root() + "/out/set"); // no extension typed
    answers.push_back(QMessageBox::Yes);
    const size_t before = boxes.size();
    share_my_pins(*panel);
    EXPECT_EQ(requests.back().title, "Save pin set to share");
    EXPECT_TRUE(requests.back().initial.endsWith("/Ann - Corvane pins.corvanepins"));
    // The test waits for two new boxes, the local-drive question and the final report.
    ASSERT_TRUE(spin_until([&] { return boxes.size() > before + 1; }, 5000));
    EXPECT_EQ(last_box_text(), "Shared 2 pins.\n\nEmail this file to a colleague; they open "
                               "Corvane, right-click the panel, and choose 'Import shared pins'.");
    const PinSetRead back = read_pin_set(read_file(target), {});
    ASSERT_EQ(back.status, PinSetStatus::Ok);
    EXPECT_EQ(back.set.sender, "Ann");
    EXPECT_EQ(back.set.pins,
              (std::vector<PinRecord>{{"/home/me/work", QString("Work")}, {"/srv/other", {}}}));

    // A shared pin the user already has cannot be added twice.
    adopt_shared_pin(*panel, "/HOME/me/work", std::nullopt);
    // Adopting compares case-insensitively against the user's own pins.
    EXPECT_EQ(last_box_text(), "That folder is already in your pins.");
}

} // namespace
