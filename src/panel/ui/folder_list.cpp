// The panel's pins list: drive and project headers, folder buttons, and what a folder
// button does (open after a reachability check, the folder menu, pin, unpin, labels).

#include "panel/ui/floating_panel.h"

#include "core/config.h"
#include "core/open_async.h"
#include "core/pins.h"
#include "core/reachability.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "core/ui/theme_ui.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/panel_internal.h"
#include "panel/ui/row_button.h"
#include "platform/mounts.h"
#include "platform/opener.h"
#include "platform/paths.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Chooses the fold marker put before drive, project and shared headers: ▶ when the section is
// collapsed, ▼ when it is open.
QString arrow(bool collapsed) { return collapsed ? QStringLiteral("▶") : QStringLiteral("▼"); }

// The desktop cannot mount what the system mounts: say where it belongs.
QString system_mount_text(const QString &mount_point)
{
    // Used by try_reconnect as a ten-second notice when the share belongs to a system mount (an
    // unmounted fstab entry or a kernel network mount), which the file manager cannot remount.
    return QStringLiteral("This share is mounted by the system at %1. If it stays unreachable, "
                          "it has to be mounted again there.")
        .arg(mount_point);
}

// Checks the kernel mount table for an entry whose mount point is exactly this one, and lets the
// first match decide. A path that is not itself a mount point, or a local filesystem, gives false,
// so no notice is shown.
bool is_kernel_network_mount(const QString &mount_point)
{
    for (const Mount &m : read_kernel_mount_table())
        if (m.mount_point == mount_point)
            return is_network_fs(m.fs_type);
    return false;
}

} // namespace

// A plain, non-folding header. `sub` only switches the role property between "subsection" and
// "section". The colour is set through the widget's own style sheet, so it applies to this header
// alone.
QPushButton *FloatingPanel::section_header(const QString &text, const QString &colour, bool sub)
{
    auto *b = new RowButton(text);
    b->setProperty("role", sub ? QStringLiteral("subsection") : QStringLiteral("section"));
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return b;
}

// `key` is captured by value so the click handler does not depend on the caller's strings. The
// result of toggle_collapsed is passed to say_if_failed, so a failed toggle is reported to the
// user and not dropped.
QPushButton *FloatingPanel::collapsible_header(const QString &text, const QString &key,
                                               const QString &role)
{
    auto *b = new RowButton(text);
    b->setProperty("role", role);
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QPushButton::clicked, this,
            [this, key] { say_if_failed(*this, toggle_collapsed(key)); });
    return b;
}

// The caption shows `display`, while the tooltip and every action use the full `path`. A value in
// `shared_source` marks a pin that came from a shared group. Its right-click goes to the
// shared-pin socket, which reports "Shared pins" as missing when the socket is empty. Other pins
// get the built-in folder menu.
QPushButton *FloatingPanel::folder_button(const QString &path,
                                          const std::optional<QString> &shared_source,
                                          const QString &display)
{
    auto *b = new RowButton(QStringLiteral("  📁  ") + display);
    b->setProperty("role", QStringLiteral("folder"));
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(b, &QPushButton::clicked, this, [this, path] { open_folder_checked(path); });
    connect(b, &QWidget::customContextMenuRequested, this,
            [this, b, path, shared_source](QPoint at) {
                // The signal gives a point relative to the button, but both menus expect screen
                // coordinates, so the point is converted first.
                const QPoint global = b->mapToGlobal(at);
                if (shared_source)
                    call_or_say(*this, panel_extensions().shared_pin_menu,
                                QStringLiteral("Shared pins"), path, *shared_source, global);
                else
                    show_folder_context_menu(global, path);
            });
    attach_tooltip(b, path);
    return b;
}

