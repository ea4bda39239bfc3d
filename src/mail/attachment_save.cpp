/*
 * Builds the folder name and chooser labels for saving an e-mail's attachments, and writes those
 * attachments to disk. Sender and subject text is first cleaned of characters a file name cannot
 * hold, then capped in UTF-16 units and in UTF-8 bytes, and only then placed into the "{date}
 * [{from}] [{subject}]" name. save_attachments checks the target folder and creates it, opens the
 * message once through the MailSource, and streams each attachment through safe_create_file.
 * Before writing, it asks SavedAttachments whether this dialog already wrote that part into the
 * same folder. Progress counts bytes across all the attachments together, and it can cancel the
 * save.
 */
#include "mail/attachment_save.h"

#include "core/name_clean.h"
#include "core/plural.h"
#include "core/safe_create.h"
#include "platform/fs.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace corvane {

QString _clean_folder_text(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        // A valid surrogate pair is kept whole: both halves are appended and the index skips the
        // low half, so the surrogate check below only ever drops unpaired halves.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            kept += ch;
            kept += text.at(++i);
            continue;
        }
        // A lone surrogate (broken UTF-16 from a .msg) has no file-name form at all.
        if (!is_forbidden_name_char(ch) && ch.category() != QChar::Other_Control &&
            !ch.isSurrogate())
            kept += ch;
    }
    // Trimming comes after cleaning, so a text made only of forbidden characters and blanks comes
    // out empty.
    return kept.trimmed();
}

namespace {

// Cuts to max_chars UTF-16 units, dropping a high surrogate left dangling at the cut, then hands
// the result to cut_utf8 with max_bytes. For example, a 100-unit subject keeps 80 units before the
// 120-byte cut.
QString cap(const QString &text, int max_chars, int max_bytes)
{
    QString cut = text;
    if (cut.size() > max_chars) {
        cut.truncate(max_chars);
        if (cut.back().isHighSurrogate())
            cut.chop(1);
    }
    return cut_utf8(cut, max_bytes).trimmed();
}

QString cut_for_chooser(const QString &subject)
{
    // A longer subject keeps its first 50 units, or 49 when the 50th is a high surrogate, followed
    // by the ellipsis.
    if (subject.size() <= CHOOSER_SUBJECT_MAX)
        return subject;
    QString cut = subject.left(CHOOSER_SUBJECT_MAX);
    if (cut.back().isHighSurrogate())
        cut.chop(1);
    return cut + QStringLiteral("…");
}

} // namespace

QString email_folder_name(const QDate &date, const QString &from, const QString &subject)
{
    // Sender and subject take the same clean-then-cap path; when cleaning leaves nothing, the
    // brackets stay empty.
    return QStringLiteral("%1 [%2] [%3]")
        .arg(date.toString(QStringLiteral("yyyy-MM-dd")),
             cap(_clean_folder_text(from), FOLDER_FROM_MAX_CHARS, FOLDER_FROM_MAX_BYTES),
             cap(_clean_folder_text(subject), FOLDER_SUBJECT_MAX_CHARS, FOLDER_SUBJECT_MAX_BYTES));
}

QString attachment_target_folder(const QString &destination, const QDate &date, const QString &from,
                                 const QString &subject)
{
    return normalize_path(join_path(destination.trimmed(), email_folder_name(date, from, subject)));
}

QString chooser_label(const MailItem &item)
{
    return QStringLiteral("%1   %2 — %3   (%4)")
        .arg(item.date.toString(QStringLiteral("yyyy-MM-dd")), item.sender.trimmed(),
             cut_for_chooser(item.subject.trimmed()),
             plural(qint64(item.attachments.size()), QStringLiteral("file"),
                    QStringLiteral("files")));
}

QString attachment_label(const MailAttachment &attachment)
{
    // A known size is shown in whole KB rounded down but never below 1: 300 bytes shows "1 KB",
    // and 2500 bytes shows "2 KB".
    if (!attachment.size)
        return attachment.file_name;
    return QStringLiteral("%1  (%2 KB)")
        .arg(attachment.file_name)
        .arg(std::max<qint64>(1, *attachment.size / 1024));
}

