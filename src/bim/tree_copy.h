#pragma once
// Copying a folder tree to a name that must not exist: the copy is made in a hidden sibling
// folder and renamed into place with a rename that never replaces, so the final name holds
// either nothing or the whole tree, and a folder that appeared there meanwhile is left
// alone. Symbolic links are copied as links and never followed; modification times and
// permission bits are kept.

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace corvane {

// Shared with the window that shows it: the copy counts, the window reads and may cancel.
struct TreeCopyProgress {
    std::atomic<qint64> entries_total{0}; // known once the source has been listed
    std::atomic<qint64> entries_done{0};
    std::atomic<qint64> bytes_total{0};
    std::atomic<qint64> bytes_done{0};
    std::atomic<bool> cancel{false};
};

enum class TreeCopyOutcome { Copied, Exists, Cancelled, Failed };

struct TreeCopyResult {
    TreeCopyOutcome outcome = TreeCopyOutcome::Failed;
    QString error;        // for Failed: what went wrong, naming the entry
    qint64 skipped = 0;   // entries that are neither file, folder nor link (sockets, devices)
    QStringList top_dirs; // names of the folders directly in the copy
    bool ok() const { return outcome == TreeCopyOutcome::Copied; }
};

struct TreeCopyOptions {
    // Flush the copy to the disk before it gets its final name.
    bool sync = true;
    // Tests: runs just before the rename into place.
    std::function<void()> before_place;
};

// Copies the contents of `source` (a folder; a link to one is followed at the top only) to
// `dest`, whose parent must exist. Exists when `dest` is taken, before or after the copy;
// nothing of the copy remains unless it is Copied.
TreeCopyResult copy_tree_no_replace(const QString &source, const QString &dest,
                                    TreeCopyProgress *progress = nullptr,
                                    const TreeCopyOptions &options = {});

// Whether `path` is `folder` or lies inside it once symbolic links are resolved; `path`
// need not exist yet (its missing part cannot hold links).
bool is_same_or_inside(const QString &path, const QString &folder);

} // namespace corvane
