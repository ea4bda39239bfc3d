/*
 * Reads e-mail files of three formats behind one entry point. The first eight bytes, taken from
 * the file or from memory, choose the .msg reader, the mbox reader or the plain MIME reader.
 * Messages read from memory all share one copy of the bytes, and that copy's address also names
 * them in MailItem::id. Opening a message later, and streaming an attachment from it, dispatch on
 * the item's stored format. The remaining helpers name attachments, add message extensions,
 * collect cid: references from HTML, turn epoch seconds into local dates, and open only regular
 * files.
 */
#include "mail/mail_reader.h"

#include "core/name_clean.h"
#include "mail/mail_formats.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QFile>
#include <QMimeDatabase>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

QString MailItem::id() const
{
    // Memory items are named by the address of the shared bytes, so two read_mail_bytes calls with
    // equal bytes give different ids. An mbox item appends "#index", for example "#3" for index 3.
    const QString where =
        data ? QStringLiteral("memory:%1").arg(quintptr(data.get())) : path_key(path);
    return format == MailFormat::Mbox ? where + QStringLiteral("#%1").arg(index) : where;
}

MailFormat sniff_mail_format(const QByteArray &head)
{
    static const char ole[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    // The check against the `ole` signature comes first. Any other head, including an empty or
    // short one, falls through to "From " for mbox and otherwise to MIME.
    if (head.startsWith(QByteArray::fromRawData(ole, 8)))
        return MailFormat::Msg;
    if (head.startsWith("From "))
        return MailFormat::Mbox;
    return MailFormat::Mime;
}

int open_regular_file(const QString &path, QString *error)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. Once fstat shows a
    // regular file, the flag is cleared again so that later reads block normally.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("not a regular file");
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

MailRead read_any(const QString &path, const QByteArray *bytes, const ReadOptions &options)
{
    QByteArray head;
    if (bytes) {
        head = bytes->left(8);
    } else {
        QString error;
        // The file is opened here only to take its head and is closed right after; the chosen
        // reader opens the path itself.
        const int fd = open_regular_file(path, &error);
        if (fd < 0) {
            MailRead failed;
            failed.error = error;
            return failed;
        }
        head.resize(8);
        const ssize_t n = ::read(fd, head.data(), 8);
        ::close(fd);
        // A failed or short read leaves a shorter head, which the sniffing then treats like any
        // other short head.
        head.resize(n > 0 ? int(n) : 0);
    }
    switch (sniff_mail_format(head)) {
    case MailFormat::Msg:
        return read_msg_message(path, bytes, options);
    case MailFormat::Mbox:
        return read_mime_messages(path, bytes, true, options);
    case MailFormat::Mime:
        break;
    }
    return read_mime_messages(path, bytes, false, options);
}

} // namespace

MailRead read_mail_file(const QString &path, const ReadOptions &options)
{
    return read_any(path, nullptr, options);
}

MailRead read_mail_bytes(const QByteArray &bytes, const ReadOptions &options)
{
    MailRead read = read_any(QString(), &bytes, options);
    // The single shared copy is attached to every item after the read, so the items can be opened
    // later without the caller's array.
    auto shared = std::make_shared<const QByteArray>(bytes);
    for (MailItem &item : read.items)
        item.data = shared;
    return read;
}

std::unique_ptr<OpenedMessage> open_message(const MailItem &item, QString *error)
{
    if (item.format == MailFormat::Msg)
        return open_msg_message(item, error);
    return open_mime_message(item, error);
}

bool stream_attachment(const MailItem &item, const MailAttachment &attachment,
                       const ChunkSink &sink, QString *error)
{
    // Each call opens and parses the message again.
    const std::unique_ptr<OpenedMessage> opened = open_message(item, error);
    return opened && opened->stream(attachment, sink, error);
}

QString changed_file_error()
{
    return QStringLiteral("the e-mail file has changed since it was read");
}

QString attachment_file_name(const QString &given, const QString &fallback)
{
    // Senders write paths of either system; only the last component is a name.
    const int cut =
        std::max(given.lastIndexOf(QLatin1Char('/')), given.lastIndexOf(QLatin1Char('\\')));
    return clean_file_name_or(given.mid(cut + 1), fallback);
}

QString unnamed_attachment(const QString &mime_type)
{
    static const QMimeDatabase db;
    // Arbitrary bytes have no usual extension (".bin" would only mislead).
    const QString type = mime_type.toLower();
    // For example, "Application/PDF" is lower-cased and gives "attachment.pdf". A type with no
    // known suffix gives plain "attachment".
    const QString suffix = type == QLatin1String("application/octet-stream")
                               ? QString()
                               : db.mimeTypeForName(type).preferredSuffix();
    return suffix.isEmpty() ? QStringLiteral("attachment") : QStringLiteral("attachment.") + suffix;
}

QString with_message_extension(const QString &file_name, const QString &extension)
{
    // The comparison ignores case, so "Note.EML" with ".eml" comes back unchanged.
    if (extension.isEmpty() || file_name.endsWith(extension, Qt::CaseInsensitive))
        return file_name;
    // Cleaned again only for the length: a long name is cut, keeping the extension.
    return clean_file_name_or(file_name + extension, file_name);
}

QString message_extension_of_type(const QString &mime_type)
{
    const QString type = mime_type.trimmed().toLower();
    if (type == QLatin1String("message/rfc822"))
        return QStringLiteral(".eml");
    if (type == QLatin1String("application/vnd.ms-outlook"))
        return QStringLiteral(".msg");
    return QString();
}

QSet<QString> cid_references(const QByteArray &html)
{
    QSet<QString> refs;
    const QByteArray lower = html.toLower();
    // Matching runs on a lower-cased copy, so "CID:" is found too and the ids come out lower-case.
    // Each search starts just after the previous "cid:".
    for (qsizetype at = lower.indexOf("cid:"); at >= 0; at = lower.indexOf("cid:", at + 4)) {
        qsizetype end = at + 4;
        // An id ends at a quote, angle bracket, blank, tab, CR, LF or ')'. A NUL byte also ends
        // it, because strchr finds the terminator. For example, src="cid:Logo%201@x" gives "logo
        // 1@x".
        while (end < lower.size() && !std::strchr("\"'<> \t\r\n)", lower.at(end)))
            ++end;
        const QByteArray id = QByteArray::fromPercentEncoding(lower.mid(at + 4, end - at - 4));
        if (!id.isEmpty())
            refs.insert(QString::fromUtf8(id));
    }
    return refs;
}

QDate local_date(qint64 secs_since_epoch)
{
    // fromSecsSinceEpoch uses the machine's local time zone, so the same moment can give a
    // different calendar date on another machine.
    return QDateTime::fromSecsSinceEpoch(secs_since_epoch).date();
}

} // namespace corvane
