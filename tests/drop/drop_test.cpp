/*
 * Exercises the Drop's naming, member listing, item writing and inbox watching, each test in its
 * own temporary application environment. Item and user names are checked as plain functions of
 * their input. Member listing and the members line read a real folder tree built under TempAppEnv.
 * Item writing is raced across threads and then repeated to show that names stay unique.
 * DropInboxHandler is fed listings by hand, while the last test runs the real observer from the
 * saved config under a Qt event loop and changes process-wide hooks that it resets at its end.
 */
#include "common/lnkinfo.h"
#include "common/test_env.h"
#include "core/config.h"
#include "drop/inbox_watch.h"
#include "drop/layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

// Names take the form "From <sender> - <item>.lnk". The second case drops ':' and '?' from both
// sender and item. The 400-character item has no fixed expected name and is held only to the
// length bound.
TEST(DropLayout, ItemNamesAndUserNames)
{
    struct Case {
        QString sender, item, expected;
    } cases[] = {
        {"bob", "Drawings", "From bob - Drawings.lnk"},
        {"b:o?b", "Plan: rev?.pdf", "From bob - Plan rev.pdf.lnk"},
        {"bob", QString(400, 'x'), ""}, // capped: checked below
    };
    for (const Case &c : cases) {
        const QString name = drop_item_name(c.sender, c.item);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(name, c.expected);
        }
        // The bound is MAX_ITEM_NAME_BYTES plus the four bytes of ".lnk", counted in UTF-8 bytes
        // rather than characters.
        EXPECT_LE(name.toUtf8().size(), MAX_ITEM_NAME_BYTES + 4);
        EXPECT_TRUE(name.endsWith(".lnk"));
    }

    // USERNAME is cleared first so that USER is the value read, and its surrounding spaces are
    // trimmed. The later step shows that USERNAME wins once both are set.
    qunsetenv("USERNAME");
    qputenv("USER", "  alice ");
    EXPECT_EQ(default_drop_user_name(), "alice");
    EXPECT_EQ(clean_drop_user_name("__ann/y"), "anny"); // "_" folders are not members
    // A name reserved on Windows, such as CON, comes back as an empty string, which means refused.
    EXPECT_EQ(clean_drop_user_name("CON"), "");
    qputenv("USERNAME", "Bob");
    EXPECT_EQ(default_drop_user_name(), "Bob");
    // Unset again so that later tests in the same process do not inherit "Bob".
    qunsetenv("USERNAME");
}

// members_line has three states here: no CorvaneDrop folder yet, an empty one, and one that
// already holds other members.
TEST(DropLayout, MembersAndTheMembersLine)
{
    TempAppEnv env;
    const QString shared = env.make_dir("share");
    EXPECT_EQ(members_line(shared, "alice"),
              "This will start a new Corvane Drop — make sure colleagues pick this same root.");
    const QString root = env.make_dir("share/CorvaneDrop");
    EXPECT_EQ(members_line(shared, "alice"), "✓ Found an existing Corvane Drop here.");
    // "ALICE" is the caller's own name in another case and is left out, as are the "_" folders.
    // Only folders count, so desktop.ini is ignored. The result is sorted case-sensitively, which
    // puts "Zoe" before "anna".
    for (const char *d : {"bob", "ALICE", "_opened", "_corvane", "Zoe", "anna"})
        env.make_dir(QString("share/CorvaneDrop/") + d);
    write_file(root + "/desktop.ini", "x");
    EXPECT_EQ(list_drop_members(root, "alice"), QStringList({"Zoe", "anna", "bob"}));
    EXPECT_EQ(members_line(shared, "alice"),
              "✓ Found an existing Corvane Drop here — joining: Zoe, anna, bob");
    // A root that does not exist gives nullopt, which is distinct from an empty member list.
    EXPECT_EQ(list_drop_members(root + "/missing"), std::nullopt);
}

