/*
 * Builds and drives the "Pinned Files" section of the panel: one container with a single style
 * sheet holding a RowButton for each file row of a PinListPlan. A click opens the file, and a
 * right-click opens a menu of actions on it. Opening and revealing go through when_found, which
 * asks the ReachabilityService about the path and, back on the GUI thread, goes ahead, warns that
 * the file is missing or offers to reconnect its share. Pinning, relabelling and unpinning each
 * run inside guarded with the panel given, so an exception becomes a log line plus a notice, and a
 * failed PinChange is reported at the panel's foot.
 */
#include "panel/ui/pinned_files.h"

#include "core/config.h"
#include "core/open_async.h"
#include "core/pins.h"
#include "core/reachability.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "core/ui/open_feedback.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/panel_internal.h"
#include "panel/ui/row_button.h"
#include "platform/paths.h"

#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

void warn_missing(FloatingPanel &panel)
{
    show_message_box(QMessageBox::Warning, QStringLiteral("Corvane"),
                     QStringLiteral("That file can't be found. It may have moved."),
                     QMessageBox::Ok, &panel);
}

// A file on a share whose connection dropped, or that is not connected here: offer to open
// the share's root so the desktop can (re)connect, as the folder buttons do.
void ask_reconnect(FloatingPanel &panel, const QString &path, Reach reach)
{
    // Reaches other than NotConnected arrive here only when the file was neither reachable nor
    // missing, and they get the "not responding" wording.
    const auto answer = show_message_box(
        QMessageBox::Question, QStringLiteral("Corvane"),
        reach == Reach::NotConnected
            ? QStringLiteral("This file is on a share that isn't connected on this computer.\n\n"
                             "Click Retry to open the share in the file manager so it can "
                             "connect, then try the file again.")
            : QStringLiteral("This file isn't responding — your network or cloud session may "
                             "need reconnecting.\n\nClick Retry to open the drive/share in the "
                             "file manager so it can reconnect, then try the file again."),
        QMessageBox::Retry | QMessageBox::Cancel, &panel);
    // Retry only opens the share through try_reconnect; the file itself is not opened again until
    // the user clicks it.
    if (answer == QMessageBox::Retry)
        panel.try_reconnect(path);
}

// Runs `then` on the GUI thread once the file is known to be there; a missing file gets the
// warning and keeps its pin.
void when_found(FloatingPanel &panel, const QString &path, std::function<void()> then)
{
    // The probe's answer can come back after the panel is gone; the panel is also the probe's
    // context, and the guard stops the reply from touching a destroyed panel.
    QPointer<FloatingPanel> guard(&panel);
    ReachabilityService::instance().probe(path, ProbeKind::File, &panel,
                                          [guard, path, then = std::move(then)](Reach reach) {
                                              if (!guard)
                                                  return;
                                              if (reach == Reach::Reachable)
                                                  then();
                                              else if (reach == Reach::Missing)
                                                  warn_missing(*guard);
                                              else
                                                  ask_reconnect(*guard, path, reach);
                                          });
}

QString files_style(const ThemePalette &p)
{
    // The property selector matches only buttons that add_pinned_files tags with role "file", so
    // the section header is left unstyled. The arguments are the text colour, the background and
    // the hover background.
    return QStringLiteral("QPushButton[role=\"file\"] { color: %1; background-color: %2; "
                          "font-size: 8pt; padding: 2px 6px; margin: 1px 4px; border: none; "
                          "text-align: left; }"
                          "QPushButton[role=\"file\"]:hover { background-color: %3; }")
        .arg(p.fg, p.btn_bg, p.btn_hover);
}

} // namespace

void pin_a_file(FloatingPanel &panel)
{
    guarded(
        "_pin_a_file",
        [&] {
            // A cancelled dialog gives no value; an empty path is treated as a cancel too.
            const std::optional<QString> chosen = choose_open_file(
                &panel, QStringLiteral("Select a file to pin to Corvane"), QDir::homePath());
            if (!chosen || chosen->isEmpty())
                return;
            // Checked against a fresh load of the config, so a file that is already pinned gets an
            // information box instead of a second pin.
            if (is_file_pinned(load_config(), *chosen)) {
                show_message_box(QMessageBox::Information, QStringLiteral("Corvane"),
                                 QStringLiteral("That file is already pinned."), QMessageBox::Ok,
                                 &panel);
                return;
            }
            // Pinned with no display name, under the operation name that the log uses.
            say_if_failed(panel, pin_file(*chosen, std::nullopt, "_pin_a_file"));
        },
        &panel);
}

