#pragma once
// What the panel's search bar says and does, apart from its widgets: the status line for
// the manager's phases, the results heading, and pinning a result.

#include "core/json.h"
#include "index/search_manager.h"

#include <QString>

namespace corvane {

inline constexpr const char *SEARCH_STARTING = "Search: starting…";
inline constexpr const char *SEARCH_ENGINE_MISSING = "Search unavailable (engine missing)";
inline constexpr const char *SEARCH_ALREADY_INDEXING = "Already indexing — please wait…";
inline constexpr const char *SEARCH_REFRESHING = "Refreshing — checking for changes…";
inline constexpr const char *SEARCH_FAILED = "Search failed — see corvane.log";
inline constexpr const char *SEARCH_NO_MATCHES =
    "No matches.  Filenames match immediately; PDF content coverage grows while indexing — "
    "check the status line.";

// 12345 -> "12,345".
QString with_thousands(qint64 n);

// The status line for a status record.
QString search_status_text(const SearchStatus &status);
// While names or content are being indexed the line is polled more often.
bool search_phase_busy(const QString &phase);

// The label of a search: Find and with joined by " + ", else the type.
QString search_label(const QString &find, const QString &type, const QString &with);
QString results_heading(qsizetype rows, const QString &label);

// Pinning a result's file, or its folder, in `config` (not saved here).
struct SearchPin {
    enum Outcome { Pinned, AlreadyPinned, NoTarget };
    Outcome outcome = NoTarget;
    QString target; // the folder or file pinned
};
SearchPin pin_search_result(Json &config, const QString &path, bool folder);
// "Pinned folder: {name}" / "Pinned file: {name}".
QString pinned_status(const SearchPin &pin, bool folder);

} // namespace corvane
