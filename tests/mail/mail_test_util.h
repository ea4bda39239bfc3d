#pragma once
// Shared by the mail tests: small MIME messages built in place, and the independent
// extractors (munpack, msgconvert) run on a file.

#include "mail/mail_item.h"
#include "mail/mail_source.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace corvane::test {

QString mail_sample(const QString &name);

// One part of a multipart/mixed message: its header lines and its body as sent.
struct MimePart {
    QStringList headers;
    QByteArray body;
};
// A message with the given header lines; with parts, a multipart/mixed body of them.
QByteArray mime_message(const QStringList &headers, const std::vector<MimePart> &parts = {},
                        const QByteArray &body = "Hello\r\n");
// A part that carries `content` base64-encoded.
MimePart base64_part(const QString &type, const QStringList &more_headers,
                     const QByteArray &content);

// An e-mail from Ann of 2025-03-04 with `attachments` files f0.pdf, f1.pdf, ... of 100
// bytes each, at "/mail/{id}".
MailItem fake_mail(const QString &id, int attachments, const QString &subject = "Plans");

// A mail source whose e-mails and failures a test chooses. An attachment's content is
// "content {file name}".
class FakeMailSource : public MailSource {
public:
    std::vector<MailItem> selected;
    std::vector<std::optional<MailItem>> recent;
    std::set<int> failing; // parts whose transfer fails half-way ("No space left on device")
    int walked = 0;        // recent entries offered

    static QByteArray content(const MailAttachment &attachment);
    std::vector<MailItem> selected_items(QStringList *) override { return selected; }
    void walk_recent(const std::function<bool(const MailItem *)> &visit) override;
    MailItem with_sizes(const MailItem &item) override { return item; }
    std::unique_ptr<OpenedMessage> open(const MailItem &item, QString *error) override;
    int opened = 0; // times a message was opened
    bool anything_given() const override { return !selected.empty(); }
};

// An attachment streamed whole into memory; fails the test on error.
QByteArray streamed(const MailItem &item, const MailAttachment &attachment);

// Whether a program is on the PATH.
bool have_program(const QString &name);

// The files munpack writes for a MIME message, as (name, bytes) in its order; for a .msg,
// converted with msgconvert first. Text bodies (munpack's "partN" names) are left out.
std::vector<std::pair<QString, QByteArray>> peer_extract(const QString &message_file);

} // namespace corvane::test
