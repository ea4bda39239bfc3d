#pragma once
// Shared by the mail tests: small MIME messages built in place, and the independent
// extractors (munpack, msgconvert) run on a file.

#include "mail/mail_item.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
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

// An attachment streamed whole into memory; fails the test on error.
QByteArray streamed(const MailItem &item, const MailAttachment &attachment);

// Whether a program is on the PATH.
bool have_program(const QString &name);

// The files munpack writes for a MIME message, as (name, bytes) in its order; for a .msg,
// converted with msgconvert first. Text bodies (munpack's "partN" names) are left out.
std::vector<std::pair<QString, QByteArray>> peer_extract(const QString &message_file);

} // namespace corvane::test