void FloatingPanel::populate()
{
    // Hidden while it is rebuilt, the list is laid out once when shown again instead of once
    // per row.
    scroll_frame_->hide();
    // Widgets are removed later, since a click on one of them may be what asked for this.
    while (QLayoutItem *item = list_->takeAt(0)) {
        // Each row is hidden at once so stale rows vanish now, even though deleteLater frees them
        // only when control returns to the event loop.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // This frees only the layout item. The widget it held is still freed later by deleteLater.
        delete item;
    }
    // The configuration is read once, so the Office Templates check and the plan both work from
    // the same snapshot.
    const Json config = load_config();
    guarded("_populate", [&] { check_office_templates(config); });

    PinListPlan plan;
    // `plan` is declared outside the guarded block so the section blocks below can still read it.
    // The mount table is read fresh on every rebuild.
    guarded("_populate", [&] { plan = plan_pin_list(config, pal_, read_mount_table()); });
    // Both label maps are replaced on every rebuild, so pin_label_map() and
    // pinned_file_label_map() always match the rows now on screen.
    pin_label_map_ = plan.pin_label_map;
    file_label_map_ = plan.pinned_file_label_map;

    // Each section on its own, so one bad record cannot empty the whole list.
    guarded("_populate", [&] {
        for (const PinRow &row : plan.rows) {
            // Rows the plan marks hidden produce no widget at all.
            if (row.hidden)
                continue;
            switch (row.kind) {
            case PinRowKind::DriveHeader:
                // Drive headers get one leading space and project headers two, so projects sit
                // indented under their drive. A collapsed drive with text "D:" shows as " ▶  D:".
                list_->addWidget(collapsible_header(
                    QStringLiteral(" %1  %2").arg(arrow(row.collapsed), row.text), row.key,
                    QStringLiteral("drive")));
                break;
            case PinRowKind::ProjectHeader: {
                QPushButton *h = collapsible_header(
                    QStringLiteral("  %1  %2").arg(arrow(row.collapsed), row.text), row.key,
                    QStringLiteral("project"));
                // A project header takes its colour from the plan row instead of a colour shared
                // by all projects.
                h->setStyleSheet(QStringLiteral("color: %1;").arg(row.colour));
                list_->addWidget(h);
                break;
            }
            case PinRowKind::SharedHeader:
                // When the shared-header socket is filled, it builds the header, and a null result
                // leaves the group with no header. Otherwise a built-in folding header is used.
                // For group "Team" with 3 pins, open, it reads " ▼  From Team  (3)" in the
                // palette's green with the drive role.
                if (const auto &header = panel_extensions().shared_header) {
                    if (QWidget *w = header(*this, row.text, row.count, row.collapsed))
                        list_->addWidget(w);
                } else {
                    QPushButton *h = collapsible_header(QStringLiteral(" %1  From %2  (%3)")
                                                            .arg(arrow(row.collapsed), row.text)
                                                            .arg(row.count),
                                                        row.key, QStringLiteral("drive"));
                    h->setStyleSheet(QStringLiteral("color: %1;").arg(pal_.green));
                    list_->addWidget(h);
                }
                break;
            case PinRowKind::Folder:
                // The row's `shared_source` is passed through, which decides the menu this button
                // opens.
                list_->addWidget(folder_button(row.path, row.shared_source, row.text));
                break;
            // File rows are skipped here so that every pinned file comes after all folders,
            // whatever their position in plan.rows.
            case PinRowKind::FilesHeader:
            case PinRowKind::File:
                break; // the pinned-files section below
            }
        }
    });
    guarded("_populate", [&] {
        // A filled socket builds the whole pinned-files section from the plan, and the built-in
        // loop below is then skipped.
        if (const auto &files = panel_extensions().add_pinned_files) {
            files(*this, list_, plan);
            return;
        }
        for (const PinRow &row : plan.rows) {
            if (row.kind == PinRowKind::FilesHeader) {
                list_->addWidget(section_header(row.text, row.colour, false));
            } else if (row.kind == PinRowKind::File) {
                // Built-in file buttons reuse the "folder" role, have no context menu, and open
                // straight through open_async with no reachability check.
                auto *b = new RowButton(QStringLiteral("  📄  ") + row.text);
                b->setProperty("role", QStringLiteral("folder"));
                b->setFlat(true);
                b->setCursor(Qt::PointingHandCursor);
                const QString path = row.path;
                connect(b, &QPushButton::clicked, this,
                        [this, path] { open_async(path, this, QStringLiteral("open file")); });
                attach_tooltip(b, path);
                list_->addWidget(b);
            }
        }
    });
    // The list is fitted before the frame is shown again, so it is laid out once at its final
    // size.
    fit_list();
    scroll_frame_->show();
}

// The pending flag stops a second probe from starting while one is still running, because populate
// can run many times before the probe answers. The flag is cleared whatever the result. A folder
// that is not reachable is not pinned and is probed again on the next rebuild.
void FloatingPanel::check_office_templates(const Json &config)
{
    const std::optional<QString> folder = office_templates_to_pin(config);
    if (!folder || office_probe_pending_)
        return;
    // The folder may be on a share: ask off the GUI thread, then pin it and rebuild.
    office_probe_pending_ = true;
    const QString path = *folder;
    ReachabilityService::instance().probe(path, ProbeKind::Folder, this, [this, path](Reach reach) {
        office_probe_pending_ = false;
        if (reach == Reach::Reachable)
            pin_office_templates(path); // the pins listener rebuilds the list
    });
}

