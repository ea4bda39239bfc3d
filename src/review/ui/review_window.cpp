/*
 * Shows the Re-View window for one watched folder: its drawings on the left, and on the right a
 * note, a revision wizard and a push of versioned copies. reload lists the folder off the GUI
 * thread, and a generation counter shared with the worker drops stale listings. A click on a row's
 * box toggles it in checked_, and a click elsewhere sets selected_. Each change rebuilds the right
 * side through render, which shows the bulk view when two or more rows are checked. A push checks
 * the push root through the reachability service, asks to confirm, copies in the background, and
 * posts progress and outcome back through QPointer guards.
 */
#include "review/ui/review_window.h"

#include "bim/revision.h"
#include "core/config.h"
#include "core/plural.h"
#include "core/reachability.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "core/ui/theme_ui.h"
#include "core/worker.h"
#include "panel/ui/floating_panel.h"
#include "platform/paths.h"
#include "review/review_store.h"

#include <QDate>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Handed to ReachabilityService::run as the listing timeout, so the worker gets 30 seconds before
// the listing counts as unanswered.
constexpr int kListingTimeoutMs = 30000;
// Maximum width in pixels of the word-wrapped labels on the right side, so that long file names
// and statuses wrap instead of widening the splitter pane.
constexpr int kWrap = 260;

// The reference window keeps to fixed light colours whatever the panel's theme.
const QString kLightBg = QStringLiteral("#f2f2f0");
const QString kText = QStringLiteral("#1a1a1a");
const QString kPreview = QStringLiteral("#1a6b1a");

// Builds a transparent label in the given font and colour. Plain text format keeps a file name
// containing '<' or '&' from being read as rich text. A positive wrap turns on word wrap and caps
// the width at that value, while 0 leaves the label on one line.
QLabel *text_label(const QString &text, const QFont &font, const QString &colour, QWidget *parent,
                   int wrap = 0)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    if (wrap > 0) {
        l->setWordWrap(true);
        l->setMaximumWidth(wrap);
    }
    return l;
}

// "1 file", "3 files".
QString files(size_t n)
{
    return plural(qint64(n), QStringLiteral("file"), QStringLiteral("files"));
}

// A 1 px tall separator. WA_StyledBackground is needed for a plain QWidget to paint the style
// sheet's background at all.
QWidget *hline(QWidget *parent, const QString &colour)
{
    auto *w = new QWidget(parent);
    w->setFixedHeight(1);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("background-color: %1;").arg(colour));
    return w;
}

} // namespace

using DrawingModel = RowListModel<ReviewEntry>;

namespace {

// The right side in the window's own theme, so that a dark window has no light pane in it.
struct SideLook {
    // Colours for the right side only. The rows and the splitter keep pal_, and the code-helper
    // window keeps the fixed light constants.
    QString bg, text, secondary, button, button_hover, button_border, field, line, preview;
};

// Maps palette fields onto side roles in declaration order. For example, the buttons get btn_hover
// as their rest colour and bg as their hover colour, and the preview text is the palette's green.
SideLook side_look(const ThemePalette &p)
{
    return {p.header_bg, p.fg, p.fg_muted, p.btn_hover, p.bg, p.fg_muted, p.bg, p.sep, p.green};
}

// Data function for the drawing model: the list shows the file name, the tooltip gives the full
// path, and every other role is empty, because the delegate paints the rest from the entry itself.
QVariant drawing_data(const ReviewEntry &e, int role)
{
    if (role == Qt::DisplayRole)
        return e.name;
    if (role == Qt::ToolTipRole)
        return e.path;
    return {};
}

// A row: the check box at the left, then the readable line, the file name and the status.
class DrawingDelegate : public QStyledItemDelegate {
public:
    // Paints each row from the model's ReviewEntry and reports left clicks. checked_ asks the
    // window whether an entry's path key is checked, so the delegate holds no check state of its
    // own.
    DrawingDelegate(const ThemePalette &pal, DrawingModel *model,
                    std::function<bool(const ReviewEntry &)> checked, QObject *parent)
        : QStyledItemDelegate(parent), pal_(pal), model_(model), checked_(std::move(checked))
    {
    }
    // Set by the window. It gets the row and whether the release fell on the check box. While
    // unset, clicks are not consumed.
    std::function<void(int row, bool on_box)> clicked;

    // The check box sits 4 px in and 2 px down from the row corner. It is two '0' digits of the 9
    // pt bold font plus 6 px wide and one line plus 2 px tall, which is room for the tick. paint
    // and editorEvent both use it, so what is drawn and what is hit agree.
    static QRect box_rect(const QRect &row)
    {
        const QFontMetrics fm(ui_font(9, true));
        return {row.left() + 4, row.top() + 2, fm.horizontalAdvance(QLatin1Char('0')) * 2 + 6,
                fm.height() + 2};
    }

