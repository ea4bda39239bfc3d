/*
 * Pushes versioned copies of files. plan_bulk turns the checked keys into items, each with its
 * current and next revision and a renamed file name. push_versioned_copies copies each item into a
 * folder named for the date and then records the new revisions in the revlog in one update. The
 * outcome counts what was planned and what was copied, lists the created files and marks failures
 * as fatal for single pushes.
 */
#include "review/push.h"

#include "bim/revision.h"
#include "core/config.h"
#include "core/lifecycle.h"
#include "platform/paths.h"
#include "core/safe_create.h"
#include "review/review_store.h"

#include <QDir>
#include <algorithm>

namespace corvane {

// The three workflow actions, each an identifier with its label, in order from working draft to
// issue for construction.
const WorkflowAction WORKFLOW_ACTIONS[3] = {
    {"draft", "Working draft"},
    {"shared", "Issue for review"},
    {"published", "Issue for construction"},
};

QString dated_folder(const QString &push_root, const QDate &date)
{
    // The zero-padded yyyy-MM-dd name sorts by date as plain text and gives one folder per day.
    return join_path(push_root, date.toString(QStringLiteral("yyyy-MM-dd")));
}

// checked is taken by value and sorted, so items come out in key order whatever the selection
// order was. Each item uses its key as both source and revlog key.
std::vector<PushItem> plan_bulk(QStringList checked, const Json &revlog, const QString &action)
{
    std::sort(checked.begin(), checked.end());
    std::vector<PushItem> items;
    for (const QString &key : checked) {
        PushItem item;
        item.source = key;
        item.key = key;
        item.name = last_component(key);
        item.current = current_revision(revlog, key, item.name);
        // An item whose next revision cannot be computed is logged and dropped, so the result can
        // be shorter than checked.
        try {
            item.next = next_revision(item.current, action);
        } catch (const std::exception &e) {
            log(QStringLiteral("bulk next_revision error for %1: %2")
                    .arg(item.name, QString::fromUtf8(e.what())));
            continue;
        }
        item.new_name = apply_revision_to_filename(item.name, item.next);
        items.push_back(item);
    }
    return items;
}

PushOutcome push_versioned_copies(const std::vector<PushItem> &items, const QString &dated,
                                  bool bulk, const PushProgress &progress)
{
    PushOutcome outcome;
    // count is the number of items planned and done the number of copies made. With three items
    // and one failed copy, count is 3 and done is 2.
    outcome.count = int(items.size());
    // Failing to create the folder is fatal before anything is copied, and the revlog is left
    // untouched.
    if (!QDir().mkpath(dated)) {
        const QString error = QStringLiteral("cannot create the folder ") + dated;
        log(bulk ? QStringLiteral("ReCorvane bulk push fatal error: ") + error
                 : QStringLiteral("recorvane apply revision error: ") + error);
        outcome.fatal = true;
        return outcome;
    }
    std::vector<std::pair<QString, QString>> pushed; // log key -> revision
    for (int i = 0; i < int(items.size()); ++i) {
        const PushItem &item = items[size_t(i)];
        CopyOptions options; // keeps times and mode, drops set-id bits, syncs before the rename
        if (progress)
            options.progress = [&progress, i](qint64 done, qint64 total) {
                progress(i, done, total);
                return true;
            };
        const Created copy = safe_copy_file(item.source, _unique_dest(dated, item.new_name),
                                            QStringLiteral(".partial"), options);
        if (!copy.ok()) {
            log(bulk ? QStringLiteral("ReCorvane bulk push error for %1: %2")
                           .arg(item.name, copy.error)
                     : QStringLiteral("recorvane apply revision error: ") + copy.error);
            // A failed copy is logged and skipped while the rest continue. Its revision is not
            // recorded.
            continue;
        }
        ++outcome.done;
        outcome.created.append(copy.path);
        pushed.emplace_back(item.key, item.next);
        log(bulk ? QStringLiteral("ReCorvane bulk push -> ") + copy.path
                 : QStringLiteral("ReCorvane: pushed versioned copy -> ") + copy.path);
    }
    // A single push with no copy made is fatal. A bulk push where every copy failed is not marked
    // fatal; the caller sees done == 0.
    if (!bulk && outcome.done == 0)
        outcome.fatal = true;
    // The revlog is updated once, after all copies, and only with the revisions of successful
    // copies. With none, revlog_saved keeps its default.
    if (!pushed.empty()) {
        outcome.revlog_saved = update_recorvane_revlog([&pushed](Json &revlog) {
            for (const auto &[key, rev] : pushed)
                revlog[jstr(key)] = jstr(rev);
        });
    }
    return outcome;
}

} // namespace corvane