// The probe runs off the GUI thread, and the callback picks what to do. Reachable opens the
// folder. Missing only warns, because a retry could not help. NotConnected on a drive-letter path
// stops with the problem that reachable_form reports, if it reports one. Otherwise NotConnected
// and NotResponding ask whether to retry, and Retry hands off to try_reconnect.
void FloatingPanel::open_folder_checked(const QString &path)
{
    ReachabilityService::instance().probe(path, ProbeKind::Folder, this, [this, path](Reach reach) {
        QString question;
        switch (reach) {
        case Reach::Reachable:
            open_folder_async(path, this, QStringLiteral("_open_folder_checked open"));
            return;
        case Reach::Missing:
            // The share answered: waiting or reconnecting would not bring the folder back.
            show_message_box(QMessageBox::Warning, QStringLiteral("Corvane"),
                             QStringLiteral("This folder doesn't exist — it may have been moved, "
                                            "renamed or deleted.\n\n%1")
                                 .arg(path),
                             QMessageBox::Ok, this);
            return;
        case Reach::NotConnected:
            if (has_drive_letter(path)) {
                // A colleague's drive letter: nothing here to connect to.
                const Reachable where = reachable_form(path);
                if (!where.problem.isEmpty()) {
                    show_message_box(QMessageBox::Warning, QStringLiteral("Corvane"), where.problem,
                                     QMessageBox::Ok, this);
                    return;
                }
            }
            question = QStringLiteral("This folder is on a share that isn't connected on this "
                                      "computer.\n\nClick Retry to open the share in the file "
                                      "manager so it can connect, then try the folder again.");
            break;
        case Reach::NotResponding:
            question = QStringLiteral(
                "This folder isn't responding — your network or cloud session may need "
                "reconnecting.\n\nClick Retry to open the drive/share in the file manager so it "
                "can reconnect, then try the folder again.");
            break;
        }
        const auto answer =
            show_message_box(QMessageBox::Question, QStringLiteral("Corvane"), question,
                             QMessageBox::Retry | QMessageBox::Cancel, this);
        if (answer == QMessageBox::Retry)
            try_reconnect(path);
    });
}

void FloatingPanel::try_reconnect(const QString &path)
{
    guarded("_try_reconnect", [&] {
        // The cached reachability of this path is dropped first, so the next click on the folder
        // probes again instead of reusing the old answer.
        ReachabilityService::instance().forget(path);
        const Reachable where = reachable_form(path, true);
        if (!where.problem.isEmpty()) {
            show_message_box(QMessageBox::Warning, QStringLiteral("Corvane"), where.problem,
                             QMessageBox::Ok, this);
            return;
        }
        if (!where.url.isEmpty()) {
            // smb://server/share: the file manager connects and asks for the credentials.
            QUrl root(where.url);
            const QStringList parts = root.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            root.setPath(parts.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + parts.first());
            open_folder_async(root.toString(), this, QStringLiteral("_try_reconnect"));
            return;
        }
        if (const std::optional<Mount> entry =
                unmounted_fstab_entry(where.local, read_fstab(), read_kernel_mount_table())) {
            // Nothing is mounted where the system mounts this share: its empty folder would
            // show nothing. A Windows share opens through the file manager meanwhile.
            const QString url = entry->fs_type.startsWith(QLatin1String("smb")) ||
                                        entry->fs_type == QLatin1String("cifs")
                                    ? smb_url(mount_share_unc(*entry))
                                    : QString();
            if (!url.isEmpty())
                open_folder_async(url, this, QStringLiteral("_try_reconnect"));
            notice(system_mount_text(entry->mount_point), 10000);
            return;
        }
        // The fallback opens the root of the mount that holds the folder. If that root is a kernel
        // network mount, the user is also told that the system has to remount it.
        const QString mount_root = ReachabilityService::mount_root_of(where.local);
        open_folder_async(mount_root, this, QStringLiteral("_try_reconnect"));
        if (is_kernel_network_mount(mount_root))
            notice(system_mount_text(mount_root), 10000);
    });
}