    // Room for the three painted lines: one 8 pt line (bold font metrics) and two 7 pt lines, plus
    // 4 px. The drawn 1 px gap comes out of this height.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), QFontMetrics(ui_font(8, true)).height() +
                                         2 * QFontMetrics(ui_font(7)).height() + 4};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // A row index past the model's rows yields null and nothing is painted.
        const ReviewEntry *e = model_->row(index.row());
        if (!e)
            return;
        p->save();
        const QRect row = option.rect.adjusted(0, 0, 0, -1); // a 1 px gap between rows
        p->fillRect(row, QColor(pal_.btn_bg));
        const QRect box = box_rect(row);
        // The text area starts 2 px right of the box and runs to the row's right edge. Only this
        // part takes the hover colour, so the box stays black.
        const QRect text(box.right() + 2, row.top(), row.right() - box.right() - 2, row.height());
        if (option.state & QStyle::State_MouseOver)
            p->fillRect(text, QColor(pal_.btn_hover));
        p->fillRect(box, Qt::black);
        p->setPen(QColor(Qt::white));
        p->drawRect(box.adjusted(0, 0, -1, -1));
        // The tick is drawn only when the window's checked set holds this entry's path key, so
        // toggle_row must repaint the row after changing the set.
        if (checked_(*e)) {
            p->setFont(ui_font(9, true));
            p->drawText(box, Qt::AlignCenter, QStringLiteral("✓"));
        }
        const FileLook &look = e->look;
        // The readable line is bold and in the foreground colour only when the name carried a
        // code. Otherwise it is a grey passed through legible_on against the row background.
        const QFont first = ui_font(8, look.has_code);
        const QFont small = ui_font(7);
        const int h1 = QFontMetrics(first).height(), h2 = QFontMetrics(small).height();
        QRect r(text.left(), text.top() + 1, text.width() - 4, h1);
        draw(p, r, QStringLiteral("  ") + look.readable, first,
             look.has_code ? pal_.fg : legible_on(QStringLiteral("#cccccc"), pal_.btn_bg));
        // Each line is placed directly under the one before: first the readable line at h1, then
        // the raw file name and the status dot with its text at h2 each.
        r.translate(0, h1);
        r.setHeight(h2);
        draw(p, r, QStringLiteral("  ") + e->name, small,
             legible_on(QStringLiteral("#888888"), pal_.btn_bg));
        r.translate(0, h2);
        const RowStatus status = row_status(look);
        draw(p, r, QStringLiteral("  ") + status.dot + QStringLiteral("  ") + status.text, small,
             legible_on(QStringLiteral("#aaaaaa"), pal_.btn_bg));
        p->restore();
    }

    // Acts only on a left-button release. Press and other events go on to the view, so hover and
    // selection behave as usual.
    bool editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !clicked)
            return false;
        // The hit area is the box grown by 2 px on each side, which makes the small box easier to
        // hit. A release there toggles, and anywhere else it selects.
        const bool on_box =
            box_rect(option.rect).adjusted(-2, -2, 2, 2).contains(mouse->position().toPoint());
        clicked(index.row(), on_box);
        return true;
    }

private:
    // Passes the colour string to the shared row-text painter as a QColor.
    static void draw(QPainter *p, const QRect &r, const QString &text, const QFont &font,
                     const QString &colour)
    {
        draw_row_text(p, r, text, font, QColor(colour));
    }
    ThemePalette pal_;
    DrawingModel *model_;
    std::function<bool(const ReviewEntry &)> checked_;
};

} // namespace

