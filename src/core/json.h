#pragma once
// The JSON type of every file the program writes, and the one writer that lays them out.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corvane {

// Keeps member order as read, so unknown keys survive a load and save in place.
using Json = nlohmann::ordered_json;

// Two-space indentation, one member per line, [] and {} for empty containers, every
// non-ASCII character as a \u escape (surrogate pairs beyond the basic plane), no final
// line break.
std::string dump_json(const Json &value);

// Deeper than any file of ours: copying, comparing and writing a value recurse once per level,
// so a file nested a million levels deep would overflow the stack.
inline constexpr int JSON_MAX_DEPTH = 100;

// Parses JSON text; a UTF-8 byte order mark is skipped, and text that is not valid UTF-8
// (a hand-edited file saved in a legacy code page) is read as Latin-1. Text nested deeper
// than JSON_MAX_DEPTH is refused like text that is not JSON.
std::optional<Json> parse_json(const QByteArray &bytes);

// Reads and parses a file; nothing when it is missing, unreadable or not JSON.
std::optional<Json> read_json_file(const QString &path);

// Writes `value` to `path` through a complete temporary file in the same folder that is
// then renamed over the target, so readers never meet half a file. Does not create the
// folder. On failure gives false and the reason in `error`.
bool write_json_file(const QString &path, const Json &value, QString *error = nullptr);

inline QString qstr(const std::string &s) { return QString::fromStdString(s); }
inline std::string jstr(const QString &s) { return s.toStdString(); }
// The text of a JSON string value; empty for anything else.
QString json_text(const Json &value);
// The text of object member `key` when it is a string; empty otherwise.
QString json_member_text(const Json &object, const char *key);

} // namespace corvane
