#pragma once
// The tools the desktop starts on the user's files: opening a Windows shortcut (the handler
// of .lnk files) and copying files into the quick-access Clipboard folder (Send To).

#include "platform/lnk.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace corvane {

// What double-clicking a shortcut does. A shortcut from anywhere (a colleague's Drop item,
// a download) can name any program with any arguments: it never runs one. The two
// exceptions are our own: the paste shortcut (this executable with exactly "--paste") runs
// the paste tool, and the file-manager shortcut opens its folder in the file manager.
struct LnkPlan {
    enum Kind {
        PasteTool,   // run the paste tool
        FileManager, // open `target` (a folder) in the file manager
        Open,        // open `target` through the opener: folder, document, or reveal
        Unreadable,  // `problem` says why
        NoTarget,    // names no folder or file (a virtual folder, an empty link)
    };
    Kind kind = Unreadable;
    QString target;
    QString problem;
};

// `self` is this executable; `file_manager` gives the program of the file-manager shortcut
// (asked only for a shortcut to a program).
LnkPlan plan_open_lnk(const QString &lnk_path, const QString &self,
                      const std::function<QString()> &file_manager);

// Copies each file into the Clipboard folder (recreated when missing) through a temporary
// file, under the next free "_2" name when the name is taken. Folders are not copied.
struct ClipboardCopy {
    QStringList copied;  // where each copy went
    QStringList folders; // selected folders, left out
    QStringList failed;  // "{file}: {reason}"
};
ClipboardCopy send_to_clipboard_folder(const QStringList &files);

} // namespace corvane