void add_pinned_files(FloatingPanel &panel, QVBoxLayout *list, const PinListPlan &plan)
{
    // The section is created lazily on the first header or file row, so a plan with no files adds
    // no empty container. For example, rows [folder, files header, file, file] give one section
    // holding the header and two buttons.
    QWidget *section = nullptr;
    QVBoxLayout *rows = nullptr;
    for (const PinRow &row : plan.rows) {
        // Other kinds of row are skipped here and left to other code.
        if (row.kind != PinRowKind::FilesHeader && row.kind != PinRowKind::File)
            continue;
        if (!section) {
            // One style sheet for the whole section instead of one per button.
            section = new QWidget;
            section->setStyleSheet(files_style(panel.pal()));
            rows = new QVBoxLayout(section);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(0);
            list->addWidget(section);
        }
        if (row.kind == PinRowKind::FilesHeader) {
            rows->addWidget(panel.section_header(row.text, row.colour, false));
            continue;
        }
        // Leading blanks, one symbol, then blanks: the shape RowButton measures separately from
        // the rest of the caption.
        auto *b = new RowButton(QStringLiteral("  📄  ") + row.text);
        b->setProperty("role", QStringLiteral("file"));
        b->setFlat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        // Copied, so the lambdas keep the path and not a reference into the plan.
        const QString path = row.path;
        // The panel is the connection's context, so the click handler cannot run after the panel
        // is destroyed, even though it captures the panel by reference.
        QObject::connect(b, &QPushButton::clicked, &panel,
                         [&panel, path] { open_pinned_file(panel, path); });
        QObject::connect(b, &QWidget::customContextMenuRequested, &panel,
                         [&panel, b, path](QPoint at) {
                             // The request carries a point local to the button; the menu needs
                             // screen coordinates.
                             show_pinned_file_menu(panel, b->mapToGlobal(at), path);
                         });
        // The tooltip shows the full path, since the caption may be a display name.
        panel.attach_tooltip(b, path);
        rows->addWidget(b);
    }
}

void open_pinned_file(FloatingPanel &panel, const QString &path)
{
    guarded("_open_pinned_file", [&] {
        QPointer<FloatingPanel> guard(&panel);
        // Two steps: the reachability probe first, then open_async with the same guard as its
        // context.
        when_found(panel, path, [guard, path] {
            open_async(path, guard, QStringLiteral("_open_pinned_file"),
                       [guard](const OpenOutcome &outcome) {
                           // Gone between the look and the opening.
                           if (guard && outcome.action == OpenAction::Missing)
                               warn_missing(*guard);
                           offer_show_in_folder(guard, outcome,
                                                QStringLiteral("_open_pinned_file"));
                       });
        });
    });
}

void show_pinned_file_menu(FloatingPanel &panel, const QPoint &global_pos, const QString &path)
{
    guarded("_show_pinned_file_menu", [&] {
        // The desktop's own menu colours, not the panel's palette: no parent to inherit them.
        QMenu menu;
        // The reveal runs only after the probe replies, by which time the panel may have closed.
        QPointer<FloatingPanel> guard(&panel);
        menu.addAction(QStringLiteral("Open"), &panel,
                       [&panel, path] { open_pinned_file(panel, path); });
        menu.addAction(QStringLiteral("Open containing folder"), &panel, [&panel, guard, path] {
            // A missing file gets the warning rather than a folder window.
            when_found(panel, path, [guard, path] {
                reveal_async(path, guard, QStringLiteral("_show_pinned_file_menu"));
            });
        });
        menu.addAction(QStringLiteral("📤  Send via Corvane Drop…"), &panel, [&panel, path] {
            call_or_say(panel, panel_extensions().send_via_drop, QStringLiteral("Corvane Drop"),
                        path);
        });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Set display name…"), &panel,
                       [&panel, path] { rename_file_pin(panel, path, false); });
        menu.addAction(QStringLiteral("Clear display name"), &panel,
                       [&panel, path] { rename_file_pin(panel, path, true); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Unpin file"), &panel,
                       [&panel, path] { unpin_file(panel, path); });
        // exec blocks in a nested event loop until an action is chosen or the menu is dismissed;
        // the local menu is freed on return, and every action's context is the panel.
        menu.exec(global_pos);
    });
}

void rename_file_pin(FloatingPanel &panel, const QString &path, bool clear)
{
    guarded(
        "_rename_file_pin",
        [&] {
            QString label;
            // Clearing skips the prompt and stores an empty label. Otherwise the prompt is
            // prefilled with the current label, a cancel leaves the pin unchanged, and a blank
            // answer is stored as an empty label.
            if (!clear) {
                const std::optional<QString> answer =
                    ask_text(&panel, QStringLiteral("Label file"),
                             QStringLiteral("Display name (leave blank to use the real filename):"),
                             pinned_file_label(load_config(), path).value_or(QString()));
                if (!answer)
                    return;
                label = *answer;
            }
            say_if_failed(panel, set_file_label(path, label, "_rename_file_pin"));
        },
        &panel);
}

void unpin_file(FloatingPanel &panel, const QString &path)
{
    guarded(
        "_unpin_file", [&] { say_if_failed(panel, corvane::unpin_file(path, "_unpin_file")); },
        &panel);
}

} // namespace corvane
