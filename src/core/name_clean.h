#pragma once
// The one cleaner of names that become files or folders the user keeps: copies, project
// folders, Drop items, attachments, inbox names. Windows colleagues share these folders,
// so Windows' rules apply here too.

#include <QString>

namespace corvane {

// About the longest name every file system the program meets accepts with room to spare
// (255 bytes here, 255 UTF-16 units on Windows shares), leaving space for "_2" suffixes.
inline constexpr int MAX_NAME_BYTES = 200;

// One of the nine characters no Windows file name may hold: < > : " / \ | ? *
bool is_forbidden_name_char(QChar c);
// `text` without those nine characters.
QString without_forbidden_name_chars(const QString &text);

struct CleanedName {
    QString name;   // empty when nothing usable was left
    QString reason; // why the name was changed or refused, for a status line; empty if kept
    bool changed() const { return !reason.isEmpty(); }
};

// Removes < > : " / \ | ? * and control characters, trims blanks at both ends and dots at
// the end, refuses "", "." and ".." and device names (CON, NUL, COM1, LPT1, ... with any
// extension), and shortens the name to `max_bytes` of UTF-8 on a character boundary,
// keeping a short extension. A refused name comes back empty.
CleanedName clean_file_name(const QString &name, int max_bytes = MAX_NAME_BYTES);

// The cleaned name, or `fallback` when nothing usable is left.
QString clean_file_name_or(const QString &name, const QString &fallback,
                           int max_bytes = MAX_NAME_BYTES);

// Cuts `text` to at most `max_bytes` of UTF-8 without splitting a character (a surrogate
// pair stays whole).
QString cut_utf8(const QString &text, int max_bytes);

} // namespace corvane