// The window is a top-level child of the panel and deletes itself on close. generation_ starts at
// 0 and is shared with every listing worker, so a worker can see that it has been superseded even
// after the window is gone.
ReviewWindow::ReviewWindow(FloatingPanel &panel, const QString &folder)
    : QWidget(&panel, Qt::Window), panel_(panel), pal_(panel.pal()), folder_(folder),
      generation_(std::make_shared<std::atomic<quint64>>(0))
{
    setObjectName(QStringLiteral("review-window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Re-View"));
    apply_theme(this, pal_);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setHandleWidth(4);
    split->setChildrenCollapsible(false);
    split->setStyleSheet(
        QStringLiteral("QSplitter::handle { background-color: %1; }").arg(pal_.bg));

    // The left pane: a list over DrawingModel, painted by DrawingDelegate. Its check callback
    // reads checked_ by path key, the same key that toggle_row writes.
    list_ = new QListView(split);
    list_->setMinimumWidth(280);
    model_ = new DrawingModel(&drawing_data, list_);
    list_->setModel(model_);
    auto *delegate = new DrawingDelegate(
        pal_, model_,
        [this](const ReviewEntry &e) { return checked_.count(review_path_key(e.path)) > 0; },
        list_);
    delegate->clicked = [this](int row, bool on_box) {
        if (on_box)
            toggle_row(row);
        else
            select_row(row);
    };
    list_->setItemDelegate(delegate);
    prepare_row_list(list_, pal_.bg);
    list_->viewport()->setCursor(Qt::PointingHandCursor);
    split->addWidget(list_);

    // The right pane is a scroll area whose widget render swaps out as a whole. Horizontal
    // scrolling is off, so wrapped labels stay inside its width.
    right_ = new QScrollArea(split);
    right_->setMinimumWidth(240);
    right_->setFrameShape(QFrame::NoFrame);
    right_->setWidgetResizable(true);
    right_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    right_->setStyleSheet(QStringLiteral("QScrollArea { background-color: %1; border: none; }")
                              .arg(side_look(pal_).bg));
    split->addWidget(right_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    split->setSizes({320, 436}); // the wizard's three buttons fit side by side
    layout->addWidget(split);

    // render runs before the first listing arrives, so the right side shows its prompt at once.
    // reload then fills the list asynchronously.
    render();
    reload();
}

// Each call takes a new generation number. For example, two quick reloads take 1 and 2: worker 1's
// cancel check sees 2 and can stop early, and if its result still arrives it is dropped because
// the generation is no longer 1.
void ReviewWindow::reload()
{
    const quint64 mine = generation_->fetch_add(1) + 1;
    auto generation = generation_;
    const QString folder = folder_;
    // The QPointer lets the result callback see that the window has been closed and deleted in the
    // meantime.
    QPointer<ReviewWindow> self(this);
    ReachabilityService::instance().run<ReviewListing>(
        folder, this,
        [folder, generation, mine] {
            // list_drawings gets a cancel predicate that turns true as soon as a newer reload has
            // bumped the shared counter.
            return list_drawings(folder, [generation, mine] { return generation->load() != mine; });
        },
        [self, generation, mine](std::optional<ReviewListing> listing) {
            if (self && generation->load() == mine)
                self->show_listing(listing);
        },
        kListingTimeoutMs);
}

// An empty optional means the worker gave no answer, and a status other than Listed means the
// listing failed. Both are logged and leave the list empty, so stale rows from an earlier listing
// are cleared too.
void ReviewWindow::show_listing(const std::optional<ReviewListing> &listing)
{
    std::vector<ReviewEntry> entries;
    if (!listing)
        log(QStringLiteral("_open_recorvane reload error: %1 did not answer").arg(folder_));
    else if (listing->status != ReviewListing::Listed)
        log(QStringLiteral("_open_recorvane reload error: ") +
            (listing->error.isEmpty() ? folder_ + QStringLiteral(" not found") : listing->error));
    else
        entries = listing->entries;
    // none is taken before entries is moved into the model, since the vector is empty after the
    // move.
    const bool none = entries.empty();
    model_->set_rows(std::move(entries));
    // A list view has no placeholder of its own: a label over it.
    auto *empty = list_->findChild<QLabel *>(QStringLiteral("no-drawings"));
    // The placeholder label is made once, found again by object name, and later only shown or
    // hidden, so repeated empty listings never stack labels.
    if (none && !empty) {
        empty = text_label(QStringLiteral("  (no drawings in this folder)"), ui_font(8),
                           legible_on(QStringLiteral("#888888"), pal_.bg), list_->viewport());
        empty->setObjectName(QStringLiteral("no-drawings"));
        empty->move(4, 6);
        empty->adjustSize();
    }
    if (empty)
        empty->setVisible(none);
    // Counted for every listing shown, failed ones included.
    ++shown_;
}

// Rows in the current listing, as held by the model.
int ReviewWindow::row_count() const { return model_->rowCount(); }

// The widget render last installed, which may be replaced by the next render.
QWidget *ReviewWindow::right_side() const { return right_->widget(); }

// Stores the path and name rather than the row pointer, because set_rows on the next listing
// replaces the model's rows.
void ReviewWindow::select_row(int row)
{
    const ReviewEntry *e = model_->row(row);
    if (!e)
        return;
    selected_ = Selected{e->path, e->name};
    render();
}

// erase returns how many keys it removed, so a 0 means the key was absent and is inserted instead.
// This toggles in one lookup. changed repaints the tick, and render may switch between the single
// and bulk views.
void ReviewWindow::toggle_row(int row)
{
    const ReviewEntry *e = model_->row(row);
    if (!e)
        return;
    const QString key = review_path_key(e->path);
    if (!checked_.erase(key))
        checked_.insert(key);
    model_->changed(row);
    render();
}

// Clears every check, repaints all rows, lists the folder again and rebuilds the right side. That
// right side is the prompt or the single view, since fewer than two rows are now checked.
void ReviewWindow::clear_selection()
{
    checked_.clear();
    list_->viewport()->update();
    reload();
    render();
}

// A push button in the side colours. bg sets only its rest colour, while text, border, hover and
// disabled colours always come from the side look.
QPushButton *ReviewWindow::light_button(const QString &text, const QString &bg, QWidget *parent)
{
    const SideLook look = side_look(pal_);
    auto *b = new QPushButton(text, parent);
    b->setFont(ui_font(8));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background-color: %2; "
                       "border: 1px solid %3; padding: 3px 8px; }"
                       "QPushButton:hover { background-color: %4; }"
                       "QPushButton:disabled { color: %5; }")
            .arg(look.text, bg, look.button_border, look.button_hover, look.secondary));
    return b;
}

