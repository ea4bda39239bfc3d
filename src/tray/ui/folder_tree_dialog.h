#pragma once
// The folder-tree dialog: the subfolders of a folder as a check list, to pin and unpin them
// together. Several can be open at once; each scans on a worker and can be cancelled.

#include <QString>
#include <functional>

class QWidget;

namespace corvane {

// Asks for the folder when `folder` is empty (the chooser is owned by `parent`), then opens
// the dialog as a window of its own, beside `parent` (the panel) or, without one, in the
// middle of the screen. Returns at once. `applied` runs after the pins were
// saved (an open panel shows them).
void show_folder_tree(QWidget *parent, const QString &folder, std::function<void()> applied = {});

} // namespace corvane
