/*
 * The "Pin Folder Tree" window. The chosen folder is first probed for reachability off the GUI
 * thread. Its subfolders are then scanned on a worker and listed in a flat, checkable model whose
 * ticks start as the current pins, and Apply hands every row's tick to apply_folder_tree inside
 * change_pins. Each scan gets a fresh shared ScanControl and the previous one is cancelled; a
 * result is used only if its control is still the current one, so a superseded scan or a closed
 * window never fills the list. A large or cut-off first scan asks whether to show everything,
 * fewer levels, or nothing.
 */
#include "tray/ui/folder_tree_dialog.h"

#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "core/plural.h"
#include "core/reachability.h"
#include "core/ui/dialogs.h"
#include "core/ui/dock.h"
#include "core/ui/message_box.h"
#include "core/ui/placement.h"
#include "core/ui/theme_ui.h"
#include "core/worker.h"
#include "platform/paths.h"
#include "tray/folder_tree.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>

namespace corvane {

namespace {

const QColor TEXT_COLOUR(QStringLiteral("#dddddd"));
// Rows that were pinned when the list was filled are drawn in this colour; all other rows use
// TEXT_COLOUR.
const QColor PINNED_COLOUR(QString::fromLatin1(PANEL_GREEN));

// One row per subfolder, indented by depth, in scan order. A flat list keeps thousands of
// rows cheap: no widget per row, and uniform row heights.
class FolderTreeModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // pinned_ and ticked_ are sized to the entries and both set from the path_key of each path, so
    // a row starts ticked exactly when it is pinned. Afterwards pinned_ stays fixed, giving the
    // row colour, while ticked_ follows the user.
    void reset(std::vector<TreeEntry> entries, const QSet<QString> &pinned)
    {
        beginResetModel();
        entries_ = std::move(entries);
        pinned_.assign(entries_.size(), false);
        ticked_.assign(entries_.size(), false);
        for (size_t i = 0; i < entries_.size(); ++i)
            pinned_[i] = ticked_[i] = pinned.contains(path_key(entries_[i].path));
        endResetModel();
    }

    // One dataChanged covering every row, for the check role only; nothing is emitted for an empty
    // list, where the last index would be row -1.
    void tick_all(bool on)
    {
        std::fill(ticked_.begin(), ticked_.end(), on);
        if (!entries_.empty())
            Q_EMIT dataChanged(index(0), index(int(entries_.size()) - 1), {Qt::CheckStateRole});
    }

    // Gives every row with its tick, not just the ticked ones, so the applier sees unticked rows
    // as well as ticked ones.
    std::vector<TreeChoice> choices() const
    {
        std::vector<TreeChoice> out;
        out.reserve(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i)
            out.push_back({entries_[i].path, bool(ticked_[i])});
        return out;
    }

    // A flat list: only the invalid root index has children.
    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(entries_.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(entries_.size()))
            return {};
        const size_t row = size_t(index.row());
        const TreeEntry &e = entries_[row];
        switch (role) {
        case Qt::DisplayRole:
            // Four spaces per level below the first, so a depth-1 row has no indent and a depth-3
            // row has 8 spaces before the folder sign and the last path component.
            return QString(4 * (e.depth - 1), QLatin1Char(' ')) + QStringLiteral("📁  ") +
                   last_component(e.path);
        case Qt::CheckStateRole:
            return ticked_[row] ? Qt::Checked : Qt::Unchecked;
        case Qt::ForegroundRole:
            return pinned_[row] ? PINNED_COLOUR : TEXT_COLOUR;
        case Qt::ToolTipRole:
            return e.path;
        default:
            return {};
        }
    }

    // Only the check role is accepted; any value other than Qt::Checked, including partially
    // checked, unticks the row.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= int(entries_.size()))
            return false;
        ticked_[size_t(index.row())] = value.toInt() == Qt::Checked;
        Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

    // Rows are checkable but not selectable, which matches the view's NoSelection mode.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
    }

