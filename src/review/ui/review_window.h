#pragma once
// The review window ("Re-View"): the watched folder's drawings on the left, each with its
// status dot and check box; on the right the note and the revision wizard of the selected
// drawing, or the bulk wizard of the checked ones. Pushes copy on a worker with progress;
// the window stays live and its push buttons are disabled meanwhile. The selection and the
// checked set belong to each window.

#include "core/theme.h"
#include "core/ui/row_list.h"
#include "review/push.h"
#include "review/review_scan.h"

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

class FloatingPanel;

class ReviewWindow : public QWidget {
public:
    ReviewWindow(FloatingPanel &panel, const QString &folder);

    QString folder() const { return folder_; }
    // The left list: (re)loaded off the GUI thread.
    void reload();
    int listings_shown() const { return shown_; }
    int row_count() const;
    // A click on a row's text selects it; a click on its box checks or unchecks it.
    void select_row(int row);
    void toggle_row(int row);
    const std::set<QString> &checked() const { return checked_; }
    bool pushing() const { return pushing_; }
    // The right side's current contents.
    QWidget *right_side() const;

    // The right side's actions, as its buttons run them.
    void save_note();
    void choose_action(const QString &action);
    void choose_bulk_action(const QString &action);
    void push_single();
    void push_bulk();
    void clear_selection();

private:
    struct Selected {
        QString path;
        QString name;
    };
    void show_listing(const std::optional<ReviewListing> &listing);
    void render();
    void render_single(QVBoxLayout *v);
    void render_bulk(QVBoxLayout *v);
    QPushButton *light_button(const QString &text, const QString &bg, QWidget *parent);
    QPushButton *push_button(const QString &text, QWidget *parent);
    // The three workflow buttons, each calling `choose` with its action.
    QHBoxLayout *action_row(QWidget *parent, const std::function<void(const QString &)> &choose);
    QProgressBar *progress_bar(QWidget *parent);
    // Finds or asks the push root, confirms, then copies on a worker.
    void push(std::vector<PushItem> items, bool bulk);
    void push_to_root(std::vector<PushItem> items, bool bulk, const QString &root);
    void run_push(std::vector<PushItem> items, bool bulk, const QString &dated);
    void set_pushing(bool on);
    void set_push_status(const QString &text);

    FloatingPanel &panel_;
    ThemePalette pal_;
    QString folder_;
    std::optional<Selected> selected_;
    std::set<QString> checked_;
    std::shared_ptr<std::atomic<quint64>> generation_;
    int shown_ = 0;
    bool pushing_ = false;
    QString next_; // the revision the single push button carries
    std::vector<PushItem> bulk_items_;

    QListView *list_ = nullptr;
    RowListModel<ReviewEntry> *model_ = nullptr;
    QScrollArea *right_ = nullptr;
    QPointer<QPlainTextEdit> note_;
    QPointer<QLabel> note_status_;
    QPointer<QLineEdit> current_;
    QPointer<QLabel> preview_;
    QPointer<QLabel> push_status_;
    QPointer<QProgressBar> progress_;
    QPointer<QVBoxLayout> push_area_;
    std::vector<QPointer<QPushButton>> push_buttons_;
};

// The socket of the panel: a new review window on `folder`, docked beside the panel.
void open_recorvane(FloatingPanel &panel, const QString &folder);
// "Revision & Status Codes".
QWidget *show_code_helper(FloatingPanel &panel);

} // namespace corvane
