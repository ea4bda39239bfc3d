#pragma once
// Pushing versioned copies: a drawing is copied under its next revision's name into a dated
// folder of the project's push root. The source is only read; the copy keeps its
// modification time and permission bits, is written under ".partial" and renamed into place
// without replacing anything; the revision log then remembers what was pushed. Copies may
// take long and touch a share: run pushes off the GUI thread.

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "core/json.h"

namespace corvane {

// The workflow actions and their buttons.
struct WorkflowAction {
    const char *action; // passed to next_revision
    const char *label;
};
extern const WorkflowAction WORKFLOW_ACTIONS[3];

// The dated folder of a push made on `date`: "<root>/YYYY-MM-DD".
QString dated_folder(const QString &push_root, const QDate &date);

struct PushItem {
    QString source;   // the drawing
    QString name;     // its file name
    QString key;      // its key in the revision log
    QString current;  // the revision it stands at
    QString next;     // the revision the copy gets
    QString new_name; // the copy's name before any "_2"
};

// The items of a bulk push for the checked drawings (keys, taken in plain string order): the
// current revision from the log or the name, the next one for `action`. A drawing whose next
// revision cannot be computed is logged and left out.
std::vector<PushItem> plan_bulk(QStringList checked, const Json &revlog, const QString &action);

struct PushOutcome {
    int done = 0;
    int count = 0;
    QStringList created;      // where the copies landed
    bool fatal = false;       // nothing could be done (a single push failed, or the folder)
    bool revlog_saved = true; // false when the copies exist but the log could not be saved
};

// Bytes copied of the current file, its index and the number of files.
using PushProgress = std::function<void(int index, qint64 done, qint64 total)>;

// One copy (the single-file view) or several (the bulk view) into `dated`, created when
// missing. Failures are logged with the operation's own text; a failed file in a bulk push
// does not stop the others.
PushOutcome push_versioned_copies(const std::vector<PushItem> &items, const QString &dated,
                                  bool bulk, const PushProgress &progress = {});

} // namespace corvane
