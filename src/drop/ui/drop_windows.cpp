/*
 * Builds and runs the Drop's three tool windows: set-up, sending and received items. Each window
 * comes from drop_window, whose widget deletes itself when closed, and run_window blocks in a
 * local event loop until that deletion, so each handle_*_arg call returns only once its window is
 * gone. Work that touches the shared folder (listing members, creating the inbox, writing or
 * moving items) goes through run_then or a LatestJob, and a GUI-side callback then updates the
 * window. Config is read with load_config when a window is built, and change_config is called only
 * by the set-up window's Create button.
 */
#include "drop/ui/drop_windows.h"

#include "core/config.h"
#include "core/locations.h"
#include "core/open_async.h"
#include "core/plural.h"
#include "core/safe_create.h"
#include "core/shortcuts.h"
#include "core/theme.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "core/ui/open_feedback.h"
#include "core/ui/placement.h"
#include "core/ui/theme_ui.h"
#include "core/worker.h"
#include "drop/layout.h"
#include "platform/lnk.h"
#include "platform/paths.h"
#include "platform/shares.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Caption of every message box raised through say.
const QString TITLE = QStringLiteral("Corvane Drop");

// A tool window of the Drop: palette colours, program icon, fixed size once laid out.
struct DropWindow {
    QWidget *window;
    QVBoxLayout *layout;
    ThemePalette pal;
};

// Makes a top-level window with no parent and the configured theme applied. The palette is
// returned so that callers can style their own widgets to match. The icon is set only when
// ICON_PATH() names a file that exists.
DropWindow drop_window(const QString &title)
{
    auto *w = new QWidget;
    // Closing deletes the widget, which emits destroyed. run_window and the jobs' cancel hooks
    // depend on that signal.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(title);
    if (QFileInfo::exists(ICON_PATH()))
        w->setWindowIcon(QIcon(ICON_PATH()));
    const ThemePalette pal = get_theme_palette(configured_theme(load_config()));
    apply_theme(w, pal);
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->setSizeConstraint(QLayout::SetFixedSize); // not resizable
    return {w, layout, pal};
}

// Builds a transparent label in the given colour and point size. The plain text format stops names
// and paths read from the share from being taken as rich text. A positive wrap turns on word wrap
// at that fixed pixel width; zero or less leaves the label as one unwrapped line.
QLabel *text_label(const QString &text, const QString &colour, double pt, bool bold = false,
                   int wrap = 0)
{
    auto *l = new QLabel(text);
    l->setFont(ui_font(pt, bold));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    l->setTextFormat(Qt::PlainText);
    if (wrap > 0) {
        l->setWordWrap(true);
        l->setFixedWidth(wrap);
    }
    return l;
}

