/*
 * Runs the Re-Name tool: handle_rename_arg takes the given file or one chosen from the configured
 * inbox, checks through ReachabilityService that it is a regular file, then opens RenameWindow and
 * waits in run_until_closed. The window rebuilds the BIM name with build_bim_name on every edit.
 * create checks the name with name_refusal and runs create_named_copy on a worker; created reports
 * the result, hands the copy to the desktop and closes the window after a pause. busy_,
 * close_when_done_ and stop_copy_ make a close during a copy cancel it and wait for it to end.
 */
#include "bim/ui/rename_tool.h"

#include "bim/rename.h"
#include "bim/ui/preview_pane.h"
#include "bim/ui/tool_session.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/reachability.h"
#include "core/ui/dialogs.h"
#include "core/ui/dock.h"
#include "core/ui/message_box.h"
#include "core/ui/theme_ui.h"
#include "core/worker.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <sys/stat.h>

namespace corvane {

namespace {

const QString CAPTION = QStringLiteral("Corvane \u2014 Re-Name");
// The form column is fixed at FORM_WIDTH; with the preview on, the docked width grows by
// PREVIEW_WIDTH, to 800.
constexpr int FORM_WIDTH = 460;
constexpr int PREVIEW_WIDTH = 340;
constexpr int WINDOW_HEIGHT = 500;
// Delay before the window closes itself after a copy that worked.
constexpr int CLOSE_AFTER_MS = 1200;

// One window per file. extension_ is taken once from the file and added to every name built.
class RenameWindow : public QWidget {
public:
    explicit RenameWindow(const QString &file);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLineEdit *add_text(QGridLayout *grid, const QString &label, const char *name);
    QComboBox *add_list(QGridLayout *grid, const QString &label, const char *name,
                        const BimTable &table);
    QLabel *row_label(const QString &text, const char *colour, double points);
    RenameForm form() const;
    void update_name();
    void toggle_preview(bool on);
    void dock();
    void create();
    void created(const NamedCopyResult &result);

    QString file_;
    QString extension_;
    QLineEdit *project_ = nullptr;
    QLineEdit *originator_ = nullptr;
    QCheckBox *remember_ = nullptr;
    QComboBox *level_ = nullptr;
    QComboBox *type_ = nullptr;
    QComboBox *role_ = nullptr;
    QLineEdit *number_ = nullptr;
    QLineEdit *description_ = nullptr;
    QLabel *name_ = nullptr;
    QLabel *status_ = nullptr;
    QCheckBox *preview_check_ = nullptr;
    PreviewPane *preview_ = nullptr;
    QPushButton *create_ = nullptr;
    // True from create until created runs; create and closeEvent both test it.
    bool busy_ = false;
    bool close_when_done_ = false;
    // The flag the copy's progress callback polls; the worker shares it through its own reference.
    std::shared_ptr<std::atomic<bool>> stop_copy_;
};

// Only the normal background and the weight differ between the two buttons; hover and disabled
// colours are the same.
QString flat_button_style(const char *bg, bool bold)
{
    return QStringLiteral("QPushButton { color: #1a1a1a; background-color: %1; border: none; "
                          "padding: 5px 12px; font-weight: %2; }"
                          "QPushButton:hover { background-color: #cfcfcf; }"
                          "QPushButton:disabled { color: #9a9a9a; }")
        .arg(QLatin1String(bg), QLatin1String(bold ? "bold" : "normal"));
}

RenameWindow::RenameWindow(const QString &file) : file_(file), extension_(source_extension(file))
{
    // Closing destroys the window, which is what ends the first loop in run_until_closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(CAPTION);
    setMinimumSize(480, 420);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, QColor("#333333"));
    setPalette(pal);
    setAutoFillBackground(true);
    setFont(ui_font(9));
    setStyleSheet(QStringLiteral(
        "QLineEdit { background: white; color: #1a1a1a; border: 1px solid #9a9a9a; padding: 2px; }"
        "QComboBox { background: white; color: #1a1a1a; border: 1px solid #9a9a9a; "
        "padding: 2px 4px; }"
        "QComboBox QAbstractItemView { background: white; color: #1a1a1a; "
        "selection-background-color: #dddddd; selection-color: #1a1a1a; }"));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Top row: what is being named, and the preview switch.
    auto *top = new QHBoxLayout;
    top->setContentsMargins(16, 14, 16, 4);
    auto *naming = new QLabel(QStringLiteral("Naming: ") + QFileInfo(file).fileName());
    naming->setObjectName(QStringLiteral("naming"));
    naming->setWordWrap(true);
    naming->setMaximumWidth(430);
    naming->setFont(ui_font(8));
    naming->setStyleSheet(QStringLiteral("color: #666666;"));
    top->addWidget(naming, 1);
    preview_check_ = new QCheckBox(QStringLiteral("Preview"));
    preview_check_->setObjectName(QStringLiteral("preview_check"));
    preview_check_->setFont(ui_font(8));
    preview_check_->setStyleSheet(QStringLiteral("color: #333333;"));
    top->addWidget(preview_check_, 0, Qt::AlignRight | Qt::AlignTop);
    root->addLayout(top);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(2);
    root->addLayout(body, 1);

