/*
 * Builds the settings window: a scrolling form for the recent-folder count, shortcut format,
 * pinned folders, project roots, Office Templates folder, office index address and panel theme,
 * with Save and Cancel below it. Fields are filled from load_config() through settings_form() and
 * read back by form(). save_settings() writes them through change_pins() and apply_settings(),
 * then runs the saved callback and closes. Folder checks and the mail client run off the GUI
 * thread. Their callbacks check a QPointer first, since the window deletes itself when closed.
 */
#include "core/ui/settings_window.h"

#include "core/config.h"
#include "core/locations.h"
#include "core/office_setting.h"
#include "core/pins.h"
#include "core/reachability.h"
#include "core/settings.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "core/ui/placement.h"
#include "core/ui/row_list.h"
#include "core/ui/theme_ui.h"
#include "core/worker.h"
#include "platform/desktop.h"
#include "platform/paths.h"

#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace corvane {

namespace {

// Guards g_opener, so setting and reading the opener never overlap.
std::mutex g_opener_mutex;
MailOpener g_opener;

// Returns a copy, so the worker can call it without holding the lock. With none set, it returns a
// lambda over open_mail_link.
MailOpener mail_opener()
{
    std::lock_guard<std::mutex> guard(g_opener_mutex);
    if (g_opener)
        return g_opener;
    return [](const QString &link, QString *error) {
        return open_mail_link(link, error);
    };
}

// Lower only where the screen is.
constexpr int WINDOW_HEIGHT = 790;

const QString ORANGE = QString::fromLatin1(PANEL_ORANGE);
const QString GREEN = QString::fromLatin1(PANEL_GREEN);

// The colour goes in a style sheet, which combines with the body's transparent-background rule for
// labels.
QLabel *text_label(const QString &text, double size, const QString &colour, bool bold,
                   QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(ui_font(size, bold));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return l;
}

QPushButton *plain_button(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    // The name "plain" matches the window style sheet's QPushButton#plain rules, which give its
    // colours and hover.
    b->setObjectName(QStringLiteral("plain"));
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(ui_font(9));
    return b;
}

QListWidget *path_list(int rows, const QString &selection, QWidget *parent)
{
    auto *list = new QListWidget(parent);
    list->setFont(ui_font(9));
    list->setStyleSheet(QStringLiteral("QListWidget { background-color: #222222; color: #dddddd; "
                                       "border: 1px solid #333333; }"
                                       "QListWidget::item:selected { background-color: %1; "
                                       "color: black; }")
                            .arg(selection));
    // The bar is always shown, so the rows' width stays the same once the list fills past its
    // height.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    keep_rows_whole(list);
    const int row = list->fontMetrics().height() + 2;
    // Exactly `rows` rows high: with a 16-pixel font and a 1-pixel frame, 5 rows give 5 × 18 + 2 +
    // 4 = 96.
    list->setFixedHeight(rows * row + 2 * list->frameWidth() + 4);
    return list;
}

// The rows' texts, in the order shown.
QStringList rows_of(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

void fill(QListWidget *list, const QStringList &rows)
{
    list->clear();
    list->addItems(rows);
}

// The " ? " mark: its tip is a small window of its own beside the mark while the pointer is
// over it.
class HelpMark : public QLabel {
public:
    HelpMark(const QString &tip, QWidget *parent) : QLabel(QStringLiteral(" ? "), parent), tip_(tip)
    {
        setFont(ui_font(8, true));
        setStyleSheet(QStringLiteral("color: %1; background-color: #333333;").arg(ORANGE));
        setCursor(Qt::WhatsThisCursor);
    }
    // The popup is a parentless top-level window, so Qt would not delete it with the mark; the
    // mark deletes it itself.
    ~HelpMark() override { delete popup_; }

protected:
    void enterEvent(QEnterEvent *) override
    {
        // Built on the first hover and reused afterwards.
        if (!popup_) {
            popup_ = new QLabel(tip_, nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
            popup_->setFont(ui_font(8));
            popup_->setStyleSheet(
                QStringLiteral("color: white; background-color: #333333; padding: 4px 8px;"));
            popup_->setWordWrap(true);
            popup_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // A fixed width makes the wrap take effect, and adjustSize then gives the height for
            // it.
            popup_->setFixedWidth(260 + 16);
            popup_->adjustSize();
        }
        // Placed in global coordinates, 20 pixels right of and below the mark's corner, on each
        // hover, so it follows a window that moved.
        popup_->move(mapToGlobal(QPoint(0, 0)) + QPoint(20, 20));
        popup_->show();
    }
    void leaveEvent(QEvent *) override
    {
        if (popup_)
            popup_->hide();
    }

private:
    QString tip_;
    QLabel *popup_ = nullptr;
};

class SettingsWindow : public QWidget {
public:
    explicit SettingsWindow(std::function<void()> saved) : saved_(std::move(saved))
    {
        // Closing deletes the window, whether by Cancel, a successful Save or the title bar. This
        // is why asynchronous callbacks go through QPointer.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("Corvane Settings"));
        setFixedWidth(460);
        if (QFileInfo::exists(ICON_PATH()))
            setWindowIcon(QIcon(ICON_PATH()));
        setFont(ui_font(9));
        body_ = styled_body(
            this,
            QStringLiteral(
                "QWidget#body { background-color: #1a1a1a; }"
                "QLabel { background: transparent; }"
                "QPushButton#plain { background-color: #333333; color: #dddddd; border: none; "
                "padding: 3px 10px; }"
                "QPushButton#plain:hover { background-color: #444444; }"
                "QLineEdit { background-color: #222222; color: #dddddd; border: 1px solid #333333; "
                "padding: 2px; }"
                "QComboBox { background-color: #222222; color: #dddddd; border: 1px solid #333333; "
                "padding: 1px 4px; }"
                "QComboBox QAbstractItemView { background-color: #222222; color: #dddddd; "
                "selection-background-color: #EFA601; selection-color: black; }"
                "QScrollBar:vertical { background: #222222; width: 12px; }"
                "QScrollBar::handle:vertical { background: #444444; min-height: 20px; }"
                "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"));
        // A std::exception thrown while loading or building reaches show_settings_window, which
        // logs it and returns no window.
        build(settings_form(load_config()));
    }

    // Run once per window: it builds the layout on body_.
    void build(const SettingsForm &form)
    {
        // The form scrolls on a screen too low for it; Save and Cancel stay below it, in view.
        auto *frame = new QVBoxLayout(body_);
        frame->setContentsMargins(0, 0, 0, 12);
        frame->setSpacing(4);
        auto *content = new QWidget;
        // Stretch 1 gives the scroll area all height not taken by Save and Cancel, so those stay
        // in view.
        frame->addWidget(new FittingScrollArea(content, body_), 1);
        auto *outer = new QVBoxLayout(content);
        outer->setContentsMargins(20, 16, 20, 0);
        outer->setSpacing(4);

        auto *title = text_label(QStringLiteral("Corvane by Mereholt"), 12, ORANGE, true, this);
        title->setAlignment(Qt::AlignHCenter);
        outer->addWidget(title);
        outer->addSpacing(2);
        add_line(outer);

        auto *count_row = new QHBoxLayout;
        count_row->addWidget(text_label(QStringLiteral("Recent folders to keep:"), 10,
                                        QStringLiteral("#dddddd"), false, this));
        count_row->addStretch(1);
        count_ = new QComboBox(this);
        for (int n : recent_count_choices(form.max_shortcuts))
            count_->addItem(QString::number(n), n);
        // findData returns -1 for a stored value not among the choices; the max then selects the
        // first item.
        count_->setCurrentIndex(std::max(0, count_->findData(form.max_shortcuts)));
        count_->setMinimumContentsLength(5);
        count_row->addWidget(count_);
        outer->addLayout(count_row);

        auto *format_row = new QHBoxLayout;
        format_row->setSpacing(6);
        format_row->addWidget(text_label(QStringLiteral("Quick-access entries:"), 10,
                                         QStringLiteral("#dddddd"), false, this));
        format_row->addWidget(new HelpMark(
            QStringLiteral("How ~/CorvaneByMereholt opens your folders.\n\nFolder links: every "
                           "file dialog and file manager on this computer enters them.\n\n"
                           "Windows shortcuts (.lnk): for a home folder that Windows computers "
                           "open too; here they open with a double-click in the file manager, "
                           "but file dialogs cannot enter them.\n\nFolders on a share that is "
                           "not connected keep a Windows shortcut either way."),
            this));
        format_row->addStretch(1);
        format_ = new QComboBox(this);
        for (const FormatChoice &c : shortcut_format_choices())
            format_->addItem(QString::fromUtf8(c.label), QString::fromLatin1(c.value));
        // The same fallback to the first item for an unknown format.
        format_->setCurrentIndex(std::max(0, format_->findData(form.shortcut_format)));
        format_row->addWidget(format_);
        outer->addLayout(format_row);
        add_line(outer);

        outer->addWidget(text_label(QStringLiteral("Pinned folders:"), 9, ORANGE, true, this));
        pins_ = path_list(5, ORANGE, this);
        fill(pins_, form.pins);
        // Runs after the list is filled, because it compares the Office Templates folder against
        // the pins already shown.
        show_office_pin(form);
        outer->addWidget(pins_);
        outer->addLayout(buttons({{QStringLiteral("Add"),
                                   [this] {
                                       add_pin();
                                   }},
                                  {QStringLiteral("Remove"), [this] {
                                       remove_selected(pins_);
                                   }}}));
        add_line(outer);

        outer->addWidget(
            text_label(QStringLiteral("Office Templates folder:"), 9, ORANGE, true, this));
        auto *hint = text_label(QStringLiteral("Auto-pinned to the panel, and reappears there if "
                                               "unpinned — clear it here to remove it."),
                                8, QStringLiteral("#777777"), false, this);
        hint->setWordWrap(true);
        hint->setMaximumWidth(420);
        outer->addWidget(hint);
        office_ = new QLineEdit(form.office_templates, this);
        office_->setFont(ui_font(9));
        outer->addWidget(office_);
        outer->addLayout(buttons({{QStringLiteral("Browse…"),
                                   [this] {
                                       browse_office();
                                   }},
                                  {QStringLiteral("Clear"), [this] {
                                       // Empties only the field; an entry already added to the
                                       // pinned list for it stays there.
                                       office_->clear();
                                   }}}));
        add_line(outer);

        auto *roots_row = new QHBoxLayout;
        roots_row->setSpacing(6);
        roots_row->addWidget(
            text_label(QStringLiteral("Project Folder Location (Root):"), 9, ORANGE, true, this));
        roots_row->addWidget(new HelpMark(
            QStringLiteral("Add the top-level folder where your projects live.\n\nExample: if "
                           "your projects are stored at /mnt/p/Projects/, add that folder "
                           "here.\n\nCorvane will group shortcuts in the panel by the project "
                           "folders immediately inside each location you add.\n\nFolders not "
                           "inside a known location appear under Miscellaneous."),
            this));
        roots_row->addStretch(1);
        outer->addLayout(roots_row);
        roots_ = path_list(4, GREEN, this);
        fill(roots_, form.project_roots);
        outer->addWidget(roots_);
        outer->addLayout(buttons({{QStringLiteral("Add"),
                                   [this] {
                                       add_root();
                                   }},
                                  {QStringLiteral("Remove"),
                                   [this] {
                                       remove_selected(roots_);
                                   }},
                                  {QStringLiteral("Reset"), [this] {
                                       // Empties the list on screen; nothing is stored until Save.
                                       roots_->clear();
                                   }}}));
        add_line(outer);

        outer->addWidget(text_label(QStringLiteral("Office index:"), 9, ORANGE, true, this));
        auto *office_hint = text_label(
            QStringLiteral("The office's shared file index on a PostgreSQL server, searched "
                           "instead of walking the shares it covers. Leave it empty to search "
                           "this computer's own index. Example: "
                           "postgresql://index1,index2/corvane?target_session_attrs=any — the "
                           "password goes in ~/.pgpass, never here."),
            8, QStringLiteral("#777777"), false, this);
        office_hint->setWordWrap(true);
        office_hint->setMaximumWidth(420);
        outer->addWidget(office_hint);
        office_index_ = new QLineEdit(form.office_index, this);
        office_index_->setObjectName(QStringLiteral("office-index"));
        office_index_->setFont(ui_font(9));
        office_index_->setPlaceholderText(QStringLiteral("postgresql://server/corvane"));
        // Checked when editing finishes (Enter or focus leaving), not on each keystroke.
        connect(office_index_, &QLineEdit::editingFinished, this, [this] { check_office_index(); });
        outer->addWidget(office_index_);
        office_note_ = text_label(QString(), 8, ORANGE, false, this);
        office_note_->setObjectName(QStringLiteral("office-index-note"));
        office_note_->setWordWrap(true);
        office_note_->setMaximumWidth(420);
        // Hidden until check_office_index has something to say.
        office_note_->hide();
        outer->addWidget(office_note_);
        add_line(outer);

        auto *theme_row = new QHBoxLayout;
        theme_row->addWidget(
            text_label(QStringLiteral("Panel theme:"), 10, QStringLiteral("#dddddd"), false, this));
        theme_row->addStretch(1);
        theme_ = new QComboBox(this);
        for (const ThemeChoice &c : theme_choices())
            theme_->addItem(QString::fromUtf8(c.label));
        // A label that matches no theme leaves the first theme selected.
        theme_->setCurrentText(form.theme_label);
        theme_->setMinimumContentsLength(18);
        theme_row->addWidget(theme_);
        outer->addLayout(theme_row);
        outer->addWidget(text_label(QStringLiteral("(theme applies next time you open the panel)"),
                                    8, QStringLiteral("#777777"), false, this));
        add_line(outer);

        auto *report_row = new QHBoxLayout;
        report_row->addWidget(text_label(QStringLiteral("Found a problem?"), 10,
                                         QStringLiteral("#dddddd"), false, this));
        report_row->addStretch(1);
        QPushButton *report = plain_button(QStringLiteral("Report a Bug"), this);
        connect(report, &QPushButton::clicked, this, [this] { report_bug(); });
        report_row->addWidget(report);
        outer->addLayout(report_row);
        outer->addWidget(text_label(
            QStringLiteral("Corvane by Mereholt v%1").arg(QLatin1String(CORVANE_VERSION)), 8,
            QStringLiteral("#777777"), false, this));
        add_line(outer);
        // Keeps the sections at the top when the scroll area is taller than they are.
        outer->addStretch(1);

        auto *actions = new QHBoxLayout;
        actions->setSpacing(10);
        actions->addStretch(1);
        auto *save = new QPushButton(QStringLiteral("Save"), this);
        save->setCursor(Qt::PointingHandCursor);
        save->setFont(ui_font(10, true));
        save->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; "
                                           "border: none; padding: 6px 20px; }")
                                .arg(ORANGE));
        connect(save, &QPushButton::clicked, this, [this] { save_settings(); });
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setCursor(Qt::PointingHandCursor);
        cancel->setFont(ui_font(10));
        cancel->setStyleSheet(QStringLiteral("QPushButton { background-color: #333333; color: "
                                             "#aaaaaa; border: none; padding: 6px 14px; }"));
        connect(cancel, &QPushButton::clicked, this, [this] { close(); });
        actions->addWidget(save);
        actions->addWidget(cancel);
        actions->addStretch(1);
        frame->addLayout(actions);
        // The wanted 790 is cut to the screen with decorations: a 768-pixel available height under
        // a 32-pixel title bar and 4-pixel bottom border gives 732. The window's minimum size
        // still applies.
        setFixedHeight(fitted_size(this, QSize(460, WINDOW_HEIGHT)).height());
    }

private:
    void add_line(QVBoxLayout *outer)
    {
        outer->addSpacing(8);
        auto *l = new QWidget(this);
        l->setFixedHeight(1);
        // Without this attribute a plain QWidget does not paint its style-sheet background, and
        // the line would be invisible.
        l->setAttribute(Qt::WA_StyledBackground);
        l->setStyleSheet(QStringLiteral("background-color: #333333;"));
        outer->addWidget(l);
        outer->addSpacing(8);
    }

    // Each text becomes a plain button whose click runs its action. The trailing stretch keeps the
    // buttons left.
    QHBoxLayout *buttons(const std::vector<std::pair<QString, std::function<void()>>> &specs)
    {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        for (const auto &[text, action] : specs) {
            QPushButton *b = plain_button(text, this);
            connect(b, &QPushButton::clicked, this, action);
            row->addWidget(b);
        }
        row->addStretch(1);
        return row;
    }

    void add_chosen(QListWidget *list, const QString &title)
    {
        const std::optional<QString> chosen = choose_folder(this, title, QDir::homePath());
        // A cancelled or empty choice adds nothing.
        if (!chosen || chosen->isEmpty())
            return;
        QStringList rows = rows_of(list);
        // The widget gets a row only when add_row returns true, and then gets the last entry of
        // the copied rows, so it mirrors what add_row kept.
        if (add_row(rows, *chosen))
            list->addItem(rows.last());
    }

    void add_pin() { add_chosen(pins_, QStringLiteral("Select folder to pin")); }
    void add_root() { add_chosen(roots_, QStringLiteral("Select project root folder")); }

    // The current row must also be selected, so a row that is current but not selected is not
    // removed.
    static void remove_selected(QListWidget *list)
    {
        const int row = list->currentRow();
        if (row >= 0 && list->item(row)->isSelected())
            delete list->takeItem(row);
    }

    void browse_office()
    {
        const std::optional<QString> chosen =
            choose_folder(this, QStringLiteral("Select the Office Templates folder"),
                          office_->text().trimmed().isEmpty() ? QDir::homePath() : office_->text());
        if (chosen && !chosen->isEmpty()) {
            // Set before form() is read below, so the pin check sees the new folder.
            office_->setText(normalize_path(*chosen));
            // Chosen, so it exists: the panel pins it at once, and the list says so.
            const QString missing = office_folder_missing_from_pins(form());
            if (!missing.isEmpty())
                pins_->addItem(missing);
        }
    }

    // The panel pins the Office Templates folder as soon as it exists, so the list shows it
    // too; whether it exists is asked off the GUI thread (it may sit on a share).
    void show_office_pin(const SettingsForm &form)
    {
        const QString folder = office_folder_missing_from_pins(form);
        if (folder.isEmpty())
            return;
        QPointer<SettingsWindow> self(this);
        // isDir runs off the GUI thread. Its callback adds the folder only if the window still
        // exists, an answer came, the folder is a directory, and it is still missing from the
        // current form. An edit or pin made meanwhile therefore adds nothing stale or doubled.
        ReachabilityService::instance().run<bool>(
            folder, this, [folder] { return QFileInfo(folder).isDir(); },
            [self, folder](std::optional<bool> exists) {
                if (self && exists && *exists &&
                    office_folder_missing_from_pins(self->form()) == folder)
                    self->pins_->addItem(folder);
            });
    }

    // The fields as they stand, saved or not. Count and format come from item data, the theme by
    // its label.
    SettingsForm form() const
    {
        SettingsForm f;
        f.max_shortcuts = count_->currentData().toInt();
        f.shortcut_format = format_->currentData().toString();
        f.pins = rows_of(pins_);
        f.office_templates = office_->text();
        f.project_roots = rows_of(roots_);
        f.office_index = office_index_->text();
        f.theme_label = theme_->currentText();
        return f;
    }

    // A password is taken out of the field at once, and the user told where it goes; an
    // address that does not read is said under the field.
    OfficeUriCheck check_office_index()
    {
        const OfficeUriCheck check = check_office_uri(office_index_->text());
        // A readable address with a password is replaced in the field by check.uri, and the flag
        // is set.
        if (check.ok() && check.had_password) {
            office_index_->setText(check.uri);
            password_taken_ = true;
        }
        const QString note = office_uri_note(
            check.ok() && password_taken_ ? OfficeUriCheck{check.uri, true, QString()} : check);
        office_note_->setText(note);
        office_note_->setVisible(!note.isEmpty());
        return check;
    }

    void save_settings()
    {
        // Nothing is saved from a field that held a password or does not read: the window
        // stays open and says why, so what is stored is what the user sees.
        const OfficeUriCheck office = check_office_index();
        if (!office.ok()) {
            show_message_box(
                QMessageBox::Critical, QStringLiteral("Corvane"),
                QStringLiteral("Couldn't save your settings.\n\n%1").arg(office_uri_note(office)),
                QMessageBox::Ok, this);
            return;
        }
        // std::exchange clears the flag as it reads it. The first Save after a password was taken
        // warns and stops; the next Save stores the address.
        if (std::exchange(password_taken_, false)) {
            // Said once before anything is stored; Save again stores the address without it.
            show_message_box(QMessageBox::Warning, QStringLiteral("Corvane"),
                             office_uri_note(OfficeUriCheck{QString(), true, QString()}),
                             QMessageBox::Ok, this);
            return;
        }
        const SettingsForm edited = form();
        // The lambda replaces the whole configuration with apply_settings' result and returns
        // true. It takes `edited` by reference, which lives through the call.
        const PinChange change = change_pins("settings_window", [&](Json &config) {
            config = apply_settings(config, edited);
            return true;
        });
        if (change.failed()) {
            // The window stays open with the user's edits, so Save can be tried again.
            show_message_box(QMessageBox::Critical, QStringLiteral("Corvane"),
                             QStringLiteral("Couldn't save your settings.\n\n%1").arg(change.error),
                             QMessageBox::Ok, this);
            return;
        }
        // The callback runs only after a successful store, before the confirmation box.
        if (saved_)
            saved_();
        show_message_box(QMessageBox::Information, QStringLiteral("Corvane"),
                         QStringLiteral("Settings saved."), QMessageBox::Ok, this);
        // With WA_DeleteOnClose this deletes the window; nothing may touch members after it.
        close();
    }

    void report_bug()
    {
        const QString link =
            bug_report_link(QString::fromLatin1(SUPPORT_ADDRESS), platform_description());
        // A copy of the opener goes to the worker, so a later set_mail_opener does not change a
        // report already started.
        const MailOpener opener = mail_opener();
        QPointer<SettingsWindow> guard(this);
        run_then<QString>(
            this,
            [link, opener] {
                QString error;
                // An empty string means success. A failure gives its error, or "not started" when
                // the opener gave no message.
                return opener(link, &error)
                           ? QString()
                           : (error.isEmpty() ? QStringLiteral("not started") : error);
            },
            [guard](QString error) {
                if (error.isEmpty())
                    return;
                log(QStringLiteral("report_bug error: ") + error);
                show_message_box(QMessageBox::Critical, QStringLiteral("Corvane"),
                                 QStringLiteral("Couldn't open your email client.\n\nPlease "
                                                "email %1 directly.")
                                     .arg(QLatin1String(SUPPORT_ADDRESS)),
                                 QMessageBox::Ok, guard.data());
            });
    }

    // Run after a successful Save; may be empty.
    std::function<void()> saved_;
    // Holds the whole layout, styled by the window's style sheet.
    QWidget *body_ = nullptr;
    QComboBox *count_ = nullptr;
    QComboBox *format_ = nullptr;
    QListWidget *pins_ = nullptr;
    QLineEdit *office_ = nullptr;
    QListWidget *roots_ = nullptr;
    QComboBox *theme_ = nullptr;
    QLineEdit *office_index_ = nullptr;
    QLabel *office_note_ = nullptr;
    bool password_taken_ = false; // a password was taken out of the field, not yet said
};

} // namespace

void set_mail_opener(MailOpener opener)
{
    std::lock_guard<std::mutex> guard(g_opener_mutex);
    g_opener = std::move(opener);
}

// Returns the shown window, which deletes itself when closed, or nullptr when construction threw.
QWidget *show_settings_window(std::function<void()> saved)
{
    try {
        auto *window = new SettingsWindow(std::move(saved));
        window->show();
        return window;
    } catch (const std::exception &e) {
        // The error is logged, and the caller gets nullptr instead of an exception.
        log(QStringLiteral("settings_window error: ") + QString::fromUtf8(e.what()));
        return nullptr;
    }
}

} // namespace corvane
