#pragma once
// The Re-View pane in the panel's lower half: the watched folder's folders and files, each
// file under its decoded name with its revision and state. Listing, decoding and shortcut
// reads run off the GUI thread (the watched folder is usually on a share); a newer listing
// supersedes an older one.

#include "core/theme.h"
#include "core/ui/row_list.h"
#include "review/review_scan.h"

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>

class QListView;

namespace corvane {

class FloatingPanel;

// A row of the pane: a folder, a file, or the one-line message shown instead of rows.
struct ReviewPaneRow {
    enum Kind { Message, Folder, File };
    Kind kind = Message;
    QString text; // the message
    ReviewEntry entry;
};

class ReviewPane : public QWidget {
public:
    ReviewPane(FloatingPanel &panel, QWidget *host);

    // Lists the watched folder again.
    void populate_files();
    // How many listings have been shown (tests wait for the next one).
    int listings_shown() const { return shown_; }
    QListView *list() const { return list_; }

    // What a click on row `row` does.
    void activate(int row);
    void show_details(int row);

private:
    void show_listing(const QString &folder, const std::optional<ReviewListing> &listing);

    FloatingPanel &panel_;
    QListView *list_ = nullptr;
    RowListModel<ReviewPaneRow> *model_ = nullptr;
    std::shared_ptr<std::atomic<quint64>> generation_;
    int shown_ = 0;
};

// The pane of a panel, if it has one.
ReviewPane *review_pane_of(FloatingPanel &panel);

// The sockets of the panel.
void build_review_list(FloatingPanel &panel, QWidget *host);
void populate_files(FloatingPanel &panel);
void set_bim_inbox(FloatingPanel &panel);

// Opens a file with its program (launchers and shortcuts are shown in the file manager,
// never run); a file that has gone is reported.
void open_review_file(QWidget *context, const QString &path);

// "Corvane BIM — File Details": the file name broken down field by field.
QWidget *show_bim_details(QWidget *owner, const ThemePalette &pal, const QString &path,
                          const QString &name);

} // namespace corvane