    auto *column = new QWidget;
    column->setFixedWidth(FORM_WIDTH);
    auto *form_layout = new QVBoxLayout(column);
    form_layout->setContentsMargins(0, 0, 0, 0);
    form_layout->setSpacing(0);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(16, 0, 16, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(6);
    form_layout->addLayout(grid);

    // A table with no entries makes add_list return nullptr, so level_, type_ and role_ may be
    // null, and every use checks them.
    const std::shared_ptr<const BimFields> fields = _load_fields();
    project_ = add_text(grid, QStringLiteral("Project"), "project");
    originator_ = add_text(grid, QStringLiteral("Originator"), "originator");
    // The originator starts from the configured default; with remember_ ticked, the request
    // carries the flag and the typed originator.
    originator_->setText(default_originator(load_config()));
    remember_ = new QCheckBox(QStringLiteral("Remember as default"));
    remember_->setObjectName(QStringLiteral("remember"));
    remember_->setChecked(true);
    remember_->setFont(ui_font(7));
    remember_->setStyleSheet(QStringLiteral("color: #888888;"));
    // The remember box takes a row of its own with an empty label cell, so it lines up under the
    // fields.
    const int remember_row = grid->rowCount();
    grid->addWidget(row_label(QString(), "#888888", 7), remember_row, 0);
    grid->addWidget(remember_, remember_row, 1);
    level_ = add_list(grid, QStringLiteral("Level"), "level", fields->level);
    type_ = add_list(grid, QStringLiteral("Type"), "type", fields->type);
    role_ = add_list(grid, QStringLiteral("Role"), "role", fields->role);
    number_ = add_text(grid, QStringLiteral("Number"), "number");
    description_ = add_text(grid, QStringLiteral("Description"), "description");

    name_ = new QLabel;
    name_->setObjectName(QStringLiteral("name"));
    name_->setWordWrap(true);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = mono_font(9);
    mono.setBold(true);
    name_->setFont(mono);
    name_->setStyleSheet(
        QStringLiteral("color: #1a6b1a; background-color: #f2f2f0; padding: 6px 8px;"));
    auto *name_box = new QVBoxLayout;
    name_box->setContentsMargins(16, 14, 16, 4);
    name_box->addWidget(name_);
    form_layout->addLayout(name_box);

    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setFont(ui_font(8));
    status_->setStyleSheet(QStringLiteral("color: #888888;"));
    status_->setContentsMargins(16, 2, 16, 0);
    form_layout->addWidget(status_);
    form_layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 14, 16, 14);
    buttons->setSpacing(6);
    buttons->addStretch(1);
    create_ = flat_button(QStringLiteral("Create Named Copy"), "create", ui_font(9, true),
                          flat_button_style("#dddddd", true));
    auto *cancel = flat_button(QStringLiteral("Cancel"), "cancel", ui_font(9),
                               flat_button_style("#eeeeee", false));
    buttons->addWidget(create_);
    buttons->addWidget(cancel);
    form_layout->addLayout(buttons);
    body->addWidget(column, 0);

    // The pane starts hidden and renders nothing until the Preview box is ticked.
    preview_ = new PreviewPane;
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->set_file(file_);
    preview_->setMinimumWidth(160);
    preview_->hide();
    body->addWidget(preview_, 1);
    body->addStretch(0);