// The accented action button: black text on the palette's orange. When disabled it uses the hover
// colour as its background, so a disabled Create or Send reads as greyed out.
QPushButton *primary_button(const QString &text, const ThemePalette &pal)
{
    auto *b = new QPushButton(text);
    b->setFont(ui_font(9, true));
    b->setStyleSheet(
        QStringLiteral("QPushButton { color: #000000; background-color: %1; "
                       "border: none; padding: 4px 14px; }"
                       "QPushButton:disabled { color: #555555; background-color: %2; }")
            .arg(pal.orange, pal.btn_hover));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Sizes the window to its contents first, so that centre_window places it by its real size.
void centre(QWidget *w)
{
    w->adjustSize();
    centre_window(w);
}

// Shows the window and blocks in a nested event loop until the window is destroyed, which with
// WA_DeleteOnClose happens when it is closed. A null window returns at once.
void run_window(QWidget *window)
{
    if (!window)
        return;
    QEventLoop loop;
    // Connected before show, so no destruction can be missed. The loop is the receiver, so the
    // connection ends with it.
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    loop.exec();
}

// Shows a message box with only an OK button, titled TITLE, over parent. parent may be null, as in
// handle_received_arg.
void say(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    show_message_box(icon, TITLE, text, QMessageBox::Ok, parent);
}

// --- set-up -------------------------------------------------------------------------------

// Gives the Drop root the program's folder icon for Windows colleagues, unless one of them
// already did: their desktop.ini names their own icon and stays theirs.
void brand_drop_root(const QString &drop_root)
{
    // Any existing desktop.ini, whoever wrote it, stops the branding entirely; nothing in it is
    // read or changed.
    const QString ini = join_path(drop_root, QStringLiteral("desktop.ini"));
    if (QFileInfo::exists(ini))
        return;
    const QString icon_dir = join_path(drop_root, QStringLiteral("_corvane"));
    // The icon folder sits inside the Drop root, and the ini below names it by the relative path
    // _corvane\folder_green.ico.
    QDir().mkpath(icon_dir);
    const QString icon = join_path(icon_dir, QStringLiteral("folder_green.ico"));
    // The icon is copied only when the target is missing, so running set-up again leaves an
    // existing icon alone. The copy is skipped when the program's own green icon file is absent.
    if (!QFileInfo::exists(icon) && QFileInfo::exists(GREEN_ICON()))
        safe_copy_file(GREEN_ICON(), icon, QStringLiteral(".tmp"));
    // The ini is written with the same .tmp suffix as the icon copy. A failure becomes an
    // exception, which the set-up job catches and only logs, so the inbox is still created.
    const Created made = safe_create_file(
        ini,
        QByteArray("[.ShellClassInfo]\r\nIconResource=_corvane\\folder_green.ico,0\r\n"
                   "[ViewState]\r\nMode=\r\nVid=\r\nFolderType=Generic\r\n"),
        QStringLiteral(".tmp"));
    if (!made.ok())
        throw std::runtime_error(made.error.toStdString());
}

} // namespace