TEST(DropLayout, ItemsAreWrittenWholeAndNeverOverwritten)
{
    TempAppEnv env;
    const QString inbox = env.make_dir("share/CorvaneDrop/alice");
    const QString target = env.make_dir("Projects/Job 1");
    const QString name = drop_item_name("bob", "Job 1");

    // Two senders at the same moment: two items, each a whole shortcut.
    std::vector<SentItem> sent(8);
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i)
        senders.emplace_back([&, i] { sent[i] = write_drop_item(inbox, name, target); });
    for (auto &t : senders)
        t.join();
    QStringList paths;
    for (const SentItem &s : sent) {
        ASSERT_TRUE(s.ok()) << s.error.toStdString();
        paths << s.path;
    }
    paths.removeDuplicates();
    // All eight paths differ: a clash is given a suffix such as "_2" before ".lnk" instead of
    // overwriting the existing item.
    EXPECT_EQ(paths.size(), 8);
    // No file with ".tmp" in its name is left behind once all writers have finished.
    EXPECT_EQ(QDir(inbox).entryList(QDir::Files).filter(".tmp"), QStringList());
    EXPECT_EQ(lnkinfo_target(inbox + "/From bob - Job 1.lnk"), target);
    EXPECT_EQ(lnkinfo_target(inbox + "/From bob - Job 1_2.lnk"), target);

    // A UNC target is written as such, for Windows colleagues.
    const SentItem unc = write_drop_item(inbox, "From bob - Share.lnk", "\\\\srv\\projects\\Job 2");
    ASSERT_TRUE(unc.ok());
    EXPECT_EQ(lnkinfo_target(unc.path), "\\\\srv\\projects\\Job 2");

    // Only regular .lnk files are pending; opening files them away without replacing.
    env.make_dir("share/CorvaneDrop/alice/folder.lnk");
    write_file(inbox + "/notes.txt");
    // Nine pending items: the eight from the threads plus the UNC one. The "folder.lnk" directory
    // and notes.txt are not counted.
    EXPECT_EQ(count_shortcut_files(inbox), 9);
    // Each item is moved into "_opened" under the inbox. A second item under the same name lands
    // as "_2" and does not replace the first. Count trace: 9, then 8 after the first move, 9 after
    // the rewrite, and 8 after the second move.
    const SentItem first = move_to_opened(inbox + "/From bob - Job 1.lnk");
    write_file(inbox + "/From bob - Job 1.lnk", "again");
    const SentItem second = move_to_opened(inbox + "/From bob - Job 1.lnk");
    EXPECT_EQ(first.path, inbox + "/_opened/From bob - Job 1.lnk");
    EXPECT_EQ(second.path, inbox + "/_opened/From bob - Job 1_2.lnk");
    EXPECT_EQ(count_shortcut_files(inbox), 8);
    // A missing inbox counts as zero pending items, not as an error.
    EXPECT_EQ(count_shortcut_files(inbox + "/gone"), 0);
}

// offer returns how many items it announced. An item is new when its whole entry differs from what
// was seen before, not only its path.
TEST(DropWatch, AnnouncesOnceButAgainWhenSentAgain)
{
    std::vector<QString> announced;
    DropInboxHandler handler([&](const PendingItem &i) { announced.push_back(i.name); });
    // seed records the listing already present, so old.lnk is never announced.
    handler.seed({{"/i/old.lnk", "old.lnk", 1, 10}});
    EXPECT_EQ(handler.offer({{"/i/old.lnk", "old.lnk", 1, 10}, {"/i/new.lnk", "new.lnk", 2, 20}}),
              1);
    EXPECT_EQ(handler.offer({{"/i/new.lnk", "new.lnk", 2, 20}}), 0);
    // Opened, then sent again under the same name: a new file.
    EXPECT_EQ(handler.offer({{"/i/new.lnk", "new.lnk", 3, 30}}), 1);
    EXPECT_EQ(announced, (std::vector<QString>{"new.lnk", "new.lnk"}));
}

// Colleagues write from other machines, which a change notifier never hears of on a share:
// the listing poll still announces each item, once, and never what was there before.
TEST(DropWatch, PollFindsWritesTheNotifierCannotSee)
{
    // QCoreApplication keeps argc and argv for its lifetime, so they have static storage. Only one
    // application may exist per process, so it is created only when none exists.
    static int argc = 1;
    static char name[] = "drop_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    TempAppEnv env;
    const QString inbox = env.make_dir("share/CorvaneDrop/alice");
    write_file(inbox + "/From bob - Old.lnk", "x");
    // The mutex guards heard in both the announcer callback and the waiting loop below.
    std::mutex m;
    QStringList heard;
    set_drop_announcer([&](const QString &label) {
        std::lock_guard lock(m);
        heard << label;
    });
    // Set before the observer is created so that it starts with these options. They are reset to
    // the defaults at the end of the test.
    set_drop_watch_options({100, 1000, false});
    Json config = load_config();
    // The saved "drop" record is what _reconcile_drop_observer reads to find the inbox to watch.
    config["drop"] = drop_record_json(make_drop_record(env.root() + "/share", "alice"));
    save_config(config);

    // Passing nullptr means no observer is running yet, so one is started for the configured
    // inbox.
    DropObserver *observer = _reconcile_drop_observer(nullptr);
    ASSERT_NE(observer, nullptr);
    EXPECT_EQ(_reconcile_drop_observer(observer), observer); // same inbox: kept
    // Written after the observer has started. "Old.lnk" existed before it, so only this item may
    // be heard, and its label has no ".lnk".
    write_file(inbox + "/From bob - Job.lnk", "x");
    QElapsedTimer t;
    t.start();
    // Events are pumped for up to 3 s in 20 ms slices, and the loop stops as soon as any label is
    // heard.
    while (t.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::lock_guard lock(m);
        if (!heard.isEmpty())
            break;
    }
    {
        std::lock_guard lock(m);
        EXPECT_EQ(heard, QStringList({"From bob - Job"}));
    }
    EXPECT_TRUE(read_file(env.appdata() + "/Mereholt/CorvaneByMereholt/corvane.log")
                    .contains("drop observer (re)started on: " + QFile::encodeName(inbox)));
    // Drop no longer set up: the watch ends.
    config.erase("drop");
    save_config(config);
    // With no drop record left, reconciling stops the observer and returns nullptr.
    EXPECT_EQ(_reconcile_drop_observer(observer), nullptr);
    set_drop_announcer(nullptr);
    set_drop_watch_options({});
}

} // namespace
