#pragma once
// Reads message files with well-kept libraries: MIME (.eml) and mbox through GMime, Outlook
// .msg (an OLE compound file, MS-OXMSG) through libgsf. Part contents stay in the file until
// an attachment is streamed, so a message of hundreds of MB costs little memory.
//
// A real attachment is one a reader would call a file of its own, not a picture inside the
// body: not marked inline, not referenced by a Content-ID from the HTML body, and in a .msg
// not hidden (PR_ATTACHMENT_HIDDEN).

#include "mail/mail_item.h"

#include <QStringList>

namespace corvane {

struct ReadOptions {
    // Decoded attachment sizes cost a pass over each attachment of a MIME message; a scan
    // that only counts attachments goes without.
    bool sizes = true;
    // Describe only the e-mail at this position of an mbox (the others are skipped over).
    std::optional<int> only_index;
};

struct MailRead {
    std::vector<MailItem> items; // the e-mails of the file, with or without real attachments
    QStringList notes;           // items skipped and headers that could not be read, for the log
    QString error;               // the file could not be read at all
};

// Recognises the format from the first bytes: an OLE compound file is a .msg, "From " starts
// an mbox, anything else is read as one MIME message.
MailFormat sniff_mail_format(const QByteArray &head);

MailRead read_mail_file(const QString &path, const ReadOptions &options = {});
// The same for bytes in memory (messages that arrive without a file, and the fuzzers).
MailRead read_mail_bytes(const QByteArray &bytes, const ReadOptions &options = {});

// A message file opened once to stream several of its attachments. It fails for an
// attachment the file no longer holds (changed since it was read).
class OpenedMessage {
public:
    virtual ~OpenedMessage() = default;
    // Streams one real attachment's decoded bytes to `sink`.
    virtual bool stream(const MailAttachment &attachment, const ChunkSink &sink,
                        QString *error) = 0;
};

// Opens the file of `item` afresh; nothing, with a reason, when it cannot be read.
std::unique_ptr<OpenedMessage> open_message(const MailItem &item, QString *error);
// Opens the file for one attachment.
bool stream_attachment(const MailItem &item, const MailAttachment &attachment,
                       const ChunkSink &sink, QString *error);

// The name an attachment is saved under: the last component of what the sender gave,
// cleaned for every file system the program meets; `fallback` when nothing usable is left.
QString attachment_file_name(const QString &given, const QString &fallback);

} // namespace corvane
