/*
 * Checks the folder listing, the file name analysis that finds revisions, the note and
 * revision-log stores, and the pushing of versioned copies into a dated folder. Every test gets a
 * fresh TempAppEnv. Push extends that fixture with an inbox, a push root and a dated folder, and
 * plans its items with plan_bulk against the stored revision log. Failures show up both in the
 * returned values and as lines in LOG_FILE, so the tests search the log text as well.
 */
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "platform/lnk.h"
#include "review/push.h"
#include "review/review_scan.h"
#include "review/review_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Puts folder names in brackets, so one list shows both the kind and the order of the rows.
QStringList names_of(const ReviewListing &listing)
{
    QStringList out;
    for (const ReviewEntry &e : listing.entries)
        out << (e.folder ? QStringLiteral("[%1]").arg(e.name) : e.name);
    return out;
}

// Used to prove that a copy is byte-identical to its source and that the source is left unchanged.
QByteArray sha(const QString &path)
{
    return QCryptographicHash::hash(read_file(path), QCryptographicHash::Sha256);
}

// Reads the whole log each time. Checks search it for substrings, so earlier entries do not get in
// the way.
std::string log_text() { return read_file(LOG_FILE()).toStdString(); }

class Review : public ::testing::Test {
protected:
    TempAppEnv env;
};

TEST_F(Review, PaneListsFoldersFirstThenFilesByLowerCaseNameWithoutHiddenEntries)
{
    // Names starting with "." or "$" are hidden, whatever their case. Folders come first, then
    // files ordered by lower-case name, so "Alpha" sorts before "zeta" and "A.pdf" before "b.pdf".
    const QString dir = env.make_dir("inbox");
    for (const char *f : {"b.pdf", "A.pdf", "c.pdf", ".hidden.pdf", "$recycle.pdf", "notes.txt"})
        write_file(dir + "/" + f);
    for (const char *d : {"zeta", "Alpha", ".git", "$RECYCLE.BIN"})
        QDir().mkpath(dir + "/" + d);
    const ReviewListing listing = list_review_folder(dir);
    EXPECT_EQ(listing.status, ReviewListing::Listed);
    EXPECT_EQ(names_of(listing),
              QStringList({"[Alpha]", "[zeta]", "A.pdf", "b.pdf", "c.pdf", "notes.txt"}));

    EXPECT_EQ(list_review_folder(env.root() + "/gone").status, ReviewListing::NotFound);
    // A path that is missing and a path that is a file both report NotFound rather than an empty
    // listing.
    EXPECT_EQ(list_review_folder(dir + "/b.pdf").status, ReviewListing::NotFound);
    const QString empty = env.make_dir("empty");
    write_file(empty + "/.only-hidden");
    // A folder holding only hidden entries lists as empty.
    EXPECT_TRUE(list_review_folder(empty).entries.empty());
}

TEST_F(Review, WatchedFolderIsTheInboxEvenWhenGoneElseTheRepository)
{
    // A bim_inbox that is blank, including whitespace only, falls back to the repository. Any
    // other value is used even if the folder does not exist, with doubled and trailing slashes
    // removed.
    Json config = DEFAULT_CONFIG;
    EXPECT_EQ(watched_folder(config), RECORVANE_REPO_DIR());
    config["bim_inbox"] = "  ";
    EXPECT_EQ(watched_folder(config), RECORVANE_REPO_DIR());
    config["bim_inbox"] = jstr(env.root() + "/gone//inbox/");
    EXPECT_EQ(watched_folder(config), env.root() + "/gone/inbox");
}

