/*
 * Tests the settings file and the log through the public config functions, each inside a
 * TempAppEnv so CONFIG_FILE, LOG_FILE and APPDATA_DIR resolve into a fresh temporary folder.
 * Broken or wrongly shaped files must load as DEFAULT_CONFIG. Saves must write an exact key order
 * and layout with non-ASCII escaped, and a damaged file must be kept aside before the first save
 * over it. Log lines and saved files must stay whole under many threads and a concurrent process.
 */
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace corvane;
using corvane::test::read_file;
using corvane::test::TempAppEnv;
using corvane::test::write_file;

namespace {

// The exact bytes a save of the defaults produces: known keys in a fixed order, two-space
// indentation, and no trailing newline.
const char kDefaultText[] = "{\n"
                            "  \"max_shortcuts\": 10,\n"
                            "  \"shortcut_format\": \"link\",\n"
                            "  \"pinned\": [],\n"
                            "  \"pinned_files\": [],\n"
                            "  \"bim_inbox\": null,\n"
                            "  \"project_roots\": [],\n"
                            "  \"panel\": {\n"
                            "    \"geometry\": \"280x500+100+100\",\n"
                            "    \"always_on_top\": false,\n"
                            "    \"startup_tab\": null,\n"
                            "    \"theme\": \"dark\",\n"
                            "    \"sash_pos\": null,\n"
                            "    \"eye_saver\": false\n"
                            "  }\n"
                            "}";

TEST(Config, MissingOrBrokenFilesLoadAsTheDefaults)
{
    TempAppEnv env;
    Json cfg = load_config();
    EXPECT_EQ(cfg, DEFAULT_CONFIG);
    EXPECT_EQ(cfg["panel"]["theme"], "dark");
    EXPECT_EQ(cfg["max_shortcuts"], 10);

    // Each entry either fails to parse or parses to a shape the loader rejects: a top-level list
    // or string, or a panel that is not an object. Every one must give the defaults, not a partial
    // merge.
    const QByteArray bad[] = {
        "{\"max_shortcuts\": 3,",                   // cut short
        "[1, 2, 3]",                                // a list
        "{\"max_shortcuts\": 3, \"panel\": \"x\"}", // panel not an object
        "{\"panel\": [1]}",
        "\"text\"",
        "",
        QByteArray("\x00\xff\xfe{", 4),
        QByteArray(100000, '['), // deep nesting
    };
    for (const QByteArray &content : bad) {
        write_file(CONFIG_FILE(), content);
        // The first 40 bytes of the content identify the failing case in the message.
        EXPECT_EQ(load_config(), DEFAULT_CONFIG) << content.left(40).toStdString();
    }
}

TEST(Config, PanelMembersMergeOverTheDefaults)
{
    TempAppEnv env;
    write_file(CONFIG_FILE(), R"({"panel": {"theme": "light"}, "pinned": ["C:\\Work"]})");
    Json cfg = load_config();
    EXPECT_EQ(cfg["panel"]["theme"], "light");
    // The panel merges member by member. The file's theme replaces one default and the other five
    // stay, giving six.
    EXPECT_EQ(cfg["panel"].size(), 6u);
    EXPECT_EQ(cfg["panel"]["geometry"], "280x500+100+100");
    EXPECT_EQ(cfg["max_shortcuts"], 10);
    // A legacy string pin stays a string until the pin code writes the list.
    EXPECT_EQ(cfg["pinned"], Json::array({"C:\\Work"}));
    // Every load is a copy of its own.
    cfg["panel"]["theme"] = "dark_glass";
    EXPECT_EQ(DEFAULT_CONFIG["panel"]["theme"], "dark");
    // Still light, because nothing was saved after the in-memory change.
    EXPECT_EQ(load_config()["panel"]["theme"], "light");
}

TEST(Config, SavedLayoutIsExact)
{
    TempAppEnv env;
    save_config(load_config());
    // The save must match kDefaultText byte for byte.
    EXPECT_EQ(read_file(CONFIG_FILE()), QByteArray(kDefaultText));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(APPDATA_DIR()).entryList(QDir::Files), QStringList{"config.json"});
}