// Builds the set-up window. The user picks a shared root and a name and sees the resulting inbox
// path, the colleagues found there and any name clash. Create makes the inbox in the background
// and then stores the record under the config's drop key; nothing is written before Create.
QWidget *make_dropsetup_window()
{
    DropWindow d = drop_window(QStringLiteral("Set up Corvane Drop"));
    const ThemePalette &pal = d.pal;
    const Json config = load_config();
    const std::optional<DropRecord> existing = drop_record(config);
    // A stored record's non-empty user name is offered again, so reopening set-up edits the
    // existing name; otherwise default_drop_user_name supplies one.
    const QString initial_name =
        existing && !existing->username.isEmpty() ? existing->username : default_drop_user_name();

    d.layout->addWidget(text_label(QStringLiteral("Set up Corvane Drop"), pal.orange, 13, true));
    // Filled by update, since its text shows the current name.
    auto *explanation = text_label({}, pal.fg, 9);
    d.layout->addWidget(explanation);

    // The name of the inbox: editable, since Linux sessions rarely carry a Windows user name
    // and several members with one default name would share one inbox.
    auto *name_row = new QHBoxLayout;
    name_row->addWidget(text_label(QStringLiteral("Your name in the Drop:"), pal.fg_muted, 8));
    auto *name_edit = new QLineEdit(initial_name);
    name_edit->setFont(ui_font(9));
    name_row->addWidget(name_edit, 1);
    d.layout->addLayout(name_row);

    auto *root_row = new QHBoxLayout;
    root_row->addWidget(text_label(QStringLiteral("Shared root:"), pal.fg_muted, 8));
    root_row->addStretch(1);
    auto *browse = new QPushButton(QStringLiteral("Browse…"));
    root_row->addWidget(browse);
    d.layout->addLayout(root_row);
    // Holds the chosen folder and is read back by update and by Create. It starts with the stored
    // root_parent, or empty when there is no record.
    auto *root_label =
        text_label(existing ? existing->root_parent : QString(), pal.fg, 8, false, 440);
    d.layout->addWidget(root_label);
    auto *preview = text_label({}, pal.green, 8, false, 440);
    d.layout->addWidget(preview);
    auto *members = text_label({}, pal.fg_muted, 8, false, 440);
    d.layout->addWidget(members);
    // Hidden until the background listing finds the name already taken by someone else.
    auto *warning = text_label({}, pal.orange, 8, false, 440);
    warning->hide();
    d.layout->addWidget(warning);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *create = primary_button(QStringLiteral("Create my inbox"), pal);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    buttons->addWidget(create);
    buttons->addWidget(cancel);
    d.layout->addLayout(buttons);

    QWidget *window = d.window;
    // One LatestJob serves every update, so each edit starts its listing on the same job. The
    // destroyed hook cancels whatever is still running once the window goes.
    auto listing = std::make_shared<LatestJob>();
    QObject::connect(window, &QObject::destroyed, [listing] { listing->cancel(); });
    // Recomputes everything shown from the name field and the root label. It runs on every name
    // edit, after Browse, and once at the end of construction.
    auto update = [=] {
        // The name is cleaned first, so the explanation, the enable test and the preview all use
        // the same name that Create will store.
        const QString name = clean_drop_user_name(name_edit->text());
        explanation->setText(
            QStringLiteral("Corvane Drop lets colleagues send you a shortcut to a folder.\n\n"
                           "•  Pick a location everyone on the team can reach.\n"
                           "•  Everyone must choose the SAME root — agree it as a team first.\n"
                           "•  Best: your shared project drive (instant). A synced cloud folder\n"
                           "    (OneDrive / SharePoint / Dropbox) also works, with a short sync "
                           "delay.\n\n"
                           "Corvane will create your inbox inside it:  CorvaneDrop/%1")
                .arg(name.isEmpty() ? QStringLiteral("…") : name));
        const QString root = root_label->text().trimmed();
        // Create needs both a root and a cleaned name; a name that cleans to empty keeps it
        // disabled whatever the root.
        create->setEnabled(!root.isEmpty() && !name.isEmpty());
        // Without a root there is nothing to preview or list, so output left from an earlier root
        // is cleared.
        if (root.isEmpty()) {
            preview->clear();
            members->clear();
            warning->hide();
            return;
        }
        preview->setText(QStringLiteral("Your inbox will be:  ") +
                         make_drop_record(root, name).inbox);
        members->setText(QStringLiteral("Looking for colleagues in this Drop…"));
        warning->hide();
        // The root is usually on a share: list its members in the background.
        struct Found {
            QString line;
            bool taken = false;
        };
        listing->start<Found>(
            window,
            [root, name](const JobToken &) {
                const QString drop_root = make_drop_record(root, name).root;
                return Found{members_line(root, name),
                             QFileInfo(join_path(drop_root, name)).isDir()};
            },
            [=](Found found) {
                members->setText(found.line);
                // The clash warning is suppressed when the stored record already has this root and
                // this name, compared case-insensitively. With a stored user "user1" at root R,
                // typing "USER1" with R chosen shows no warning, because that inbox is the user's
                // own.
                const bool mine = existing && same_path(existing->root_parent, root) &&
                                  existing->username.compare(name, Qt::CaseInsensitive) == 0;
                if (found.taken && !mine) {
                    warning->setText(QStringLiteral("An inbox named \"%1\" already exists in "
                                                    "this Drop. If it isn't yours, choose "
                                                    "another name.")
                                         .arg(name));
                    warning->show();
                }
            });
    };
    // Every edit reruns update, including its background listing.
    QObject::connect(name_edit, &QLineEdit::textChanged, window, [update] { update(); });
    // Browse starts from the current root. A cancelled or empty choice leaves both the root and
    // the display unchanged.
    QObject::connect(browse, &QPushButton::clicked, window, [=] {
        const std::optional<QString> chosen =
            choose_folder(window, QStringLiteral("Choose the shared location for Corvane Drop"),
                          root_label->text());
        if (chosen && !chosen->isEmpty()) {
            // Normalized before display, so the label holds the same form that Create and
            // same_path work with.
            root_label->setText(normalize_path(*chosen));
            update();
        }
    });
    // Closing deletes the window (WA_DeleteOnClose), which ends run_window's loop.
    QObject::connect(cancel, &QPushButton::clicked, window, &QWidget::close);
    // Create reads both inputs again instead of relying on the button's state. It does the file
    // work in the background and writes the config back on the GUI thread.
    QObject::connect(create, &QPushButton::clicked, window, [=] {
        const QString root = normalize_path(root_label->text().trimmed());
        const QString name = clean_drop_user_name(name_edit->text());
        if (root.isEmpty() || name.isEmpty())
            return;
        // Disabled while the job runs, so a second click cannot start a second creation; it is
        // enabled again when the job reports.
        create->setEnabled(false);
        struct Outcome {
            QString error;
            bool missing = false;
        };
        run_then<Outcome>(
            window,
            [root, name] {
                // missing separates a root that does not exist or cannot be reached from a
                // creation failure, so each gets its own message.
                if (!QFileInfo(root).isDir())
                    return Outcome{{}, true};
                const DropRecord record = make_drop_record(root, name);
                // mkpath creates any missing folders along the inbox path; a false result is
                // reported back as the error.
                if (!QDir().mkpath(record.inbox))
                    return Outcome{QStringLiteral("Cannot create %1").arg(record.inbox), false};
                // Branding is cosmetic: a failure is logged and set-up carries on.
                try {
                    brand_drop_root(record.root);
                } catch (const std::exception &e) {
                    log(QStringLiteral("dropsetup icon error: ") + QString::fromUtf8(e.what()));
                }
                // The same folder icon in Linux file managers (logs its own failure).
                mark_drop_root(record.root);
                return Outcome{};
            },
            [=](Outcome outcome) {
                create->setEnabled(true);
                if (outcome.missing) {
                    say(window, QMessageBox::Critical,
                        QStringLiteral("Choose a folder that exists and everyone can reach."));
                    return;
                }
                // A creation error is thrown into the same handler as the other failures, so all
                // of them share one log line and one message.
                try {
                    if (!outcome.error.isEmpty())
                        throw std::runtime_error(outcome.error.toStdString());
                    // Rebuilt from the same root and name the job used, so the stored inbox is the
                    // one just created.
                    const DropRecord record = make_drop_record(root, name);
                    const ConfigChange stored =
                        change_config("handle_dropsetup_arg", [&](Json &config) {
                            // The drop key is overwritten whole, so a changed root or name leaves
                            // nothing of the previous record.
                            config["drop"] = drop_record_json(record);
                            return true;
                        });
                    if (stored.failed()) { // logged by the change
                        say(window, QMessageBox::Critical,
                            QStringLiteral("Couldn't set up the Drop:\n\n") + stored.error);
                        return;
                    }
                    say(window, QMessageBox::Information,
                        QStringLiteral("All set.\n\nYour inbox:\n%1\n\nColleagues who point "
                                       "Corvane at the same shared root can now send folders to "
                                       "you.")
                            .arg(record.inbox));
                    // Closing on success lets handle_dropsetup_arg return; on failure the window
                    // stays open for another try.
                    window->close();
                } catch (const std::exception &e) {
                    log(QStringLiteral("handle_dropsetup_arg error: ") +
                        QString::fromUtf8(e.what()));
                    say(window, QMessageBox::Critical,
                        QStringLiteral("Couldn't set up the Drop:\n\n") +
                            QString::fromUtf8(e.what()));
                }
            });
    });
    // Fills the explanation and the enable state and, when a root is already stored, starts the
    // first listing before the window is shown.
    update();
    centre(window);
    return window;
}

