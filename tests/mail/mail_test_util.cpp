/*
 * Helpers for the mail tests: MIME messages built as text with a fixed multipart boundary, fake
 * mail items, and a fake source whose streams can fail part-way. Attachments are streamed into
 * memory through stream_attachment, and msgconvert and munpack give an independent view of a
 * message's files. Each opened fake message reads the source's `failing` set by reference while it
 * streams.
 */
#include "mail/mail_test_util.h"

#include "common/test_env.h"
#include "mail/mail_reader.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace corvane::test {

QString mail_sample(const QString &name)
{
    return QStringLiteral(CORVANE_TEST_DATA "/mail/") + name;
}

// Header lines each end in CRLF; without parts the body follows as UTF-8 plain text, otherwise
// each part follows a "--=-b-=" delimiter line, so no part body may contain that line.
QByteArray mime_message(const QStringList &headers, const std::vector<MimePart> &parts,
                        const QByteArray &body)
{
    QByteArray out;
    for (const QString &h : headers)
        out += h.toUtf8() + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    if (parts.empty()) {
        out += "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
        return out;
    }
    out += "Content-Type: multipart/mixed; boundary=\"=-b-=\"\r\n\r\n";
    for (const MimePart &p : parts) {
        out += "--=-b-=\r\n";
        for (const QString &h : p.headers)
            out += h.toUtf8() + "\r\n";
        // A blank line ends the part's headers; the CRLF after the body comes before the next
        // delimiter.
        out += "\r\n" + p.body + "\r\n";
    }
    out += "--=-b-=--\r\n";
    return out;
}

MimePart base64_part(const QString &type, const QStringList &more_headers,
                     const QByteArray &content)
{
    MimePart part;
    part.headers << QStringLiteral("Content-Type: ") + type
                 << QStringLiteral("Content-Transfer-Encoding: base64") << more_headers;
    const QByteArray encoded = content.toBase64();
    // The encoding is cut into 76-character lines: 100 bytes of content give 136 characters, so a
    // line of 76 and one of 60, each ending in CRLF.
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        part.body += encoded.mid(i, 76) + "\r\n";
    return part;
}

MailItem fake_mail(const QString &id, int attachments, const QString &subject)
{
    MailItem item;
    item.path = "/mail/" + id;
    item.sender = "Ann";
    item.subject = subject;
    item.date = QDate(2025, 3, 4);
    for (int i = 0; i < attachments; ++i) {
        const QString name = QString("f%1.pdf").arg(i);
        // Each attachment's part number is its index, its name and file name are both f{i}.pdf,
        // and its size is 100.
        item.attachments.push_back({i, name, name, 100});
    }
    return item;
}

QByteArray FakeMailSource::content(const MailAttachment &attachment)
{
    return "content " + attachment.file_name.toUtf8();
}

void FakeMailSource::walk_recent(const std::function<bool(const MailItem *)> &visit)
{
    for (const auto &item : recent) {
        ++walked;
        // Missing entries are offered as nullptr; walked also counts the entry whose visit stopped
        // the walk.
        if (!visit(item ? &*item : nullptr))
            return;
    }
}

std::unique_ptr<OpenedMessage> FakeMailSource::open(const MailItem &, QString *)
{
    class Opened : public OpenedMessage {
    public:
        // Opened keeps a reference to the source's failing set, so the source must outlive the
        // message it returns.
        explicit Opened(const std::set<int> &failing) : failing_(failing) {}
        bool stream(const MailAttachment &attachment, const ChunkSink &sink,
                    QString *error) override
        {
            const QByteArray bytes = content(attachment);
            // The content goes out in two chunks: "content f1.pdf" is 14 bytes, sent as 7 and 7,
            // and a failing part stops after the first 7 with its error set.
            const qint64 half = bytes.size() / 2;
            if (!sink(bytes.constData(), half, error))
                return false;
            if (failing_.count(attachment.part)) {
                *error = "No space left on device";
                return false;
            }
            return sink(bytes.constData() + half, bytes.size() - half, error);
        }

    private:
        const std::set<int> &failing_;
    };
    ++opened;
    return std::make_unique<Opened>(failing);
}

QByteArray streamed(const MailItem &item, const MailAttachment &attachment)
{
    QByteArray out;
    QString error;
    const bool ok = stream_attachment(
        item, attachment,
        [&out](const char *data, qint64 size, QString *) {
            out.append(data, size);
            return true;
        },
        &error);
    // A failure is only recorded by EXPECT_TRUE, so the bytes received so far are still returned.
    EXPECT_TRUE(ok) << error.toStdString();
    return out;
}

bool have_program(const QString &name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

std::vector<std::pair<QString, QByteArray>> peer_extract(const QString &message_file)
{
    QTemporaryDir dir;
    QString mime = message_file;
    // A .msg is first converted to a MIME file in the temporary directory, which is removed on
    // return, after all files have been read.
    if (message_file.endsWith(QLatin1String(".msg"))) {
        mime = dir.filePath(QStringLiteral("converted.eml"));
        QProcess convert;
        convert.start(QStringLiteral("msgconvert"),
                      {QStringLiteral("--outfile"), mime, message_file});
        convert.waitForFinished(60000);
        EXPECT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
    }
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    QProcess munpack;
    munpack.setWorkingDirectory(out);
    munpack.start(QStringLiteral("munpack"), {QStringLiteral("-q"), QStringLiteral("-t"), mime});
    munpack.waitForFinished(60000);
    std::vector<std::pair<QString, QByteArray>> files;
    // munpack names each file it writes: "name (type)".
    static const QRegularExpression line(QStringLiteral("^(.+) \\(([^)]*)\\)$"));
    // Each output line of the form "name (type)" names a file in out; "partN" names are skipped
    // and the rest are read in the order munpack listed them.
    for (const QString &l : QString::fromLocal8Bit(munpack.readAllStandardOutput()).split('\n')) {
        const auto m = line.match(l.trimmed());
        if (!m.hasMatch() ||
            m.captured(1).contains(QRegularExpression(QStringLiteral("^part\\d+$"))))
            continue;
        files.emplace_back(m.captured(1), read_file(out + QLatin1Char('/') + m.captured(1)));
    }
    return files;
}

} // namespace corvane::test
