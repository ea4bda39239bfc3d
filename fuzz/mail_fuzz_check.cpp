#include "mail_fuzz_check.h"

#include "core/name_clean.h"
#include "mail/attachment_save.h"
#include "mail/mail_reader.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::fuzz {

namespace {

void check(bool ok, const char *what, const QString &detail)
{
    if (ok)
        return;
    std::fprintf(stderr, "mail fuzz: %s: \"%s\"\n", what, detail.toUtf8().constData());
    std::abort();
}

// What a cleaned name looks like: one component that the cleaner leaves as it is.
void check_component(const QString &name, int max_bytes, const char *what)
{
    check(!name.isEmpty(), what, name);
    check(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')), what, name);
    check(name != QLatin1String(".") && name != QLatin1String(".."), what, name);
    check(name.toUtf8().size() <= max_bytes, what, name);
    const CleanedName again = clean_file_name(name, max_bytes);
    check(again.name == name && !again.changed(), what, name);
}

} // namespace

void check_message_bytes(const QByteArray &bytes)
{
    const MailRead read = read_mail_bytes(bytes);
    check(read.items.empty() || read.error.isEmpty(), "items despite an error", read.error);
    for (const MailItem &item : read.items) {
        check(item.date.isValid(), "no date", item.subject);
        QString open_error;
        const std::unique_ptr<OpenedMessage> opened = open_message(item, &open_error);
        check(opened != nullptr, "message that cannot be opened again", open_error);
        check_component(email_folder_name(item.date, item.sender, item.subject), 255,
                        "unsafe folder name");
        for (const MailAttachment &a : item.attachments) {
            check_component(a.file_name, MAX_NAME_BYTES, "unsafe attachment name");
            qint64 streamed = 0;
            QString error;
            const bool ok = opened->stream(
                a,
                [&streamed](const char *, qint64 n, QString *) {
                    streamed += n;
                    return true;
                },
                &error);
            // A damaged file may fail here (its block list breaks off inside the data), but
            // only with a reason; what streams whole is exactly as long as announced.
            check(ok || !error.isEmpty(), "a failed stream without a reason", a.file_name);
            if (ok && a.size)
                check(streamed == *a.size, "streamed size differs from the size", a.file_name);
        }
    }
}

} // namespace corvane::fuzz
