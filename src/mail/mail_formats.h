#pragma once
// The readers behind mail_reader.h, one per format, and what they share. `bytes` is null
// when the message is read from `path`.

#include "mail/mail_reader.h"

#include <QSet>

namespace corvane {

MailRead read_mime_messages(const QString &path, const QByteArray *bytes, bool mbox,
                            const ReadOptions &options);
std::unique_ptr<OpenedMessage> open_mime_message(const MailItem &item, QString *error);

MailRead read_msg_message(const QString &path, const QByteArray *bytes, const ReadOptions &options);
std::unique_ptr<OpenedMessage> open_msg_message(const MailItem &item, QString *error);
// What a reader says of an attachment its file no longer holds.
QString changed_file_error();

// The Content-IDs an HTML body refers to ("cid:" addresses), percent-decoded and lower-cased.
QSet<QString> cid_references(const QByteArray &html);
// Bodies larger than this are not searched for references to their pictures.
inline constexpr qint64 HTML_SCAN_MAX_BYTES = 8 << 20;

// "attachment" with the usual extension of a MIME type ("attachment.pdf"), for parts sent
// without a name.
QString unnamed_attachment(const QString &mime_type);
// An attached e-mail is saved with its format's extension (".msg", ".eml"), added when the
// sender's name lacks it, so that a mail program opens the file. `extension` empty: the
// name as it is.
QString with_message_extension(const QString &file_name, const QString &extension);
// The extension of an e-mail carried as an ordinary part of that MIME type: ".eml" for
// message/rfc822, ".msg" for an Outlook item; empty for anything else.
QString message_extension_of_type(const QString &mime_type);

// The local calendar date of a moment in seconds since 1970.
QDate local_date(qint64 secs_since_epoch);

// Opens a regular file for reading (never a FIFO or a device, which could block); -1 with a
// reason otherwise.
int open_regular_file(const QString &path, QString *error);

} // namespace corvane