TEST_F(Review, ShortcutRowsShowTheirTargetAndUnreadableOnesThemselves)
{
    const QString dir = env.make_dir("inbox");
    const QString drawings = env.make_dir("drawings");
    const QString target = drawings + "/ABC-XYZ-ZZ-GF-DR-A-1001-P01 - Roof plan.pdf";
    write_file(target);
    ShellLink link;
    link.target = target;
    // A readable shortcut row takes its path and name from the target, and the name analysis runs
    // on the target's name, which yields P01.
    ASSERT_TRUE(write_shell_link(dir + "/a shortcut.lnk", link));
    link.target = "/bin/sh";
    ASSERT_TRUE(write_shell_link(dir + "/b tool.lnk", link));
    // A file that cannot be read as a shortcut stays in the list as a row for itself.
    write_file(dir + "/c broken.lnk", "not a shortcut");

    const ReviewListing listing = list_review_folder(dir);
    // The rows come out in order of the shortcut file names (a, b, c), not of their targets.
    ASSERT_EQ(listing.entries.size(), 3u);
    EXPECT_EQ(listing.entries[0].path, target);
    EXPECT_EQ(listing.entries[0].name, "ABC-XYZ-ZZ-GF-DR-A-1001-P01 - Roof plan.pdf");
    EXPECT_TRUE(listing.entries[0].look.has_code);
    EXPECT_EQ(listing.entries[0].look.rev, "P01");
    EXPECT_EQ(listing.entries[1].path, "/bin/sh");
    EXPECT_EQ(listing.entries[2].path, dir + "/c broken.lnk");
    EXPECT_EQ(listing.entries[2].name, "c broken.lnk");
}

TEST_F(Review, RevisionStatesAndStatusDots)
{
    // Each row gives a name and the expected revision, state, conformity and status. A two-digit
    // revision conforms, while "P1" parses but gets the orange dot. A name without the code is
    // red, even though a revision is still read from it.
    struct Case {
        const char *name;
        const char *rev;
        const char *state;
        bool conforms;
        const char *dot;
        const char *text;
    } cases[] = {
        {"ABC-XYZ-ZZ-GF-DR-A-1001-P01 - Plan.pdf", "P01", "Shared", true, "🟢", "P01 — Shared"},
        {"ABC-XYZ-ZZ-GF-DR-A-1001-P1 - Plan.pdf", "P1", "Shared", false, "🟠", "P1 — Shared"},
        {"ABC-XYZ-ZZ-GF-DR-A-1001-P01.02.pdf", "P01.02", "WIP", true, "🟢", "P01.02 — WIP"},
        {"ABC-XYZ-ZZ-GF-DR-A-1001-C01.pdf", "C01", "Published", true, "🟢", "C01 — Published"},
        {"ABC-XYZ-ZZ-GF-DR-A-1001 - Plan.pdf", "", "", false, "🟠", "No revision found"},
        {"Meeting minutes P01.docx", "P01", "Shared", true, "🔴", "No BIM code recognised"},
    };
    for (const Case &c : cases) {
        const FileLook look = look_of(QString::fromUtf8(c.name));
        EXPECT_EQ(look.rev, c.rev) << c.name;
        EXPECT_EQ(look.state, c.state) << c.name;
        EXPECT_EQ(look.conforms, c.conforms) << c.name;
        const RowStatus status = row_status(look);
        EXPECT_EQ(status.dot, QString::fromUtf8(c.dot)) << c.name;
        EXPECT_EQ(status.text, QString::fromUtf8(c.text)) << c.name;
    }
    // A hand-built look with a four-digit revision gives the "not standard" status text.
    FileLook odd;
    odd.has_code = true;
    odd.rev = "P1234";
    EXPECT_EQ(row_status(odd).text, "P1234 — revision not standard");
    EXPECT_EQ(look_of("Meeting minutes.docx").readable, "Meeting minutes");
}

TEST_F(Review, DrawingListKeepsOnlyDrawingExtensions)
{
    const QString dir = env.make_dir("inbox");
    // The extension is matched case-insensitively ("a.PDF"). Hidden files are kept here, unlike in
    // the folder listing, and a folder named like a drawing is left out.
    for (const char *f : {"a.PDF", "b.tiff", "c.tif", "d.txt", "e.lnk", ".f.dwg", "g.msg"})
        write_file(dir + "/" + f);
    QDir().mkpath(dir + "/folder.pdf");
    EXPECT_EQ(names_of(list_drawings(dir)), QStringList({".f.dwg", "a.PDF", "b.tiff", "g.msg"}));
    // Pins the size of the extension list, so any change to it shows up here.
    EXPECT_EQ(DRAWING_EXTS.size(), 21);
    EXPECT_TRUE(list_drawings(env.root() + "/gone").entries.empty());
}

