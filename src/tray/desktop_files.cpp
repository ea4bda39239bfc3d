/*
 * Composes the texts that register the program with a freedesktop desktop: the launcher, .lnk
 * handler and autostart desktop entries, the MIME package, and each file manager's form of the
 * context actions. The action tables are function-local statics, built on first call and returned
 * by reference, and each generator either reads them or takes one ContextAction. Paths are quoted
 * with shell_quote or desktop_exec_arg, percent signs are doubled where the file manager expands
 * field codes, and keyfile_escape wraps the result outermost. Every generator returns LF-ended
 * text through lines, except thunar_uca_action, which returns a bare XML fragment.
 */
#include "tray/desktop_files.h"

#include <QStringList>

namespace corvane {

QString shell_quote(const QString &arg)
{
    QString inner = arg;
    // A quote cannot be escaped inside single quotes, so each one closes the quoting, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    inner.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

namespace {

// Thunar, Nemo and the file-manager actions expand "%x" codes in the command before GLib
// splits it: a literal percent sign in our path must not become one.
QString command_path(const QString &exe)
{
    QString quoted = shell_quote(exe);
    // Doubled after quoting, so /a%b reaches the command line as '/a%%b', and the file manager's
    // expansion turns it back into '/a%b'.
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return quoted;
}

// Joins with LF and adds one final LF, so each file ends with a newline; an empty list gives just
// "\n".
QByteArray lines(const QStringList &text) { return (text.join(QLatin1Char('\n')) + '\n').toUtf8(); }

QString tip_line(const ContextAction &a)
{
    // Comment is a key-file value, so the tip is key-file escaped like the names.
    return QStringLiteral("Comment=") + keyfile_escape(a.tip);
}

// An application entry of ours: what every one has, then its own lines.
QStringList application_entry(const QString &name, const QString &exec, const QStringList &more)
{
    // Each entry shares this header and the program icon, and the caller's keys follow in their
    // given order; name and exec are inserted unescaped, so callers pass them ready for the key
    // file.
    return QStringList{QStringLiteral("[Desktop Entry]"),
                       QStringLiteral("Type=Application"),
                       QStringLiteral("Version=1.4"),
                       QStringLiteral("Name=") + name,
                       QStringLiteral("Exec=") + exec,
                       QStringLiteral("Icon=") + QLatin1String(PROGRAM_ICON),
                       QStringLiteral("Terminal=false")} +
           more;
}

const QString PRODUCT = QStringLiteral("Corvane by Mereholt");

} // namespace

const std::vector<ContextAction> &context_actions()
{
    // Pin is the only entry here that also shows on an open folder's background, and none has many
    // set, so for each of these the tool is started once per selected item.
    static const std::vector<ContextAction> actions = {
        {QStringLiteral("pin"), QStringLiteral("Pin to Corvane"),
         QStringLiteral("Add this folder to the Corvane quick-access folder and panel"),
         QStringLiteral("--pin"), ActionOn::Folder, true, false},
        {QStringLiteral("rename"), QStringLiteral("Re-Name"),
         QStringLiteral("Copy this file under a BIM name"), QStringLiteral("--duplicate"),
         ActionOn::File, false, false},
        {QStringLiteral("newproject"), QStringLiteral("New Project"),
         QStringLiteral("Create a project folder with this folder as the template"),
         QStringLiteral("--newproject"), ActionOn::Folder, false, false},
        {QStringLiteral("send"), QStringLiteral("Send to colleague (Corvane)"),
         QStringLiteral("Send a shortcut to this folder through Corvane Drop"),
         QStringLiteral("--send"), ActionOn::Folder, false, false},
    };
    return actions;
}

const ContextAction &send_to_action()
{
    // Unlike the context actions, this one has many set, so it takes every selected file in one
    // call, and it never shows on a folder background.
    static const ContextAction action = {
        QStringLiteral("clipboard"),
        QStringLiteral("Send to Corvane Clipboard"),
        QStringLiteral("Copy the selected files into the Clipboard folder of Corvane"),
        QStringLiteral("--send-to-clipboard"),
        ActionOn::File,
        false,
        true};
    return action;
}

const std::vector<LauncherAction> &launcher_actions()
{
    // The tray's own windows go to the running tray process (which starts when none runs);
    // the tools run in processes of their own, as from the tray menu.
    static const std::vector<LauncherAction> actions = {
        {QStringLiteral("open-panel"),
         QStringLiteral("Open Panel"),
         {QStringLiteral("--action"), QStringLiteral("open-panel")}},
        {QStringLiteral("search"),
         QStringLiteral("Search"),
         {QStringLiteral("--action"), QStringLiteral("search")}},
        {QStringLiteral("settings"),
         QStringLiteral("Settings"),
         {QStringLiteral("--action"), QStringLiteral("settings")}},
        {QStringLiteral("pin-folder-tree"),
         QStringLiteral("Pin Folder Tree"),
         {QStringLiteral("--action"), QStringLiteral("pin-folder-tree")}},
        {QStringLiteral("save-clipboard"),
         QStringLiteral("Save Clipboard to Corvane"),
         {QStringLiteral("--action"), QStringLiteral("save-clipboard")}},
        {QStringLiteral("saveattachments"),
         QStringLiteral("Save Email Attachments"),
         {QStringLiteral("--saveattachments")}},
        {QStringLiteral("dropsetup"),
         QStringLiteral("Set up Corvane Drop"),
         {QStringLiteral("--dropsetup")}},
        {QStringLiteral("received"),
         QStringLiteral("Corvane Drop — Received"),
         {QStringLiteral("--received")}},
        {QStringLiteral("rename"), QStringLiteral("Re-Name"), {QStringLiteral("--duplicate")}},
        {QStringLiteral("newproject"),
         QStringLiteral("New Project"),
         {QStringLiteral("--newproject")}},
    };
    return actions;
}

QByteArray launcher_entry(const QString &exe)
{
    // The ids are gathered first because the main group's Actions key, written before any action
    // group, must list them all.
    QStringList ids;
    for (const LauncherAction &a : launcher_actions())
        ids << a.id;
    // Started from the menu it brings up the panel (a running tray process's, or its own);
    // "Open with" hands it pin sets and e-mail files.
    QStringList text = application_entry(
        PRODUCT, desktop_exec_arg(exe) + QStringLiteral(" --open %F"),
        {QStringLiteral("GenericName=Quick-access folders"),
         QStringLiteral("Comment=Keeps your working folders at hand in ~/CorvaneByMereholt"),
         QStringLiteral("StartupNotify=false"), QStringLiteral("Categories=Utility;FileTools;"),
         QStringLiteral("Keywords=BIM;drawings;folders;shortcuts;pins;projects;"),
         QStringLiteral("MimeType=") +
             QStringList(std::begin(OPENED_MIME_TYPES), std::end(OPENED_MIME_TYPES))
                 .join(QLatin1Char(';')) +
             QLatin1Char(';'),
         QStringLiteral("Actions=") + ids.join(QLatin1Char(';')) + QLatin1Char(';')});
    // Each group's Exec quotes the executable and every argument on its own; the empty string
    // pushed before each header leaves a blank line between groups.
    for (const LauncherAction &a : launcher_actions()) {
        QString exec = desktop_exec_arg(exe);
        for (const QString &arg : a.arguments)
            exec += QLatin1Char(' ') + desktop_exec_arg(arg);
        text << QString() << QStringLiteral("[Desktop Action %1]").arg(a.id)
             << QStringLiteral("Name=") + keyfile_escape(a.name) << QStringLiteral("Exec=") + exec;
    }
    return lines(text);
}

QByteArray lnk_handler_entry(const QString &exe)
{
    // %f hands over one file per launch; NoDisplay keeps this entry out of menus while it still
    // serves as the handler for its MimeType.
    return lines(application_entry(
        PRODUCT, desktop_exec_arg(exe) + QStringLiteral(" --open-lnk %f"),
        {QStringLiteral("GenericName=Windows shortcut opener"),
         QStringLiteral("Comment=Opens the folder or file a Windows shortcut (.lnk) points to; "
                        "never runs a program"),
         QStringLiteral("NoDisplay=true"),
         QStringLiteral("MimeType=") + QLatin1String(LNK_MIME_TYPE) + QLatin1Char(';')}));
}

QByteArray autostart_entry(const QString &exe)
{
    // No field code: this entry starts the program with no arguments.
    return lines(application_entry(
        PRODUCT, desktop_exec_arg(exe),
        {QStringLiteral("Comment=Keeps ~/CorvaneByMereholt current; starts with your session"),
         QStringLiteral("X-GNOME-Autostart-enabled=true")}));
}

QByteArray mime_package()
{
    // Debian's shared-mime-info has no type for Windows shortcuts; the name is the one
    // libmagic (`file --mime-type`) already gives them. Their header is the size 0x4C and
    // the first bytes of the shell-link class id.
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"application/x-ms-shortcut\">\n"
        "    <comment>Windows shortcut</comment>\n"
        "    <icon name=\"corvane-shortcut\"/>\n"
        "    <magic priority=\"60\">\n"
        "      <match type=\"string\" offset=\"0\" "
        "value=\"\\x4c\\x00\\x00\\x00\\x01\\x14\\x02\\x00\"/>\n"
        "    </magic>\n"
        "    <glob pattern=\"*.lnk\"/>\n"
        "  </mime-type>\n"
        // shared-mime-info knows .msg files only as OLE storage.
        "  <mime-type type=\"application/vnd.ms-outlook\">\n"
        "    <comment>Outlook e-mail message</comment>\n"
        "    <sub-class-of type=\"application/x-ole-storage\"/>\n"
        "    <glob pattern=\"*.msg\"/>\n"
        "  </mime-type>\n"
        "  <mime-type type=\"application/x-corvane-pinset\">\n"
        "    <comment>Corvane pin set</comment>\n"
        "    <sub-class-of type=\"application/json\"/>\n"
        "    <icon name=\"corvane\"/>\n"
        "    <glob pattern=\"*.corvanepins\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n");
}

QByteArray file_manager_script(const ContextAction &a, const QString &exe)
{
    // exe is assigned once, already quoted, so the later lines only need to expand "$exe".
    QStringList text = {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# Corvane by Mereholt: \"%1\" in the file manager's Scripts menu.")
            .arg(a.name),
        QStringLiteral("# Written by the Corvane tray; delete this folder to remove the entries."),
        QStringLiteral("exe=") + shell_quote(exe),
    };
    // Only for actions that also run on a folder background: an empty argument list is replaced by
    // the working folder.
    if (a.background)
        text << QStringLiteral("[ \"$#\" -gt 0 ] || set -- \"$PWD\" # the open folder itself");
    // -d keeps only folders and -f only regular files. The loop that follows shifts each original
    // argument off and appends the kept ones, made absolute, so afterwards "$@" holds only passing
    // items: with PWD /p, "a b" becomes "/p/a b", and an item that fails the test is dropped
    // silently.
    const QString test = a.on == ActionOn::Folder ? QStringLiteral("-d") : QStringLiteral("-f");
    // The selected names come relative to the open folder, which is the working folder.
    text << QStringLiteral("for item do") << QStringLiteral("    shift")
         << QStringLiteral("    case $item in /*) ;; *) item=$PWD/$item ;; esac")
         << QStringLiteral("    [ %1 \"$item\" ] && set -- \"$@\" \"$item\"").arg(test)
         << QStringLiteral("done");
    // A many action gets every kept item in one exec and runs nothing when none passed; otherwise
    // the tool runs once per item, in order, each run finishing before the next starts.
    if (a.many) {
        text << QStringLiteral("if [ \"$#\" -gt 0 ]; then exec \"$exe\" %1 \"$@\"; fi")
                    .arg(a.tool_switch);
    } else {
        text << QStringLiteral("for item do")
             << QStringLiteral("    \"$exe\" %1 \"$item\"").arg(a.tool_switch)
             << QStringLiteral("done");
    }
    return lines(text);
}

QByteArray nemo_action(const ContextAction &a, const QString &exe, bool background)
{
    QString selection;
    QString extensions;
    QString item = QStringLiteral("%F"); // one path with a single selection
    // The background variant shows with nothing selected and passes the open folder through %P;
    // any; places no limit on what the folder holds.
    if (background) {
        selection = QStringLiteral("none");
        extensions = QStringLiteral("any;");
        item = QStringLiteral("%P");
    } else {
        // Selection s shows the action only for exactly one item, notnone for one or more; dir;
        // and nodirs; restrict it to folders or to files.
        selection = a.many ? QStringLiteral("notnone") : QStringLiteral("s");
        extensions = a.on == ActionOn::Folder ? QStringLiteral("dir;") : QStringLiteral("nodirs;");
    }
    // Nemo escapes the paths it puts in for %F and %P for GLib's command-line parser.
    return lines({
        QStringLiteral("[Nemo Action]"),
        QStringLiteral("Name=") + keyfile_escape(a.name),
        tip_line(a),
        QStringLiteral("Exec=") + keyfile_escape(command_path(exe) + QLatin1Char(' ') +
                                                 a.tool_switch + QLatin1Char(' ') + item),
        QStringLiteral("Icon-Name=") + QLatin1String(PROGRAM_ICON),
        QStringLiteral("Selection=") + selection,
        QStringLiteral("Extensions=") + extensions,
    });
}

QByteArray dolphin_service_menu(const ContextAction &a, const QString &exe)
{
    // The group name is corvane- followed by the id, for example corvane-pin, and the Actions key
    // lists exactly that name.
    const QString id = QStringLiteral("corvane-") + a.id;
    return lines({
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Service"),
        QStringLiteral("X-KDE-ServiceTypes=KonqPopupMenu/Plugin"),
        QStringLiteral("MimeType=") + (a.on == ActionOn::Folder ? QStringLiteral("inode/directory;")
                                                                : QStringLiteral("all/allfiles;")),
        QStringLiteral("Actions=") + id + QLatin1Char(';'),
        QString(),
        QStringLiteral("[Desktop Action %1]").arg(id),
        QStringLiteral("Name=") + keyfile_escape(a.name),
        QStringLiteral("Icon=") + QLatin1String(PROGRAM_ICON),
        QStringLiteral("Exec=") + desktop_exec_arg(exe) + QLatin1Char(' ') + a.tool_switch +
            (a.many ? QStringLiteral(" %F") : QStringLiteral(" %f")),
    });
}

QByteArray file_manager_action(const ContextAction &a, const QString &exe)
{
    // TargetContext shows the action on selected items; TargetLocation adds the open folder's
    // background, and only for background actions. The main profile repeats the name and carries
    // the type filter and the command.
    QStringList text = {
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Action"),
        // No Tooltip: PCManFM would show it in place of the name.
        QStringLiteral("Name=") + keyfile_escape(a.name),
        QStringLiteral("Icon=") + QLatin1String(PROGRAM_ICON),
        QStringLiteral("Profiles=main;"),
        QStringLiteral("TargetContext=true"),
        QStringLiteral("TargetLocation=") +
            (a.background ? QStringLiteral("true") : QStringLiteral("false")),
        QString(),
        QStringLiteral("[X-Action-Profile main]"),
        QStringLiteral("Name=") + keyfile_escape(a.name),
        QStringLiteral("MimeTypes=") + (a.on == ActionOn::Folder
                                            ? QStringLiteral("inode/directory;")
                                            : QStringLiteral("all/allfiles;")),
        QStringLiteral("Exec=") +
            keyfile_escape(command_path(exe) + QLatin1Char(' ') + a.tool_switch +
                           (a.many ? QStringLiteral(" %F") : QStringLiteral(" %f"))),
    };
    // Single-item actions are limited to exactly one selected item; many actions get no count
    // condition at all.
    if (!a.many)
        text << QStringLiteral("SelectionCount==1");
    return lines(text);
}

// Depends on the id alone, so an action always gets the same unique id, in the same corvane- form
// as the Dolphin group name.
QString thunar_unique_id(const ContextAction &a) { return QStringLiteral("corvane-") + a.id; }

QString thunar_uca_action(const ContextAction &a, const QString &exe)
{
    // Thunar expands %f and %F in the command, so the path goes through command_path;
    // toHtmlEscaped then escapes the command and each text for the XML.
    const QString command = command_path(exe) + QLatin1Char(' ') + a.tool_switch +
                            (a.many ? QStringLiteral(" %F") : QStringLiteral(" %f"));
    QStringList text = {
        QStringLiteral("<action>"),
        QStringLiteral("\t<icon>%1</icon>").arg(QLatin1String(PROGRAM_ICON)),
        QStringLiteral("\t<name>%1</name>").arg(a.name.toHtmlEscaped()),
        QStringLiteral("\t<submenu></submenu>"),
        QStringLiteral("\t<unique-id>%1</unique-id>").arg(thunar_unique_id(a)),
        QStringLiteral("\t<command>%1</command>").arg(command.toHtmlEscaped()),
        QStringLiteral("\t<description>%1</description>").arg(a.tip.toHtmlEscaped()),
        QStringLiteral("\t<range>%1</range>")
            .arg(a.many ? QStringLiteral("*") : QStringLiteral("1")),
        QStringLiteral("\t<patterns>*</patterns>"),
    };
    // Folder actions match directories only; file actions name five file kinds and no directories.
    if (a.on == ActionOn::Folder) {
        text << QStringLiteral("\t<directories/>");
    } else {
        for (const char *kind :
             {"audio-files", "image-files", "other-files", "text-files", "video-files"})
            text << QStringLiteral("\t<%1/>").arg(QLatin1String(kind));
    }
    text << QStringLiteral("</action>");
    // Joined with LF and without a final newline, unlike lines, since this is one element placed
    // within uca.xml.
    return text.join(QLatin1Char('\n'));
}

QByteArray thunar_sendto_entry(const QString &exe)
{
    // An ordinary application entry that runs the clipboard switch on every chosen file (%F) and
    // carries the action's tip as its Comment.
    const ContextAction &a = send_to_action();
    return lines(application_entry(QStringLiteral("Corvane Clipboard"),
                                   desktop_exec_arg(exe) + QLatin1Char(' ') + a.tool_switch +
                                       QStringLiteral(" %F"),
                                   {tip_line(a)}));
}

} // namespace corvane
