/*
 * Checks build_tray_menu, which turns a config and the eye-rest state into an ordered list of
 * entries. The tests pin the exact labels and ids, whether the Drop "Received" entry appears and
 * what count it shows, and the eye-rest entry's check mark. Separators carry ID_SEPARATOR, and
 * labels() shows them as "---".
 */
#include "common/test_env.h"
#include "core/config.h"
#include "tray/menu_model.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

QStringList labels(const std::vector<TrayMenuEntry> &menu)
{
    QStringList out;
    for (const auto &e : menu)
        out << (e.id == ID_SEPARATOR ? QStringLiteral("---") : e.label);
    return out;
}

// Gives a pointer into the menu itself, or null; it stays valid only while the menu lives.
const TrayMenuEntry *find(const std::vector<TrayMenuEntry> &menu, int id)
{
    for (const auto &e : menu)
        if (e.id == id)
            return &e;
    return nullptr;
}

TEST(TrayMenu, OrderIdentifiersAndLabels)
{
    const auto menu = build_tray_menu(DEFAULT_CONFIG, false);
    EXPECT_EQ(
        labels(menu),
        QStringList({"▣  Open Panel", "---", "🌲  Pin folder tree...", "⚙  Settings",
                     "❓  Help && Setup", "📁  Open Corvane Folder", "📋  Save Clipboard to Corvane",
                     "📎  Save Email Attachments", "📤  Set up Corvane Drop", "---",
                     "👁  Eye Rest (20-20-20)", "---", "🔄  Restart Corvane", "Exit Corvane"}));
    std::vector<int> ids;
    for (const auto &e : menu)
        ids.push_back(e.id);
    // The three 0 ids are the separators.
    EXPECT_EQ(ids, (std::vector<int>{1005, 0, 1007, 1001, 1014, 1002, 1003, 1009, 1010, 0, 1008, 0,
                                     1012, 1004}));
}

TEST(TrayMenu, ReceivedEntryAndEyeRestCheck)
{
    TempAppEnv env;
    const QString inbox = env.make_dir("drop/inbox/me");
    struct Case {
        const char *what;
        Json drop;
        QStringList files;
        const char *label; // null: no entry
    };
    // An empty inbox gives no entry. Names ending in .lnk are counted in any case, notes.txt is
    // not, giving (3). A missing inbox keeps the entry without a count.
    const Case cases[] = {
        {"no drop", nullptr, {}, nullptr},
        {"empty inbox text", Json{{"inbox", ""}}, {}, nullptr},
        {"three shortcuts and a text file",
         Json{{"inbox", jstr(inbox)}},
         {"a.lnk", "B.LNK", "c.lnk", "notes.txt"},
         "📥  Corvane Drop — Received (3)"},
        {"inbox gone", Json{{"inbox", jstr(inbox + "/gone")}}, {}, "📥  Corvane Drop — Received"},
    };
    for (const Case &c : cases) {
        // The files stay in the inbox for the later cases.
        for (const QString &f : c.files)
            write_file(inbox + "/" + f);
        Json cfg = DEFAULT_CONFIG;
        if (!c.drop.is_null())
            cfg["drop"] = c.drop;
        const auto menu = build_tray_menu(cfg, false);
        const TrayMenuEntry *received = find(menu, ID_RECEIVED);
        if (!c.label) {
            EXPECT_EQ(received, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(received, nullptr) << c.what;
        EXPECT_EQ(received->label, QString::fromUtf8(c.label)) << c.what;
        // It stands right after "Set up Corvane Drop".
        EXPECT_EQ((received - 1)->id, ID_DROPSETUP);
    }
    QDir(inbox).removeRecursively();
    QDir().mkpath(inbox);
    Json cfg = DEFAULT_CONFIG;
    // An existing but empty inbox shows the entry without a count.
    cfg["drop"] = Json{{"inbox", jstr(inbox)}, {"root", "x"}};
    EXPECT_EQ(find(build_tray_menu(cfg, false), ID_RECEIVED)->label, "📥  Corvane Drop — Received");

    for (bool on : {false, true}) {
        const auto menu = build_tray_menu(DEFAULT_CONFIG, on);
        const TrayMenuEntry *eye = find(menu, ID_EYESAVER);
        ASSERT_NE(eye, nullptr);
        EXPECT_TRUE(eye->checkable);
        // The flag passed to build_tray_menu becomes the entry's checked state.
        EXPECT_EQ(eye->checked, on);
    }
}

} // namespace