TEST_F(Review, StoresKeepOrderTrimNotesAndReportFailedSaves)
{
    EXPECT_TRUE(_recorvane_notes().empty());
    ASSERT_TRUE(save_recorvane_note("/p/b.pdf", "  first  "));
    ASSERT_TRUE(save_recorvane_note("/p/a.pdf", "ünïcode"));
    ASSERT_TRUE(save_recorvane_note("/p/b.pdf", "changed\n"));
    const QByteArray text = read_file(RECORVANE_NOTES_FILE());
    EXPECT_EQ(text, "{\n  \"/p/b.pdf\": \"changed\",\n  \"/p/a.pdf\": \"\\u00fcn\\u00efcode\"\n}");
    EXPECT_EQ(recorvane_note(_recorvane_notes(), "/p/a.pdf"), "ünïcode");

    // A damaged log file loads as empty and leaves a load error in the log.
    write_file(RECORVANE_REVLOG_FILE(), "{damaged");
    EXPECT_TRUE(_recorvane_revlog().empty());
    EXPECT_NE(log_text().find("_recorvane_revlog load error: "), std::string::npos);

    // A folder where the store should be: the rename onto it fails.
    QFile::remove(RECORVANE_NOTES_FILE());
    // With a folder where the store should be, the save returns false and logs a save error.
    QDir().mkpath(RECORVANE_NOTES_FILE());
    EXPECT_FALSE(save_recorvane_note("/p/a.pdf", "lost?"));
    EXPECT_NE(log_text().find("_recorvane_notes save error: "), std::string::npos);
}

TEST_F(Review, CurrentRevisionPrefersTheLogAndPushRootsUseExactKeys)
{
    // A non-empty log entry wins. An empty entry falls back to the revision in the name (P01).
    // With neither, the result is an empty string.
    Json revlog = Json::object();
    revlog["/p/a-P01.pdf"] = "P03";
    revlog["/p/b-P01.pdf"] = "";
    EXPECT_EQ(current_revision(revlog, "/p/a-P01.pdf", "a-P01.pdf"), "P03");
    EXPECT_EQ(current_revision(revlog, "/p/b-P01.pdf", "b-P01.pdf"), "P01");
    EXPECT_EQ(current_revision(revlog, "/p/c.pdf", "c.pdf"), "");

    Json config = DEFAULT_CONFIG;
    EXPECT_EQ(push_root_for(config, "/w/Inbox"), "");
    // A null push-roots value is treated the same as having no roots.
    config["recorvane_push_roots"] = nullptr;
    EXPECT_EQ(push_root_for(config, "/w/Inbox"), "");
    // Both the key and the value are normalised: "/w/Inbox/" matches "/w/Inbox", and "/live//P/"
    // becomes "/live/P". Matching is case-sensitive, so "/w/inbox" finds no root.
    set_push_root(config, "/w/Inbox/", "/live//P/");
    EXPECT_EQ(push_root_for(config, "/w/Inbox"), "/live/P");
    EXPECT_EQ(push_root_for(config, "/w/inbox"), "");
}

class Push : public Review {
protected:
    // The base class, and so env, is built before these members, so make_dir can run in their
    // initialisers.
    QString inbox = env.make_dir("inbox");
    QString root = env.make_dir("live");
    QString dated = dated_folder(root, QDate(2026, 3, 4));

    PushItem item(const QString &name, const QString &action)
    {
        // Planned against the stored log, so after a push the planned current revision follows the
        // log, not the name.
        const std::vector<PushItem> items =
            plan_bulk({inbox + "/" + name, inbox + "/" + name}, _recorvane_revlog(), action);
        return items.front();
    }
};