// One button per WORKFLOW_ACTIONS entry, with the label read as UTF-8 and the action id as
// Latin-1. choose is copied into each connection, so it may be a temporary lambda.
QHBoxLayout *ReviewWindow::action_row(QWidget *parent,
                                      const std::function<void(const QString &)> &choose)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    for (const WorkflowAction &a : WORKFLOW_ACTIONS) {
        QPushButton *b = light_button(QString::fromUtf8(a.label), side_look(pal_).button, parent);
        const QString action = QString::fromLatin1(a.action);
        connect(b, &QPushButton::clicked, this, [choose, action] { choose(action); });
        row->addWidget(b);
    }
    row->addStretch(1);
    return row;
}

// The range 0–1000 matches the per-mille value that run_push computes. The bar is visible only
// while a push runs, so one built during a push shows at once.
QProgressBar *ReviewWindow::progress_bar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->setVisible(pushing_);
    return bar;
}

// Starts disabled if a push is already running, and is registered so that set_pushing can enable
// or disable it later.
QPushButton *ReviewWindow::push_button(const QString &text, QWidget *parent)
{
    QPushButton *b = light_button(text, side_look(pal_).button, parent);
    b->setObjectName(QStringLiteral("push"));
    b->setEnabled(!pushing_);
    push_buttons_.emplace_back(b);
    return b;
}

// Each check a method makes against these pointers depends on this reset. Without it, save_note,
// choose_action or set_pushing would reach widgets of the old side, which is deleted below.
void ReviewWindow::render()
{
    // A fresh right side: an unsaved note, the preview and any push button go with the old.
    push_buttons_.clear();
    next_.clear();
    bulk_items_.clear();
    note_ = nullptr;
    note_status_ = nullptr;
    current_ = nullptr;
    preview_ = nullptr;
    push_status_ = nullptr;
    progress_ = nullptr;
    push_area_ = nullptr;
    const SideLook look = side_look(pal_);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("review-right"));
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet(QStringLiteral("QWidget#review-right { background-color: %1; }"
                                          "QLabel { background: transparent; }")
                               .arg(look.bg));
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(4);
    // Two or more checked rows take precedence over a selected row. One checked row with no
    // selection still shows the prompt.
    if (checked_.size() >= 2)
        render_bulk(v);
    else if (!selected_)
        v->addWidget(text_label(QStringLiteral("Select a file on the left"), ui_font(9),
                                look.secondary, content));
    else
        render_single(v);
    v->addStretch(1);
    // The old side may hold the button whose click got here: let it go once that is over.
    if (QWidget *old = right_->takeWidget())
        old->deleteLater();
    right_->setWidget(content);
}