private:
    std::vector<TreeEntry> entries_;
    std::vector<char> pinned_;
    std::vector<char> ticked_;
};

// The check boxes on the dark list: a #333333 box with a visible edge; the tick takes the
// row's text colour.
class CheckDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The colours are set after the base class has filled the option, so they replace the
        // theme palette for every item.
        QStyledItemDelegate::initStyleOption(option, index);
        option->palette.setColor(QPalette::Base, QColor(QStringLiteral("#333333")));
        option->palette.setColor(QPalette::Window, QColor(QStringLiteral("#8a8a8a")));
    }
};

// The button gets a pointing-hand cursor and the given style sheet, and is owned by `parent`.
QPushButton *flat_button(const QString &text, const QString &style, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style);
    return b;
}

// The dialog keeps the brand's dark look whatever the theme; its ticks are drawn as the
// dark theme's, on its own darker background.
ThemePalette brand_palette()
{
    // Only the background is replaced; the rest of the dark palette still decides how
    // check_box_style draws the ticks.
    ThemePalette pal = get_theme_palette(QStringLiteral("dark"));
    pal.bg = QStringLiteral("#1a1a1a");
    return pal;
}

// A one-pixel separator; a plain QWidget paints its style-sheet background only with
// WA_StyledBackground set.
QWidget *line(QWidget *parent)
{
    auto *l = new QWidget(parent);
    l->setFixedHeight(1);
    l->setAttribute(Qt::WA_StyledBackground);
    l->setStyleSheet(QStringLiteral("background-color: #333333;"));
    return l;
}