void handle_dropsetup_arg()
{
    try {
        // Blocks until the set-up window closes. Exceptions from building or running it are
        // logged, not passed on.
        run_window(make_dropsetup_window());
    } catch (const std::exception &e) {
        log(QStringLiteral("handle_dropsetup_arg mainloop error: ") + QString::fromUtf8(e.what()));
    }
}

// --- sending ------------------------------------------------------------------------------

QWidget *make_send_window(const QString &raw_path)
{
    // The send window works on one path: the checks and the colleague list come from a background
    // job, then Send writes one item for each ticked colleague. raw_path is kept beside the
    // normalized path so that a blank argument can be recognized.
    const Json config = load_config();
    const std::optional<DropRecord> record = drop_record(config);
    // The sender name is used both to list members and to name the item sent.
    const QString sender = drop_sender_name(config);
    const QString path = normalize_path(raw_path);

    DropWindow d = drop_window(QStringLiteral("Send to colleague"));
    const ThemePalette &pal = d.pal;
    QWidget *window = d.window;
    d.layout->addWidget(text_label(QStringLiteral("Send to colleague"), pal.orange, 13, true));
    auto *what = text_label({}, pal.fg, 9, true, 440);
    d.layout->addWidget(what);
    // The shared-storage form of the path when resolve_to_unc finds one. The sent items point at
    // it, and the warning below tests it.
    const QString target = resolve_to_unc(path);
    d.layout->addWidget(text_label(target, pal.fg_muted, 8, false, 440));
    auto *warning = text_label({}, pal.orange, 8);
    warning->hide();
    d.layout->addWidget(warning);
    d.layout->addWidget(text_label(QStringLiteral("Send to:"), pal.fg_muted, 8));
    auto *status = text_label(QStringLiteral("Looking for colleagues…"), pal.fg_muted, 9);
    d.layout->addWidget(status);
    // A long list of colleagues scrolls, with Send and Cancel below it in view.
    auto *list = new QWidget;
    auto *boxes = new QVBoxLayout(list);
    boxes->setContentsMargins(0, 0, 0, 0);
    // Holds the rows; fit_scroll_to_screen sizes it once they exist.
    auto *scroll = new FittingScrollArea(list);
    d.layout->addWidget(scroll);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *send = primary_button(QStringLiteral("Send"), pal);
    // Stays off until at least one colleague is ticked.
    send->setEnabled(false);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    buttons->addWidget(send);
    buttons->addWidget(cancel);
    d.layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, window, &QWidget::close);

    // The checks and the listing touch the share: the window is up meanwhile.
    struct Check {
        // An empty problem lets the window go on to list recipients. Otherwise problem is shown
        // with icon and the window closes.
        QString problem;
        QMessageBox::Icon icon = QMessageBox::Warning;
        bool quiet = false; // no path: end without a word
        bool is_dir = false;
        QStringList recipients;
    };
    // With no record the root is empty, which fails the first check.
    const QString drop_root = record ? record->root : QString();
    run_then<Check>(
        window,
        [drop_root, path, raw_path, sender] {
            Check c;
            // Checked before the path, so without a working Drop even a blank path gets the set-up
            // hint.
            if (drop_root.isEmpty() || !QFileInfo(drop_root).isDir()) {
                c.problem = QStringLiteral("Set up Corvane Drop first — tray icon → 'Set up "
                                           "Corvane Drop'.");
                return c;
            }
            // A blank argument is the quiet case: the window closes without a message.
            if (raw_path.trimmed().isEmpty()) {
                c.quiet = true;
                return c;
            }
            const QFileInfo info(path);
            // The path is neither a file nor a folder, for example deleted or unreachable.
            if (!info.isDir() && !info.isFile()) {
                c.problem = QStringLiteral("Not found:\n\n") + path;
                c.icon = QMessageBox::Critical;
                return c;
            }
            c.is_dir = info.isDir();
            // A failed listing is logged and then treated like an empty one, which gives the
            // no-colleagues message.
            const std::optional<QStringList> members = list_drop_members(drop_root, sender);
            if (!members)
                log(QStringLiteral("handle_send_arg list error: cannot list ") + drop_root);
            c.recipients = members.value_or(QStringList());
            if (c.recipients.isEmpty())
                c.problem = QStringLiteral("No colleagues have set up an inbox in this Drop "
                                           "yet.\n\nThey each need to run 'Set up Corvane Drop' "
                                           "and point at the same shared root.");
            // Set for every path that gets this far; it only matters when the no-colleagues
            // problem was set just above.
            c.icon = QMessageBox::Information;
            return c;
        },
        [=](Check c) {
            if (c.quiet) {
                window->close();
                return;
            }
            if (!c.problem.isEmpty()) {
                say(window, c.icon, c.problem);
                window->close();
                return;
            }
            const QString kind = c.is_dir ? QStringLiteral("Folder") : QStringLiteral("File");
            what->setText(QStringLiteral("%1:  %2").arg(kind, last_component(path)));
            // A target that does not begin with two backslashes is not a UNC path, such as a local
            // drive path like D:\work\plan.txt, so colleagues may not reach it.
            if (!target.startsWith(QLatin1String("\\\\"))) {
                warning->setText(QStringLiteral("⚠  This %1 isn't on shared storage, so colleagues "
                                                "may not be able\n    to open it. Send only if "
                                                "they can reach this exact path.")
                                     .arg(kind.toLower()));
                warning->show();
            }
            status->hide();
            for (const QString &name : c.recipients) {
                auto *box = new QCheckBox(name);
                box->setFont(ui_font(9));
                boxes->addWidget(box);
                box->show(); // now, not on a later turn: the window is sized for it below
                // Checks every check box in the window, and these rows are the only ones, so Send
                // is enabled exactly while one or more are ticked.
                QObject::connect(box, &QCheckBox::toggled, window, [=] {
                    bool any = false;
                    for (QCheckBox *b : window->findChildren<QCheckBox *>())
                        any = any || b->isChecked();
                    send->setEnabled(any);
                });
            }
            // Runs after all rows exist, so the scroll area is fitted to the full list.
            fit_scroll_to_screen(window, scroll);
            // Its layout fixes the window's size: laid out again now, it takes the rows at
            // once.
            window->layout()->activate();
            keep_on_screen(window);
        });

    // Sends to the ticked names, read from the boxes' texts. Send and Cancel stay disabled during
    // the write, and the window closes when it ends.
    QObject::connect(send, &QPushButton::clicked, window, [=] {
        QStringList chosen;
        for (QCheckBox *b : window->findChildren<QCheckBox *>())
            if (b->isChecked())
                chosen << b->text();
        if (chosen.isEmpty())
            return;
        send->setEnabled(false);
        cancel->setEnabled(false);
        // One item name serves all recipients, built from the sender and the path's last
        // component.
        const QString item = drop_item_name(sender, last_component(path));
        run_then<int>(
            window,
            [=] {
                int count = 0;
                for (const QString &name : chosen) {
                    // Each recipient's inbox is the folder with their name under the Drop root. A
                    // failure is logged and skipped, so the others are still sent: with three
                    // ticked and one failing, count is 2.
                    const SentItem sent = write_drop_item(join_path(drop_root, name), item, target);
                    if (sent.ok())
                        ++count;
                    else
                        log(QStringLiteral("handle_send_arg send to %1 error: %2")
                                .arg(name, sent.error));
                }
                return count;
            },
            [=](int count) {
                // Reports only the success count, so the example above reads as sent to 2
                // colleagues; the failures are in the log.
                say(window, QMessageBox::Information,
                    QStringLiteral("Sent '%1' to %2.")
                        .arg(last_component(path), plural(count, QStringLiteral("colleague"),
                                                          QStringLiteral("colleagues"))));
                window->close();
            });
    });
    centre(window);
    return window;
}

