/*
 * Tests the mail reader end to end: read_mail_file and read_mail_bytes are fed sample files and
 * messages built with mime_message, and each test checks the items' sender, subject, date and
 * attachment names, then streams attachments to compare their bytes. Where munpack and msgconvert
 * are installed, the bytes are compared with theirs as well. Other tests cover which parts count
 * as attachments, how names are cleaned or given an extension, the date fallbacks, mbox files,
 * unreadable inputs and a file changed between reading and streaming.
 */
#include "common/test_env.h"
#include "mail/mail_reader.h"
#include "mail/mail_source.h"
#include "mail/mail_test_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Collects the file names in attachment order.
QStringList file_names(const MailItem &item)
{
    QStringList names;
    for (const MailAttachment &a : item.attachments)
        names << a.file_name;
    return names;
}

MailItem only_item(const MailRead &read)
{
    // These checks do not stop the test; with no items a default MailItem is returned so the
    // caller's own checks fail instead of reading past the end.
    EXPECT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.items.size(), 1u);
    return read.items.empty() ? MailItem() : read.items.front();
}

TEST(MailReader, SamplesGiveTheirRealAttachments)
{
    struct Case {
        const char *file;
        const char *sender;
        const char *subject;
        QDate date;
        QStringList names;
    } cases[] = {
        {"EmailWith2Attachments.msg",
         "Spelde van, CMMA (Kees)",
         "E-mail with 2 attachments",
         {2019, 12, 2},
         {"Installatie handleiding.docx", "Installatiehandleiding S&I Agro.xlsx"}},
        // tinkerbell.jpg is hidden: the picture shown in the body.
        {"EmailWithAttachments.msg",
         "Kees",
         "This is the subject",
         {2016, 12, 3},
         {"peterpan.jpg"}},
        {"EmailWithSpecialCharsInSubject.msg",
         "Julie Clarebots",
         "Un sujet bien défini Àéroport mañana être ouïe électricité così próxima à Ô",
         {2024, 3, 27},
         {}},
        {"HtmlSampleEmailWithAttachment.msg",
         "Wilson, Chris",
         "HtmlSampleEmailWithAttachment",
         {2017, 10, 23},
         {"SampleAttachment.pdf"}},
        // The inline logo is referenced from the HTML body; the nameless part gets a name
        // from its type, the attached messages one from their (missing) subject.
        {"TestWithAttachmentsAndInlines.eml",
         "Müller Peter",
         "Object - subject",
         {2025, 2, 7},
         {"attachment1f.txt", "attachment2f.txt", "attachment.txt", "attachment4f.txt",
          "attachment.eml", "attachment.eml"}},
        // The first Received header gives the date.
        {"TestWithInlineHavingContentDisposition.eml",
         "Brüller Peter",
         "Sujet %%%%%%%%%%%%%%%%%%%%%%%%%%%%%%",
         {2025, 2, 13},
         {"attachment.txt"}},
        {"TestWithInlineHavingWindows1252Fields.eml",
         "Müller Peter",
         "Object - subject",
         {2025, 2, 7},
         {}},
        {"UTF-8_Test.eml", "設備予約systemシステム", "【要確認】●普通自転車（", {2024, 1, 30}, {}},
        // No Date and no Received: today.
        {"EmailWithUnknownContentDispositionParam.eml",
         "sender@example.com",
         "Test unknown Content-Disposition parameter",
         QDate::currentDate(),
         {"test.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const MailItem item = only_item(read_mail_file(mail_sample(c.file)));
        EXPECT_EQ(item.sender, QString::fromUtf8(c.sender));
        EXPECT_EQ(item.subject, QString::fromUtf8(c.subject));
        EXPECT_EQ(item.date, c.date);
        EXPECT_EQ(file_names(item), c.names);
        // Each attachment needs a size from the reading itself, and it must equal the number of
        // bytes streamed.
        for (const MailAttachment &a : item.attachments) {
            ASSERT_TRUE(a.size.has_value());
            EXPECT_EQ(*a.size, streamed(item, a).size()) << a.file_name.toStdString();
        }
    }
}

// What we save must be what independent extractors get from the same files, byte for byte.
TEST(MailReader, BytesMatchMunpackAndMsgconvert)
{
    if (!have_program("munpack") || !have_program("msgconvert"))
        GTEST_SKIP() << "munpack and msgconvert are needed (scripts/install-deps)";
    int compared = 0;
    // Every .eml and .msg in the sample folder is compared, not only the ones listed above.
    for (const QString &file : QDir(mail_sample("")).entryList({"*.eml", "*.msg"})) {
        SCOPED_TRACE(file.toStdString());
        const MailItem item = only_item(read_mail_file(mail_sample(file)));
        const auto peers = peer_extract(mail_sample(file));
        for (const MailAttachment &a : item.attachments) {
            if (a.name.isEmpty())
                continue; // munpack writes nameless parts as bodies ("partN")
            const QByteArray ours = streamed(item, a);
            // munpack replaces characters it dislikes with X; the extension survives.
            const auto same = std::find_if(peers.begin(), peers.end(), [&](const auto &peer) {
                return peer.second == ours &&
                       QFileInfo(peer.first).suffix() == QFileInfo(a.file_name).suffix();
            });
            EXPECT_NE(same, peers.end()) << a.file_name.toStdString();
            ++compared;
        }
    }
    // The count ties the test to the sample set: it is the number of named attachments over all
    // samples, so adding or removing a sample changes it.
    EXPECT_EQ(compared, 10);
}

TEST(MailReader, InlinePartsAreNotAttachments)
{
    // The second reference uses an upper-case scheme and %40 for '@', yet it still matches the
    // Content-ID <plan@x>.
    const QByteArray html = "<p><img src=\"cid:logo@x\"><img src='CID:plan%40x'></p>";
    MimePart html_part{{"Content-Type: text/html; charset=utf-8"}, html};
    MimePart signed_body{{"Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; "
                          "boundary=\"=-s-=\""},
                         "--=-s-=\r\nContent-Type: application/pdf; name=\"signed.pdf\"\r\n\r\n"
                         "%PDF\r\n--=-s-=\r\nContent-Type: application/pgp-signature; "
                         "name=\"signature.asc\"\r\n\r\nsig\r\n--=-s-=--"};
    const QByteArray message = mime_message(
        {"From: A <a@x>", "Subject: inline", "Date: Mon, 3 Mar 2025 12:00:00 +0000"},
        {
            html_part,
            // Referenced from the body: a picture of the body, whatever its disposition.
            base64_part(
                "image/png",
                {"Content-ID: <logo@x>", "Content-Disposition: attachment; filename=logo.png"},
                "png"),
            base64_part("application/pdf", {"Content-ID: <plan@x>"}, "plan"),
            // Marked inline.
            base64_part("image/gif", {"Content-Disposition: inline; filename=smile.gif"}, "gif"),
            // Attachments: an older mailer's named part, one with an unused Content-ID, a
            // nameless non-text part.
            base64_part("application/pdf; name=\"old.pdf\"", {}, "old"),
            base64_part(
                "image/jpeg",
                {"Content-ID: <unused@x>", "Content-Disposition: attachment; filename=site.jpg"},
                "jpg"),
            base64_part("application/zip", {}, "zip"),
            // A nameless text part is a body.
            MimePart{{"Content-Type: text/plain"}, "second body"},
            signed_body,
        });
    const MailItem item = only_item(read_mail_bytes(message));
    // Left out: logo.png and the plan (referenced from the HTML), smile.gif (inline), the nameless
    // text part (a body) and signature.asc of the signed part; the nameless zip is named from its
    // type.
    EXPECT_EQ(file_names(item),
              QStringList({"old.pdf", "site.jpg", "attachment.zip", "signed.pdf"}));
    EXPECT_EQ(streamed(item, item.attachments[1]), "jpg");
    // The signed part's PDF has no transfer encoding, so its raw body "%PDF" is what streams out.
    EXPECT_EQ(streamed(item, item.attachments[3]), "%PDF");
}

TEST(MailReader, HostileNamesBecomeASafeLastComponent)
{
    // 296 x's plus .pdf is 300 characters; the expected name keeps 196 x's and the extension, 200
    // characters.
    const QString long_name = QString(296, 'x') + ".pdf";
    // CON and aux.txt, with or without an extension, get the fallback "attachment", as do names
    // with no last component such as ".." and "x/"; the encoded filename* loses %01, %0A and '|',
    // giving abc.txt.
    struct Case {
        QString disposition;
        QString expected;
    } cases[] = {
        {"attachment; filename=\"../../.bashrc\"", ".bashrc"},
        {"attachment; filename=\"C:\\\\Users\\\\me\\\\report.pdf\"", "report.pdf"},
        {"attachment; filename=\"CON\"", "attachment"},
        {"attachment; filename=\"aux.txt\"", "attachment"},
        {"attachment; filename=\"..\"", "attachment"},
        {"attachment; filename=\"x/\"", "attachment"},
        {"attachment; filename*=UTF-8''a%01b%0Ac%7C.txt", "abc.txt"},
        {"attachment; filename=\"" + long_name + "\"", QString(196, 'x') + ".pdf"},
        {"attachment; filename=\"Plan ? v2: final*.dwg\"", "Plan  v2 final.dwg"},
    };
    std::vector<MimePart> parts;
    for (const Case &c : cases)
        parts.push_back(base64_part("application/octet-stream",
                                    {"Content-Disposition: " + c.disposition}, "data"));
    const MailItem item =
        only_item(read_mail_bytes(mime_message({"From: x@y", "Subject: s"}, parts)));
    // Every part yields an attachment, in order, so the expected names line up by index.
    ASSERT_EQ(item.attachments.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(item.attachments[i].file_name, cases[i].expected)
            << cases[i].disposition.toStdString();
}

// An attached e-mail named without its format's extension would be saved as a file that
// nothing opens.
TEST(MailReader, AttachedMessagesKeepTheirFormatsExtension)
{
    const QByteArray eml = read_file(mail_sample("UTF-8_Test.eml"));
    const QByteArray msg = read_file(mail_sample("TxtSampleEmailWithAttachment.msg"));
    // Two rfc822 parts and an Outlook part named without an extension get .eml or .msg added;
    // fwd.EML already has it in upper case, and the octet-stream Notes keeps its name.
    const std::vector<MimePart> parts = {
        {{"Content-Type: message/rfc822",
          "Content-Disposition: attachment; filename=\"Msg Attachment Test\""},
         eml},
        {{"Content-Type: message/rfc822", "Content-Disposition: attachment; filename=\"fwd.EML\""},
         eml},
        base64_part("application/vnd.ms-outlook",
                    {"Content-Disposition: attachment; filename=\"Outlook item\""}, msg),
        base64_part("application/octet-stream",
                    {"Content-Disposition: attachment; filename=\"Notes\""}, "plain"),
    };
    const MailItem item =
        only_item(read_mail_bytes(mime_message({"From: x@y", "Subject: s"}, parts)));
    EXPECT_EQ(file_names(item),
              QStringList({"Msg Attachment Test.eml", "fwd.EML", "Outlook item.msg", "Notes"}));

    // What is saved under those names is the message itself: it reads again.
    ASSERT_EQ(item.attachments.size(), 4u);
    // The first attachment streams the attached message's own bytes, so reading them gives its
    // subject; the .msg part streams the decoded sample unchanged.
    const MailRead inner_eml = read_mail_bytes(streamed(item, item.attachments[0]));
    ASSERT_EQ(inner_eml.items.size(), 1u) << inner_eml.error.toStdString();
    EXPECT_EQ(inner_eml.items[0].subject, only_item(read_mail_bytes(eml)).subject);
    EXPECT_EQ(streamed(item, item.attachments[2]), msg);
}

TEST(MailReader, DateFromReceivedThenDateThenToday)
{
    // The first Received wins over later ones and over Date, even when folded onto a second line;
    // a Received with no date falls back to Date; an unreadable Date or none gives today.
    struct Case {
        QStringList headers;
        QDate expected;
    } cases[] = {
        // The first Received is the last hop: when the message arrived.
        {{"Received: from b by c; Tue, 4 Mar 2025 12:00:00 +0000",
          "Received: from a by b;\r\n\tMon, 3 Mar 2025 12:00:00 +0000",
          "Date: Sun, 2 Mar 2025 12:00:00 +0000"},
         {2025, 3, 4}},
        {{"Received: from a by b with no date", "Date: Sun, 2 Mar 2025 12:00:00 +0000"},
         {2025, 3, 2}},
        {{"Date: nonsense"}, QDate::currentDate()},
        {{}, QDate::currentDate()},
    };
    for (const Case &c : cases) {
        const MailRead read =
            read_mail_bytes(mime_message(c.headers + QStringList{"From: a@b", "Subject: s"}));
        ASSERT_EQ(read.items.size(), 1u);
        EXPECT_EQ(read.items[0].date, c.expected) << c.headers.join(" | ").toStdString();
    }
}

TEST(MailReader, MboxGivesEachMessage)
{
    TempAppEnv env;
    const QByteArray first = mime_message({"From: One <one@x>", "Subject: first"});
    const QByteArray second = mime_message(
        {"From: Two <two@x>", "Subject: second"},
        {MimePart{{"Content-Type: text/plain"}, "body"},
         base64_part("application/pdf", {"Content-Disposition: attachment; filename=b.pdf"},
                     "second pdf")});
    const QString path = env.root() + "/saved.mbox";
    // Each message starts after an mbox "From " separator line; the first has no parts, the second
    // one PDF.
    write_file(path, "From one@x Mon Mar  3 12:00:00 2025\n" + first +
                         "\nFrom two@x Tue Mar  4 12:00:00 2025\n" + second);
    const MailRead read = read_mail_file(path);
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.items[0].subject, "first");
    EXPECT_TRUE(read.items[0].attachments.empty());
    EXPECT_EQ(read.items[1].sender, "Two");
    ASSERT_EQ(file_names(read.items[1]), QStringList({"b.pdf"}));
    EXPECT_EQ(streamed(read.items[1], read.items[1].attachments[0]), "second pdf");
    // Both messages come from the same file, yet their ids must differ.
    EXPECT_NE(read.items[0].id(), read.items[1].id());

    // A quick read leaves sizes out; they are measured for the one e-mail asked about.
    ReadOptions quick;
    quick.sizes = false;
    const MailItem unmeasured = read_mail_file(path, quick).items.at(1);
    // With sizes off the size is left empty; with_sizes reads the file again and measures the one
    // item, here the 10 bytes of "second pdf".
    EXPECT_FALSE(unmeasured.attachments.at(0).size);
    FileMailSource source({path}, QString());
    const MailItem measured = source.with_sizes(unmeasured);
    EXPECT_EQ(measured.subject, "second");
    EXPECT_EQ(measured.attachments.at(0).size, 10);
}

TEST(MailReader, UnreadableInputsFailCleanly)
{
    TempAppEnv env;
    const QString dir = env.make_dir("in");
    write_file(dir + "/empty.eml", "");
    // The inputs: an empty file, 4096 bytes of 0xff, the first 3000 bytes of a real .msg and a
    // named pipe.
    write_file(dir + "/noise.eml", QByteArray(4096, '\xff'));
    QByteArray msg = read_file(mail_sample("EmailWithAttachments.msg"));
    write_file(dir + "/cut.msg", msg.left(3000));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/fifo.eml").constData(), 0600), 0);

    // A missing file, a pipe, a cut .msg and a folder must each give an error; for the empty and
    // noise files no error is required, only that no attachments come out.
    for (const char *name : {"missing.eml", "fifo.eml", "cut.msg"})
        EXPECT_FALSE(read_mail_file(dir + "/" + name).error.isEmpty()) << name;
    EXPECT_FALSE(read_mail_file(dir).error.isEmpty());
    for (const char *name : {"empty.eml", "noise.eml"}) {
        const MailRead read = read_mail_file(dir + "/" + name);
        for (const MailItem &item : read.items)
            EXPECT_TRUE(item.attachments.empty()) << name;
    }
}

TEST(MailReader, AFileChangedAfterReadingIsRefused)
{
    TempAppEnv env;
    const QString path = env.root() + "/m.eml";
    auto with = [](const char *name) {
        return mime_message(
            {"From: a@b", "Subject: s"},
            {base64_part("application/pdf",
                         {QString("Content-Disposition: attachment; filename=") + name}, "x")});
    };
    // The two versions differ only in a.pdf against b.pdf, so they have the same length; the
    // refusal does not depend on the size changing.
    write_file(path, with("a.pdf"));
    const MailItem item = only_item(read_mail_file(path));
    write_file(path, with("b.pdf"));
    QString error;
    EXPECT_FALSE(stream_attachment(
        item, item.attachments[0], [](const char *, qint64, QString *) { return true; }, &error));
    EXPECT_EQ(error, "the e-mail file has changed since it was read");
}

} // namespace