class FolderTreeDialog : public QWidget {
public:
    FolderTreeDialog(const QString &root, std::function<void()> applied)
        : root_(root), applied_(std::move(applied))
    {
        // Closing deletes the dialog, which is why the scan callbacks reach it only through a
        // QPointer guard.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("Pin Folder Tree — Corvane by Mereholt"));
        resize(fitted_size(this, QSize(520, 600)));
        if (QFileInfo::exists(ICON_PATH()))
            setWindowIcon(QIcon(ICON_PATH()));
        QWidget *body = styled_body(
            this,
            QStringLiteral("QWidget#body { background-color: #1a1a1a; }"
                           "QTreeView { background-color: #1a1a1a; border: none; outline: none; }"
                           "QTreeView::item { padding: 1px 0; }"
                           "QTreeView::item:hover { background-color: #262626; }") +
                scroll_bar_style(QStringLiteral("#888888"), QStringLiteral("#dddddd")) +
                check_box_style(brand_palette()));

        auto *outer = new QVBoxLayout(body);
        outer->setContentsMargins(16, 12, 16, 12);
        outer->setSpacing(0);

        // The last component of a root such as "/" is empty, so the full path is shown as the
        // title instead.
        QString name = last_component(root_);
        if (name.isEmpty())
            name = root_;
        auto *title = new QLabel(QStringLiteral("📁  ") + name, this);
        title->setFont(ui_font(12, true));
        title->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(PANEL_ORANGE)));
        title->setWordWrap(true);
        title->setMaximumWidth(480);
        outer->addWidget(title);
        outer->addSpacing(4);
        auto *path = new QLabel(root_, this);
        path->setFont(ui_font(8));
        path->setStyleSheet(QStringLiteral("color: #888888;"));
        path->setWordWrap(true);
        path->setMaximumWidth(480);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        outer->addWidget(path);
        status_ = new QLabel(this);
        status_->setFont(ui_font(9));
        status_->setStyleSheet(QStringLiteral("color: #dddddd;"));
        outer->addWidget(status_);
        outer->addSpacing(8);
        outer->addWidget(line(this));
        outer->addSpacing(8);

        model_ = new FolderTreeModel(this);
        view_ = new QTreeView(this);
        view_->setModel(model_);
        view_->setItemDelegate(new CheckDelegate(view_));
        view_->setHeaderHidden(true);
        view_->setRootIsDecorated(false);
        view_->setUniformRowHeights(true);
        view_->setSelectionMode(QAbstractItemView::NoSelection);
        view_->setFocusPolicy(Qt::NoFocus);
        // Per-item scrolling makes the scroll bar count rows, which scroll_by relies on when it
        // moves by whole notches.
        view_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->setFont(ui_font(9));
        view_->setMouseTracking(true);
        // Wheel events over the list are routed to scroll_by instead of QTreeView's own scrolling.
        view_->viewport()->installEventFilter(this);
        outer->addWidget(view_, 1);
        outer->addSpacing(6);

        const QString small = QStringLiteral(
            "QPushButton { background-color: #333333; color: #dddddd; font-size: 9pt; "
            "border: none; padding: 3px 10px; } QPushButton:hover { background-color: #444444; }"
            "QPushButton:disabled { color: #666666; }");
        auto *picks = new QHBoxLayout;
        picks->setSpacing(6);
        select_all_ = flat_button(QStringLiteral("Select all"), small, this);
        select_none_ = flat_button(QStringLiteral("Select none"), small, this);
        connect(select_all_, &QPushButton::clicked, this, [this] { model_->tick_all(true); });
        connect(select_none_, &QPushButton::clicked, this, [this] { model_->tick_all(false); });
        picks->addWidget(select_all_);
        picks->addWidget(select_none_);
        picks->addStretch(1);
        outer->addLayout(picks);
        outer->addSpacing(8);
        outer->addWidget(line(this));
        outer->addSpacing(8);

        auto *actions = new QHBoxLayout;
        actions->setSpacing(8);
        actions->addStretch(1);
        apply_ = flat_button(QStringLiteral("Apply"),
                             QStringLiteral("QPushButton { background-color: %1; color: white; "
                                            "font-size: 10pt; font-weight: bold; border: none; "
                                            "padding: 4px 16px; } QPushButton:disabled "
                                            "{ background-color: #5a4a20; color: #aaaaaa; }")
                                 .arg(QLatin1String(PANEL_ORANGE)),
                             this);
        auto *cancel = flat_button(QStringLiteral("Cancel"),
                                   QStringLiteral("QPushButton { background-color: #333333; "
                                                  "color: #aaaaaa; font-size: 10pt; border: "
                                                  "none; padding: 4px 16px; }"),
                                   this);
        connect(apply_, &QPushButton::clicked, this, [this] { apply(); });
        connect(cancel, &QPushButton::clicked, this, [this] { close(); });
        actions->addWidget(apply_);
        actions->addWidget(cancel);
        actions->addStretch(1);
        outer->addLayout(actions);

        // Every 100 ms the status line is refreshed from the worker's running count until scanned
        // stops the timer.
        progress_ = new QTimer(this);
        progress_->setInterval(100);
        connect(progress_, &QTimer::timeout, this, [this] { show_progress(); });
    }

    // Scans on a worker; the window shows the count meanwhile and stays responsive.
    void scan(int depth, int limit, bool may_ask)
    {
        // Flags the previous scan to stop; should it finish anyway, its result is dropped by the
        // control check below.
        if (control_)
            control_->cancel = true;
        control_ = std::make_shared<ScanControl>();
        set_busy(true);
        show_progress();
        progress_->start();
        // Becomes null once the dialog is deleted on close, so a late result finds no dialog to
        // touch.
        QPointer<FolderTreeDialog> guard(this);
        auto control = control_;
        const QString root = root_;
        // The worker captures copies and the guard, never `this` itself.
        run_in_background([guard, control, root, depth, limit, may_ask] {
            auto result =
                std::make_shared<TreeScan>(_scan_subfolders(root, depth, limit, control.get()));
            post_to(QPointer<QObject>(guard.data()), [guard, control, result, may_ask] {
                // The result is used only while the dialog exists, the scan is still the latest,
                // and it was not cancelled; otherwise it is dropped.
                if (guard && guard->control_ == control && !result->cancelled)
                    guard->scanned(std::move(*result), may_ask);
            });
        });
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // Tells a running scan to stop; accepting the event lets WA_DeleteOnClose delete the
        // dialog.
        if (control_)
            control_->cancel = true;
        event->accept();
    }

    // A wheel anywhere in the window scrolls the list.
    void wheelEvent(QWheelEvent *event) override { scroll_by(event); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == view_->viewport() && event->type() == QEvent::Wheel) {
            scroll_by(static_cast<QWheelEvent *>(event));
            // Returning true keeps the view from scrolling the event a second time.
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // One row per notch of the wheel, wherever the pointer is in the window.
    void scroll_by(QWheelEvent *event)
    {
        // Partial deltas add up: three 40-unit events from a fine wheel move one row, a single 240
        // moves two rows, and any remainder below 120 is carried to the next event. Division
        // truncates toward zero, so upward and downward turns are treated alike.
        wheel_ += event->angleDelta().y();
        const int notches = wheel_ / 120;
        wheel_ -= notches * 120;
        if (notches != 0)
            view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->value() - notches);
        event->accept();
    }

    // During a scan Apply and both tick buttons are disabled, so nothing acts on the list before
    // it is refilled; Cancel stays usable.
    void set_busy(bool busy)
    {
        apply_->setEnabled(!busy);
        select_all_->setEnabled(!busy);
        select_none_->setEnabled(!busy);
    }

    // Reads the counter the worker updates, through load().
    void show_progress()
    {
        if (control_)
            status_->setText(QStringLiteral("Looking for subfolders…  %1 found")
                                 .arg(QLocale().toString(control_->found.load())));
    }

    // Shows the progress one last time so the final count stays visible while the question is
    // asked.
    void scanned(TreeScan scan, bool may_ask)
    {
        progress_->stop();
        show_progress();
        // Only the first scan may ask; scans started by scan_again pass false, so the question is
        // never repeated.
        if (may_ask && (scan.limited || int(scan.entries.size()) > TREE_ASK_ABOVE)) {
            const QString count =
                scan.limited
                    ? QStringLiteral("more than %1").arg(QLocale().toString(TREE_COUNT_LIMIT))
                    : QString::number(scan.entries.size());
            const auto answer = show_message_box(
                QMessageBox::Question, QStringLiteral("Large folder tree"),
                QStringLiteral("This folder contains %1 subfolders within 4 levels.\n\nYes — "
                               "show all (may be slow)\nNo — limit to top 2 levels only\nCancel "
                               "— abort")
                    .arg(count),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
            if (answer == QMessageBox::No) {
                // No scans again at the shallow depth instead of showing the list.
                scan_again(TREE_SHALLOW_DEPTH);
                return;
            }
            // Cancel, or closing the box, closes the whole dialog.
            if (answer != QMessageBox::Yes) {
                close();
                return;
            }
            // Yes after a cut-off scan would show only part of the tree, so the tree is scanned
            // again at full depth with no limit.
            if (scan.limited) {
                scan_again(TREE_DEPTH);
                return;
            }
        }
        const int count = int(scan.entries.size());
        // The pins are read from the config at this moment, not when the dialog opened, so pins
        // changed during the scan are shown.
        model_->reset(std::move(scan.entries), pinned_keys(load_config()));
        status_->setText(
            QStringLiteral("Tick subfolders to pin to Corvane.  %1 shown.")
                .arg(plural(count, QStringLiteral("subfolder"), QStringLiteral("subfolders"))));
        set_busy(false);
    }

    void scan_again(int depth)
    {
        // A fresh look without the limit; the answer was given already.
        QTimer::singleShot(0, this, [this, depth] { scan(depth, 0, false); });
    }

    void apply()
    {
        try {
            TreeApplied applied;
            const std::vector<TreeChoice> choices = model_->choices();
            // The callback edits the config in place and tells change_pins whether anything was
            // pinned or unpinned.
            const PinChange change = change_pins("show_folder_tree", [&](Json &config) {
                applied = apply_folder_tree(config, choices);
                return applied.pinned > 0 || applied.unpinned > 0;
            });
            // On failure the dialog stays open with its ticks intact, so Apply can be tried again.
            if (change.failed()) {
                show_message_box(QMessageBox::Critical, QStringLiteral("Corvane"),
                                 QStringLiteral("Couldn't save your pins.\n\n%1").arg(change.error),
                                 QMessageBox::Ok, this);
                return;
            }
            // The caller's callback runs before the summary box, so its own view is already
            // current behind the box.
            if (applied_)
                applied_();
            show_message_box(QMessageBox::Information, QStringLiteral("Corvane"),
                             QStringLiteral("Folder tree applied.\n\nPinned: %1\nUnpinned: %2")
                                 .arg(applied.pinned)
                                 .arg(applied.unpinned),
                             QMessageBox::Ok, this);
            close();
        } catch (const std::exception &e) {
            // Exceptions are only logged; the dialog stays open.
            log(QStringLiteral("show_folder_tree error: ") + QString::fromUtf8(e.what()));
        }
    }

    QString root_;
    std::function<void()> applied_;
    FolderTreeModel *model_ = nullptr;
    QTreeView *view_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *apply_ = nullptr;
    QPushButton *select_all_ = nullptr;
    QPushButton *select_none_ = nullptr;
    QTimer *progress_ = nullptr;
    // The control of the current scan, shared with its worker; a callback compares against it to
    // tell whether its scan is still current.
    std::shared_ptr<ScanControl> control_;
    // Wheel delta left over that is smaller than one notch of 120.
    int wheel_ = 0;
};

} // namespace

