#pragma once
// The review window's own files in the application-data folder: the notes per drawing and
// the revision log (the revision last pushed from each drawing), plus the push root chosen
// per watched folder in the configuration. Each is read again at every use and written
// whole; a change is a load, change and save under one process-wide lock, so two review
// windows never drop each other's entries.

#include "core/json.h"

#include <QString>
#include <functional>

namespace corvane {

QString RECORVANE_NOTES_FILE();
QString RECORVANE_REVLOG_FILE();

// The stores as whole objects; empty when missing, and empty with a log line
// ("_recorvane_notes load error: ...") when damaged or unreadable.
Json _recorvane_notes();
Json _recorvane_revlog();
// Written whole through a complete temporary file; the folder is created when missing.
// False, logged as "_recorvane_notes save error: ..." (or revlog), when the write failed.
bool _save_recorvane_notes(const Json &notes);
bool _save_recorvane_revlog(const Json &revlog);

// Sets the note of a drawing (white space trimmed); false when it could not be saved.
bool save_recorvane_note(const QString &key, const QString &text);
QString recorvane_note(const Json &notes, const QString &key);

// Applies `change` to the revision log and saves it; false when the save failed.
bool update_recorvane_revlog(const std::function<void(Json &revlog)> &change);
// The revision to continue from: the log's entry for the drawing, else the one in its name.
QString current_revision(const Json &revlog, const QString &key, const QString &name);

// The push root stored for a watched folder (keys compared exactly), or empty.
QString push_root_for(const Json &config, const QString &watched);
// Stores `root` (normalised) for the watched folder (normalised) in `config`.
void set_push_root(Json &config, const QString &watched, const QString &root);

} // namespace corvane
