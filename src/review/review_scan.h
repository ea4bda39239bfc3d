#pragma once
// Names: review in code, Re-View on screen, recorvane in its stores' file names; the watched
// folder is the setting bim_inbox, else the Pre-Issue Repository in the quick-access folder.
//
// What the Re-View pane and window list: the watched folder, its entries, and what each file
// name says about the drawing (decoded line, revision and state). Listings read the folder,
// which is usually on a share: call them off the GUI thread.

#include "core/json.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace corvane {

// Extensions of the files the review window works on, in lower case.
extern const QStringList DRAWING_EXTS;
bool is_drawing_name(const QString &name);

// `bim_inbox` when set, else the pre-issue repository. A set folder that has gone stays
// the watched folder, so the pane says it is missing instead of showing another one.
QString watched_folder(const Json &config);

// The key of a file in the notes, the revision log and the checked set.
QString review_path_key(const QString &path);

// What a file's name says: the decoder's readable line and the revision classification.
struct FileLook {
    QString readable;
    bool has_code = false;
    QString rev;
    QString state; // "WIP", "Shared", "Published" or empty
    bool conforms = false;
};
FileLook look_of(const QString &name);

// The review window's status of a file: a coloured dot and a short text.
struct RowStatus {
    QString dot;
    QString text;
};
RowStatus row_status(const FileLook &look);

struct ReviewEntry {
    bool folder = false;
    QString path; // the folder, or the file shown (for a shortcut: its target)
    QString name; // the name shown
    FileLook look;
};

struct ReviewListing {
    enum Status { Listed, NotFound, Unreadable };
    Status status = Listed;
    QString error; // why the folder could not be read
    std::vector<ReviewEntry> entries;
};

// The pane's listing: folders, then files, each sorted by lower-cased name; names starting
// with "." or "$" left out; shortcut files shown as their targets. `cancelled` is asked
// now and then so a superseded listing stops early.
ReviewListing list_review_folder(const QString &folder,
                                 const std::function<bool()> &cancelled = {});

// The review window's listing: the drawing files of the folder, sorted by lower-cased name.
// A folder that cannot be read lists nothing (with the reason in `error`).
ReviewListing list_drawings(const QString &folder, const std::function<bool()> &cancelled = {});

// The target a shortcut row stands for: its target with a network share's UNC form turned
// into this machine's mount point; the shortcut itself when it cannot be read.
QString shortcut_row_target(const QString &shortcut_path);

} // namespace corvane
