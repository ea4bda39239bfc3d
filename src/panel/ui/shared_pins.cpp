/*
 * Exports the user's folder pins as a pin-set file and imports such files into named shared groups
 * shown on the panel. Sharing reads the config, asks for a sender name, warns about pins on local
 * drives and writes the document on a worker through run_then. Importing reads the chosen file
 * through ReachabilityService::run with a time limit, then validates, stores and reports on the
 * GUI thread. import_pin_set_file serves both the panel and handle_import_pins_arg, which waits in
 * its own event loop. fill_pin_sockets plugs these functions into PanelExtensions; the shared
 * group's header strip and context menu are built here too.
 */
#include "panel/ui/shared_pins.h"

#include "core/config.h"
#include "core/pins.h"
#include "core/plural.h"
#include "core/reachability.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "core/worker.h"
#include "panel/pin_set.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/panel_internal.h"
#include "panel/ui/pinned_files.h"
#include "platform/paths.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

namespace corvane {

namespace {

const QString SHARE_TITLE = QStringLiteral("Corvane - Share pins");
const QString IMPORT_TITLE = QStringLiteral("Corvane - Import pins");
const QString PIN_SET_FILTER =
    QStringLiteral("Corvane pin set (*.corvanepins *.json);;All files (*)");
// A pin set is small; a share that takes longer than this to hand one over is not answering.
constexpr int READ_TIMEOUT_MS = 20000;

// Every box raised through this helper is owned by the panel; Ok is the only button unless the
// caller asks for others.
QMessageBox::StandardButton box(FloatingPanel &panel, QMessageBox::Icon icon, const QString &title,
                                const QString &text,
                                QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    return show_message_box(icon, title, text, buttons, &panel);
}

// The chosen file's bytes, read off the GUI thread (it may sit on a share), and what they
// hold.
PinSetRead read_pin_set_file(const QString &file)
{
    // When the file cannot be opened, the result carries only the error text in `reason`.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        PinSetRead failed;
        failed.reason = in.errorString();
        return failed;
    }
    // One byte more than allowed is enough to know the file is too big.
    return read_pin_set(in.read(PIN_SET_MAX_BYTES + 1), _build_unc_to_drive_map());
}

// Stores a set that was read; false when there was nothing to store (a box said why).
bool store_import(QWidget *parent, const QString &file, const PinSetRead &read)
{
    // The checks run in order: an invalid set stops at once, the count of refused pins is logged
    // even when nothing else remains, an empty set stops with its own box, and only then is the
    // set stored.
    if (read.status == PinSetStatus::Invalid) {
        log(QStringLiteral("_import_shared_pins error: %1: %2").arg(file, read.reason));
        show_message_box(QMessageBox::Critical, IMPORT_TITLE,
                         QStringLiteral("That file isn't a valid Corvane pin set."),
                         QMessageBox::Ok, parent);
        return false;
    }
    if (read.refused > 0)
        log(QStringLiteral("_import_shared_pins: left out %1 pin(s) of %2 whose path was not a "
                           "folder path")
                .arg(read.refused)
                .arg(file));
    if (read.status == PinSetStatus::Empty) {
        show_message_box(QMessageBox::Information, IMPORT_TITLE,
                         QStringLiteral("That pin set was empty."), QMessageBox::Ok, parent);
        return false;
    }
    // The set is stored inside one change_pins call, stamped with the current time; the lambda
    // returns true.
    const PinChange stored = change_pins("_import_shared_pins", [&](Json &config) {
        store_shared_set(config, read.set, QDateTime::currentDateTime());
        return true;
    });
    if (stored.failed()) {
        show_message_box(QMessageBox::Critical, IMPORT_TITLE,
                         QStringLiteral("Couldn't store the pin set.\n\n%1").arg(stored.error),
                         QMessageBox::Ok, parent);
        return false;
    }
    return true;
}

void imported_box(QWidget *parent, const PinSet &set)
{
    // Both "%2" markers are filled by the one multi-argument arg call. Three pins from a sender
    // named Ana, for example, read "Imported 3 pins from Ana … 'From Ana' group".
    show_message_box(
        QMessageBox::Information, IMPORT_TITLE,
        QStringLiteral("Imported %1 from %2. They're in a collapsible 'From "
                       "%2' group on the panel.")
            .arg(plural(qint64(set.pins.size()), QStringLiteral("pin"), QStringLiteral("pins")),
                 set.sender),
        QMessageBox::Ok, parent);
}

} // namespace

