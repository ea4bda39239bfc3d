/*
 * Builds the floating panel's right-click menu and writes and opens its help page. Each call makes
 * a new heap menu owned by the panel that frees itself on close, and its actions hold a QPointer
 * to the panel, so a click that lands after the panel is gone does nothing. The eye-rest actions
 * and the pin-sharing actions fall back to a "not in this build" notice when their feature or
 * socket is absent. The help page is written on the GUI thread and then handed to open_async,
 * whose outcome picks between a show-in-folder offer and a plain failure box.
 */
#include "panel/ui/panel_menu.h"

#include "core/config.h"
#include "core/locations.h"
#include "core/open_async.h"
#include "core/ui/message_box.h"
#include "core/ui/open_feedback.h"
#include "core/ui/theme_ui.h"
#include "panel/eye_rest.h"
#include "panel/help_page.h"
#include "panel/ui/eye_rest_ui.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/panel_internal.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace corvane {

void show_panel_menu(FloatingPanel &panel, const QPoint &global_pos)
{
    const ThemePalette &pal = panel.pal();
    // Parented to the panel and deleted on close, so repeated right-clicks never pile up menus,
    // and a menu still open dies with its panel.
    auto *menu = new QMenu(&panel);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("panel-menu"));
    menu->setFont(ui_font(9));
    // The arguments fill, in order, the menu background, its text, the highlight of the selected
    // item (whose text is forced to black) and the separator line.
    menu->setStyleSheet(QStringLiteral("QMenu { background-color: %1; color: %2; border: none; }"
                                       "QMenu::item { padding: 4px 18px 4px 8px; }"
                                       "QMenu::item:selected { background-color: %3; "
                                       "color: #000000; }"
                                       "QMenu::separator { height: 1px; background: %4; "
                                       "margin: 3px 0; }")
                            .arg(pal.btn_bg, pal.fg, pal.orange, pal.sep));

    // The actions run after this function has returned, so they reach the panel only through this
    // guard, which turns null once the panel is destroyed.
    QPointer<FloatingPanel> guard(&panel);
    EyeRest *eye = panel_eye_rest(panel);
    QAction *rest = menu->addAction(QStringLiteral("👁  Eye Rest (20-20-20)"));
    rest->setCheckable(true);
    // The same state as the tools strip's check box.
    rest->setChecked(eye ? eye->flag_shown() : false);
    // `on` is the action's new checked state. The eye-rest object is looked up again through the
    // guarded panel at click time rather than reusing `eye` from menu-building time.
    QObject::connect(rest, &QAction::triggered, menu, [guard](bool on) {
        if (!guard)
            return;
        if (EyeRest *e = panel_eye_rest(*guard))
            e->toggle(on);
        else
            guard->not_in_build(QStringLiteral("Eye rest"));
    });
    QAction *now = menu->addAction(QStringLiteral("👁  Look away now"));
    QObject::connect(now, &QAction::triggered, menu, [guard] {
        if (!guard)
            return;
        if (EyeRest *e = panel_eye_rest(*guard))
            e->break_now();
        else
            guard->not_in_build(QStringLiteral("Eye rest"));
    });
    // Each action is connected with the menu as its context, so the connections end when the menu
    // deletes itself.
    menu->addSeparator();
    QAction *share = menu->addAction(QStringLiteral("📤  Share my pins…"));
    QObject::connect(share, &QAction::triggered, menu, [guard] {
        if (guard)
            call_or_say(*guard, panel_extensions().share_my_pins, QStringLiteral("Sharing pins"));
    });
    QAction *import = menu->addAction(QStringLiteral("📥  Import shared pins…"));
    QObject::connect(import, &QAction::triggered, menu, [guard] {
        if (guard)
            call_or_say(*guard, panel_extensions().import_shared_pins,
                        QStringLiteral("Importing shared pins"));
    });
    // Without a tray host the panel is the program's window, and its menu the only way out.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        menu->addSeparator();
        QAction *exit = menu->addAction(QStringLiteral("Exit Corvane"));
        // Queued on qApp, so the quit runs from the event loop after the action's signal and the
        // menu's own handling have returned.
        QObject::connect(
            exit, &QAction::triggered, qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    }
    // popup does not block, unlike the exec used by the pinned-file and shared-pin menus, which is
    // why the menu has to manage its own lifetime.
    menu->popup(global_pos);
}

void open_help(FloatingPanel &panel, const QString &help_url) { open_help_page(&panel, help_url); }

void open_help_page(QWidget *owner, const QString &help_url)
{
    // The failure box may be shown after the owner is gone; the guard then yields null, and the
    // box is shown without an owner.
    QPointer<QWidget> guard(owner);
    auto tell = [guard] {
        show_message_box(QMessageBox::Information, QStringLiteral("Corvane - Help"),
                         QStringLiteral("Couldn't open the help page. See corvane.log for "
                                        "details."),
                         QMessageBox::Ok, guard);
    };
    // A small local file: written here, opened by the browser on a worker.
    QString error;
    // An empty result means the page could not be written, and `error` then holds the reason.
    const QString page = write_help_page(APPDATA_DIR(), HELP_TEMPLATE_PATH(),
                                         QString::fromLatin1(CORVANE_VERSION), help_url, &error);
    if (page.isEmpty()) {
        // The same prefix the worker uses, so every help-page failure is found under one name in
        // the log.
        log(QStringLiteral("_open_help error: ") + error);
        tell();
        return;
    }
    // The worker logs a failure to start the browser as "_open_help error: ...".
    open_async(page, owner ? static_cast<QObject *>(owner) : qApp, QStringLiteral("_open_help"),
               [tell, guard, help_url](const OpenOutcome &outcome) {
                   // Outcomes are checked in this order: with no browser registered, the user is
                   // offered the folder and the online address; any other failure gets the generic
                   // box; a success shows nothing.
                   if (outcome.action == OpenAction::NoApplication)
                       offer_show_in_folder(
                           guard, outcome, QStringLiteral("_open_help"),
                           QStringLiteral("No web browser is set up to show the help page.\n\n"
                                          "You can show the page in its folder instead, or read "
                                          "it online at %1.")
                               .arg(help_url));
                   else if (!outcome.ok())
                       tell();
               });
}

} // namespace corvane
