/*
 * Runs the save-attachments flow from gathering e-mails to saving their attachments. Candidate
 * e-mails are gathered on the worker pool while a nested event loop keeps the UI responsive. A
 * chooser dialog then lets the user tick e-mails and accepts dropped message files. Each ticked
 * e-mail gets its own modal dialog, in order, where the sender, subject, destination folder and
 * attachments can be edited before saving. A reachability probe runs before each save, which then
 * runs on the pool and reports progress through a shared cancel flag. Cancel in any e-mail dialog
 * stops the whole run, while Skip or closing moves on to the next e-mail.
 */
#include "mail/ui/save_attachments_tool.h"

#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "core/reachability.h"
#include "core/theme.h"
#include "core/ui/dialogs.h"
#include "core/ui/eliding_button.h"
#include "core/ui/message_box.h"
#include "core/ui/placement.h"
#include "core/ui/row_list.h"
#include "core/ui/theme_ui.h"
#include "core/worker.h"
#include "mail/attachment_save.h"
#include "mail/mail_source.h"
#include "platform/paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

namespace corvane {

namespace {

// Title of the busy window and of the warning box shown when a save fails.
const QString CAPTION = QStringLiteral("Corvane — Save Attachments");

// Work that reads files runs on the pool while the event loop keeps windows alive; a small
// window says what is happening when it takes a moment.
template <typename R> R wait_for(std::function<R()> work, const ThemePalette &pal)
{
    // The local loop blocks the caller until run_then's callback stores the result and quits it;
    // `context` is the receiver of both that callback and the timer below, so when the function
    // returns the QObject goes away and neither can fire into the dead locals.
    QEventLoop loop;
    std::optional<R> result;
    QObject context;
    // A failure must still end the wait: it gives an empty result.
    std::function<R()> guarded = [work = std::move(work)] {
        try {
            return work();
        } catch (const std::exception &e) {
            log(QStringLiteral("handle_saveattachments_arg error: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            log(QStringLiteral("handle_saveattachments_arg error: unknown failure"));
        }
        return R{};
    };
    run_then<R>(&context, std::move(guarded), [&](R r) {
        result = std::move(r);
        loop.quit();
    });
    std::unique_ptr<QWidget> busy;
    // If the work finishes within 400 ms the loop quits before this fires, so quick reads show no
    // window at all; otherwise the window lives in `busy` and is deleted, and so closed, when the
    // function returns.
    QTimer::singleShot(400, &context, [&] {
        busy = std::make_unique<QWidget>(nullptr, Qt::Dialog);
        busy->setWindowTitle(CAPTION);
        apply_theme(busy.get(), pal);
        auto *layout = new QVBoxLayout(busy.get());
        layout->setContentsMargins(24, 18, 24, 18);
        layout->addWidget(new QLabel(QStringLiteral("Reading e-mails…"), busy.get()));
        busy->show();
    });
    loop.exec();
    // Reached only after the callback quit the loop, which it does just after filling `result`; on
    // a thrown failure that value is the default-constructed R from `guarded`.
    return std::move(*result);
}

void centre_on_screen(QWidget *window)
{
    // The size is settled first so that centring uses the window's final size rather than its
    // initial one.
    window->adjustSize();
    centre_window(window);
}

QLabel *label(const QString &text, const QString &colour, double points, bool bold = false)
{
    // Created without a parent; it is owned by whichever layout the caller adds it to.
    auto *l = new QLabel(text);
    l->setFont(ui_font(points, bold));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return l;
}

// Buttons carry names, so that tests (and accessibility tools) find them.
QPushButton *button(const QString &text, const char *name)
{
    auto *b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    return b;
}

QPushButton *accent_button(const QString &text, const char *name, const ThemePalette &pal)
{
    QPushButton *b = button(text, name);
    b->setFont(ui_font(9, true));
    // Text is black on the orange accent; when disabled, the muted colours make Continue or Save
    // read as unavailable.
    b->setStyleSheet(QStringLiteral("QPushButton { color: #000000; background-color: %1; border: "
                                    "none; padding: 4px 14px; } QPushButton:disabled { color: "
                                    "%2; background-color: %3; }")
                         .arg(pal.orange, pal.fg_muted, pal.btn_bg));
    return b;
}

// Check box texts take "&" for a keyboard shortcut; names and subjects mean it literally.
QString literal(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Senders' names can be hundreds of characters long: the box shows the middle elided and
// the whole text as its tooltip.
void set_box_text(QCheckBox *box, const QString &text, int max_px)
{
    const QString shown = QFontMetrics(box->font()).elidedText(text, Qt::ElideMiddle, max_px);
    box->setText(literal(shown));
    // elidedText gives the text back unchanged when it fits, so the tooltip is set only when
    // something was cut; boxes in the chooser allow 820 px and attachment boxes 400 px.
    box->setToolTip(shown == text ? QString() : text);
}

QString shown_path(const QString &path)
{
    const QString home = QDir::homePath();
    // Only a whole home prefix is replaced: with home /home/u, "/home/u/Downloads" shows as
    // "~/Downloads", but "/home/user2" is left as is because it does not start with "/home/u/".
    if (path == home || path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

// ---------------------------------------------------------------------------------------
// The chooser of e-mails.

class ChooserDialog : public QDialog {
public:
    // `empty_note` says why the list starts empty; it goes once e-mails are dropped.
    ChooserDialog(std::vector<Candidate> candidates, const QStringList &problems,
                  const ThemePalette &pal, QString empty_note = {})
        : candidates_(std::move(candidates)), pal_(pal), empty_note_(std::move(empty_note))
    {
        setObjectName(QStringLiteral("choose_emails"));
        setWindowTitle(QStringLiteral("Save Attachments — choose emails"));
        apply_theme(this, pal);
        setAcceptDrops(true);

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 12, 14, 12);
        layout->addWidget(
            label(QStringLiteral("Choose emails to save attachments from"), pal.orange, 12, true));

        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(
            QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background-color: %1; }")
                .arg(pal.bg));
        auto *list = new QWidget;
        list->setAutoFillBackground(false);
        boxes_layout_ = new QVBoxLayout(list);
        boxes_layout_->setContentsMargins(0, 4, 0, 4);
        // A trailing stretch keeps the check boxes packed at the top; add_box inserts above it.
        boxes_layout_->addStretch();
        scroll->setWidget(list);
        scroll_ = scroll;
        layout->addWidget(scroll, 1);

        hint_ = label(QString(), pal.fg_muted, 8);
        hint_->setObjectName(QStringLiteral("hint"));
        hint_->setWordWrap(true);
        layout->addWidget(hint_);

        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        continue_ = accent_button(QStringLiteral("Continue"), "continue", pal);
        auto *cancel = button(QStringLiteral("Cancel"), "cancel");
        buttons->addWidget(continue_);
        buttons->addWidget(cancel);
        layout->addLayout(buttons);
        connect(continue_, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

        // Boxes are built before show_hint, which tests whether candidates_ is empty, and refresh
        // then enables Continue if any candidate starts ticked.
        for (size_t i = 0; i < candidates_.size(); ++i)
            add_box(i);
        show_hint(problems);
        refresh();
    }

    // Returns the ticked e-mails in list order, which is the order their dialogs open in.
    std::vector<MailItem> chosen() const
    {
        std::vector<MailItem> items;
        for (size_t i = 0; i < boxes_.size(); ++i)
            if (boxes_[i]->isChecked())
                items.push_back(candidates_[i].item);
        return items;
    }

    void fit()
    {
        // An empty list still leaves room to drop e-mails on.
        const int rows = std::max(std::min<int>(int(boxes_.size()), 14), boxes_.empty() ? 4 : 1);
        // Row height is the first box's height plus 6 px, or 20 px with no boxes; for example 20
        // boxes 18 px tall give min(20, 14) = 14 rows, so 14 × 24 + 8 = 344 px, and an empty list
        // gets 4 × 20 + 8 = 88 px.
        const int row = boxes_.empty() ? 20 : boxes_.front()->sizeHint().height() + 6;
        int width = 420;
        for (QCheckBox *box : boxes_)
            width = std::max(width, box->sizeHint().width() + 30);
        // The width is the widest box plus 30 px, at least 420 and at most 900; the height set
        // here is replaced on the next line.
        scroll_->setFixedSize(std::min(width, 900), rows * row + 8);
        // Fewer rows on a screen too low for fourteen: Continue stays in view.
        scroll_->setFixedHeight(std::min(rows * row + 8, height_left_for(this, scroll_)));
        // The dialog is fixed to its new size hint so it grows after e-mails are dropped; fit is
        // called again from add_items for that reason.
        setFixedSize(sizeHint());
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        // A drag is accepted only if it carries at least one local file, so other content shows no
        // drop target.
        if (!dropped_files(event->mimeData()).isEmpty())
            event->acceptProposedAction();
    }

    void dropEvent(QDropEvent *event) override
    {
        const QStringList files = dropped_files(event->mimeData());
        if (files.isEmpty())
            return;
        event->acceptProposedAction();
        hint_->setText(QStringLiteral("Reading e-mails…"));
        // Files are parsed on the pool; the hint reads "Reading e-mails…" until the callback adds
        // the e-mails and replaces it with any problems reported.
        run_then<std::pair<std::vector<MailItem>, QStringList>>(
            this,
            [files] {
                QStringList problems;
                auto items = read_message_files(files, &problems,
                                                QStringLiteral("saveattachments selection"));
                return std::make_pair(std::move(items), problems);
            },
            [this](std::pair<std::vector<MailItem>, QStringList> read) {
                add_items(read.first);
                show_hint(read.second);
            });
    }

private:
    // Gives only local file paths, skipping non-file URLs; null mime data yields an empty list.
    static QStringList dropped_files(const QMimeData *data)
    {
        QStringList files;
        if (data && data->hasUrls())
            for (const QUrl &url : data->urls())
                if (url.isLocalFile())
                    files << url.toLocalFile();
        return files;
    }

    // Reads candidates_[i], so the candidate must already be appended; the new box is pushed onto
    // boxes_ to stay index-aligned with candidates_.
    void add_box(size_t i)
    {
        auto *box = new QCheckBox;
        box->setFont(ui_font(8));
        set_box_text(box, chooser_label(candidates_[i].item), 820);
        box->setChecked(candidates_[i].ticked);
        connect(box, &QCheckBox::toggled, this, [this] { refresh(); });
        // count() - 1 is the position of the trailing stretch, so each new box lands just above
        // it, after the existing ones.
        boxes_layout_->insertWidget(boxes_layout_->count() - 1, box);
        boxes_.push_back(box);
    }

    // Dropped e-mails count as given: ticked, and listed once.
    void add_items(const std::vector<MailItem> &items)
    {
        for (const MailItem &item : items) {
            // Dropped e-mails without attachments are left out without any note.
            if (item.attachments.empty())
                continue;
            // Matching by id means dropping an e-mail that is already listed ticks its existing
            // box instead of adding a second row.
            const auto same =
                std::find_if(candidates_.begin(), candidates_.end(),
                             [&](const Candidate &c) { return c.item.id() == item.id(); });
            if (same != candidates_.end()) {
                boxes_[size_t(same - candidates_.begin())]->setChecked(true);
                continue;
            }
            candidates_.push_back({item, true});
            add_box(candidates_.size() - 1);
        }
        refresh();
        // Continue is re-evaluated and the dialog resized for the new rows.
        fit();
    }

    void show_hint(const QStringList &problems)
    {
        QStringList lines;
        // The empty note shows only while no candidates exist, so it vanishes once a drop adds
        // one; the drop instruction always comes last.
        if (!empty_note_.isEmpty() && candidates_.empty())
            lines << empty_note_;
        for (const QString &p : problems)
            lines << QStringLiteral("Couldn't use %1").arg(p);
        lines << QStringLiteral("Drop .eml, .msg or mbox files here to add them.");
        hint_->setText(lines.join(QLatin1Char('\n')));
    }

    void refresh()
    {
        // Continue is enabled only while at least one box is ticked; an empty list leaves it
        // disabled.
        continue_->setEnabled(
            std::any_of(boxes_.begin(), boxes_.end(), [](QCheckBox *b) { return b->isChecked(); }));
    }

    // Index-aligned with boxes_: box i ticks candidates_[i]. add_box and add_items always append
    // to both together, and chosen relies on this.
    std::vector<Candidate> candidates_;
    ThemePalette pal_;
    QString empty_note_;
    std::vector<QCheckBox *> boxes_;
    QVBoxLayout *boxes_layout_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QLabel *hint_ = nullptr;
    QPushButton *continue_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// One dialog per e-mail.

enum class EmailResult { Saved, Skipped, Cancel };

struct SaveJob {
    SaveOutcome outcome;
    bool pinned = false;
};

class EmailDialog : public QDialog {
public:
    EmailDialog(MailSource &source, const MailItem &item, int index, int total,
                const QStringList &pins, const ThemePalette &pal)
        : source_(source), item_(item), pal_(pal)
    {
        setObjectName(QStringLiteral("save_attachments"));
        setWindowTitle(QStringLiteral("Save Attachments"));
        apply_theme(this, pal);

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 12, 14, 12);
        layout->setSpacing(4);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(
            label(QStringLiteral("Save Attachments   (%1 of %2)").arg(index).arg(total), pal.orange,
                  12, true));

        const QString field_style = colours(pal.fg, pal.btn_bg);
        // Builds a caption plus a line edit whose width fits about 46 average characters plus 12
        // px; editing either field triggers refresh, so the preview follows the typed sender and
        // subject.
        auto field = [&](const QString &caption, const QString &value, const char *name) {
            layout->addSpacing(4);
            layout->addWidget(label(caption, pal.fg_muted, 8));
            auto *edit = new QLineEdit(value.trimmed());
            edit->setObjectName(QLatin1String(name));
            edit->setFont(ui_font(9));
            edit->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(field_style));
            edit->setFixedWidth(QFontMetrics(edit->font()).averageCharWidth() * 46 + 12);
            edit->setCursorPosition(0); // a long subject shows its beginning
            connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
            layout->addWidget(edit);
            return edit;
        };
        from_ = field(QStringLiteral("From"), item.sender, "from");
        subject_ = field(QStringLiteral("Subject"), item.subject, "subject");

        layout->addSpacing(4);
        layout->addWidget(label(QStringLiteral("Save into folder"), pal.fg_muted, 8));
        destinations_ = new QListWidget;
        destinations_->setObjectName(QStringLiteral("destinations"));
        destinations_->setFont(ui_font(8));
        destinations_->addItems(pins);
        destinations_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        keep_rows_whole(destinations_);
        QPalette list_pal = destinations_->palette();
        // The chosen folder stays marked when focus moves to another field.
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            list_pal.setColor(group, QPalette::Highlight, QColor(pal.orange));
            list_pal.setColor(group, QPalette::HighlightedText, QColor("#000000"));
        }
        destinations_->setPalette(list_pal);
        destinations_->setStyleSheet(
            QStringLiteral("QListWidget { %1 } QListWidget::item:selected { color: #000000; "
                           "background-color: %2; }")
                .arg(field_style, pal.orange));
        // The list is sized for exactly five rows plus its frame, with the scroll bar always
        // shown.
        const int row = QFontMetrics(destinations_->font()).height() + 2;
        destinations_->setFixedHeight(row * 5 + 2 * destinations_->frameWidth() + 2);
        layout->addWidget(destinations_);
        // A row of -1, as when the selection is cleared, leaves destination_ as it was.
        connect(destinations_, &QListWidget::currentRowChanged, this, [this](int r) {
            if (r >= 0) {
                destination_ = destinations_->item(r)->text();
                refresh();
            }
        });

        auto *browse_row = new QHBoxLayout;
        auto *browse = button(QStringLiteral("Browse…"), "browse");
        browse_ = browse;
        // Shows the destination after shown_path, so a folder under home starts with "~".
        destination_label_ = label(QString(), pal.fg_muted, 8);
        destination_label_->setObjectName(QStringLiteral("destination"));
        browse_row->addWidget(browse);
        browse_row->addWidget(destination_label_, 1);
        layout->addLayout(browse_row);
        connect(browse, &QPushButton::clicked, this, [this] { browse_folder(); });

        layout->addSpacing(4);
        layout->addWidget(label(QStringLiteral("Attachments"), pal.fg_muted, 8));
        // Many attachments scroll, with Save, Skip and Cancel below them in view.
        auto *attachments = new QWidget;
        auto *attachment_rows = new QVBoxLayout(attachments);
        attachment_rows->setContentsMargins(0, 0, 0, 0);
        attachment_rows->setSpacing(layout->spacing());
        // boxes_ stays index-aligned with item_.attachments; ticked and load_sizes both use that
        // index. Every attachment starts ticked.
        for (const MailAttachment &a : item.attachments) {
            auto *box = new QCheckBox;
            box->setFont(ui_font(8));
            set_box_text(box, attachment_label(a), 400);
            box->setChecked(true);
            connect(box, &QCheckBox::toggled, this, [this] { refresh(); });
            attachment_rows->addWidget(box);
            boxes_.push_back(box);
        }
        attachments_ = new FittingScrollArea(attachments);
        layout->addWidget(attachments_);

        preview_ = label(QString(), pal.green, 8);
        preview_->setObjectName(QStringLiteral("preview"));
        preview_->setWordWrap(true);
        preview_->setFixedWidth(420);
        layout->addSpacing(6);
        layout->addWidget(preview_);
        status_ = label(QString(), pal.fg_muted, 8);
        status_->setObjectName(QStringLiteral("status"));
        layout->addWidget(status_);

        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        save_ = accent_button(QStringLiteral("Save"), "save", pal);
        skip_ = button(QStringLiteral("Skip"), "skip");
        auto *cancel = button(QStringLiteral("Cancel"), "cancel");
        buttons->addWidget(save_);
        buttons->addWidget(skip_);
        buttons->addWidget(cancel);
        layout->addSpacing(6);
        layout->addLayout(buttons);
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        connect(skip_, &QPushButton::clicked, this, [this] { finish(EmailResult::Skipped); });
        connect(cancel, &QPushButton::clicked, this, [this] { cancel_pressed(); });

        // A single pinned folder is preselected; the currentRowChanged connection above already
        // exists, so this sets destination_ too.
        if (pins.size() == 1)
            destinations_->setCurrentRow(0);
        refresh();
        // refresh runs first so the preview line already holds its space; sizes then load in the
        // background.
        load_sizes();
        // Room is left for the preview, which grows to three lines once a folder is chosen.
        fit_scroll_to_screen(this, attachments_, 3 * preview_->fontMetrics().lineSpacing());
    }

    // Stays Skipped unless finish records something else, which covers the dialog being closed by
    // other means.
    EmailResult result_kind() const { return result_; }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // A save in progress finishes or is cancelled first; nothing is left half-done.
        if (saving_) {
            event->ignore();
            return;
        }
        result_ = EmailResult::Skipped;
        QDialog::closeEvent(event);
    }
    // Escape ends up here. While a save runs it does nothing; otherwise it counts as Skip, not
    // Cancel, so the run moves on to the next e-mail.
    void reject() override
    {
        if (!saving_)
            finish(EmailResult::Skipped);
    }

private:
    // Only Saved maps to Accepted; the caller reads result_kind, since Rejected covers both
    // Skipped and Cancel.
    void finish(EmailResult result)
    {
        result_ = result;
        QDialog::done(result == EmailResult::Saved ? Accepted : Rejected);
    }

    // When idle, Cancel ends the whole run at once. During a probe or save it only raises the
    // flags, and saved() closes the dialog with Cancel once the work reports back.
    void cancel_pressed()
    {
        if (!saving_) {
            finish(EmailResult::Cancel);
            return;
        }
        // Checked by the probe callback, so a save still waiting on its probe never starts.
        cancel_requested_ = true;
        cancel_flag_->store(true);
        status_->setText(QStringLiteral("Cancelling…"));
    }

    void browse_folder()
    {
        // The folder chooser opens at the current destination, or at home when none is set yet.
        const QString start = destination_.isEmpty() ? QDir::homePath() : destination_;
        // Without a parent: a chooser inside this window would inherit its colours, and its
        // own labels would be dark on dark.
        const auto chosen =
            choose_folder(nullptr, QStringLiteral("Choose a folder to save into"), start);
        if (!chosen || chosen->trimmed().isEmpty())
            return;
        // Signals are blocked so that clearing the pinned selection does not run the row handler;
        // the browsed folder then replaces destination_. A cancelled or blank choice leaves
        // everything unchanged.
        destinations_->blockSignals(true);
        destinations_->clearSelection();
        destinations_->setCurrentRow(-1);
        destinations_->blockSignals(false);
        destination_ = normalize_path(*chosen);
        refresh();
    }

    // The ticked attachments, in the order the e-mail lists them.
    std::vector<MailAttachment> ticked() const
    {
        std::vector<MailAttachment> chosen;
        for (size_t i = 0; i < boxes_.size(); ++i)
            if (boxes_[i]->isChecked())
                chosen.push_back(item_.attachments[i]);
        return chosen;
    }

    // Recomputed on each call from the destination, the e-mail's date and the current From and
    // Subject texts, so edits show up in both the preview and the save.
    QString target() const
    {
        return attachment_target_folder(destination_, item_.date, from_->text(), subject_->text());
    }

    void refresh()
    {
        // The preview stays blank until a destination is set, but always keeps three lines of
        // space.
        destination_label_->setText(shown_path(destination_));
        // Room for the line is kept from the start, so Save does not jump when it fills.
        set_fixed_lines_text(preview_, QStringLiteral("Will create:  "),
                             destination_.trimmed().isEmpty() ? QString() : target(), 3);
        // Save stays disabled while saving_ is set, whatever can_save decides.
        save_->setEnabled(!saving_ && can_save(destination_, from_->text(), subject_->text(),
                                               int(ticked().size())));
    }

    // MIME attachments are measured by decoding them, so the labels get their sizes a moment
    // after the dialog opens.
    void load_sizes()
    {
        // Nothing is fetched when every attachment already has a size.
        if (std::all_of(item_.attachments.begin(), item_.attachments.end(),
                        [](const MailAttachment &a) { return a.size.has_value(); }))
            return;
        // The pool job gets a copy of the item and a pointer to the source, so it never touches
        // this dialog's members.
        MailSource *source = &source_;
        const MailItem item = item_;
        run_then<MailItem>(
            this, [source, item] { return source->with_sizes(item); },
            [this](MailItem measured) {
                // Sizes are matched by part and name, so an attachment missing from the measured
                // copy keeps its old size; every label is rewritten either way.
                for (size_t i = 0; i < item_.attachments.size(); ++i) {
                    for (const MailAttachment &m : measured.attachments)
                        if (m.part == item_.attachments[i].part &&
                            m.name == item_.attachments[i].name)
                            item_.attachments[i].size = m.size;
                    set_box_text(boxes_[i], attachment_label(item_.attachments[i]), 400);
                }
            });
    }

    void set_busy(bool busy)
    {
        // Cancel is the one control left enabled, so a running save can still be stopped; refresh
        // then disables Save.
        saving_ = busy;
        for (QWidget *w :
             std::initializer_list<QWidget *>{from_, subject_, destinations_, browse_, skip_})
            w->setEnabled(!busy);
        for (QCheckBox *b : boxes_)
            b->setEnabled(!busy);
        refresh();
    }

    void save()
    {
        // Guards against a second click, or a call while Save is disabled, starting a parallel
        // save.
        if (saving_ || !save_->isEnabled())
            return;
        const QString folder = target();
        const std::vector<MailAttachment> chosen = ticked();
        set_busy(true);
        // Each save starts with a fresh, clear flag; the pool job and the progress callback share
        // it with cancel_pressed.
        cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
        status_->setText(QStringLiteral("Saving…"));
        // A share whose connection dropped would hang the save in its first mkdir, beyond
        // any Cancel: ask first, within a time limit. A missing folder is made afresh.
        const QString destination = destination_.trimmed();
        // The folder and ticked attachments were captured before the controls were locked; the
        // callback either starts the save or reports the failure through saved().
        ReachabilityService::instance().probe(
            destination, ProbeKind::Folder, this, [this, folder, chosen, destination](Reach r) {
                // Missing is made afresh. A local folder on a share that is not connected
                // would be made on the local disk beneath its mount point; a Windows path is
                // refused by the save itself.
                const bool go =
                    r == Reach::Reachable || r == Reach::Missing ||
                    (r == Reach::NotConnected && path_style(destination) != host_style());
                // If Cancel came while the probe ran, the save is not started; the error job then
                // reaches saved(), which sees cancel_requested_ and closes with Cancel instead of
                // showing the message.
                if (go && !cancel_requested_) {
                    start_save(folder, chosen);
                    return;
                }
                // Any other reach result becomes a failed job; the wording depends on whether the
                // share is not connected or not responding.
                SaveJob job;
                job.outcome.error = (r == Reach::NotConnected
                                         ? QStringLiteral("%1 is on a share that isn't connected")
                                         : QStringLiteral("%1 is not responding"))
                                        .arg(destination);
                saved(job);
            });
    }

    // Everything the pool job needs is copied or shared, never read from the dialog: the item
    // copy, the source pointer, memory_ and the cancel flag.
    void start_save(const QString &folder, const std::vector<MailAttachment> &chosen)
    {
        MailSource *source = &source_;
        const MailItem item = item_;
        auto memory = memory_;
        auto cancel = cancel_flag_;
        // The guard turns null if the dialog is destroyed, so posted progress text is dropped
        // instead of reaching the deleted status label.
        QPointer<QObject> guard(this);
        QLabel *status = status_;
        run_then<SaveJob>(
            this,
            [=] {
                // Holds the last percentage posted, so only changes reach the UI thread.
                int shown = -1;
                const SaveProgress progress = [&](const QString &name, qint64 done, qint64 total) {
                    // For example, 512 of 2048 bytes gives 25%, and the value is capped at 100. A
                    // total of 0 gives -1 and a message without a percentage.
                    const int percent =
                        total > 0 ? int(std::min<qint64>(100, done * 100 / total)) : -1;
                    if (percent != shown) {
                        shown = percent;
                        const QString text =
                            percent >= 0 ? QStringLiteral("Saving %1…  %2%").arg(name).arg(percent)
                                         : QStringLiteral("Saving %1…").arg(name);
                        post_to(guard, [guard, status, text] {
                            if (guard)
                                status->setText(text);
                        });
                    }
                    // The callback returns false once Cancel has set the flag, and that value goes
                    // back to save_attachments through the progress callback.
                    return !cancel->load();
                };
                SaveJob job;
                job.outcome = save_attachments(*source, item, chosen, folder, *memory, progress);
                // The folder is pinned only after a successful save.
                if (job.outcome.ok())
                    job.pinned = !pin_folder(folder).failed();
                return job;
            },
            [this](SaveJob job) { saved(job); });
    }

    // The result of every save attempt ends here, whether it was refused by the probe or ran on
    // the pool.
    void saved(const SaveJob &job)
    {
        // Controls are unlocked first, so after a failure the user can pick another folder and
        // press Save again.
        set_busy(false);
        status_->clear();
        // Success wins even if Cancel was pressed too late to stop it.
        if (job.outcome.ok()) {
            finish(EmailResult::Saved);
            return;
        }
        // A failure after Cancel closes the dialog quietly and ends the run.
        if (cancel_requested_) {
            finish(EmailResult::Cancel);
            return;
        }
        // Other failures are logged and shown, and the dialog stays open.
        log(QStringLiteral("saveattachments save error: ") + job.outcome.error);
        show_message_box(QMessageBox::Warning, CAPTION,
                         QStringLiteral("Could not save attachments:\n\n") + job.outcome.error,
                         QMessageBox::Ok, this);
    }

    // Held by reference; the caller keeps the source alive while each dialog runs.
    MailSource &source_;
    MailItem item_;
    ThemePalette pal_;
    QLineEdit *from_ = nullptr;
    QLineEdit *subject_ = nullptr;
    QListWidget *destinations_ = nullptr;
    QScrollArea *attachments_ = nullptr;
    QLabel *destination_label_ = nullptr;
    QLabel *preview_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *save_ = nullptr;
    QPushButton *skip_ = nullptr;
    QPushButton *browse_ = nullptr;
    std::vector<QCheckBox *> boxes_;
    QString destination_;
    bool saving_ = false;
    bool cancel_requested_ = false;
    // Shared with the pool job, which reads it on every progress report.
    std::shared_ptr<std::atomic<bool>> cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
    // Shared with each pool job this dialog starts, and passed to every save_attachments call.
    std::shared_ptr<SavedAttachments> memory_ = std::make_shared<SavedAttachments>();
    // Skipped by default, so a dialog that ends without a button press counts as skipped.
    EmailResult result_ = EmailResult::Skipped;
};

} // namespace

// Any exception thrown in the flow is logged and the run ends without a message.
void run_save_attachments(MailSource &source, const QString &recent_folder)
{
    try {
        const Json config = load_config();
        const QStringList pins = pinned_paths(config);
        const ThemePalette pal = get_theme_palette(configured_theme(config));
        // The icon is set only if the file exists and no window icon is set yet.
        if (QFileInfo::exists(ICON_PATH()) && QApplication::windowIcon().isNull())
            QApplication::setWindowIcon(QIcon(ICON_PATH()));

        MailSource *from = &source;
        // A failed gather logs and gives a default Gathered, so the chooser opens with its empty
        // note.
        const Gathered gathered =
            wait_for<Gathered>([from] { return gather_candidates(*from); }, pal);
        // With nothing found the chooser still opens: e-mails can be dropped on it.
        QString empty_note;
        if (gathered.candidates.empty()) {
            const QString where = shown_path(recent_folder);
            empty_note =
                source.anything_given()
                    ? QStringLiteral("No emails with attachments found — give e-mail files "
                                     "with attachments, or save some into %1.")
                          .arg(where)
                    : QStringLiteral("No e-mail files given. Save the e-mails from your mail "
                                     "program as files (.eml or .msg) and open them with "
                                     "Corvane, or save them into %1.")
                          .arg(where);
        }
        ChooserDialog chooser(gathered.candidates, gathered.problems, pal, empty_note);
        chooser.fit();
        centre_on_screen(&chooser);
        // Cancelling the chooser ends the run without opening any e-mail dialog.
        if (chooser.exec() != QDialog::Accepted)
            return;
        const std::vector<MailItem> chosen = chooser.chosen();
        // The chooser stays alive until the function returns but is hidden, so it does not sit
        // behind the e-mail dialogs.
        chooser.hide();

        // Dialogs open one at a time, numbered from 1. Saved and Skipped move on to the next
        // e-mail; only Cancel stops the loop.
        for (size_t i = 0; i < chosen.size(); ++i) {
            EmailDialog dialog(source, chosen[i], int(i) + 1, int(chosen.size()), pins, pal);
            centre_on_screen(&dialog);
            dialog.exec();
            if (dialog.result_kind() == EmailResult::Cancel)
                break;
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("handle_saveattachments_arg error: ") + QString::fromUtf8(e.what()));
    }
}

void handle_saveattachments_arg(const QStringList &files)
{
    // The download folder is both the source's recent folder and the folder named in the empty
    // note.
    const QString recent = download_folder();
    FileMailSource source(files, recent);
    run_save_attachments(source, recent);
}

} // namespace corvane
