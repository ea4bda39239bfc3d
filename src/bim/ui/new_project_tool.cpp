/*
 * A window that gathers a project number, name, template folder and location, then creates the
 * project by copying the template on a worker thread. Each field edit calls changed, which
 * refreshes the preview and enables Create only when can_create_project agrees and the
 * reachability check of the current template text found a folder. create starts create_project
 * through run_then with a shared TreeCopyProgress; a 100 ms timer feeds its counters into a
 * progress dialog. finished clears the busy state and either hands the new folder to the desktop
 * and closes, or reports the outcome. Closing while busy only sets the cancel flag and leaves the
 * close to finished.
 */
#include "bim/ui/new_project_tool.h"

#include "bim/new_project.h"
#include "bim/ui/tool_session.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/reachability.h"
#include "core/theme.h"
#include "core/ui/dialogs.h"
#include "core/ui/eliding_button.h"
#include "core/ui/message_box.h"
#include "core/ui/placement.h"
#include "core/ui/theme_ui.h"
#include "core/worker.h"
#include "platform/paths.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <memory>

namespace corvane {

namespace {

// Title for the progress dialog and the message boxes; the window itself is titled "New Project".
const QString CAPTION = QStringLiteral("Corvane \u2014 New Project");

class NewProjectWindow : public QWidget {
public:
    explicit NewProjectWindow(const std::optional<QString> &template_dir);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLineEdit *add_field(QGridLayout *grid, const QString &label, const char *name);
    QPushButton *add_browse(QGridLayout *grid, QLineEdit *field, const QString &title,
                            const char *name);
    QString folder_name() const;
    void changed();
    void check_template();
    void create();
    void set_busy(bool busy);
    void finished(const ProjectResult &result, const QString &folder);

    ThemePalette pal_;
    QLineEdit *number_ = nullptr;
    QLineEdit *name_ = nullptr;
    QLineEdit *template_ = nullptr;
    QLineEdit *location_ = nullptr;
    QPushButton *browse_template_ = nullptr;
    QPushButton *browse_location_ = nullptr;
    QLabel *preview_ = nullptr;
    QPushButton *create_ = nullptr;
    // Whether the template field names an existing folder, asked off the GUI thread.
    QString template_checked_;
    // Only meaningful while template_checked_ equals the current field text; any edit resets both.
    bool template_is_folder_ = false;
    // True from create until finished. While it is set, inputs are disabled, Create stays off and
    // closing is deferred.
    bool busy_ = false;
    // Set when the user closes during a copy, so finished closes the window without showing any
    // message.
    bool close_when_done_ = false;
    // Shared with the worker, which keeps its own copy, so the counters stay valid after this
    // pointer is reset.
    std::shared_ptr<TreeCopyProgress> progress_;
    // Null whenever no copy is running.
    QProgressDialog *progress_dialog_ = nullptr;
    QTimer progress_poll_;
};

NewProjectWindow::NewProjectWindow(const std::optional<QString> &template_dir)
    : pal_(get_theme_palette(configured_theme(load_config())))
{
    // The window deletes itself once a close is accepted; closeEvent refuses while busy, so it
    // never goes away under a running copy.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("New Project"));
    if (QFileInfo::exists(ICON_PATH()))
        setWindowIcon(QIcon(ICON_PATH()));
    apply_theme(this, pal_);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    auto *heading = new QLabel(QStringLiteral("New Project"));
    heading->setFont(ui_font(12, true));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(pal_.orange));
    grid->addWidget(heading, 0, 0, 1, 3, Qt::AlignLeft);

    // Each add_field appends a caption row and a field row. add_browse places its button on the
    // last row, so it must come straight after its field.
    number_ = add_field(grid, QStringLiteral("Project number"), "number");
    name_ = add_field(grid, QStringLiteral("Project name"), "name");
    template_ = add_field(grid, QStringLiteral("Template folder"), "template");
    browse_template_ = add_browse(grid, template_, QStringLiteral("Choose the template folder"),
                                  "browse_template");
    location_ = add_field(grid, QStringLiteral("Create in"), "location");
    browse_location_ = add_browse(
        grid, location_, QStringLiteral("Where should the project be created?"), "browse_location");

