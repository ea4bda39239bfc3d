#pragma once
// Lexical path handling shared by every subsystem. Two styles exist side by side: Windows
// paths (drive letters, \\server\share) that arrive from pins, colleagues and Drop items,
// and native POSIX paths of this machine. Nothing here touches the disk.

#include <QString>
#include <QStringList>

namespace corvane {

enum class PathStyle { Windows, Posix };

// Windows style for a string that starts with a drive letter and colon, or with two
// backslashes; every other string takes the host's native style.
PathStyle path_style(const QString &path);
PathStyle host_style();

// The lexical normal form: separators unified (backslashes for Windows style), repeated
// separators collapsed (a UNC path keeps its two leading backslashes), "." dropped, ".."
// removing the component before it (dropped at the root), no trailing separator except at
// a drive root (C:\) or the POSIX root. Letter case is kept.
QString normalize_path(const QString &path);
QString normalize_windows_path(const QString &path);
QString normalize_posix_path(const QString &path);

// Identity ignores letter case: the key is the normal form lower-cased.
QString path_key(const QString &path);
bool same_path(const QString &a, const QString &b);

// The drive part of a path: "C:" for a drive path, "\\server\share" for a UNC path, empty
// for a POSIX path or a relative one.
QString drive_part(const QString &path);
bool has_drive_letter(const QString &path);
bool is_unc_path(const QString &path);

// The last component of the normalised path; empty for a root (C:\, \\srv\share, /).
QString last_component(const QString &path);
// The normalised parent folder; a root is its own parent.
QString parent_path(const QString &path);
// `base` joined with `name` with the separator of `base`'s style, normalised.
QString join_path(const QString &base, const QString &name);
// Path components of the normalised path after its root.
QStringList path_components(const QString &path);
// The root of the normalised path: "C:\", "C:", "\\srv\share", "/" or empty when relative.
QString path_root(const QString &path);
bool is_absolute_path(const QString &path);

// Splits a file name before its last dot; a name whose only dot is its first character has
// no extension. The extension keeps its dot.
struct NameParts {
    QString stem;
    QString extension;
};
NameParts split_extension(const QString &name);

} // namespace corvane