void handle_send_arg(const QString &path)
{
    try {
        // Blocks until the send window closes; errors are logged.
        run_window(make_send_window(path));
    } catch (const std::exception &e) {
        log(QStringLiteral("handle_send_arg error: ") + QString::fromUtf8(e.what()));
    }
}

// --- receiving ----------------------------------------------------------------------------

namespace {

// One pending inbox item: path is the item file, label is its name without the last suffix, and
// target is where it points, which is empty when the shortcut cannot be read.
struct Received {
    QString path;
    QString label;
    QString target;
};

// Runs off the GUI thread. A failed listing returns nullopt rather than an empty list. The label
// strips only the last suffix, so plans.v2.lnk shows as plans.v2.
std::optional<std::vector<Received>> read_inbox(const QString &inbox)
{
    const auto items = list_pending_items(inbox);
    if (!items)
        return std::nullopt;
    std::vector<Received> out;
    for (const PendingItem &item : *items)
        out.push_back({item.path, QFileInfo(item.name).completeBaseName(), resolve_lnk(item.path)});
    return out;
}

} // namespace

// Builds the received-items window. rebuild reads the inbox again, and each item's button opens
// its target, moves the item to _opened, then asks for another rebuild.
QWidget *make_received_window()
{
    const std::optional<DropRecord> record = drop_record(load_config());
    const QString inbox = record ? normalize_path(record->inbox) : QString();
    DropWindow d = drop_window(QStringLiteral("Corvane Drop — Received"));
    const ThemePalette &pal = d.pal;
    QWidget *window = d.window;
    d.layout->addWidget(
        text_label(QStringLiteral("Corvane Drop — Received"), pal.orange, 13, true));
    d.layout->addWidget(text_label(QStringLiteral("Click an item to open the folder. It then moves "
                                                  "to _opened."),
                                   pal.fg_muted, 8));
    auto *list_host = new QWidget;
    auto *list = new QVBoxLayout(list_host);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    auto *scroll = new QScrollArea;
    scroll->setWidget(list_host);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Fixed size, so the window, which is itself fixed to its layout, keeps its size as items come
    // and go.
    scroll->setFixedSize(460, 300);
    d.layout->addWidget(scroll);
    auto *buttons = new QHBoxLayout;
    auto *open_inbox = new QPushButton(QStringLiteral("Open inbox folder"));
    auto *close = new QPushButton(QStringLiteral("Close"));
    buttons->addWidget(open_inbox);
    buttons->addStretch(1);
    buttons->addWidget(close);
    d.layout->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    QObject::connect(open_inbox, &QPushButton::clicked, window, [=] {
        open_folder_async(inbox, window, QStringLiteral("handle_received_arg open"));
    });

    // One LatestJob serves every rebuild.
    auto job = std::make_shared<LatestJob>();
    auto rebuild = std::make_shared<std::function<void()>>();
    // The list's buttons ask for a rebuild through a weak reference, and the window holds the
    // strong one: a function that held itself would never be freed.
    const std::weak_ptr<std::function<void()>> again = rebuild;
    // The empty lambda only keeps a copy of rebuild. The connection holds that copy until window
    // is destroyed, then drops it.
    QObject::connect(window, &QObject::destroyed, [rebuild] {});
    *rebuild = [=] {
        job->start<std::optional<std::vector<Received>>>(
            window, [inbox](const JobToken &) { return read_inbox(inbox); },
            [=](std::optional<std::vector<Received>> items) {
                // Empties the list: widgets are freed with deleteLater, layout items at once.
                while (QLayoutItem *it = list->takeAt(0)) {
                    if (QWidget *w = it->widget())
                        w->deleteLater();
                    delete it;
                }
                // A failed read shows the same "Nothing waiting." as an empty inbox.
                if (!items || items->empty()) {
                    list->addWidget(
                        text_label(QStringLiteral("Nothing waiting."), pal.fg_muted, 9));
                    list->addStretch(1);
                    return;
                }
                for (const Received &item : *items) {
                    // Anyone who can write to the share can drop an item, under any label:
                    // show where it really points.
                    const QString where = item.target.isEmpty()
                                              ? QStringLiteral("(the shortcut cannot be read)")
                                              : item.target;
                    auto *b =
                        new QPushButton(QStringLiteral("📂  %1\n      %2").arg(item.label, where));
                    b->setFont(ui_font(9));
                    b->setCursor(Qt::PointingHandCursor);
                    b->setStyleSheet(
                        QStringLiteral("QPushButton { color: %1; background-color: %2; "
                                       "border: none; padding: 4px 10px; "
                                       "text-align: left; }"
                                       "QPushButton:hover { background-color: %3; }")
                            .arg(pal.fg, pal.btn_bg, pal.btn_hover));
                    // Copied so the click handler keeps its own values after this loop's item is
                    // gone.
                    const QString item_path = item.path;
                    const QString target = item.target;
                    QObject::connect(b, &QPushButton::clicked, window, [=] {
                        // Disabled at once, so a second click cannot open and move the same item
                        // twice.
                        b->setEnabled(false);
                        // Moves the item to _opened off the GUI thread and logs any failure. It
                        // then rebuilds through the weak reference; once the window and its
                        // function are gone, no rebuild happens.
                        auto file_away = [=] {
                            run_then<SentItem>(
                                window, [item_path] { return move_to_opened(item_path); },
                                [=](SentItem moved) {
                                    if (!moved.ok())
                                        log(QStringLiteral("handle_received_arg open error: ") +
                                            moved.error);
                                    if (const auto r = again.lock())
                                        (*r)();
                                });
                        };
                        // An unreadable shortcut is not opened, only moved away.
                        if (target.isEmpty()) {
                            file_away();
                            return;
                        }
                        // Folders open, documents open with their program, and programs,
                        // scripts and links are only shown, never run.
                        open_async(normalize_path(target), window,
                                   QStringLiteral("handle_received_arg open"),
                                   [=](const OpenOutcome &outcome) {
                                       // Whatever the outcome, the item is moved away afterwards,
                                       // so even a failed open clears it from the inbox.
                                       if (outcome.action == OpenAction::Unavailable)
                                           say(window, QMessageBox::Warning, outcome.error);
                                       offer_show_in_folder(window, outcome,
                                                            QStringLiteral("handle_received_arg"));
                                       file_away();
                                   });
                    });
                    list->addWidget(b);
                }
                list->addStretch(1);
            });
    };
    (*rebuild)();
    centre(window);
    return window;
}