bool can_save(const QString &destination, const QString &from, const QString &subject, int ticked)
{
    // `ticked` is the number of attachments chosen. Text that is only blanks counts as empty.
    return !destination.trimmed().isEmpty() && ticked > 0 && !from.trimmed().isEmpty() &&
           !subject.trimmed().isEmpty();
}

namespace {
QString memory_key(const QString &folder, const MailAttachment &attachment)
{
    // The key is per folder and per part, so the same attachment saved into another folder is
    // written again there.
    return path_key(folder) + QLatin1Char('\n') + QString::number(attachment.part);
}
} // namespace

std::optional<QString> SavedAttachments::saved(const QString &folder,
                                               const MailAttachment &attachment) const
{
    const auto it = saved_.find(memory_key(folder, attachment));
    if (it == saved_.end())
        return std::nullopt;
    return it->second;
}

void SavedAttachments::remember(const QString &folder, const MailAttachment &attachment,
                                const QString &path)
{
    // Remembering the same part and folder again replaces the stored path.
    saved_[memory_key(folder, attachment)] = path;
}

SaveOutcome save_attachments(MailSource &source, const MailItem &item,
                             const std::vector<MailAttachment> &attachments, const QString &folder,
                             SavedAttachments &memory, const SaveProgress &progress)
{
    SaveOutcome outcome;
    outcome.folder = folder;
    // A pin of a colleague's Windows path, or a relative text, would make a folder in some
    // unexpected place.
    if (path_style(folder) != host_style() || !is_absolute_path(folder)) {
        outcome.error = QStringLiteral("%1 is not a folder on this computer").arg(folder);
        return outcome;
    }
    // The error_code overload does not throw, and an existing folder is not an error. The isDir
    // check catches a path that exists but is not a folder, which is where the "a file has that
    // name" text applies.
    std::error_code ec;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), ec);
    if (ec || !QFileInfo(folder).isDir()) {
        outcome.error = QStringLiteral("could not create the folder %1: %2")
                            .arg(folder, ec ? QString::fromLocal8Bit(ec.message().c_str())
                                            : QStringLiteral("a file has that name"));
        return outcome;
    }

    // One reading of the message serves every attachment: a large message is parsed once.
    QString open_error;
    const std::unique_ptr<OpenedMessage> message = source.open(item, &open_error);
    if (!message) {
        outcome.error = QStringLiteral("could not read %1: %2").arg(item.path, open_error);
        return outcome;
    }
    // Unknown sizes add 0 to the total, so `done` can grow past `total` when an attachment's size
    // is unknown.
    qint64 total = 0;
    for (const MailAttachment &a : attachments)
        total += a.size.value_or(0);
    qint64 done = 0;
    for (const MailAttachment &attachment : attachments) {
        // A part this folder already holds, whose file still exists, is reported as written and
        // counted as done without being rewritten. If that file was deleted meanwhile, the part is
        // written again.
        if (const auto earlier = memory.saved(folder, attachment);
            earlier && entry_exists(*earlier)) {
            outcome.written << *earlier;
            done += attachment.size.value_or(0);
            continue;
        }
        const Created created = safe_create_file(
            join_path(folder, attachment.file_name),
            [&](QFile &out, QString *error) {
                return message->stream(
                    attachment,
                    [&](const char *data, qint64 size, QString *sink_error) {
                        // A short write stops the stream and carries the file's own error text.
                        if (out.write(data, size) != size) {
                            *sink_error = out.errorString();
                            return false;
                        }
                        done += size;
                        // When the progress callback returns false, the chunk sink returns false
                        // with "cancelled", which ends this attachment's stream.
                        if (progress && !progress(attachment.file_name, done, total)) {
                            *sink_error = QStringLiteral("cancelled");
                            return false;
                        }
                        return true;
                    },
                    error);
            },
            QStringLiteral(".cvmpart"));
        // The first failure ends the save; the files listed in `written` so far stay.
        if (!created.ok()) {
            outcome.error = QStringLiteral("%1: %2").arg(attachment.file_name, created.error);
            return outcome;
        }
        // The part is remembered only after it succeeds, under the path safe_create_file actually
        // used, so a retry resumes at the attachment that failed.
        memory.remember(folder, attachment, created.path);
        outcome.written << created.path;
    }
    return outcome;
}

} // namespace corvane
