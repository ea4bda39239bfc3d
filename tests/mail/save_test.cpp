/*
 * Tests the saving side: folder names and labels built from an item, save_attachments writing
 * streamed attachments into a folder, gather_candidates choosing which e-mails to offer, and
 * FileMailSource finding message files and turning arguments into paths. Most tests use
 * FakeMailSource so contents, recent entries and failures are chosen in the test; the others write
 * real messages under the TempAppEnv root. The SavedAttachments memory given to save_attachments
 * carries over between calls, and the retry test relies on that.
 */
#include "common/test_env.h"
#include "mail/attachment_save.h"
#include "mail/mail_reader.h"
#include "mail/mail_test_util.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

MailAttachment attachment(int part, const QString &name, std::optional<qint64> size = {})
{
    return {part, name, name, size};
}

MailItem mail(const QString &id, int attachments, const QString &subject = "Plans")
{
    return fake_mail(id, attachments, subject);
}

// Plain files including hidden ones, sorted by name, so the lists below compare in a fixed order.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(AttachmentSave, FolderNameIsCleanedAndCapped)
{
    const QDate d(2025, 3, 4);
    // Colons, question marks, asterisks, quotes, angle brackets and control characters are dropped
    // and the ends trimmed; the subject is cut to 80 characters and the sender to 60.
    struct Case {
        QString from;
        QString subject;
        QString expected;
    } cases[] = {
        {"Ann Lee", "Re: Plans?", "2025-03-04 [Ann Lee] [Re Plans]"},
        {"  \"Bo\" <bo@x>  ", "::??**", "2025-03-04 [Bo bo@x] []"},
        {"Ann", "line one\r\n\tline two\x7f", "2025-03-04 [Ann] [line oneline two]"},
        {"Ann", QString(200, 'S'), "2025-03-04 [Ann] [" + QString(80, 'S') + "]"},
        {QString(100, 'F'), "s", "2025-03-04 [" + QString(60, 'F') + "] [s]"},
        // Broken UTF-16 from a damaged .msg: the lone half goes, a whole pair stays.
        {"Ann", QString("a") + QChar(0xD800) + "b" + QString::fromUtf8("\xF0\x9F\x93\x90"),
         QString::fromUtf8("2025-03-04 [Ann] [ab\xF0\x9F\x93\x90]")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(email_folder_name(d, c.from, c.subject), c.expected) << c.subject.toStdString();

    // Wide characters: the byte caps keep the whole name inside 255 bytes.
    const QString wide =
        email_folder_name(d, QString(100, QChar(0x8A2D)), QString(200, QChar(0x8A2D)));
    EXPECT_LE(wide.toUtf8().size(), 255);
    // The base folder is trimmed and its trailing slash dropped before the e-mail's folder name is
    // appended.
    EXPECT_EQ(attachment_target_folder(" /p/Jobs/ ", d, "Ann", "x"),
              "/p/Jobs/2025-03-04 [Ann] [x]");
}

TEST(AttachmentSave, Labels)
{
    // Sizes show whole KB with at least 1: 300 and 0 bytes both show 1 KB while 5000 bytes shows
    // 4, not 5, so the count is not rounded up; with no size only the name is shown.
    EXPECT_EQ(attachment_label(attachment(0, "a.pdf", 300)), "a.pdf  (1 KB)");
    EXPECT_EQ(attachment_label(attachment(0, "a.pdf", 5000)), "a.pdf  (4 KB)");
    EXPECT_EQ(attachment_label(attachment(0, "a.pdf", 0)), "a.pdf  (1 KB)");
    EXPECT_EQ(attachment_label(attachment(0, "a.pdf")), "a.pdf");

    EXPECT_EQ(chooser_label(mail("a", 1)), "2025-03-04   Ann — Plans   (1 file)");
    EXPECT_EQ(chooser_label(mail("a", 3)), "2025-03-04   Ann — Plans   (3 files)");
    // A 51-character subject keeps its first 50 characters and gets an ellipsis.
    EXPECT_EQ(chooser_label(mail("a", 2, QString(49, 'x') + "yz")),
              "2025-03-04   Ann — " + QString(49, 'x') + "y…   (2 files)");

    // Each field is judged after trimming, and a save needs at least one attachment.
    EXPECT_TRUE(can_save(" /p ", "Ann", "s", 1));
    EXPECT_FALSE(can_save("  ", "Ann", "s", 1));
    EXPECT_FALSE(can_save("/p", " ", "s", 1));
    EXPECT_FALSE(can_save("/p", "Ann", "\t", 1));
    EXPECT_FALSE(can_save("/p", "Ann", "s", 0));
}

TEST(AttachmentSave, StreamsIntoTheFolderAndNeverReplaces)
{
    TempAppEnv env;
    // Two attachments share the name plan.pdf and one tries to climb out of the folder.
    const QByteArray message = mime_message(
        {"From: Ann <a@x>", "Subject: s"},
        {base64_part("application/pdf", {"Content-Disposition: attachment; filename=plan.pdf"},
                     "PLAN"),
         base64_part("application/pdf",
                     {"Content-Disposition: attachment; filename=\"../../.profile\""}, "EVIL"),
         base64_part("text/plain", {"Content-Disposition: attachment; filename=plan.pdf"},
                     "SECOND")});
    const QString file = env.root() + "/m.eml";
    write_file(file, message);
    FileMailSource source({file}, QString());
    QStringList problems;
    const MailItem item = source.selected_items(&problems).at(0);

    const QString folder = env.root() + "/dest/deeper/2025 [Ann] [s]";
    // A plan.pdf already in the folder must be kept, so both new plan.pdf files are numbered from
    // _2.
    write_file(folder + "/plan.pdf", "already there");
    SavedAttachments memory;
    const SaveOutcome outcome = save_attachments(source, item, item.attachments, folder, memory);
    ASSERT_TRUE(outcome.ok()) << outcome.error.toStdString();
    EXPECT_EQ(outcome.written,
              QStringList({folder + "/plan_2.pdf", folder + "/.profile", folder + "/plan_3.pdf"}));
    EXPECT_EQ(read_file(folder + "/plan.pdf"), "already there");
    EXPECT_EQ(read_file(folder + "/plan_2.pdf"), "PLAN");
    EXPECT_EQ(read_file(folder + "/.profile"), "EVIL");
    EXPECT_EQ(read_file(folder + "/plan_3.pdf"), "SECOND");
    // The escaping name keeps only its last component, so nothing lands in the root two levels up.
    EXPECT_FALSE(QFileInfo::exists(env.root() + "/.profile"));
    EXPECT_EQ(entries(folder).size(), 4);
}

TEST(AttachmentSave, RetryAfterAFailureWritesNoSecondCopies)
{
    TempAppEnv env;
    FakeMailSource source;
    // Part 1 (f1.pdf) fails after half its bytes.
    source.failing = {1};
    const MailItem item = mail("m", 3);
    const QString folder = env.root() + "/out/2025-03-04 [Ann] [Plans]";
    SavedAttachments memory;

    SaveOutcome outcome = save_attachments(source, item, item.attachments, folder, memory);
    EXPECT_EQ(outcome.error, "f1.pdf: No space left on device");
    // What was written stays; the half-written one leaves nothing behind.
    EXPECT_EQ(entries(folder), QStringList({"f0.pdf"}));

    source.failing.clear();
    // The same memory is passed again: f0.pdf is not written a second time, yet written still
    // lists all three files.
    outcome = save_attachments(source, item, item.attachments, folder, memory);
    ASSERT_TRUE(outcome.ok()) << outcome.error.toStdString();
    EXPECT_EQ(entries(folder), QStringList({"f0.pdf", "f1.pdf", "f2.pdf"}));
    EXPECT_EQ(read_file(folder + "/f1.pdf"), "content f1.pdf");
    EXPECT_EQ(outcome.written.size(), 3);
    EXPECT_EQ(source.opened, 2) << "one reading of the message per save";

    // A file the user removed meanwhile is written again; another folder starts afresh.
    QFile::remove(folder + "/f0.pdf");
    // Only f0.pdf is asked for; with it gone from disk, the memory does not stop it being written
    // again.
    ASSERT_TRUE(save_attachments(source, item, {item.attachments[0]}, folder, memory).ok());
    EXPECT_EQ(entries(folder), QStringList({"f0.pdf", "f1.pdf", "f2.pdf"}));
    const QString other = env.root() + "/elsewhere";
    ASSERT_TRUE(save_attachments(source, item, item.attachments, other, memory).ok());
    EXPECT_EQ(entries(other).size(), 3);
}

TEST(AttachmentSave, RefusesFoldersThatAreNotHere)
{
    TempAppEnv env;
    FakeMailSource source;
    const MailItem item = mail("m", 1);
    SavedAttachments memory;
    // A Windows-style path and a relative one are both refused with the same message; a path that
    // is an existing file fails when the folder is created.
    for (const QString &folder : {QString("P:\\Jobs\\x"), QString("relative/x")}) {
        const SaveOutcome outcome =
            save_attachments(source, item, item.attachments, folder, memory);
        EXPECT_EQ(outcome.error, folder + " is not a folder on this computer");
    }
    write_file(env.root() + "/file");
    EXPECT_TRUE(save_attachments(source, item, item.attachments, env.root() + "/file", memory)
                    .error.startsWith("could not create the folder"));
}

TEST(GatherCandidates, GivenTickedThenTenRecentUnticked)
{
    FakeMailSource source;
    // The selected list has an item without attachments and a duplicate of a; both are dropped.
    source.selected = {mail("a", 1), mail("no-attachments", 0), mail("c", 2), mail("a", 1)};
    source.recent.push_back(std::nullopt); // a file that could not be read
    source.recent.push_back(mail("c", 2)); // given too: listed once, ticked
    for (int i = 0; i < 30; ++i)
        source.recent.push_back(mail(QString("r%1").arg(i), 1));

    const Gathered gathered = gather_candidates(source);
    QStringList ids;
    for (const Candidate &c : gathered.candidates)
        ids << QString("%1%2").arg(c.item.path.mid(6), c.ticked ? "+" : "");
    EXPECT_EQ(
        ids, QStringList({"a+", "c+", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"}));
    // Walked is 12: the unreadable entry, the repeated c, then r0 to r9, after which the walk
    // stops.
    EXPECT_EQ(source.walked, 12);
}

TEST(GatherCandidates, OnlyTheEightyNewestAreExamined)
{
    FakeMailSource source;
    for (int i = 0; i < 80; ++i)
        source.recent.push_back(mail(QString("plain%1").arg(i), 0));
    source.recent.push_back(mail("older", 1));
    EXPECT_TRUE(gather_candidates(source).candidates.empty());
    // The walk stops after 80 entries, so the 81st, the only one with an attachment, is never
    // offered.
    EXPECT_EQ(source.walked, 80);
}

TEST(FileMailSource, NewestMessageFilesOfTheDownloadFolder)
{
    TempAppEnv env;
    const QString downloads = env.make_dir("home/Downloads");
    // download_folder() is home/Downloads under the TempAppEnv root.
    EXPECT_EQ(download_folder(), downloads);
    const QDateTime base(QDate(2025, 3, 1), QTime(12, 0));
    const QByteArray with = mime_message(
        {"From: a@b", "Subject: s"},
        {base64_part("application/pdf", {"Content-Disposition: attachment; filename=p.pdf"}, "p")});
    for (int i = 0; i < 14; ++i)
        write_file(QString("%1/m%2.eml").arg(downloads).arg(i, 2, 10, QChar('0')), with,
                   base.addSecs(i * 60));
    write_file(downloads + "/NEWEST.EML", with, base.addDays(1));
    write_file(downloads + "/notes.txt", with, base.addDays(2));
    write_file(downloads + "/plain.msg", "not a message", base.addDays(3));

    // Files are ranked by modification time and chosen by extension only: plain.msg is not a
    // message yet is newest, NEWEST.EML counts despite upper case, and the newer notes.txt does
    // not.
    EXPECT_EQ(
        newest_message_files(downloads, 3),
        QStringList({downloads + "/plain.msg", downloads + "/NEWEST.EML", downloads + "/m13.eml"}));

    const QString given = env.root() + "/given.eml";
    write_file(given, with);
    FileMailSource source({given, env.root() + "/missing.eml"}, download_folder());
    const Gathered gathered = gather_candidates(source);
    // Eleven candidates: the given file ticked, then ten unticked from Downloads, NEWEST.EML and
    // m13 down to m05; plain.msg is not among them, and only the missing given file is reported as
    // a problem.
    ASSERT_EQ(gathered.candidates.size(), 11u);
    EXPECT_EQ(gathered.candidates[0].item.path, given);
    EXPECT_TRUE(gathered.candidates[0].ticked);
    EXPECT_EQ(gathered.candidates[1].item.path, downloads + "/NEWEST.EML");
    EXPECT_EQ(gathered.candidates[10].item.path, downloads + "/m05.eml");
    EXPECT_FALSE(gathered.candidates[10].ticked);
    EXPECT_EQ(gathered.problems.size(), 1);
    EXPECT_TRUE(gathered.problems.value(0).startsWith("missing.eml: "))
        << gathered.problems.value(0).toStdString();

    // Mail programs that keep folders as mbox files: those count too; other files do not.
    write_file(downloads + "/Inbox.mbox", "From a@b Sat Mar  1 12:00:00 2025\n" + with,
               base.addDays(5));
    write_file(downloads + "/mbox", "From a@b Sat Mar  1 12:00:00 2025\n" + with, base.addDays(4));
    write_file(downloads + "/mbox.txt", with, base.addDays(6));
    // An .mbox file and one named mbox with no extension count; mbox.txt, though newest, does not.
    EXPECT_EQ(
        newest_message_files(downloads, 3),
        QStringList({downloads + "/Inbox.mbox", downloads + "/mbox", downloads + "/plain.msg"}));
    FileMailSource with_mbox({}, download_folder());
    const Gathered from_mbox = gather_candidates(with_mbox);
    ASSERT_FALSE(from_mbox.candidates.empty());
    EXPECT_EQ(from_mbox.candidates[0].item.path, downloads + "/Inbox.mbox");
}

TEST(FileMailSource, ArgumentsAndAddresses)
{
    // A file URL is decoded, a plain path kept and an empty argument dropped; a relative name is
    // made absolute against the current folder.
    EXPECT_EQ(message_paths_from_arguments({"file:///tmp/a%20b.eml", "/x/y.msg", ""}),
              QStringList({"/tmp/a b.eml", "/x/y.msg"}));
    EXPECT_EQ(message_paths_from_arguments({"rel.eml"}),
              QStringList({QDir::current().absoluteFilePath("rel.eml")}));
}

} // namespace