    // Each edit rebuilds the name, and Return in any text field acts like the Create button.
    for (QLineEdit *edit : {project_, originator_, number_, description_}) {
        connect(edit, &QLineEdit::textChanged, this, [this] { update_name(); });
        connect(edit, &QLineEdit::returnPressed, this, [this] { create(); });
    }
    for (QComboBox *list : {level_, type_, role_}) {
        if (list)
            connect(list, &QComboBox::currentIndexChanged, this, [this] { update_name(); });
    }
    connect(preview_check_, &QCheckBox::toggled, this, [this](bool on) { toggle_preview(on); });
    connect(create_, &QPushButton::clicked, this, [this] { create(); });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);

    // Built once so the name label is filled before the first edit.
    update_name();
}

QLabel *RenameWindow::row_label(const QString &text, const char *colour, double points)
{
    auto *label = new QLabel(text);
    label->setFont(ui_font(points));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    // Eleven characters wide, as the form's labels line up.
    label->setFixedWidth(QFontMetrics(ui_font(9)).horizontalAdvance(QLatin1Char('0')) * 11);
    return label;
}

QLineEdit *RenameWindow::add_text(QGridLayout *grid, const QString &label, const char *name)
{
    // rowCount is the next free row, so the fields stack in the order they are added.
    const int row = grid->rowCount();
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setFont(ui_font(9));
    grid->addWidget(row_label(label, "#333333", 9), row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

QComboBox *RenameWindow::add_list(QGridLayout *grid, const QString &label, const char *name,
                                  const BimTable &table)
{
    // An empty table gives no list; its code stays out of the name.
    const QStringList entries = field_list_entries(table);
    if (entries.isEmpty())
        return nullptr;
    const int row = grid->rowCount();
    auto *list = new QComboBox;
    list->setObjectName(QLatin1String(name));
    list->setFont(ui_font(9));
    list->addItems(entries);
    // The first entry is selected, so the name holds a code from the start.
    list->setCurrentIndex(0);
    list->setMaxVisibleItems(20);
    grid->addWidget(row_label(label, "#333333", 9), row, 0);
    grid->addWidget(list, row, 1);
    return list;
}

RenameForm RenameWindow::form() const
{
    // A missing list gives an empty code. The braces follow RenameForm's order: project,
    // originator, level, type, role, number, description.
    auto code = [](const QComboBox *list) {
        return list ? entry_code(list->currentText()) : QString();
    };
    return {project_->text(), originator_->text(), code(level_),        code(type_),
            code(role_),      number_->text(),     description_->text()};
}

void RenameWindow::update_name() { name_->setText(build_bim_name(form(), extension_)); }

void RenameWindow::dock()
{
    // Preview on gives 460 + 340 = 800; preview off gives 460, but the minimum width of 480 wins.
    const int width = preview_check_->isChecked() ? FORM_WIDTH + PREVIEW_WIDTH : FORM_WIDTH;
    // The minimum width wins over the narrow form width; docking with the real width keeps
    // the window from overlapping the panel.
    _dock_window_to_corvane_panel(this, std::max(width, minimumWidth()), WINDOW_HEIGHT);
}

void RenameWindow::toggle_preview(bool on)
{
    if (on) {
        // Shown before docking so the new width goes into the layout; a resize that follows
        // re-renders through the pane's debounce.
        preview_->show();
        dock();
        preview_->render();
    } else {
        // Stopped before hiding so a render in flight is dropped; a hidden pane ignores resizes.
        preview_->stop();
        preview_->hide();
        dock();
    }
}

void RenameWindow::create()
{
    // Keeps Return or a second click from starting another copy while one runs.
    if (busy_)
        return;
    const QString name = build_bim_name(form(), extension_);
    const QString refusal = name_refusal(name);
    // A non-empty refusal blocks the copy and becomes the status text.
    if (!refusal.isEmpty()) {
        status_->setText(refusal);
        return;
    }
    busy_ = true;
    create_->setEnabled(false);
    status_->setText(QStringLiteral("Creating the named copy\u2026"));
    stop_copy_ = std::make_shared<std::atomic<bool>>(false);
    const NamedCopyRequest request{file_, name, remember_->isChecked(), originator_->text()};
    const auto stop = stop_copy_;
    run_then<NamedCopyResult>(
        this,
        [request, stop] {
            // The progress callback returns false once the flag is set, which is how a close asks
            // create_named_copy to stop; the byte counts are not used.
            return create_named_copy(request, [stop](qint64, qint64) { return !stop->load(); });
        },
        [this](NamedCopyResult result) { created(result); });
}

void RenameWindow::created(const NamedCopyResult &result)
{
    busy_ = false;
    // A close asked for during the copy wins: no result is shown, and with busy_ now false
    // closeEvent accepts.
    if (close_when_done_) {
        close();
        return;
    }
    // After a failure the button comes back for another try; the details are only in the log.
    if (!result.ok()) {
        status_->setText(QStringLiteral("Could not create the named copy \u2014 see corvane.log"));
        create_->setEnabled(true);
        return;
    }
    const QString used = QFileInfo(result.path).fileName();
    // other_name means the name was taken, so the name shown is the one in result.path.
    status_->setText(result.other_name
                         ? QStringLiteral("Name already existed \u2014 saved as ") + used
                         : QStringLiteral("Created ") + used);
    // hand_to_desktop counts the open, so run_until_closed keeps the process alive after this
    // window closes.
    hand_to_desktop(result.path, false, QStringLiteral("handle_rename_arg open"));
    QTimer::singleShot(CLOSE_AFTER_MS, this, &QWidget::close);
}

void RenameWindow::closeEvent(QCloseEvent *event)
{
    if (busy_) {
        // Closing during a copy cancels it; the window goes once the copy has cleaned up.
        stop_copy_->store(true);
        close_when_done_ = true;
        status_->setText(QStringLiteral("Cancelling\u2026"));
        // Ignoring the event keeps the window open; created closes it once the copy ends.
        event->ignore();
        return;
    }
    // Stopped before accepting so no render is left running for a window about to be deleted.
    preview_->stop();
    event->accept();
}

// stat follows links and succeeds only for an existing path; a folder or a missing path gives
// false. It may block on a share that does not answer, so it runs on the reachability worker.
bool is_regular_file(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

QWidget *open_rename_window(const QString &file)
{
    auto *window = new RenameWindow(file);
    // The preview starts off, so the window docks at max(460, 480) = 480.
    _dock_window_to_corvane_panel(window, std::max(FORM_WIDTH, window->minimumWidth()),
                                  WINDOW_HEIGHT);
    window->show();
    return window;
}

void handle_rename_arg(const std::optional<QString> &path)
{
    QString file;
    try {
        if (path) {
            file = *path;
        } else {
            const Json config = load_config();
            QString start = json_member_text(config, "bim_inbox");
            // A blank inbox setting falls back to RECORVANE_REPO_DIR; a cancelled dialog or an
            // empty choice ends the tool with no window.
            if (start.trimmed().isEmpty())
                start = RECORVANE_REPO_DIR();
            const std::optional<QString> chosen = choose_open_file(
                nullptr, QStringLiteral("Re-Name \u2014 choose a file to name"), start);
            if (!chosen || chosen->isEmpty())
                return;
            file = *chosen;
        }
        // Made absolute so the checks and the copy do not depend on the working directory.
        file = QFileInfo(file).absoluteFilePath();
    } catch (const std::exception &e) {
        log(QStringLiteral("handle_rename_arg init error: ") + QString::fromUtf8(e.what()));
        return;
    }

    // The file may sit on a share that does not answer: look at it off the GUI thread.
    QEventLoop loop;
    // context is the receiver for the answer and lives only in this frame.
    QObject context;
    std::optional<bool> is_file;
    bool answered = false;
    ReachabilityService::instance().run<bool>(
        file, &context, [file] { return is_regular_file(file); },
        [&](std::optional<bool> answer) {
            is_file = answer;
            answered = true;
            loop.quit();
        });
    // If the answer came before run returned, the loop is not entered, since quit on a loop that
    // is not running would not stop a later exec.
    if (!answered)
        loop.exec();
    // No answer is treated as a folder that does not respond.
    if (!is_file) {
        log(QStringLiteral("handle_rename_arg init error: not responding: ") + file);
        show_message_box(QMessageBox::Critical, CAPTION,
                         QStringLiteral("The file's folder is not responding:\n\n") + file);
        return;
    }
    if (!*is_file) {
        show_message_box(QMessageBox::Critical, CAPTION, QStringLiteral("Not a file:\n\n") + file);
        return;
    }

    run_until_closed(open_rename_window(file));
}

} // namespace corvane
