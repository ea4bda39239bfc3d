#pragma once
// Where the attachment tool finds its e-mails. Mail programs here offer no "selected
// messages" to other programs, but all of them save messages as files: the user gives
// message files (arguments, "Open with", files dropped on the chooser), and the newest
// message files of the download folder stand in for the mail program's current folder.

#include "mail/mail_item.h"
#include "mail/mail_reader.h"

#include <QStringList>

namespace corvane {

inline constexpr int MAX_RECENT_CANDIDATES = 10;
inline constexpr int MAX_RECENT_EXAMINED = 80;

class MailSource {
public:
    virtual ~MailSource() = default;
    // The e-mails the user gave, in order; what could not be read goes to `problems` as
    // "{file}: {why}".
    virtual std::vector<MailItem> selected_items(QStringList *problems) = 0;
    // Offers recent e-mails, newest first: `visit` gets each one examined (nullptr for an
    // entry that is no readable e-mail) and gives false to stop.
    virtual void walk_recent(const std::function<bool(const MailItem *)> &visit) = 0;
    // The same e-mail read again with the sizes of its attachments.
    virtual MailItem with_sizes(const MailItem &item) = 0;
    // Opens the e-mail's file once to write out several of its attachments.
    virtual std::unique_ptr<OpenedMessage> open(const MailItem &item, QString *error) = 0;
    // Whether the user gave any files at all, readable or not.
    virtual bool anything_given() const = 0;
};

struct Candidate {
    MailItem item;
    bool ticked = false;
};

struct Gathered {
    std::vector<Candidate> candidates; // the given e-mails ticked, then recent ones unticked
    QStringList problems;              // given files that offered nothing, and why
};

// The given e-mails with real attachments, ticked and in order, then up to 10 more among
// the 80 newest recent ones, unticked; an e-mail is listed once. Never throws.
Gathered gather_candidates(MailSource &source);

// Message files read on this machine.
class FileMailSource : public MailSource {
public:
    // `files` are what the user gave; `recent_folder` is searched for recent ones (empty:
    // none).
    FileMailSource(QStringList files, QString recent_folder);

    std::vector<MailItem> selected_items(QStringList *problems) override;
    void walk_recent(const std::function<bool(const MailItem *)> &visit) override;
    MailItem with_sizes(const MailItem &item) override;
    std::unique_ptr<OpenedMessage> open(const MailItem &item, QString *error) override;
    bool anything_given() const override { return !files_.isEmpty(); }

private:
    QStringList files_;
    QString recent_folder_;
};

// Reads message files in order (an mbox gives each of its e-mails); logs what cannot be read
// with `log_operation` and reports it in `problems`.
std::vector<MailItem> read_message_files(const QStringList &files, QStringList *problems,
                                         const QString &log_operation);

// The user's download folder (XDG user directories; ~/Downloads by default).
QString download_folder();
// The newest .eml, .msg and mbox (.mbox, .mbx, "mbox") files directly in `folder`, newest
// first, at most `limit`.
QStringList newest_message_files(const QString &folder, int limit);

// Paths and file:// addresses as given on the command line or dropped, made absolute.
QStringList message_paths_from_arguments(const QStringList &arguments);

} // namespace corvane