void share_my_pins(FloatingPanel &panel)
{
    guarded(
        "_share_my_pins",
        [&] {
            // Loaded once, and used both for the records and for the proposed sender name.
            const Json config = load_config();
            const std::vector<PinRecord> records = pinned_records(config);
            if (records.empty()) {
                box(panel, QMessageBox::Information, SHARE_TITLE,
                    QStringLiteral("You have no pinned folders to share yet."));
                return;
            }
            const std::optional<QString> answer =
                ask_text(&panel, QStringLiteral("Share my pins"),
                         QStringLiteral("Share these pins as (the name your colleague will see):"),
                         proposed_sender(config));
            // A cancel or an all-blank name ends the share without a message.
            if (!answer || answer->trimmed().isEmpty())
                return;
            const QString sender = clean_sender(*answer);
            // Filled by pin_set_for_export with the number of pins that sit on a local drive.
            int local = 0;
            const PinSet set =
                pin_set_for_export(sender, records, _build_unc_to_drive_map(), &local);
            // The question is asked only when at least one pin is local, and any answer but Yes
            // stops the share.
            if (local > 0 &&
                box(panel, QMessageBox::Question, SHARE_TITLE,
                    QStringLiteral("%1 of your pins are on a LOCAL drive and won't open on a "
                                   "colleague's machine (they'll still be sent, just as dead "
                                   "links for them).\n\nShare anyway?")
                        .arg(local),
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
                return;
            std::optional<QString> target =
                choose_save_file(&panel, QStringLiteral("Save pin set to share"),
                                 QDir::home().filePath(pin_set_file_name(sender)),
                                 QStringLiteral("Corvane pin set (*.corvanepins);;JSON (*.json)"));
            if (!target || target->isEmpty())
                return;
            QString path = *target;
            // The suffix is added only when the chosen name has none, so "team.json" keeps its
            // own.
            if (QFileInfo(path).suffix().isEmpty())
                path += QLatin1String(PIN_SET_SUFFIX);
            const Json doc = pin_set_document(set, QDateTime::currentDateTime());
            // Taken now, because only `path`, `doc` and the count travel into the worker and the
            // reply.
            const int count = int(set.pins.size());
            QPointer<FloatingPanel> guard(&panel);
            // The chosen folder may be on a share. A complete temporary file replaces the
            // target, so a half-written set never sits under its name.
            run_then<QString>(
                &panel,
                [path, doc] {
                    // An empty string is the success signal. A failure with no text becomes "write
                    // failed", so it cannot be mistaken for a success.
                    QString error;
                    return write_json_file(path, doc, &error)
                               ? QString()
                               : (error.isEmpty() ? QStringLiteral("write failed") : error);
                },
                [guard, path, count](QString error) {
                    // Once the panel is gone the reply does nothing, neither logging nor showing a
                    // box.
                    if (!guard)
                        return;
                    if (!error.isEmpty()) {
                        log(QStringLiteral("_share_my_pins error: %1: %2").arg(path, error));
                        box(*guard, QMessageBox::Critical, SHARE_TITLE,
                            QStringLiteral("Couldn't save the pin set.\n\n%1").arg(error));
                        return;
                    }
                    box(*guard, QMessageBox::Information, SHARE_TITLE,
                        QStringLiteral("Shared %1.\n\nEmail this file to a colleague; "
                                       "they open Corvane, right-click the panel, and choose "
                                       "'Import shared pins'.")
                            .arg(plural(count, QStringLiteral("pin"), QStringLiteral("pins"))));
                });
        },
        &panel);
}

void import_shared_pins(FloatingPanel &panel, const QString &file)
{
    guarded(
        "_import_shared_pins",
        [&] {
            // An empty `file` means the user is asked to choose one.
            QString chosen = file;
            if (chosen.isEmpty()) {
                const std::optional<QString> answer = choose_open_file(
                    &panel, QStringLiteral("Import shared pins"), QDir::homePath(), PIN_SET_FILTER);
                if (!answer || answer->isEmpty())
                    return;
                chosen = *answer;
            }
            QPointer<FloatingPanel> guard(&panel);
            // Runs only after the set has been stored. The panel is rebuilt so the new group
            // shows, and any refused pins are mentioned at its foot.
            import_pin_set_file(&panel, chosen, [guard](const PinSetRead &read) {
                if (!guard)
                    return;
                guard->populate();
                if (read.refused > 0)
                    guard->notice(QStringLiteral("Left out %1 whose path was not a folder path.")
                                      .arg(plural(read.refused, QStringLiteral("pin"),
                                                  QStringLiteral("pins"))),
                                  10000);
            });
        },
        &panel);
}

void import_pin_set_file(QWidget *parent, const QString &file,
                         std::function<void(const PinSetRead &)> stored, std::function<void()> done)
{
    // Without a parent the reply's context is the application, so the reply still arrives; boxes
    // then have no owner.
    QPointer<QWidget> guard(parent);
    QObject *context = parent ? static_cast<QObject *>(parent) : qApp;
    ReachabilityService::instance().run<PinSetRead>(
        file, context, [file] { return read_pin_set_file(file); },
        [guard, file, stored, done](std::optional<PinSetRead> read) {
            // The try keeps an exception from skipping `done`, which handle_import_pins_arg needs
            // in order to leave its loop.
            try {
                // An empty result is treated as the file not answering, and is reported as a share
                // that may need reconnecting.
                if (!read) {
                    log(QStringLiteral("_import_shared_pins error: %1: not responding").arg(file));
                    show_message_box(QMessageBox::Warning, IMPORT_TITLE,
                                     QStringLiteral("That file isn't responding — its folder may "
                                                    "be on a share that needs reconnecting."),
                                     QMessageBox::Ok, guard.data());
                } else if (store_import(guard.data(), file, *read)) {
                    if (stored)
                        stored(*read);
                    imported_box(guard.data(), read->set);
                }
            } catch (const std::exception &e) {
                log(QStringLiteral("_import_shared_pins error: ") + QString::fromUtf8(e.what()));
            }
            // Reached on every path: success, nothing stored, no answer and a caught exception.
            if (done)
                done();
        },
        READ_TIMEOUT_MS);
}

int handle_import_pins_arg(const std::optional<QString> &file)
{
    // A missing or empty argument opens a file dialog with no parent.
    QString chosen = file.value_or(QString());
    if (chosen.isEmpty()) {
        const std::optional<QString> answer = choose_open_file(
            nullptr, QStringLiteral("Import shared pins"), QDir::homePath(), PIN_SET_FILTER);
        if (!answer || answer->isEmpty())
            return 0;
        chosen = *answer;
    }
    // The local loop keeps this call waiting until `done` quits it. The result is 0 on every path,
    // including a cancelled dialog.
    QEventLoop loop;
    // The path is made absolute against the current directory now, before the read starts.
    import_pin_set_file(nullptr, QFileInfo(chosen).absoluteFilePath(), {},
                        [&loop] { loop.quit(); });
    loop.exec();
    return 0;
}

void fill_pin_sockets(PanelExtensions &ext)
{
    ext.pin_a_file = &pin_a_file;
    ext.add_pinned_files = &add_pinned_files;
    ext.shared_header = &shared_header;
    ext.shared_pin_menu = &show_shared_pin_menu;
    ext.share_my_pins = &share_my_pins;
    // The socket passes only the panel, so the lambda calls import_shared_pins with the panel
    // alone.
    ext.import_shared_pins = [](FloatingPanel &panel) {
        import_shared_pins(panel);
    };
}

QWidget *shared_header(FloatingPanel &panel, const QString &sender, int count, bool collapsed)
{
    const ThemePalette &pal = panel.pal();
    auto *strip = new QWidget;
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setStyleSheet(QStringLiteral("background-color: %1;").arg(pal.subheader_bg));
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The header's key is "shared:" plus the sender, which keeps each sender's group separate.
    QPushButton *toggle = panel.collapsible_header(
        // One pass, so a "%1" in a sender's name stays text.
        QStringLiteral(" %1  From %2  (%3)")
            .arg(collapsed ? QStringLiteral("▶") : QStringLiteral("▼"), sender,
                 QString::number(count)),
        QStringLiteral("shared:") + sender, QStringLiteral("drive"));
    toggle->setStyleSheet(QStringLiteral("color: %1;").arg(pal.green));
    row->addWidget(toggle, 1);
    auto *remove = new QPushButton(QStringLiteral(" ✕ "), strip);
    remove->setFlat(true);
    remove->setFocusPolicy(Qt::NoFocus);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; background-color: %2; "
                                         "font-weight: bold; font-size: 9pt; border: none; "
                                         "padding: 3px 2px; }"
                                         "QPushButton:hover { color: %3; }")
                              .arg(pal.fg_muted, pal.subheader_bg, pal.orange));
    // The cross removes the sender's whole group, after the confirmation in remove_shared_group.
    QObject::connect(remove, &QPushButton::clicked, &panel,
                     [&panel, sender] { remove_shared_group(panel, sender); });
    row->addWidget(remove);
    return strip;
}