// Builds the single-file view for selected_: its name, the saved note, the revision wizard and an
// empty push area. Precondition: selected_ is set, since render only calls this then.
void ReviewWindow::render_single(QVBoxLayout *v)
{
    QWidget *side = v->parentWidget();
    const Selected sel = *selected_;
    const QString key = review_path_key(sel.path);
    const FileLook look = look_of(sel.name);
    const SideLook side_colours = side_look(pal_);
    // Falls back to the raw file name when no readable form could be made from it.
    v->addWidget(text_label(look.readable.isEmpty() ? sel.name : look.readable, ui_font(10, true),
                            side_colours.text, side, kWrap));
    v->addWidget(text_label(sel.name, ui_font(8), side_colours.secondary, side, kWrap));
    v->addSpacing(8);

    v->addWidget(
        text_label(QStringLiteral("Add your data"), ui_font(8, true), side_colours.text, side));
    note_ = new QPlainTextEdit(side);
    note_->setObjectName(QStringLiteral("note"));
    note_->setFont(ui_font(9));
    note_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    note_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { color: %1; background-color: %2; "
                       "border: 1px solid %3; }")
            .arg(side_colours.text, side_colours.field, side_colours.button_border));
    // Exactly five lines of the note font tall, plus 10 px for frame and margins.
    note_->setFixedHeight(QFontMetrics(ui_font(9)).lineSpacing() * 5 + 10);
    // The note saved under this path key is loaded each time the view is built, so unsaved edits
    // are lost when the side is rebuilt.
    note_->setPlainText(recorvane_note(_recorvane_notes(), key));
    v->addWidget(note_);
    auto *save_row = new QHBoxLayout;
    save_row->addStretch(1);
    QPushButton *save = light_button(QStringLiteral("Save"), side_colours.button, side);
    save->setObjectName(QStringLiteral("note-save"));
    connect(save, &QPushButton::clicked, this, [this] { save_note(); });
    save_row->addWidget(save);
    v->addLayout(save_row);
    note_status_ = text_label(QString(), ui_font(7), side_colours.secondary, side);
    note_status_->setObjectName(QStringLiteral("note-status"));
    v->addWidget(note_status_);
    v->addSpacing(4);
    v->addWidget(hline(side, side_colours.line));
    v->addSpacing(4);

    auto *head = new QHBoxLayout;
    head->addWidget(
        text_label(QStringLiteral("Revision Wizard"), ui_font(8, true), side_colours.text, side));
    head->addStretch(1);
    QPushButton *help = light_button(QStringLiteral("?"), side_colours.button, side);
    help->setFont(ui_font(7, true));
    help->setFixedWidth(help->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 2 + 12);
    connect(help, &QPushButton::clicked, this, [this] { show_code_helper(panel_); });
    head->addWidget(help);
    v->addLayout(head);

    auto *cur = new QHBoxLayout;
    cur->addWidget(
        text_label(QStringLiteral("Current:"), ui_font(8), side_colours.secondary, side));
    // Prefilled from the revision log for this key and file name. The user may edit it, and the
    // wizard reads it back trimmed.
    current_ = new QLineEdit(current_revision(_recorvane_revlog(), key, sel.name), side);
    current_->setObjectName(QStringLiteral("current"));
    current_->setFont(ui_font(8));
    current_->setStyleSheet(
        QStringLiteral("QLineEdit { color: %1; background-color: %2; "
                       "border: 1px solid %3; }")
            .arg(side_colours.text, side_colours.field, side_colours.button_border));
    // Ten '0' digits wide plus 8 px for the frame.
    current_->setFixedWidth(current_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10 + 8);
    cur->addWidget(current_);
    cur->addStretch(1);
    v->addLayout(cur);

    // preview_ and push_area_ stay empty until an action is chosen, and choose_action then fills
    // both.
    v->addLayout(action_row(side, [this](const QString &action) { choose_action(action); }));
    preview_ = text_label(QString(), ui_font(9, true), side_colours.preview, side);
    preview_->setObjectName(QStringLiteral("preview"));
    v->addWidget(preview_);
    push_area_ = new QVBoxLayout;
    v->addLayout(push_area_);
}

// Writes the note under the selected file's path key. The status line reports whether
// save_recorvane_note succeeded.
void ReviewWindow::save_note()
{
    if (!selected_ || !note_)
        return;
    const bool saved = save_recorvane_note(review_path_key(selected_->path), note_->toPlainText());
    if (note_status_)
        note_status_->setText(saved ? QStringLiteral("Saved.")
                                    : QStringLiteral("Not saved — see corvane.log"));
}

