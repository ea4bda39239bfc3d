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

// The local calendar date of a moment in seconds since 1970.
QDate local_date(qint64 secs_since_epoch);

// Opens a regular file for reading (never a FIFO or a device, which could block); -1 with a
// reason otherwise.
int open_regular_file(const QString &path, QString *error);

} // namespace corvane