TEST(Config, UnknownKeysKeepTheirOrderAndNonAsciiIsEscaped)
{
    TempAppEnv env;
    // zeta, alpha and panel.custom are unknown keys; their positions in the saved text show
    // whether order is kept.
    write_file(CONFIG_FILE(), "{\"zeta\": 1, \"panel\": {\"custom\": true, \"theme\": \"light\"},"
                              " \"alpha\": {\"b\": [], \"a\": {}}, \"max_shortcuts\": 14}");
    Json cfg = load_config();
    cfg["pinned"] =
        Json::array({Json{{"path", "C:\\Caf\xc3\xa9"}, {"label", "Pl\xc3\xa4n \xf0\x9f\x8f\x97"}}});
    cfg["added_later"] = "x";
    save_config(cfg);

    // Known keys come first in the default order, then unknown keys in file order (zeta, alpha),
    // then keys added in memory. custom follows panel's six known members, and alpha's b stays
    // before a, so nothing is sorted.
    const QByteArray expected = "{\n"
                                "  \"max_shortcuts\": 14,\n"
                                "  \"shortcut_format\": \"link\",\n"
                                "  \"pinned\": [\n"
                                "    {\n"
                                "      \"path\": \"C:\\\\Caf\\u00e9\",\n"
                                "      \"label\": \"Pl\\u00e4n \\ud83c\\udfd7\"\n"
                                "    }\n"
                                "  ],\n"
                                "  \"pinned_files\": [],\n"
                                "  \"bim_inbox\": null,\n"
                                "  \"project_roots\": [],\n"
                                "  \"panel\": {\n"
                                "    \"geometry\": \"280x500+100+100\",\n"
                                "    \"always_on_top\": false,\n"
                                "    \"startup_tab\": null,\n"
                                "    \"theme\": \"light\",\n"
                                "    \"sash_pos\": null,\n"
                                "    \"eye_saver\": false,\n"
                                "    \"custom\": true\n"
                                "  },\n"
                                "  \"zeta\": 1,\n"
                                "  \"alpha\": {\n"
                                "    \"b\": [],\n"
                                "    \"a\": {}\n"
                                "  },\n"
                                "  \"added_later\": \"x\"\n"
                                "}";
    EXPECT_EQ(read_file(CONFIG_FILE()), expected);
    const Json back = load_config();
    EXPECT_EQ(back["pinned"][0]["label"], "Pl\xc3\xa4n \xf0\x9f\x8f\x97");
    EXPECT_EQ(back, cfg);
}

TEST(Config, IntegerSettingsReadWhateverTheFileHolds)
{
    // Each pair is the JSON text and the expected result with default 10. Fractions truncate (7.9
    // gives 7), values beyond int clamp to its limits, and a numeric string, null or a list fall
    // back to 10.
    const std::pair<const char *, int> cases[] = {
        {"14", 14},
        {"7.9", 7},
        {"\"12\"", 10},
        {"null", 10},
        {"[]", 10},
        {"1e308", 2147483647},
        {"-1e308", -2147483647 - 1},
        {"99999999999", 2147483647},
        {"18446744073709551615", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto &[text, want] : cases) {
        const Json cfg = Json::parse(std::string("{\"max_shortcuts\": ") + text + "}");
        EXPECT_EQ(config_int(cfg, "max_shortcuts", 10), want) << text;
    }
    // A missing key gives the default.
    EXPECT_EQ(config_int(Json::object(), "max_shortcuts", 10), 10);
}

TEST(Config, HandEditedLatin1FileIsRead)
{
    TempAppEnv env;
    // A lone byte 0xE9 is not valid UTF-8. The loader reads it as Latin-1 and hands back é encoded
    // as UTF-8.
    write_file(CONFIG_FILE(), "{\"pinned\": [\"C:\\\\Caf\xe9\"]}");
    EXPECT_EQ(load_config()["pinned"][0], "C:\\Caf\xc3\xa9");
}

TEST(Config, FailedSaveIsLogged)
{
    TempAppEnv env;
    // A folder where the file should be: the final rename cannot replace it.
    QDir().mkpath(CONFIG_FILE() + "/occupied");
    // save_config returns nothing, so the failure shows only in the log.
    save_config(DEFAULT_CONFIG);
    EXPECT_TRUE(read_file(LOG_FILE()).contains(" save_config error: "));
    EXPECT_TRUE(QFileInfo(CONFIG_FILE()).isDir());
    // Only the log remains, so whatever the failed save wrote before its rename is gone.
    EXPECT_EQ(QDir(APPDATA_DIR()).entryList(QDir::Files), QStringList{"corvane.log"});
}

// A hand edit that broke the file, or a copy cut short, reads as the defaults; the first save
// over it moves it aside rather than losing every pin without a word.
TEST(Config, ADamagedFileIsKeptBeforeTheFirstSaveOverIt)
{
    TempAppEnv env;
    QStringList notices;
    // Collects the messages that would otherwise be shown to the user.
    set_kept_file_notice([&](const QString &message) { notices << message; });
    auto kept_copies = [] {
        return QDir(APPDATA_DIR()).entryList({"config.json.damaged-*"}, QDir::Files, QDir::Name);
    };

    Json mine = DEFAULT_CONFIG;
    mine["pinned"] = Json::array({Json{{"path", "/work/Tower"}, {"label", nullptr}}});
    save_config(mine);
    const QByteArray whole = read_file(CONFIG_FILE());
    // Half of the saved text is not valid JSON, so it loads as the defaults.
    const QByteArray cut = whole.left(whole.size() / 2);
    write_file(CONFIG_FILE(), cut);
    EXPECT_EQ(load_config(), DEFAULT_CONFIG);
    EXPECT_TRUE(kept_copies().isEmpty()); // reading changes nothing

    Json changed = load_config();
    changed["max_shortcuts"] = 14;
    // The first save over the damaged file must move the cut text aside under a timestamped name,
    // write the new settings, notify once, and log the move.
    save_config(changed);
    ASSERT_EQ(kept_copies().size(), 1);
    const QString kept = APPDATA_DIR() + "/" + kept_copies()[0];
    // The suffix is eight digits, a dash, then six digits.
    EXPECT_TRUE(QRegularExpression("^config\\.json\\.damaged-\\d{8}-\\d{6}$")
                    .match(kept_copies()[0])
                    .hasMatch())
        << kept_copies()[0].toStdString();
    EXPECT_EQ(read_file(kept), cut);
    EXPECT_EQ(load_config()["max_shortcuts"], 14);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], "Your settings file couldn't be read, so Corvane started from the "
                          "default settings. The damaged file was kept as:\n\n" +
                              kept);
    EXPECT_TRUE(read_file(LOG_FILE())
                    .contains(" config.json could not be read; kept it as " + kept.toUtf8()));

    // Told once: the file now reads, and later saves keep nothing more.
    save_config(load_config());
    // The file reads correctly now, so there is no new copy and no new notice.
    EXPECT_EQ(kept_copies().size(), 1);
    EXPECT_EQ(notices.size(), 1);

    // Damaged again, within the same second or not: the older copy is never replaced.
    write_file(CONFIG_FILE(), "[\"not the settings\"]");
    // try_save_config also keeps the damaged file. A second copy appears even within the same
    // second, so its name differs from the first.
    try_save_config(DEFAULT_CONFIG, nullptr);
    ASSERT_EQ(kept_copies().size(), 2);
    // The first kept copy still holds the cut bytes.
    EXPECT_EQ(read_file(kept), cut);
    EXPECT_EQ(notices.size(), 2);

    // An empty file holds nothing to keep.
    write_file(CONFIG_FILE(), "");
    save_config(DEFAULT_CONFIG);
    // An empty file loads as the defaults but is not kept, so there is still no third copy.
    EXPECT_EQ(kept_copies().size(), 2);
    EXPECT_EQ(read_file(CONFIG_FILE()), kDefaultText);
    // Clears the hook, which refers to the local notices list that ends with this test.
    set_kept_file_notice({});
}