// Works only in the single view, where all four widgets exist. If next_revision throws on the
// current text, the error is logged and the preview, next_ and push area keep their old contents.
void ReviewWindow::choose_action(const QString &action)
{
    if (!selected_ || !current_ || !preview_ || !push_area_)
        return;
    QString next;
    try {
        next = next_revision(current_->text().trimmed(), action);
    } catch (const std::exception &e) {
        log(QStringLiteral("next_revision error: ") + QString::fromUtf8(e.what()));
        return;
    }
    next_ = next;
    preview_->setText(QStringLiteral("Next: ") + next);
    // One push button, carrying this revision; an earlier one goes.
    while (QLayoutItem *item = push_area_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    push_buttons_.clear();
    QWidget *side = preview_->parentWidget();
    // The label carries the revision to be pushed, so a changed action yields a new button rather
    // than a stale one.
    QPushButton *b = push_button(QStringLiteral("Push versioned copy (%1)…").arg(next), side);
    connect(b, &QPushButton::clicked, this, [this] { push_single(); });
    push_area_->addWidget(b, 0, Qt::AlignLeft);
    push_area_->addWidget(progress_ = progress_bar(side));
    push_status_ = text_label(QString(), ui_font(8), side_look(pal_).text, side, kWrap);
    push_status_->setObjectName(QStringLiteral("push-status"));
    push_area_->addWidget(push_status_);
}

// Pushes the selected file under next_. It does nothing before an action is chosen or while a push
// is running. The copy's name is the file name with the next revision applied.
void ReviewWindow::push_single()
{
    if (!selected_ || next_.isEmpty() || pushing_)
        return;
    PushItem item;
    item.source = selected_->path;
    item.name = selected_->name;
    item.key = review_path_key(selected_->path);
    // current_ exists whenever next_ does, because both come from the single view; the empty
    // string only covers a missing field.
    item.current = current_ ? current_->text().trimmed() : QString();
    item.next = next_;
    item.new_name = apply_revision_to_filename(item.name, item.next);
    push({item}, false);
}

// The bulk view: a count of checked files, a button that clears them, and wizard actions whose
// plan appears in push_area_.
void ReviewWindow::render_bulk(QVBoxLayout *v)
{
    QWidget *side = v->parentWidget();
    const SideLook look = side_look(pal_);
    v->addWidget(text_label(QStringLiteral("%1 files selected").arg(checked_.size()),
                            ui_font(10, true), look.text, side));
    QPushButton *clear = light_button(QStringLiteral("Clear selection"), look.button, side);
    clear->setObjectName(QStringLiteral("clear-selection"));
    connect(clear, &QPushButton::clicked, this, [this] { clear_selection(); });
    v->addWidget(clear, 0, Qt::AlignLeft);
    v->addSpacing(6);
    v->addWidget(text_label(QStringLiteral("Revision Wizard — applies to ALL selected"),
                            ui_font(8, true), look.text, side));
    v->addLayout(action_row(side, [this](const QString &action) { choose_bulk_action(action); }));
    push_area_ = new QVBoxLayout;
    push_area_->setSpacing(2);
    v->addLayout(push_area_);
}

// Plans the action for every checked key against the revision log. Each item is listed with its
// current and next revision, and "(none)" stands in for an empty current. Unlike the single view,
// the status and bar come before the push button.
void ReviewWindow::choose_bulk_action(const QString &action)
{
    if (!push_area_ || checked_.size() < 2)
        return;
    while (QLayoutItem *item = push_area_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    push_buttons_.clear();
    QStringList keys;
    // The keys are passed in the order checked_ iterates them, and plan_bulk's items follow from
    // that list.
    for (const QString &k : checked_)
        keys << k;
    bulk_items_ = plan_bulk(keys, _recorvane_revlog(), action);
    QWidget *side = right_->widget();
    const SideLook look = side_look(pal_);
    for (const PushItem &item : bulk_items_) {
        push_area_->addWidget(text_label(item.name, ui_font(7), look.secondary, side, kWrap));
        push_area_->addWidget(text_label(
            QStringLiteral("  %1 → %2")
                .arg(item.current.isEmpty() ? QStringLiteral("(none)") : item.current, item.next),
            ui_font(7), look.secondary, side));
    }
    push_status_ = text_label(QString(), ui_font(8), look.text, side, kWrap);
    push_status_->setObjectName(QStringLiteral("push-status"));
    push_area_->addWidget(push_status_);
    push_area_->addWidget(progress_ = progress_bar(side));
    QPushButton *b = push_button(QStringLiteral("Push %1…").arg(files(bulk_items_.size())), side);
    b->setObjectName(QStringLiteral("bulk-push"));
    connect(b, &QPushButton::clicked, this, [this] { push_bulk(); });
    push_area_->addWidget(b, 0, Qt::AlignLeft);
}

// Pushes the last planned bulk items. They are not replanned, so checks toggled after the plan was
// made are left out until an action is chosen again.
void ReviewWindow::push_bulk()
{
    if (pushing_ || bulk_items_.empty())
        return;
    push(bulk_items_, true);
}

// The label may be absent before any action has been chosen, and then the text is dropped.
void ReviewWindow::set_push_status(const QString &text)
{
    if (push_status_)
        push_status_->setText(text);
}

// Buttons deleted by a rebuild are skipped through their QPointer. The bar restarts at 0 each time
// it is shown or hidden.
void ReviewWindow::set_pushing(bool on)
{
    pushing_ = on;
    for (const QPointer<QPushButton> &b : push_buttons_)
        if (b)
            b->setEnabled(!on);
    if (progress_) {
        progress_->setValue(0);
        progress_->setVisible(on);
    }
}

// Finds where copies go. A configured push root is probed first; with no root, or when the root is
// missing or not connected, the user is asked for a folder. The chosen folder is stored for this
// watched folder, and the next push then starts with the probe.
void ReviewWindow::push(std::vector<PushItem> items, bool bulk)
{
    const QString root = push_root_for(load_config(), folder_);
    auto ask = [this, items, bulk] {
        const std::optional<QString> chosen = choose_folder(
            this, QStringLiteral("Re-View — push folder"), QString(),
            bulk ? QStringLiteral("Choose where to push versioned copies for this project")
                 : QStringLiteral("Choose where to push versioned copies for this project (e.g. "
                                  "the live project folder on the network share)"));
        // Both a cancelled dialog and an empty choice cancel the push, and no config is written.
        if (!chosen || chosen->isEmpty()) {
            set_push_status(bulk ? QStringLiteral("Cancelled")
                                 : QStringLiteral("Cancelled — no destination chosen"));
            return;
        }
        const QString chosen_root = *chosen;
        change_config("_push_root", [&](Json &config) {
            set_push_root(config, folder_, chosen_root);
            return true;
        });
        // The config keeps the folder as chosen, and the push itself goes to its normalized form.
        push_to_root(items, bulk, normalize_path(*chosen));
    };
    if (root.isEmpty()) {
        ask();
        return;
    }
    // The push root is usually on a share: look at it off this thread, afresh, so a share
    // that went away is not taken for there (its folders would be made on the local disk).
    QPointer<ReviewWindow> self(this);
    // forget drops any cached answer for the root, so the probe reflects the share's state now
    // rather than earlier.
    ReachabilityService::instance().forget(root);
    ReachabilityService::instance().probe(
        root, ProbeKind::Folder, this, [self, ask, items, bulk, root](Reach reach) {
            if (!self)
                return;
            // Reachable pushes at once, Missing and NotConnected fall back to asking, and any
            // other answer is logged as the root not responding.
            if (reach == Reach::Reachable) {
                self->push_to_root(items, bulk, root);
            } else if (reach == Reach::Missing || reach == Reach::NotConnected) {
                ask();
            } else {
                log((bulk ? QStringLiteral("ReCorvane bulk push fatal error: ")
                          : QStringLiteral("recorvane apply revision error: ")) +
                    root + QStringLiteral(" is not responding"));
                self->set_push_status(
                    bulk ? QStringLiteral("Push failed — see corvane.log")
                         : QStringLiteral("Could not create the copy — see corvane.log"));
            }
        });
}

// Copies go into a folder named for today's date under the root. The confirmation names the file
// count for bulk, or for a single push the full path of the one new copy. Single mode reads
// items.front(), so items must not be empty.
void ReviewWindow::push_to_root(std::vector<PushItem> items, bool bulk, const QString &root)
{
    const QString dated = dated_folder(root, QDate::currentDate());
    const QString question =
        bulk ? QStringLiteral("This will create %1 in:\n\n%2\n\nOriginals are never "
                              "changed. Continue?")
                   .arg(files(items.size()), dated)
             : QStringLiteral("This will create:\n\n%1\n\nThe original file is never changed. "
                              "Continue?")
                   .arg(join_path(dated, items.front().new_name));
    const auto answer = show_message_box(QMessageBox::Question,
                                         bulk ? QStringLiteral("Re-View — push versioned copies")
                                              : QStringLiteral("Re-View — push versioned copy"),
                                         question, QMessageBox::Yes | QMessageBox::No, this);
    if (answer != QMessageBox::Yes) {
        set_push_status(QStringLiteral("Cancelled"));
        return;
    }
    run_push(std::move(items), bulk, dated);
}

// Disables the push buttons and shows the bar, then copies on a worker thread. Results reach the
// window only through post_to and the QPointer, so a window closed mid-push just ignores them.
void ReviewWindow::run_push(std::vector<PushItem> items, bool bulk, const QString &dated)
{
    set_pushing(true);
    set_push_status(bulk ? QStringLiteral("Pushing %1…").arg(files(items.size()))
                         : QStringLiteral("Copying…"));
    QPointer<ReviewWindow> self(this);
    const int count = int(items.size());
    run_in_background([self, items, bulk, dated, count] {
        QElapsedTimer since;
        since.start();
        // Throttled to one update per 100 ms unless a file has just finished. The value is per
        // mille of the whole run. For example, with 4 files, file index 1 half done gives 1000 ×
        // 1.5 / 4 = 375. A file of unknown size (total 0) counts as complete.
        auto progress = [self, count, &since](int index, qint64 done, qint64 total) {
            if (since.elapsed() < 100 && done < total)
                return; // a few updates a second are enough
            since.restart();
            const double part = total > 0 ? double(done) / double(total) : 1.0;
            const int value = int(1000.0 * (index + part) / std::max(1, count));
            post_to(self.data(), [self, value] {
                if (self && self->progress_)
                    self->progress_->setValue(value);
            });
        };
        PushOutcome outcome;
        try {
            // An exception anywhere in the copy marks the whole run fatal after logging, so the
            // outcome is always posted back.
            outcome = push_versioned_copies(items, dated, bulk, progress);
        } catch (const std::exception &e) {
            log((bulk ? QStringLiteral("ReCorvane bulk push fatal error: ")
                      : QStringLiteral("recorvane apply revision error: ")) +
                QString::fromUtf8(e.what()));
            outcome.fatal = true;
        }
        post_to(self.data(), [self, outcome, bulk, dated, items] {
            if (!self)
                return;
            self->set_pushing(false);
            QString text;
            if (outcome.fatal)
                text = bulk ? QStringLiteral("Push failed — see corvane.log")
                            : QStringLiteral("Could not create the copy — see corvane.log");
            else if (bulk)
                text = QStringLiteral("Pushed %1/%2 to %3")
                           .arg(outcome.done)
                           .arg(files(size_t(outcome.count)), dated);
            else
                text = QStringLiteral("Created: ") + outcome.created.value(0);
            // The revision-log warning is added only when the copies themselves did not fail.
            if (!outcome.fatal && !outcome.revlog_saved)
                text += QStringLiteral("\nThe revision log could not be saved — see corvane.log");
            self->set_push_status(text);
            // The wizard goes on from what was pushed, if the same drawing is still shown.
            if (!bulk && !outcome.fatal && self->selected_ && self->current_ &&
                review_path_key(self->selected_->path) == items.front().key)
                self->current_->setText(items.front().next);
        });
    });
}

// The window owns nothing beyond itself and deletes itself on close. dock places it at 760 × 560
// against the panel.
void open_recorvane(FloatingPanel &panel, const QString &folder)
{
    auto *win = new ReviewWindow(panel, folder);
    panel.dock(win, 760, 560);
    win->show();
    win->raise();
}

// A reference window of the revision and status codes in fixed light colours, whatever the panel's
// theme. It deletes itself on close and is returned so that callers can reach it.
QWidget *show_code_helper(FloatingPanel &panel)
{
    auto *win = new QWidget(&panel, Qt::Window);
    win->setObjectName(QStringLiteral("code-helper"));
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setWindowTitle(QStringLiteral("Revision & Status Codes"));
    win->setAttribute(Qt::WA_StyledBackground);
    win->setStyleSheet(QStringLiteral("QWidget#code-helper { background-color: #ffffff; }"));
    auto *v = new QVBoxLayout(win);
    v->setContentsMargins(14, 12, 14, 10);
    v->setSpacing(4);
    v->addWidget(text_label(QStringLiteral("What Corvane reads from the filename"),
                            ui_font(10, true), kText, win));
    struct Code {
        const char *code, *title, *text;
    };
    static const Code scheme[] = {
        {"P0n.nn", "Work In Progress (WIP / S0)",
         "Internal draft — not yet shared outside your team."},
        {"P0n", "Shared (S1–S7)", "Issued for coordination, review, or information."},
        {"C0n", "Published (A/B)", "Contractual — issued for construction or as-built."},
    };
    for (const Code &c : scheme) {
        auto *row = new QWidget(win);
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(QStringLiteral("background-color: %1;").arg(kLightBg));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(8, 4, 8, 4);
        QLabel *code = text_label(QString::fromUtf8(c.code), mono_font(9), kPreview, row);
        // Replaces the plain mono font that text_label set with a bold one of the same size.
        code->setFont([] {
            QFont f = mono_font(9);
            f.setBold(true);
            return f;
        }());
        // Eight '0' digits wide, so the code column lines up across the rows.
        code->setFixedWidth(code->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8);
        h->addWidget(code, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->addWidget(text_label(QString::fromUtf8(c.title), ui_font(9, true), kText, row));
        texts->addWidget(
            text_label(QString::fromUtf8(c.text), ui_font(8), QStringLiteral("#666666"), row, 280));
        h->addLayout(texts, 1);
        v->addWidget(row);
    }
    v->addSpacing(8);
    v->addWidget(
        text_label(QStringLiteral("General BS 1192 / NBS suitability codes (reference only)"),
                   ui_font(10, true), kText, win, 410));
    static const std::pair<const char *, const char *> suitability[] = {
        {"S0", "Work in progress"},
        {"S1", "Suitable for coordination"},
        {"S2", "Suitable for information"},
        {"S3", "Suitable for review and comment"},
        {"S4", "Suitable for stage approval"},
        {"A1/A2…", "Authorised for construction / as-built"},
    };
    // Each code and its meaning go in a plain layout on the window's white background, unlike the
    // shaded rows above.
    for (const auto &[code_text, text] : suitability) {
        auto *h = new QHBoxLayout;
        h->setContentsMargins(8, 0, 8, 0);
        QFont bold = mono_font(8);
        bold.setBold(true);
        QLabel *code =
            text_label(QString::fromUtf8(code_text), bold, QStringLiteral("#888888"), win);
        // The same eight-digit width as the rows above, so both tables share a code column.
        code->setFixedWidth(code->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8);
        h->addWidget(code);
        h->addWidget(
            text_label(QString::fromUtf8(text), ui_font(8), QStringLiteral("#666666"), win), 1);
        v->addLayout(h);
    }
    v->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), win);
    close->setStyleSheet(QStringLiteral("QPushButton { color: %1; background-color: #eeeeee; "
                                        "border: 1px solid #cccccc; padding: 3px 12px; }")
                             .arg(kText));
    QObject::connect(close, &QPushButton::clicked, win, &QWidget::close);
    v->addWidget(close, 0, Qt::AlignHCenter);
    panel.dock(win, 440, 480);
    win->show();
    return win;
}

} // namespace corvane
