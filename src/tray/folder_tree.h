#pragma once
// The folder-tree check list: the subfolders of one folder a few levels deep, ticked where
// already pinned; applying pins the ticked ones and unpins the unticked ones.

#include "core/json.h"

#include <QSet>
#include <QString>
#include <atomic>
#include <vector>

namespace corvane {

// Above this many subfolders the dialog asks before listing them all.
inline constexpr int TREE_ASK_ABOVE = 200;
// A first look stops counting here: enough to ask, without walking a whole share first.
inline constexpr int TREE_COUNT_LIMIT = 10000;
inline constexpr int TREE_DEPTH = 4;
inline constexpr int TREE_SHALLOW_DEPTH = 2;

struct TreeEntry {
    int depth = 1; // 1 for a direct subfolder
    QString path;
    bool operator==(const TreeEntry &) const = default;
};

// Shared with a scan on another thread: a way to stop it, and how far it has got.
struct ScanControl {
    std::atomic<bool> cancel{false};
    std::atomic<int> found{0};
};

struct TreeScan {
    std::vector<TreeEntry> entries; // depth first; siblings in natural order (natural_less)
    bool limited = false;           // stopped at the limit: there are more
    bool cancelled = false;
};

// Subfolders of `root` up to `max_depth` levels. Symbolic links are never followed and
// dot-folders (hidden) are left out. A failure to list `root` itself is logged as
// "_scan_subfolders error: {error}"; a subfolder that cannot be listed has no children.
// `limit` (0: none) stops the scan once more than that many were found.
TreeScan _scan_subfolders(const QString &root, int max_depth = TREE_DEPTH, int limit = 0,
                          ScanControl *control = nullptr);

// Names as a file manager orders them: runs of digits by their number ("folder9" before
// "folder10"), letters without regard to case and by the locale's collation.
bool natural_less(const QString &a, const QString &b);

// Lower-cased normalised paths of the user's folder pins.
QSet<QString> pinned_keys(const Json &config);

struct TreeChoice {
    QString path;
    bool ticked = false;
};
struct TreeApplied {
    int pinned = 0;
    int unpinned = 0;
};

// Pins each ticked folder that is not pinned (no label) and unpins each unticked one that
// is; pins of folders not in the list stay. Writes the list back into `config`.
TreeApplied apply_folder_tree(Json &config, const std::vector<TreeChoice> &choices);

} // namespace corvane