void show_shared_pin_menu(FloatingPanel &panel, const QString &path, const QString &sender,
                          const QPoint &global_pos)
{
    guarded("_show_shared_pin_menu", [&] {
        // The group's label for the folder is the one a copy into the user's pins keeps.
        const std::optional<QString> label = shared_pin_label(load_config(), sender, path);
        QMenu menu(&panel);
        menu.addAction(QStringLiteral("Open"), &panel,
                       [&panel, path] { panel.open_folder_checked(path); });
        menu.addAction(QStringLiteral("Copy path"), &panel,
                       [&panel, path] { panel.copy_paths_to_clipboard({path}); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Add to my pins"), &panel,
                       [&panel, path, label] { adopt_shared_pin(panel, path, label); });
        menu.addAction(QStringLiteral("Remove all from %1").arg(sender), &panel,
                       [&panel, sender] { remove_shared_group(panel, sender); });
        menu.exec(global_pos);
    });
}

void adopt_shared_pin(FloatingPanel &panel, const QString &path,
                      const std::optional<QString> &label)
{
    guarded(
        "_adopt_shared_pin",
        [&] {
            // A folder that is already pinned gets a box instead of a second pin.
            if (is_pinned(load_config(), path)) {
                box(panel, QMessageBox::Information, QStringLiteral("Corvane"),
                    QStringLiteral("That folder is already in your pins."));
                return;
            }
            // The copy keeps the group's label for the folder, or none when the group has none.
            say_if_failed(panel, pin_folder(path, label, "_adopt_shared_pin"));
        },
        &panel);
}

void remove_shared_group(FloatingPanel &panel, const QString &sender)
{
    guarded(
        "_remove_shared_group",
        [&] {
            // Only a Yes goes on to remove the group; the user's own pins are not part of the
            // change.
            if (box(panel, QMessageBox::Question, QStringLiteral("Corvane - Shared pins"),
                    QStringLiteral("Remove the shared pin set from %1? (Your own pins are "
                                   "untouched.)")
                        .arg(sender),
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
                return;
            say_if_failed(panel, change_pins("_remove_shared_group", [&](Json &config) {
                              return remove_shared_set(config, sender);
                          }));
        },
        &panel);
}

} // namespace corvane