void handle_received_arg()
{
    try {
        // Checks the inbox before building the window, then runs the window until it closes.
        const std::optional<DropRecord> record = drop_record(load_config());
        const QString inbox = record ? record->inbox : QString();
        // The one look at the share before the window: done off the GUI thread, briefly.
        std::optional<bool> exists;
        QEventLoop wait;
        // An empty inbox path, meaning no record, counts as false.
        run_then<bool>(
            &wait, [inbox] { return !inbox.isEmpty() && QFileInfo(inbox).isDir(); },
            [&](bool ok) {
                exists = ok;
                wait.quit();
            });
        // Five seconds: if the share has not answered by then, the loop ends with exists still
        // empty.
        QTimer::singleShot(5000, &wait, &QEventLoop::quit);
        wait.exec();
        // Timed out, because the share is slow or gone.
        if (!exists) {
            say(nullptr, QMessageBox::Warning,
                QStringLiteral("Your Corvane Drop inbox isn't responding:\n\n%1\n\nCheck the "
                               "connection to the shared drive, then try again.")
                    .arg(inbox));
            return;
        }
        // False covers both a missing record and an inbox folder that does not exist.
        if (!*exists) {
            say(nullptr, QMessageBox::Warning,
                QStringLiteral("Your Corvane Drop isn't set up yet — tray icon → 'Set up Corvane "
                               "Drop'."));
            return;
        }
        run_window(make_received_window());
    } catch (const std::exception &e) {
        log(QStringLiteral("handle_received_arg error: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace corvane
