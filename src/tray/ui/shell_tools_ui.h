#pragma once
// The desktop's tools on the user's files, with what they have to say shown in message
// boxes: opening a Windows shortcut, and Send to Corvane Clipboard. Each makes the
// application object it needs, and no window unless there is something to say.

#include <QString>
#include <QStringList>

namespace corvane {

enum class OpenLnkResult {
    Opened,
    Failed,    // the user was told why
    PasteTool, // our own paste shortcut: the caller runs the paste tool
};
OpenLnkResult handle_open_lnk_arg(const QString &lnk_path, int argc, char **argv);

// Gives the exit code: 0 when every file was copied.
int handle_send_to_clipboard_arg(const QStringList &files, int argc, char **argv);

} // namespace corvane