// The menu runs modally through exec, so the captured `path` stays valid until the menu closes.
// "Reset to folder name" is offered only when the configuration, read each time the menu opens,
// holds a custom label for this path.
void FloatingPanel::show_folder_context_menu(const QPoint &global_pos, const QString &path)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("Open"), this,
                   [this, path] { open_folder_async(path, this, QStringLiteral("open folder")); });
    menu.addAction(QStringLiteral("Copy path"), this,
                   [this, path] { copy_paths_to_clipboard({path}); });
    menu.addAction(QStringLiteral("📤  Send via Corvane Drop…"), this, [this, path] {
        call_or_say(*this, panel_extensions().send_via_drop, QStringLiteral("Corvane Drop"), path);
    });
    menu.addAction(QStringLiteral("View folder tree..."), this, [this, path] {
        call_or_say(*this, panel_extensions().show_folder_tree, QStringLiteral("The folder tree"),
                    path);
    });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Rename…"), this, [this, path] { rename_pin(path, false); });
    if (pin_label(load_config(), path))
        menu.addAction(QStringLiteral("Reset to folder name"), this,
                       [this, path] { rename_pin(path, true); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Unpin from Corvane"), this,
                   [this, path] { unpin_folder(path); });
    menu.exec(global_pos);
}

// Entries that are blank after trimming are dropped, and the rest are normalised and joined one
// per line. For {" ", "C:/a"} the clipboard gets just the normalised "C:/a". If nothing is left,
// the clipboard is not changed. QClipboard takes ownership of the QMimeData passed to it.
void FloatingPanel::copy_paths_to_clipboard(const QStringList &paths)
{
    guarded("_copy_paths_to_clipboard", [&] {
        QStringList clean;
        for (const QString &p : paths)
            if (!p.trimmed().isEmpty())
                clean << normalize_path(p);
        if (clean.isEmpty())
            return;
        // Text only, never a file list, so it pastes as a path and not as an attachment.
        auto *data = new QMimeData;
        data->setText(clean.join(QLatin1Char('\n')));
        QApplication::clipboard()->setMimeData(data);
    });
}

// A cancelled or empty choice does nothing. The configuration is checked for the folder before
// anything is written, so a second pin of the same folder only shows a message. The folder is
// pinned with no label (std::nullopt).
void FloatingPanel::pin_a_folder()
{
    guarded("_pin_a_folder", [&] {
        const std::optional<QString> chosen =
            choose_folder(this, QStringLiteral("Select a folder to pin to Corvane"));
        if (!chosen || chosen->isEmpty())
            return;
        if (is_pinned(load_config(), *chosen)) {
            show_message_box(QMessageBox::Information, QStringLiteral("Corvane"),
                             QStringLiteral("That folder is already pinned."), QMessageBox::Ok,
                             this);
            return;
        }
        say_if_failed(*this, corvane::pin_folder(*chosen, std::nullopt, "_pin_a_folder"));
    });
}

void FloatingPanel::unpin_folder(const QString &path)
{
    guarded("_unpin_folder", [&] {
        // The configured Office Templates folder cannot be unpinned here. The comparison uses
        // same_path on the trimmed setting, so the refusal still applies when the two are written
        // differently but same_path treats them as the same folder.
        const QString office = json_member_text(load_config(), "office_templates_folder").trimmed();
        if (!office.isEmpty() && same_path(office, path)) {
            show_message_box(QMessageBox::Information, QStringLiteral("Corvane"),
                             QStringLiteral("This is your Office Templates folder — to remove it, "
                                            "clear it in Settings (tray → Settings)."),
                             QMessageBox::Ok, this);
            return;
        }
        say_if_failed(*this, corvane::unpin_folder(path, "_unpin_folder"));
    });
}

void FloatingPanel::rename_pin(const QString &path, bool clear)
{
    // `clear` skips the dialog and writes an empty label. Otherwise the dialog starts with the
    // current label. Cancelling it (nullopt) changes nothing, but a blank answer is written, which
    // is the "use the real folder name" case that the prompt describes.
    guarded("_rename_pin", [&] {
        QString label;
        if (!clear) {
            const std::optional<QString> answer =
                ask_text(this, QStringLiteral("Rename pin"),
                         QStringLiteral("Display name (leave blank to use the real folder name):"),
                         pin_label(load_config(), path).value_or(QString()));
            if (!answer)
                return;
            label = *answer;
        }
        say_if_failed(*this, set_folder_label(path, label, "_rename_pin"));
    });
}

} // namespace corvane
