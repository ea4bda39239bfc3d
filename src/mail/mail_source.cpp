/*
 * Turns message files into the list of e-mails the attachment tool offers. read_message_files
 * reads given files in order and reports the ones that offer nothing. FileMailSource serves those
 * files as its selected items and walks the newest files of a folder as recent ones.
 * gather_candidates merges both lists, ticking the given e-mails and adding a limited number of
 * recent ones, each listed once. Reading sizes and streaming attachments go back to the files
 * through mail_reader.
 */
#include "mail/mail_source.h"

#include "core/config.h"
#include "mail/mail_reader.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

namespace corvane {

Gathered gather_candidates(MailSource &source)
{
    Gathered gathered;
    // Item ids already listed; given items come first, so an e-mail that is both given and recent
    // stays ticked and is not listed twice.
    QSet<QString> seen;
    try {
        for (MailItem &item : source.selected_items(&gathered.problems)) {
            if (item.attachments.empty() || seen.contains(item.id()))
                continue;
            seen.insert(item.id());
            gathered.candidates.push_back({std::move(item), true});
        }
    } catch (const std::exception &e) {
        // A failure while reading the selection keeps what was gathered so far, and the recent
        // scan still runs.
        log(QStringLiteral("saveattachments selection error: ") + QString::fromUtf8(e.what()));
    }
    try {
        int added = 0;
        int examined = 0;
        source.walk_recent([&](const MailItem *item) {
            // Both limits are checked before counting, so at most MAX_RECENT_EXAMINED entries
            // (null ones included) are examined and at most MAX_RECENT_CANDIDATES added.
            if (added >= MAX_RECENT_CANDIDATES || examined >= MAX_RECENT_EXAMINED)
                return false;
            ++examined;
            if (item && !item->attachments.empty() && !seen.contains(item->id())) {
                seen.insert(item->id());
                gathered.candidates.push_back({*item, false});
                ++added;
            }
            // Returning false makes walk_recent stop at once when a limit has been reached.
            return added < MAX_RECENT_CANDIDATES && examined < MAX_RECENT_EXAMINED;
        });
    } catch (const std::exception &e) {
        log(QStringLiteral("saveattachments recent scan error: ") + QString::fromUtf8(e.what()));
    }
    return gathered;
}

std::vector<MailItem> read_message_files(const QStringList &files, QStringList *problems,
                                         const QString &log_operation)
{
    std::vector<MailItem> items;
    for (const QString &file : files) {
        const MailRead read = read_mail_file(file);
        // Notes are logged only when the file gave e-mails; otherwise the first note becomes the
        // problem below.
        for (const QString &note : read.notes)
            if (!read.items.empty())
                log(note);
        QString problem;
        if (!read.error.isEmpty() || read.items.empty()) {
            problem = !read.error.isEmpty()
                          ? read.error
                          : read.notes.value(0, QStringLiteral("no e-mail in it"));
            log(QStringLiteral("%1 error: %2: %3").arg(log_operation, file, problem));
        } else if (std::all_of(read.items.begin(), read.items.end(),
                               [](const MailItem &i) { return i.attachments.empty(); })) {
            problem = QStringLiteral("no attachments");
        }
        if (!problem.isEmpty() && problems)
            *problems << QStringLiteral("%1: %2").arg(QFileInfo(file).fileName(), problem);
        // Items without attachments are still returned; gather_candidates leaves them out.
        items.insert(items.end(), read.items.begin(), read.items.end());
    }
    return items;
}

FileMailSource::FileMailSource(QStringList files, QString recent_folder)
    : files_(std::move(files)), recent_folder_(std::move(recent_folder))
{
}

std::vector<MailItem> FileMailSource::selected_items(QStringList *problems)
{
    return read_message_files(files_, problems, QStringLiteral("saveattachments selection"));
}

void FileMailSource::walk_recent(const std::function<bool(const MailItem *)> &visit)
{
    if (recent_folder_.isEmpty())
        return;
    ReadOptions quick;
    // Sizes are skipped because a recent scan only lists e-mails; with_sizes can supply them for
    // one item.
    quick.sizes = false;
    for (const QString &file : newest_message_files(recent_folder_, MAX_RECENT_EXAMINED)) {
        const MailRead read = read_mail_file(file, quick);
        if (!read.error.isEmpty())
            log(QStringLiteral("saveattachments recent scan error: %1: %2").arg(file, read.error));
        // A file without e-mails still counts as one examined entry through nullptr, so the
        // caller's limit applies to it.
        if (read.items.empty() && !visit(nullptr))
            return;
        for (const MailItem &item : read.items)
            if (!visit(&item))
                return;
    }
}

MailItem FileMailSource::with_sizes(const MailItem &item)
{
    ReadOptions just_this;
    // Only this position is described; for an mbox the reader stops once the index is reached.
    just_this.only_index = item.index;
    const MailRead read = read_mail_file(item.path, just_this);
    for (const MailItem &again : read.items)
        if (again.index == item.index)
            return again;
    // When the file no longer has that index, the item comes back as it was, without sizes.
    return item;
}

std::unique_ptr<OpenedMessage> FileMailSource::open(const MailItem &item, QString *error)
{
    return open_message(item, error);
}

QString download_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QStringList newest_message_files(const QString &folder, int limit)
{
    QDir dir(folder);
    // QDir::Time sorts by modification time, newest first; only regular files with these names are
    // listed.
    const QFileInfoList found = dir.entryInfoList({QStringLiteral("*.eml"), QStringLiteral("*.msg"),
                                                   QStringLiteral("*.mbox"),
                                                   QStringLiteral("*.mbx"), QStringLiteral("mbox")},
                                                  QDir::Files, QDir::Time);
    QStringList files;
    for (const QFileInfo &info : found) {
        if (files.size() >= limit)
            break;
        files << info.absoluteFilePath();
    }
    return files;
}

QStringList message_paths_from_arguments(const QStringList &arguments)
{
    QStringList paths;
    for (const QString &arg : arguments) {
        if (arg.isEmpty())
            continue;
        const QUrl url(arg);
        const QString path = url.isLocalFile() ? url.toLocalFile() : arg;
        paths << QFileInfo(path).absoluteFilePath();
    }
    return paths;
}

} // namespace corvane