void show_folder_tree(QWidget *parent, const QString &folder, std::function<void()> applied)
{
    try {
        QString chosen = folder;
        // A blank folder opens a folder picker that starts in the home folder; cancelling it or
        // choosing nothing ends here.
        if (chosen.trimmed().isEmpty()) {
            const std::optional<QString> answer = choose_folder(
                parent, QStringLiteral("Select folder to view tree"), QDir::homePath());
            if (!answer || answer->isEmpty())
                return;
            chosen = *answer;
        }
        const QString root = normalize_path(chosen);
        // A guarded pointer to the window it was opened from, because the probe answers later and
        // that window may be gone by then.
        QPointer<QWidget> beside(parent ? parent->window() : nullptr);
        // The folder may be on a share whose connection dropped: look off the GUI thread.
        ReachabilityService::instance().probe(
            root, ProbeKind::Folder, qApp, [root, applied, beside](Reach reach) {
                if (reach == Reach::Reachable) {
                    // The dialog has no parent; it deletes itself when closed.
                    auto *dialog = new FolderTreeDialog(root, applied);
                    // Beside the panel it was opened from, else in the middle of the screen.
                    if (beside && beside->isVisible())
                        _dock_to_panel(beside, dialog, dialog->width(), dialog->height());
                    else
                        centre_window(dialog);
                    dialog->show();
                    // The first scan uses full depth and the count limit, and may ask the
                    // question.
                    dialog->scan(TREE_DEPTH, TREE_COUNT_LIMIT, true);
                    return;
                }
                // Any result other than Missing or NotConnected gets the "not responding" message;
                // the box has no parent window.
                show_message_box(
                    QMessageBox::Critical, QStringLiteral("Corvane"),
                    reach == Reach::Missing ? QStringLiteral("Folder not found.")
                    : reach == Reach::NotConnected
                        ? QStringLiteral("That folder is on a share that isn't connected on "
                                         "this computer.")
                        : QStringLiteral("That folder isn't responding — your network or "
                                         "cloud session may need reconnecting."));
            });
    } catch (const std::exception &e) {
        log(QStringLiteral("show_folder_tree error: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace corvane
