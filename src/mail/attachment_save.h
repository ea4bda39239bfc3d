#pragma once
// Saving an e-mail's attachments into a new folder "{date} [{from}] [{subject}]" inside a
// destination the user picked: each attachment streams from the message file through a
// ".cvmpart" temporary into a name that is never taken from another file.

#include "mail/mail_source.h"

#include <QString>
#include <map>

namespace corvane {

// Longest sender and subject kept in a folder name, in characters and in UTF-8 bytes, so the
// whole name stays well inside the 255 bytes every file system allows.
inline constexpr int FOLDER_FROM_MAX_CHARS = 60;
inline constexpr int FOLDER_FROM_MAX_BYTES = 80;
inline constexpr int FOLDER_SUBJECT_MAX_CHARS = 80;
inline constexpr int FOLDER_SUBJECT_MAX_BYTES = 120;
// Subjects longer than this are cut in the chooser, followed by "…".
inline constexpr int CHOOSER_SUBJECT_MAX = 50;

// Removes < > : " / \ | ? *, control characters and broken UTF-16, and trims blanks at both
// ends.
QString _clean_folder_text(const QString &text);
// "{date} [{from}] [{subject}]" with both texts cleaned and capped.
QString email_folder_name(const QDate &date, const QString &from, const QString &subject);
// The new folder inside `destination` (trimmed), normalised.
QString attachment_target_folder(const QString &destination, const QDate &date, const QString &from,
                                 const QString &subject);

// "{date}   {from} — {subject}   ({n} file)" for the chooser.
QString chooser_label(const MailItem &item);
// "{file name}  ({kb} KB)", or the name alone when the size is unknown.
QString attachment_label(const MailAttachment &attachment);
// Save needs a destination, at least one attachment, and a From and Subject that are not
// blank.
bool can_save(const QString &destination, const QString &from, const QString &subject, int ticked);

// What one dialog has already written, so that Save pressed again after a failure part-way
// does not write a second copy of what is already there.
class SavedAttachments {
public:
    std::optional<QString> saved(const QString &folder, const MailAttachment &attachment) const;
    void remember(const QString &folder, const MailAttachment &attachment, const QString &path);

private:
    std::map<QString, QString> saved_;
};

struct SaveOutcome {
    QString folder;      // the target folder
    QStringList written; // the files now there, in order (earlier attempts included)
    QString error;       // empty on success
    bool ok() const { return error.isEmpty(); }
};

// Called as bytes are written; gives false to cancel.
using SaveProgress = std::function<bool(const QString &file_name, qint64 done, qint64 total)>;

// Creates `folder` with its parents (an existing folder is reused) and writes the
// attachments into it in order, reading the message file once. Stops at the first failure:
// what was written stays, the temporary file of the failed one is removed. Blocks on the
// disk: never the GUI thread.
SaveOutcome save_attachments(MailSource &source, const MailItem &item,
                             const std::vector<MailAttachment> &attachments, const QString &folder,
                             SavedAttachments &memory, const SaveProgress &progress = {});

} // namespace corvane