TEST(Log, LineFormatAndWholeLinesFromManyThreads)
{
    TempAppEnv env;
    // A zero-padded timestamp, a space, the text, then a newline.
    EXPECT_EQ(format_log_line(QDateTime(QDate(2026, 3, 2), QTime(9, 5, 3)), "x"),
              "2026-03-02 09:05:03 x\n");

    const QString long_tail(3000, QLatin1Char('y'));
    std::vector<std::thread> threads;
    // 8 threads write 200 lines each with a 3000-character tail, so lines that interleaved or
    // split would break the shape check below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &long_tail] {
            for (int i = 0; i < 200; ++i)
                log(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + long_tail);
        });
    for (auto &t : threads)
        t.join();
    const QList<QByteArray> lines = read_file(LOG_FILE()).split('\n');
    // 1600 lines, plus one empty piece after the final newline.
    ASSERT_EQ(lines.size(), 8 * 200 + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    const QRegularExpression shape(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d thread \\d line \\d+ y{3000}$");
    for (int i = 0; i < lines.size() - 1; ++i)
        ASSERT_TRUE(shape.match(QString::fromUtf8(lines[i])).hasMatch()) << i;
}

TEST(Log, NeverFailsWhenTheFolderCannotBeMade)
{
    TempAppEnv env;
    // A file where the application-data folder's parent should be.
    write_file(env.appdata() + "/Mereholt", "not a folder");
    // Logging and saving must both return quietly, and no log file may appear.
    log("lost");
    save_config(DEFAULT_CONFIG);
    EXPECT_FALSE(QFile::exists(LOG_FILE()));
}

TEST(Config, ConcurrentSaverNeverShowsAReaderHalfAFile)
{
    TempAppEnv env;
    Json cfg = DEFAULT_CONFIG;
    // 300 pins make the file large, so a half-written file is more likely to be seen.
    for (int i = 0; i < 300; ++i)
        cfg["pinned"].push_back(
            Json{{"path", "C:\\Projects\\" + std::to_string(i)}, {"label", nullptr}});
    save_config(cfg);

    // A separate process, so saves and loads race only through the file system.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Json mine = cfg;
        for (int i = 0; i < 400; ++i) {
            // Alternates between 11 and 12, so every save changes the content.
            mine["max_shortcuts"] = 11 + i % 2;
            save_config(mine);
        }
        ::_exit(0);
    }
    int defaults = 0, loads = 0;
    int status = 0;
    // Loads until the child exits. A partial file would load as the defaults, whose pinned list is
    // empty, and is counted in defaults.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        const Json seen = load_config();
        ++loads;
        if (seen["pinned"].size() != 300)
            ++defaults;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // More than 10 loads shows the race actually overlapped with the saves.
    EXPECT_GT(loads, 10);
    EXPECT_EQ(defaults, 0);
}

} // namespace
