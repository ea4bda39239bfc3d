#pragma once
// The Re-Name tool's logic: pick lists from the BIM code tables, the name built from the
// form, the check that the name is usable as it stands, and the named copy beside the
// source.

#include "bim/bim_decode.h"
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace corvane {

// "{code} — {text}" for each entry of the table, in file order.
QStringList field_list_entries(const BimTable &table);
// The code of a list entry: the text before the first " — ", trimmed; an entry without the
// separator is its own code.
QString entry_code(const QString &entry);

// The form as typed; level, type and role are the codes of the chosen entries (empty when
// the table gave no list).
struct RenameForm {
    QString project;
    QString originator;
    QString level;
    QString type;
    QString role;
    QString number;
    QString description;
};

// PROJ-ORIG-LEVEL-TYPE-ROLE-NUMBER-P01.01[ description]{extension}: empty codes left out,
// PROJ, ORIG and 0000 standing in for empty texts.
QString build_bim_name(const RenameForm &form, const QString &extension);
// The source's last extension as written (dot and letter case kept); empty when none.
QString source_extension(const QString &path);

// A copy is only made under the name shown: when the name cleaner would change it (a "/" in
// the description, say), the status line that says why; empty when the name is usable.
QString name_refusal(const QString &name);

// The originator the form starts with: config rename_default_originator, else empty.
QString default_originator(const Json &config);

struct NamedCopyRequest {
    QString source; // absolute path of an existing file
    QString name;   // the built name, already checked with name_refusal
    bool remember = false;
    QString originator; // stored, trimmed, when `remember`
};

struct NamedCopyResult {
    QString path;            // the copy; empty on failure
    QString error;           // why it failed (logged)
    bool other_name = false; // the name was taken: path has "_2", "_3", ...
    bool ok() const { return !path.isEmpty(); }
};

// Copies the source, contents and times, under the name in its own folder through a
// ".cvmpart" file that is renamed into place without replacing anything (the next free
// name when the name is taken), then pins the folder and stores the originator when asked.
// Nothing is left behind on failure. May wait on a share: call it off the GUI thread.
// `progress` (bytes done, total) may cancel by giving false.
NamedCopyResult create_named_copy(const NamedCopyRequest &request,
                                  const std::function<bool(qint64, qint64)> &progress = {});

} // namespace corvane
