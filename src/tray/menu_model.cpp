/*
 * Turns the configuration and two pieces of tray state into the ordered entries the tray menu is
 * built from. build_tray_menu lays out a fixed head, adds the Received entry only when drop_inbox
 * finds an inbox, then a fixed tail. Default-constructed entries serve as separators.
 */
#include "tray/menu_model.h"

#include "core/shortcuts.h"

#include <QDir>

namespace corvane {

// Empty when the configuration has no "drop" member or it is not an object; otherwise whatever
// json_member_text gives for its "inbox" member.
QString drop_inbox(const Json &config)
{
    auto drop = config.find("drop");
    if (drop == config.end() || !drop->is_object())
        return QString();
    return json_member_text(*drop, "inbox");
}

std::vector<TrayMenuEntry> build_tray_menu(const Json &config, bool eye_saver_on,
                                           std::optional<int> received_count)
{
    // Each empty brace is a separator: id ID_SEPARATOR and no label.
    std::vector<TrayMenuEntry> menu = {
        {ID_PANEL, QStringLiteral("▣  Open Panel")},
        {},
        {ID_TREE, QStringLiteral("🌲  Pin folder tree...")},
        {ID_SETTINGS, QStringLiteral("⚙  Settings")},
        {ID_HELP, QStringLiteral("❓  Help && Setup")},
        {ID_OPENFOLDER, QStringLiteral("📁  Open Corvane Folder")},
        {ID_SAVESNIP, QStringLiteral("📋  Save Clipboard to Corvane")},
        {ID_SAVEATTACH, QStringLiteral("📎  Save Email Attachments")},
        {ID_DROPSETUP, QStringLiteral("📤  Set up Corvane Drop")},
    };
    const QString inbox = drop_inbox(config);
    if (!inbox.isEmpty()) {
        // Without a given count, the inbox folder is read here on the calling thread.
        const int count = received_count ? *received_count : count_shortcut_files(inbox);
        QString label = QStringLiteral("📥  Corvane Drop — Received");
        // A count of zero or less leaves the label bare; a count of 3 gives "… Received (3)".
        if (count > 0)
            label += QStringLiteral(" (%1)").arg(count);
        menu.push_back({ID_RECEIVED, label});
    }
    menu.push_back({});
    menu.push_back({ID_EYESAVER, QStringLiteral("👁  Eye Rest (20-20-20)"), true, eye_saver_on});
    menu.push_back({});
    menu.push_back({ID_RESTART, QStringLiteral("🔄  Restart Corvane")});
    menu.push_back({ID_EXIT, QStringLiteral("Exit Corvane")});
    return menu;
}

} // namespace corvane