TEST_F(Push, CopyKeepsSourceTimesAndModeAndTakesTheNextFreeName)
{
    const QString name = "ABC-XYZ-ZZ-GF-DR-A-1001-P01 - Roof plan.pdf";
    const QString source = inbox + "/" + name;
    write_file(source, QByteArray(300000, 'x'), QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)));
    // Mode 04750 lets the copy show that the permission bits are kept while the set-user-id bit is
    // dropped.
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 04750), 0);
    const QByteArray before = sha(source);
    EXPECT_EQ(dated, root + "/2026-03-04");

    const PushItem p = item(name, "shared");
    EXPECT_EQ(p.current, "P01");
    EXPECT_EQ(p.next, "P02");
    EXPECT_EQ(p.new_name, "ABC-XYZ-ZZ-GF-DR-A-1001-P02 - Roof plan.pdf");
    // Someone put a file at the target name just before the push.
    write_file(dated + "/" + p.new_name, "theirs");

    int progress_calls = 0;
    const PushOutcome out =
        push_versioned_copies({p}, dated, false, [&](int, qint64, qint64) { ++progress_calls; });
    EXPECT_FALSE(out.fatal);
    ASSERT_EQ(out.created.size(), 1);
    const QString copy = dated + "/ABC-XYZ-ZZ-GF-DR-A-1001-P02 - Roof plan_2.pdf";
    EXPECT_EQ(out.created[0], copy);
    EXPECT_EQ(read_file(dated + "/" + p.new_name), "theirs");
    EXPECT_EQ(sha(copy), before);
    EXPECT_EQ(sha(source), before);
    EXPECT_GT(progress_calls, 0);
    EXPECT_EQ(QFileInfo(copy).lastModified(), QFileInfo(source).lastModified());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u); // set-user-id dropped
    EXPECT_FALSE(QFileInfo::exists(copy + ".partial"));
    // The log is keyed by the source path and now records the pushed revision.
    EXPECT_EQ(_recorvane_revlog()[jstr(p.key)], "P02");
    EXPECT_NE(log_text().find("ReCorvane: pushed versioned copy -> " + copy.toStdString()),
              std::string::npos);

    // The next step starts from what was pushed, not from the name.
    EXPECT_EQ(item(name, "draft").current, "P02");
}

TEST_F(Push, BulkPushGoesOnPastAMissingFileAndLogsOnlyTheCopies)
{
    QStringList keys;
    for (const char *n : {"c-P01.pdf", "a.pdf", "b-C01.dwg"}) {
        write_file(inbox + "/" + n, n);
        keys << inbox + "/" + n;
    }
    // The keys are given as c, a, b, but the plan comes out in plain string order, so a.pdf is
    // first.
    const std::vector<PushItem> items = plan_bulk(keys, _recorvane_revlog(), "shared");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "a.pdf"); // plain string order of the keys
    EXPECT_EQ(items[0].current, "");
    // With no revision in its name, the next revision is appended after a dash, before the
    // extension.
    EXPECT_EQ(items[0].new_name, "a-" + items[0].next + ".pdf");
    // Removing a file after planning makes its copy fail part-way. The run goes on: 2 copies are
    // done of 3 planned, and only those 2 are logged.
    QFile::remove(inbox + "/b-C01.dwg");

    // With the third argument true, the log lines use the bulk wording checked below rather than
    // the single-copy wording.
    const PushOutcome out = push_versioned_copies(items, dated, true);
    EXPECT_FALSE(out.fatal);
    EXPECT_EQ(out.done, 2);
    EXPECT_EQ(out.count, 3);
    const Json revlog = _recorvane_revlog();
    EXPECT_EQ(revlog.size(), 2u);
    EXPECT_FALSE(revlog.contains(jstr(inbox + "/b-C01.dwg")));
    const std::string log = log_text();
    EXPECT_NE(log.find("ReCorvane bulk push error for b-C01.dwg: "), std::string::npos);
    EXPECT_NE(log.find("ReCorvane bulk push -> " + (dated + "/c-P02.pdf").toStdString()),
              std::string::npos);
    EXPECT_TRUE(QDir(dated).entryList(QDir::Files).filter(".partial").isEmpty());

    // An unknown action plans nothing and logs an error for each file.
    EXPECT_TRUE(plan_bulk(keys, Json::object(), "nonsense").empty());
    EXPECT_NE(log_text().find("bulk next_revision error for a.pdf: "), std::string::npos);
}

TEST_F(Push, FailuresAreReported)
{
    write_file(inbox + "/a-P01.pdf");
    const PushItem p = item("a-P01.pdf", "shared");
    // The push root is a file: no dated folder can be made.
    write_file(env.root() + "/file-root");
    PushOutcome out = push_versioned_copies(
        {p}, dated_folder(env.root() + "/file-root", QDate::currentDate()), false);
    EXPECT_TRUE(out.fatal);
    EXPECT_NE(log_text().find("recorvane apply revision error: "), std::string::npos);

    // Copies made, but the log cannot be written: said, not hidden.
    QDir().mkpath(RECORVANE_REVLOG_FILE());
    out = push_versioned_copies({p}, dated, false);
    EXPECT_FALSE(out.fatal);
    EXPECT_EQ(out.done, 1);
    EXPECT_FALSE(out.revlog_saved);
}

} // namespace