    preview_ = new QLabel;
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setFont(ui_font(8));
    preview_->setStyleSheet(QStringLiteral("color: %1;").arg(pal_.green));
    preview_->setWordWrap(true);
    preview_->setFixedWidth(380);
    preview_->setContentsMargins(0, 10, 0, 0);
    grid->addWidget(preview_, grid->rowCount(), 0, 1, 3, Qt::AlignLeft);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 12, 0, 0);
    buttons->setSpacing(6);
    buttons->addStretch(1);
    create_ = flat_button(
        QStringLiteral("Create"), "create", ui_font(9, true),
        QStringLiteral("QPushButton { color: #000000; background-color: %1; border: none; "
                       "padding: 5px 14px; }"
                       "QPushButton:disabled { color: %2; background-color: %3; }")
            .arg(pal_.orange, pal_.fg_muted, pal_.btn_bg));
    // Stays off until changed finds everything valid.
    create_->setEnabled(false);
    auto *cancel = flat_button(QStringLiteral("Cancel"), "cancel", ui_font(9),
                               QStringLiteral("QPushButton { color: %1; background-color: %2; "
                                              "border: none; padding: 5px 14px; }")
                                   .arg(pal_.fg, pal_.btn_bg));
    buttons->addWidget(create_);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, grid->rowCount(), 0, 1, 3);

    // Return acts like Create, but only when Create is enabled.
    for (QLineEdit *field : {number_, name_, template_, location_}) {
        connect(field, &QLineEdit::textChanged, this, [this] { changed(); });
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (create_->isEnabled())
                create();
        });
    }
    // Connected after changed, so changed runs first while the old check is still stored; that
    // check no longer matches the new text, so Create turns off at once.
    connect(template_, &QLineEdit::textChanged, this, [this] { check_template(); });
    connect(create_, &QPushButton::clicked, this, [this] { create(); });
    // Goes through closeEvent, so Cancel during a copy cancels it.
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(&progress_poll_, &QTimer::timeout, this, [this] {
        if (!progress_dialog_ || !progress_)
            return;
        const qint64 total = progress_->bytes_total.load();
        const qint64 items = progress_->entries_total.load();
        // The dialog counts in thousandths. Bytes are used when there are any, otherwise items:
        // 250 of 1000 bytes gives 250. Before the listing ends both totals are 0 and the bar shows
        // 0.
        progress_dialog_->setValue(
            total > 0 ? int(progress_->bytes_done.load() * 1000 / total)
                      : (items > 0 ? int(progress_->entries_done.load() * 1000 / items) : 0));
        // Once cancel is set, the label is left alone so "Cancelling…" stays visible.
        if (items > 0 && !progress_->cancel.load()) {
            progress_dialog_->setLabelText(
                QStringLiteral("Copying the template \u2014 %1 of %2 items")
                    .arg(QLocale().toString(progress_->entries_done.load()),
                         QLocale().toString(items)));
        }
    });

    // setText emits textChanged, so the template check starts right away.
    if (template_dir)
        template_->setText(field_path(*template_dir));
    location_->setText(default_project_location(load_config()));
    // Called explicitly so the preview and button state are set even when no field text changed;
    // the fixed size is taken after that.
    changed();
    setFixedSize(sizeHint());
}

QLineEdit *NewProjectWindow::add_field(QGridLayout *grid, const QString &label, const char *name)
{
    auto *caption = new QLabel(label);
    caption->setFont(ui_font(8));
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(pal_.fg_muted));
    caption->setContentsMargins(0, 8, 0, 0);
    // The caption spans all three columns; the field takes two, leaving column 2 for a Browse
    // button.
    grid->addWidget(caption, grid->rowCount(), 0, 1, 3, Qt::AlignLeft);

    auto *field = new QLineEdit;
    field->setObjectName(QLatin1String(name));
    field->setFont(ui_font(9));
    field->setMinimumWidth(300);
    field->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background-color: %2; border: "
                                        "none; padding: 3px; margin-bottom: 2px; }")
                             .arg(pal_.fg, pal_.btn_bg));
    grid->addWidget(field, grid->rowCount(), 0, 1, 2);
    return field;
}

QPushButton *NewProjectWindow::add_browse(QGridLayout *grid, QLineEdit *field, const QString &title,
                                          const char *name)
{
    auto *browse = flat_button(QStringLiteral("Browse\u2026"), name, ui_font(8),
                               QStringLiteral("QPushButton { color: %1; background-color: %2; "
                                              "border: none; padding: 3px 10px; }")
                                   .arg(pal_.fg, pal_.btn_bg));
    // rowCount() - 1 is the row of the field just added.
    grid->addWidget(browse, grid->rowCount() - 1, 2, Qt::AlignRight);
    connect(browse, &QPushButton::clicked, this, [this, field, title] {
        // The chooser starts at the field's trimmed text; cancelling or an empty choice leaves the
        // field unchanged.
        const std::optional<QString> chosen = choose_folder(this, title, field->text().trimmed());
        if (chosen && !chosen->isEmpty())
            field->setText(normalize_path(*chosen));
    });
    return browse;
}

QString NewProjectWindow::folder_name() const
{
    return project_folder_name(number_->text(), name_->text());
}

void NewProjectWindow::changed()
{
    const QString folder = folder_name();
    // Its room is kept from the start: the window is fixed, and Create stays put.
    set_fixed_lines_text(preview_, QString(), will_create_text(folder, location_->text()), 3);
    const bool template_ok =
        template_is_folder_ && template_checked_ == field_path(template_->text());
    create_->setEnabled(
        !busy_ && can_create_project(folder, location_->text(), template_->text(), template_ok));
}

void NewProjectWindow::check_template()
{
    const QString path = field_path(template_->text());
    // The old answer is dropped before probing, so a stale result can never enable Create; an
    // empty path is not probed.
    template_checked_.clear();
    template_is_folder_ = false;
    if (path.isEmpty())
        return;
    // The template usually sits on a share: the answer comes back within the time limit.
    ReachabilityService::instance().probe(path, ProbeKind::Folder, this, [this, path](Reach r) {
        // Answers for text that has since been edited are ignored; the newer probe delivers its
        // own.
        if (path != field_path(template_->text()))
            return; // typed on meanwhile
        template_checked_ = path;
        template_is_folder_ = r == Reach::Reachable;
        changed();
    });
}

