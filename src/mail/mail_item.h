#pragma once
// E-mails as the attachment tool sees them: a message read from a file (.eml, one message of
// an mbox, or an Outlook .msg) with its sender, subject, date and real attachments.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

enum class MailFormat { Mime, Mbox, Msg };

struct MailAttachment {
    int part = 0;               // the reader's handle of the attachment inside its message
    QString name;               // as the sender gave it (decoded); may be empty or hostile
    QString file_name;          // what Save writes: a safe last component, never empty
    std::optional<qint64> size; // decoded size in bytes, when known
};

struct MailItem {
    QString path; // the message file
    MailFormat format = MailFormat::Mime;
    int index = 0;                          // the message's position inside an mbox
    std::shared_ptr<const QByteArray> data; // the file's bytes, for messages read from memory
    QString sender;                         // trimmed display name, else the address
    QString subject;                        // trimmed
    QDate date; // first Received, else Date (local calendar date), else today
    std::vector<MailAttachment> attachments; // the real ones, in message order

    // Names one e-mail across the selected and recent lists.
    QString id() const;
};

// Decoded bytes of an attachment go to a sink in chunks; it gives false (with a reason) to
// stop the transfer.
using ChunkSink = std::function<bool(const char *data, qint64 size, QString *error)>;

} // namespace corvane