void NewProjectWindow::create()
{
    const QString folder = folder_name();
    const QString tmpl = field_path(template_->text());
    const QString location = field_path(location_->text());
    // The same conditions as the Create button are checked again, and busy_ keeps a second press
    // from starting another copy.
    if (busy_ || folder.isEmpty() || location.isEmpty() || !template_is_folder_ ||
        template_checked_ != tmpl)
        return;
    set_busy(true);
    progress_ = std::make_shared<TreeCopyProgress>();
    progress_dialog_ = new QProgressDialog(QStringLiteral("Copying the template\u2026"),
                                           QStringLiteral("Cancel"), 0, 1000, this);
    progress_dialog_->setWindowTitle(CAPTION);
    // A window of its own: the theme's style sheet reaches it, its palette must too.
    progress_dialog_->setPalette(palette());
    progress_dialog_->setWindowModality(Qt::WindowModal);
    // Shown only for copies that take longer than 400 ms. With auto close and reset off, the
    // dialog stays up at 1000 until finished hides it.
    progress_dialog_->setMinimumDuration(400);
    progress_dialog_->setAutoClose(false);
    progress_dialog_->setAutoReset(false);
    // The cancel handler and the worker use this copy, so they keep a valid object after finished
    // resets progress_.
    const auto progress = progress_;
    connect(progress_dialog_, &QProgressDialog::canceled, this, [this, progress] {
        progress->cancel = true;
        if (progress_dialog_) {
            // The dialog is kept on screen with the new label until the copy has cleaned up and
            // finished runs.
            progress_dialog_->setLabelText(QStringLiteral("Cancelling\u2026"));
            progress_dialog_->show();
        }
    });
    progress_dialog_->setValue(0);
    progress_poll_.start(100);
    // The worker runs create_project off the GUI thread, and the result comes back to finished
    // with the folder name taken at the start.
    run_then<ProjectResult>(
        this,
        [tmpl, location, folder, progress] {
            return create_project(tmpl, location, folder, progress.get());
        },
        [this, folder](ProjectResult result) { finished(result, folder); });
}

// Create is not disabled here directly; changed turns it off because it reads busy_.
void NewProjectWindow::set_busy(bool busy)
{
    busy_ = busy;
    // Cancel stays live: closing the window cancels the copy.
    for (QWidget *child : std::initializer_list<QWidget *>{number_, name_, template_, location_,
                                                           browse_template_, browse_location_})
        child->setEnabled(!busy);
    changed();
}

void NewProjectWindow::finished(const ProjectResult &result, const QString &folder)
{
    // Busy is cleared first, so the close calls below are accepted by closeEvent.
    set_busy(false);
    progress_poll_.stop();
    if (progress_dialog_) {
        progress_dialog_->hide();
        progress_dialog_->deleteLater();
        progress_dialog_ = nullptr;
    }
    progress_.reset();
    // On success the window closes whether or not a close was requested during the copy.
    if (result.outcome == ProjectOutcome::Created) {
        hand_to_desktop(result.path, true, QStringLiteral("handle_newproject_arg open"));
        close_when_done_ = false;
        close();
        return;
    }
    // A close requested during the copy wins over any message.
    if (close_when_done_) {
        close();
        return;
    }
    // A cancelled copy falls through both branches and shows nothing.
    if (result.outcome == ProjectOutcome::Exists) {
        show_message_box(QMessageBox::Critical, CAPTION,
                         QStringLiteral("A folder named:\n\n%1\n\nalready exists here. Nothing "
                                        "was changed \u2014 choose a different number/name or "
                                        "location.")
                             .arg(folder),
                         QMessageBox::Ok, this);
    } else if (result.outcome == ProjectOutcome::Failed) {
        show_message_box(QMessageBox::Critical, CAPTION,
                         QStringLiteral("Could not create the project:\n\n") + result.error,
                         QMessageBox::Ok, this);
    }
}

void NewProjectWindow::closeEvent(QCloseEvent *event)
{
    if (busy_) {
        // Closing during the copy cancels it; the window goes once the copy has cleaned up.
        if (progress_)
            progress_->cancel = true;
        close_when_done_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace

QWidget *open_newproject_window(const std::optional<QString> &template_dir)
{
    auto *window = new NewProjectWindow(template_dir);
    centre_window(window, nullptr, true);
    window->show();
    window->activateWindow();
    // The number field is found by the object name add_field gave it.
    window->findChild<QLineEdit *>(QStringLiteral("number"))->setFocus();
    return window;
}

void handle_newproject_arg(const std::optional<QString> &template_dir)
{
    try {
        // Blocks until the window closes; any exception is only logged and never rethrown.
        run_until_closed(open_newproject_window(template_dir));
    } catch (const std::exception &e) {
        log(QStringLiteral("handle_newproject_arg error: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace corvane
